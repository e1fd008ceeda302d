#pragma once

#include "broadcast/broadcaster_event.h"
#include "common/timer_queue.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace zelvor::common {
class Clock;
} // namespace zelvor::common

namespace zelvor::broadcast {

/// The one way a problem reaches the user: surfaceError() shows its message in the error banner
/// (lastError, coloured by lastErrorSeverity), writes it to the diagnostic log, keeps it among the
/// newest kMaxEvents events and clears the banner by itself after 5 s for a warning and 10 s for
/// an error; a critical message stays until it is dismissed or replaced. Each new message restarts
/// that clock; dismissError() clears the banner at once.
///
/// Observers are told of lastError and lastErrorSeverity only when the value changes, of
/// errorEvents at every new event.
///
/// Thread: main. The clock (the banner's time and the events' time stamps) outlives the reporter.
class ErrorReporter final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxEvents = 50;
    static constexpr std::chrono::seconds kWarningShownFor{5};
    static constexpr std::chrono::seconds kErrorShownFor{10};

    explicit ErrorReporter(common::Clock& clock, QObject* parent = nullptr);

    void
    surfaceError(const QString& message, BroadcasterErrorSeverity severity, const QString& source);
    void dismissError();

    std::optional<QString> lastError() const { return m_lastError; }
    BroadcasterErrorSeverity lastErrorSeverity() const { return m_lastErrorSeverity; }
    /// Oldest first.
    const QList<BroadcasterEvent>& errorEvents() const { return m_errorEvents; }
    /// Whether the banner's automatic clearing is pending.
    bool isDismissPending() const;

Q_SIGNALS:
    void lastErrorChanged();
    void lastErrorSeverityChanged();
    void errorEventsChanged();

private:
    void setLastError(std::optional<QString> error);
    void stopDismissTimer();

    common::Clock& m_clock;
    common::TimerQueue m_timers;
    std::optional<QString> m_lastError;
    BroadcasterErrorSeverity m_lastErrorSeverity = BroadcasterErrorSeverity::error;
    QList<BroadcasterEvent> m_errorEvents;
    common::TimerQueue::TimerId m_dismissTimer = common::TimerQueue::TimerId::none;
};

} // namespace zelvor::broadcast
