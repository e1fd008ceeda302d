#pragma once

#include "audio/now_playing_source.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>

namespace zelvor::audio {

/// Asks the media players on the D-Bus session bus (the MPRIS "org.mpris.MediaPlayer2.*" names)
/// what they play. Each question lists the players and reads every player's playback status and
/// metadata at once, each with a time-out, so a player that never answers delays one question by
/// the time-out at most.
///
/// The player chosen is one that plays; failing that, one that is paused; a player that is
/// stopped counts as playing nothing. Among equals the player chosen last time keeps its place,
/// else the first by bus name.
///
/// The answer carries the title, the artist (a player's list of artists joined with ", ") and the
/// album. It never carries artwork: players name their artwork by address, and an address handed
/// over by another program is never fetched.
///
/// Without a session bus the source is unavailable for its whole life.
///
/// Thread: created on the main thread; nowPlaying() on the monitor's poll thread.
class MprisNowPlayingSource final : public NowPlayingSource
{
public:
    static constexpr std::chrono::milliseconds kCallTimeout{1000};

    /// The session bus.
    MprisNowPlayingSource();
    /// The given connection (tests hand over a connection of their own).
    explicit MprisNowPlayingSource(QDBusConnection connection);

    bool isAvailable() const override { return m_available; }
    QVariantMap nowPlaying() override;

private:
    QDBusConnection m_connection;
    bool m_available = false;
    QString m_lastPlayer; // poll thread only
};

} // namespace zelvor::audio
