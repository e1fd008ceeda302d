#pragma once

#include "ui/kit/card.h"
#include "ui/view_models/now_playing_presentation.h"

class QLabel;

namespace zelvor::audio {
struct NowPlayingInfo;
} // namespace zelvor::audio

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class ElidedLabel;

/// The now-playing card: a music note, the title a media player reports over its artist (each
/// cut to one line, shown as plain text), and "Now Playing" at the trailing edge. Read out as
/// one element, "Now playing: <title> by <artist>". It follows the controller's now-playing
/// value; the main window shows it only while there is a title.
///
/// Thread: main. The controller outlives the view.
class NowPlayingView final : public Card
{
    Q_OBJECT
public:
    explicit NowPlayingView(broadcast::BroadcasterState& state, QWidget* parent = nullptr);

    /// Shows this entry (the controller's, at each change).
    void showInfo(const audio::NowPlayingInfo& info);
    const NowPlayingPresentation& presentation() const { return m_shown; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void renderColours();

    broadcast::BroadcasterState& m_state;
    NowPlayingPresentation m_shown;
    QLabel* m_icon;
    ElidedLabel* m_title;
    ElidedLabel* m_artist;
    QLabel* m_caption;
};

} // namespace zelvor::ui
