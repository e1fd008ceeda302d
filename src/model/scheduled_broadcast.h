#pragma once

#include <QDateTime>

#include <optional>
#include <utility>

namespace zelvor::model {

/// One armed broadcast schedule: when a broadcast starts by itself, whether it stops by itself
/// after a while, and whether it repeats every day. Kept in memory only: a schedule does not
/// survive a restart.
///
/// Thread: any (a value without shared state).
struct ScheduledBroadcast
{
    explicit ScheduledBroadcast(QDateTime start,
                                std::optional<double> stopAfterSeconds = std::nullopt,
                                bool recurring = false,
                                bool armed = true)
        : startTime(std::move(start)), duration(stopAfterSeconds), isRecurring(recurring),
          isArmed(armed)
    {}

    QDateTime startTime;
    /// Seconds after the start at which the broadcast stops by itself; absent: it runs until
    /// stopped. Zero is a present duration.
    std::optional<double> duration;
    /// After it fires, the schedule moves to the same local time on the next day.
    bool isRecurring = false;
    /// Only an armed schedule starts a broadcast.
    bool isArmed = true;

    friend bool operator==(const ScheduledBroadcast&, const ScheduledBroadcast&) = default;
};

} // namespace zelvor::model
