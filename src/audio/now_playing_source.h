#pragma once

#include <QVariantMap>

namespace zelvor::audio {

/// Where the now-playing monitor asks what plays: a dictionary from the keys below to values of
/// any kind. The monitor takes a text only where the value is a text and artwork only where it
/// is a byte array, so a source may hand on what other programs gave it unchecked.
///
/// Thread: isAvailable() on any thread; nowPlaying() on the monitor's poll thread only.
class NowPlayingSource
{
public:
    static constexpr char kTitleKey[] = "title";
    static constexpr char kArtistKey[] = "artist";
    static constexpr char kAlbumKey[] = "album";
    static constexpr char kArtworkDataKey[] = "artworkData";

    virtual ~NowPlayingSource() = default;

    /// Whether the source can answer at all; fixed for the source's life.
    virtual bool isAvailable() const = 0;

    /// What plays now; empty when nothing plays or the question failed. Returns within a bounded
    /// time even when a player does not answer.
    virtual QVariantMap nowPlaying() = 0;

protected:
    NowPlayingSource() = default;
    NowPlayingSource(const NowPlayingSource&) = default;
    NowPlayingSource& operator=(const NowPlayingSource&) = default;
};

} // namespace zelvor::audio
