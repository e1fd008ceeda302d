/*
 * Reads the system clocks directly; observer registration does nothing by default, so only clocks
 * that report jumps override it.
 */
#include "common/clock.h"

namespace zelvor::common {

void Clock::addObserver(Observer* /*observer*/) {}

void Clock::removeObserver(Observer* /*observer*/) {}

std::chrono::steady_clock::time_point SystemClock::steadyNow() const
{
    return std::chrono::steady_clock::now();
}

QDateTime SystemClock::wallNow() const
{
    return QDateTime::currentDateTimeUtc();
}

} // namespace zelvor::common
