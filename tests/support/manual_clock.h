#pragma once

#include "common/clock.h"

#include <QDateTime>

#include <chrono>
#include <mutex>
#include <vector>

namespace zelvor::test {

/// A clock that moves only when a test moves it. It starts at initialWallTime() and at a fixed
/// steady time; advance() moves both and tells the observers, setWallTime() moves only the wall
/// time (as when the user or NTP sets the system clock).
///
/// Thread: any. Observers are called on the thread that called advance(), one at a time, and
/// removeObserver() waits for a call in progress to finish.
class ManualClock final : public common::Clock
{
public:
    /// 2024-01-01 12:00:00 UTC.
    static QDateTime initialWallTime();

    ManualClock();

    std::chrono::steady_clock::time_point steadyNow() const override;
    QDateTime wallNow() const override;

    void addObserver(Observer* observer) override;
    void removeObserver(Observer* observer) override;

    /// Moves the steady and the wall time forward by duration (>= 0), then tells the observers.
    void advance(std::chrono::steady_clock::duration duration);
    /// Sets the wall time (UTC) and leaves the steady time alone; observers are not told, since
    /// nothing waits on the wall clock.
    void setWallTime(const QDateTime& wallTime);

private:
    // Lock order: m_observerMutex, then whatever an observer locks, then m_timeMutex. Observers
    // read the time while they are being told, so the time has a lock of its own.
    mutable std::mutex m_timeMutex;
    std::chrono::steady_clock::time_point m_steadyNow;
    QDateTime m_wallBase; // in UTC
    // Advances since m_wallBase was set, kept exact so that small steps add up on the wall too.
    std::chrono::steady_clock::duration m_wallOffset{0};

    std::mutex m_observerMutex;
    std::vector<Observer*> m_observers;
};

} // namespace zelvor::test
