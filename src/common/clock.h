#pragma once

#include <QDateTime>

#include <chrono>

namespace zelvor::common {

/// The time as the rest of the system reads it: steady time for delays and durations, wall time
/// (UTC) for schedules and time stamps. Production code uses SystemClock; tests move a manual
/// clock by hand instead of waiting for real time to pass.
///
/// Thread: any; implementations are thread-safe.
class Clock
{
public:
    /// Told when the clock's time jumps, so that a waiter sleeping until a due time checks again.
    /// Only a clock moved by hand reports jumps; real time just passes.
    ///
    /// Thread: clockAdvanced() is called on the thread that moved the clock, possibly while the
    /// clock holds a lock of its own; it only wakes its waiter and must not call the clock's
    /// addObserver() or removeObserver().
    class Observer
    {
    public:
        virtual void clockAdvanced() = 0;

    protected:
        Observer() = default;
        Observer(const Observer&) = default;
        Observer& operator=(const Observer&) = default;
        virtual ~Observer() = default;
    };

    virtual ~Clock() = default;

    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
    /// The wall time in UTC.
    virtual QDateTime wallNow() const = 0;

    /// Starts reporting jumps to observer, until removeObserver(). Once removeObserver() has
    /// returned, the clock no longer calls the observer, which may then be destroyed.
    virtual void addObserver(Observer* observer);
    virtual void removeObserver(Observer* observer);

protected:
    Clock() = default;
    Clock(const Clock&) = default;
    Clock& operator=(const Clock&) = default;
};

/// The real clocks: std::chrono::steady_clock and the system's wall clock. Never reports jumps.
///
/// Thread: any.
class SystemClock final : public Clock
{
public:
    std::chrono::steady_clock::time_point steadyNow() const override;
    QDateTime wallNow() const override;
};

} // namespace zelvor::common
