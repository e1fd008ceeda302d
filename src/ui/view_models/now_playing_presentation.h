#pragma once

#include "ui/view_models/theme_color.h"

#include <QString>

namespace zelvor::audio {
struct NowPlayingInfo;
} // namespace zelvor::audio

namespace zelvor::ui {

/// The now-playing card: what a media player says it plays, title over artist. Both texts come
/// from other programs and are shown as plain text, each on one line.
struct NowPlayingPresentation
{
    QString title;
    /// Shown only when not empty.
    QString artist;
    bool showsArtist = false;
    /// The card is read out as one element with this label.
    QString accessibleLabel;

    friend bool operator==(const NowPlayingPresentation&, const NowPlayingPresentation&) = default;
};

NowPlayingPresentation presentNowPlaying(const audio::NowPlayingInfo& info);

/// The parts of the card that never change.
struct NowPlayingCard
{
    QString symbol;
    ThemeColor symbolColour = ThemeColor::accent;
    QString caption;
};

const NowPlayingCard& nowPlayingCard();

} // namespace zelvor::ui
