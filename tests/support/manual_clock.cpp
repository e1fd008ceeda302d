/*
 * Time that moves only when a test says so. advance() shifts steady and wall time together and
 * then tells the observers, while setWallTime() changes the wall time alone and tells nobody.
 */
#include "support/manual_clock.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <cassert>

namespace zelvor::test {

QDateTime ManualClock::initialWallTime()
{
    return QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC);
}

ManualClock::ManualClock()
    : m_steadyNow(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
      m_wallBase(initialWallTime())
{}

std::chrono::steady_clock::time_point ManualClock::steadyNow() const
{
    std::lock_guard lock(m_timeMutex);
    return m_steadyNow;
}

QDateTime ManualClock::wallNow() const
{
    std::lock_guard lock(m_timeMutex);
    // The offset keeps its full resolution and is cut to milliseconds only here, so two advances
    // of 600 µs show as 1 ms.
    return m_wallBase.addMSecs(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_wallOffset).count());
}

void ManualClock::addObserver(Observer* observer)
{
    std::lock_guard lock(m_observerMutex);
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
        m_observers.push_back(observer);
    }
}

void ManualClock::removeObserver(Observer* observer)
{
    std::lock_guard lock(m_observerMutex);
    std::erase(m_observers, observer);
}

void ManualClock::advance(std::chrono::steady_clock::duration duration)
{
    assert(duration.count() >= 0);
    {
        std::lock_guard lock(m_timeMutex);
        m_steadyNow += duration;
        m_wallOffset += duration;
    }
    // The time lock is released by now, so observers can read the clock. This lock is held during
    // the calls: an observer must not add or remove observers or advance from clockAdvanced().
    std::lock_guard lock(m_observerMutex);
    for (Observer* observer : m_observers) {
        observer->clockAdvanced();
    }
}

void ManualClock::setWallTime(const QDateTime& wallTime)
{
    std::lock_guard lock(m_timeMutex);
    m_wallBase = wallTime.toUTC();
    m_wallOffset = {};
}

} // namespace zelvor::test
