#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zelvor::audio {

/// What a media player reports as playing now. The texts come from other programs and reach
/// here already cleaned of control characters and line separators, and capped in length.
///
/// Two values are equal when title, artist and album are; the artwork takes no part.
///
/// Thread: any (a value).
struct NowPlayingInfo
{
    QString title;
    QString artist;
    QString album;
    /// The cover image exactly as the player delivered it; its image format is not examined.
    std::optional<QByteArray> artworkData;

    /// True when there is no title, whatever the other fields hold.
    bool isEmpty() const { return title.isEmpty(); }
    /// "artist - title", or the title alone when there is no artist.
    QString icyMetadataString() const;

    friend bool operator==(const NowPlayingInfo& a, const NowPlayingInfo& b)
    {
        return a.title == b.title && a.artist == b.artist && a.album == b.album;
    }
};

} // namespace zelvor::audio
