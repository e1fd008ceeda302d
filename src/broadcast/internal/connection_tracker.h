#pragma once

#include "model/connection_status.h"

#include <QList>

#include <chrono>
#include <optional>

namespace zelvor::broadcast::internal {

/// The broadcast's overall status from the statuses of its destinations, in list order:
/// connected when one is; else connecting when one is; else a copy of the first reconnecting one;
/// else, when every one is in error, the error "All servers failed"; else disconnected (also
/// with no destination at all).
model::ConnectionStatus overallStatus(const QList<model::ConnectionStatus>& destinations);

/// The time during which at least one destination was connected: an interval opens when the
/// overall status becomes connected (another destination connecting leaves it as it is) and
/// closes when it becomes anything else.
///
/// Thread: any, one at a time (a value).
class ConnectedTime
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    /// Opens or closes the interval as the overall status now stands.
    void update(bool overallConnected, TimePoint now);
    /// Connected seconds so far, the open interval up to now included.
    double seconds(TimePoint now) const;
    bool isOpen() const { return m_openedAt.has_value(); }
    void reset();

private:
    double m_closedSeconds = 0.0;
    std::optional<TimePoint> m_openedAt;
};

/// The seconds shown until the next reconnection attempt: the interval rounded up when it
/// starts, then the time left rounded up at each tick, and 0 (the countdown over) once less
/// than a second is left.
///
/// Thread: any, one at a time (a value).
class ReconnectCountdown
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    /// Starts again from `intervalSeconds`; answers the seconds to show.
    int start(double intervalSeconds, TimePoint now);
    /// The seconds to show at a tick; 0 ends the countdown.
    int tick(TimePoint now);
    void stop() { m_due.reset(); }
    bool isRunning() const { return m_due.has_value(); }

private:
    std::optional<TimePoint> m_due;
};

} // namespace zelvor::broadcast::internal
