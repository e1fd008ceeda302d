#pragma once

#include "common/timer_queue.h"

#include <QObject>

#include <chrono>
#include <functional>

namespace zelvor::common {
class Clock;
class KeyringSession;
} // namespace zelvor::common

namespace zelvor::desktop {

/// What a quitting application waits for before it ends, all at once, each within a bound of its
/// own: the end of a stopped broadcast on its servers (its connections closed, the hosted
/// streams' end calls answered) within 10 s, and the keyring's outstanding work (stream keys and
/// sign-in items on their way to it, keys held back until it has read the stored ones) within
/// 2 s. The wait ends as soon as both are done or past their bounds, so a keyring that was given
/// up or never answers holds the quit no longer than its bound.
///
/// The broadcast's end is looked at every 50 ms, as nothing tells when it comes; the keyring
/// session tells when it becomes idle.
///
/// Thread: main. The clock and the keyring session outlive the wait.
class QuitWait final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kBroadcastEndBound{10'000};
    static constexpr std::chrono::milliseconds kKeyringBound{2'000};
    static constexpr std::chrono::milliseconds kPollInterval{50};

    /// `broadcastEnded` answers whether the servers have taken the broadcast's end.
    QuitWait(common::Clock& clock,
             common::KeyringSession& keyring,
             std::function<bool()> broadcastEnded,
             QObject* parent = nullptr);

    /// Starts the wait, once; `done` is called once it is over (within the call when nothing is
    /// outstanding).
    void start(std::function<void()> done);

private:
    /// Ends the wait when it is over, or looks again when the next look or bound is due.
    void check();

    common::TimerQueue m_timers;
    common::KeyringSession& m_keyring;
    const std::function<bool()> m_broadcastEnded;
    std::function<void()> m_done;
    std::chrono::steady_clock::time_point m_started;
    common::TimerQueue::TimerId m_next = common::TimerQueue::TimerId::none;
};

} // namespace zelvor::desktop
