#pragma once

#include "audio/now_playing_info.h"
#include "audio/now_playing_source.h"
#include "common/clock.h"
#include "common/main_thread_hop.h"
#include "common/worker_thread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace zelvor::audio {

/// Follows what the computer's media players report as playing now, so that a broadcast can
/// carry the current track as its stream title. While enabled it asks its source every two
/// seconds on a poll thread of its own, compares title, artist and album with the last answer,
/// and reports a change to its owner on the main thread, also a change to nothing playing.
///
/// Texts from the players are cleaned (common::cleanOutsideText: no control characters or line
/// separators) and cut to kMaxTextLength before they are stored, logged or reported. A source that
/// is unavailable (no session bus) leaves the monitor inert: starting it only logs that it is
/// disabled.
///
/// Stopping keeps the last answer, so after a new start only a difference from it is reported.
/// An answer already under way when the monitor stops may still report one last change.
///
/// Thread: created, started, stopped, read and destroyed on the main thread; onNowPlayingChanged
/// is called there. The source is asked on the poll thread. Destroying the monitor stops its
/// poll thread; a report still on its way to the main thread is then dropped.
class NowPlayingMonitor final
{
public:
    using Callback = std::function<void(const NowPlayingInfo&)>;

    static constexpr std::chrono::seconds kPollInterval{2};
    /// The longest title, artist or album kept, in UTF-16 code units: far beyond any real
    /// track's, while a player cannot fill logs, the window or the stream title without end.
    static constexpr qsizetype kMaxTextLength = 512;

    /// The players on the D-Bus session bus, polled on the system clock.
    NowPlayingMonitor();
    /// The given source, polled on clock (which outlives the monitor).
    NowPlayingMonitor(std::unique_ptr<NowPlayingSource> source, common::Clock& clock);
    ~NowPlayingMonitor();

    NowPlayingMonitor(const NowPlayingMonitor&) = delete;
    NowPlayingMonitor& operator=(const NowPlayingMonitor&) = delete;

    /// Enables polling: the first question goes out at once, then one every kPollInterval.
    /// Starting while polling starts afresh with a single timer.
    void start();
    /// Disables polling; the last answer stays.
    void stop();

    bool isEnabled() const;
    /// true starts polling (afresh, also when it was enabled), false stops it.
    void setEnabled(bool enabled);

    /// The last answer seen.
    NowPlayingInfo currentInfo() const;

    void setOnNowPlayingChanged(Callback callback);
    const Callback& onNowPlayingChanged() const { return m_onNowPlayingChanged; }

    /// The monitor's reading of one answer of a source: texts only where the value is a text,
    /// artwork only where it is a byte array, texts cleaned and capped.
    static NowPlayingInfo infoFrom(const QVariantMap& answer);

private:
    void startPolling();
    void cancelPolling();
    void tick(std::uint64_t timerGeneration);
    void handleAnswer(const QVariantMap& answer);

    std::unique_ptr<common::Clock> m_ownClock; // the system clock, when none was given
    common::Clock& m_clock;
    const std::unique_ptr<NowPlayingSource> m_source;

    mutable std::mutex m_mutex;
    bool m_isEnabled = false;     // guarded by m_mutex
    NowPlayingInfo m_currentInfo; // guarded by m_mutex

    // The repeating timer: each tick schedules the next. A start or a stop moves the generation
    // on, so that ticks of an earlier timer end at once.
    std::mutex m_timerMutex;
    std::uint64_t m_timerGeneration = 0; // under m_timerMutex
    common::WorkerThread::TaskId m_nextTick = common::WorkerThread::TaskId::none; // likewise

    Callback m_onNowPlayingChanged; // main thread only
    common::MainThreadHop m_hop;
    common::WorkerThread m_pollQueue; // last: stopped before anything a tick uses goes away
};

} // namespace zelvor::audio
