#pragma once

#include "common/clock.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

namespace zelvor::common {

/// One-shot timers for the objects of one Qt thread, measured on a Clock: a network client's
/// heartbeat, reconnection back-off and reply time-out. With the system clock the timers fire as
/// real time passes; with a clock moved by hand they fire when it is moved past their due time,
/// so tests never wait for them. Timers that come due together fire in due order, and in start
/// order for equal due times.
///
/// Thread: created, used and destroyed on the thread it lives in (that of its parent); timers
/// fire there, from its event loop. The clock may be moved on any thread and outlives the queue.
class TimerQueue final : public QObject, private Clock::Observer
{
    Q_OBJECT

public:
    enum class TimerId : std::uint64_t
    {
        none = 0,
    };

    explicit TimerQueue(Clock& clock, QObject* parent = nullptr);
    ~TimerQueue() override;

    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    /// Calls fn once delay has passed on the clock, from the event loop (never from within
    /// start()). TimerId::none, and fn is dropped, when fn is empty.
    TimerId start(std::chrono::steady_clock::duration delay, std::function<void()> fn);
    /// A stopped timer never fires; stopping a timer that fired or was stopped does nothing.
    void stop(TimerId id);
    bool isActive(TimerId id) const;

    const Clock& clock() const { return m_clock; }

private:
    using DueKey = std::pair<std::chrono::steady_clock::time_point, TimerId>;

    void clockAdvanced() override;
    void fireDue();
    void armWakeup();

    Clock& m_clock;
    QTimer m_wakeup; // real-time wake-up for the earliest due timer
    std::uint64_t m_lastId = 0;
    std::map<DueKey, std::function<void()>> m_timers;
    std::unordered_map<TimerId, std::chrono::steady_clock::time_point> m_dueTimes;
};

} // namespace zelvor::common
