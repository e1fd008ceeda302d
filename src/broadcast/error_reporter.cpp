/*
 * Takes each reported problem along one path: banner text, severity, log line, event list, then
 * the timer that clears the banner. Timed and manual clearing both go through setLastError(),
 * which alone emits lastErrorChanged. m_dismissTimer ties them together, naming the pending timer
 * or none.
 */
#include "broadcast/error_reporter.h"

#include "common/logging.h"

#include <utility>

namespace zelvor::broadcast {

// The controller's category: these are the controller's own messages.
ZELVOR_LOGGING_CATEGORY(lcBroadcasterReporting, "BroadcasterState")

ErrorReporter::ErrorReporter(common::Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_timers(clock)
{}

void ErrorReporter::surfaceError(const QString& message,
                                 BroadcasterErrorSeverity severity,
                                 const QString& source)
{
    setLastError(message);
    if (severity != m_lastErrorSeverity) {
        m_lastErrorSeverity = severity;
        Q_EMIT lastErrorSeverityChanged();
    }
    qCCritical(lcBroadcasterReporting,
               "[%s] %s — %s",
               qUtf8Printable(source),
               qUtf8Printable(description(severity)),
               qUtf8Printable(message));

    m_errorEvents.append(BroadcasterEvent(severity, message, source, m_clock.wallNow()));
    // With 50 events held, the 51st pushes one out at the front, where the oldest is.
    if (m_errorEvents.size() > kMaxEvents) {
        m_errorEvents.remove(0, m_errorEvents.size() - kMaxEvents);
    }
    Q_EMIT errorEventsChanged();

    // Comes before the critical check: a timer left from an earlier warning would otherwise clear
    // the critical message.
    stopDismissTimer();
    if (severity == BroadcasterErrorSeverity::critical) {
        return; // stays until dismissed or replaced
    }
    const auto shownFor =
        severity == BroadcasterErrorSeverity::warning ? kWarningShownFor : kErrorShownFor;
    m_dismissTimer = m_timers.start(shownFor, [this] {
        // Reset before the signal goes out, so a directly connected slot finds isDismissPending()
        // false.
        m_dismissTimer = common::TimerQueue::TimerId::none;
        setLastError(std::nullopt);
    });
}

void ErrorReporter::dismissError()
{
    setLastError(std::nullopt);
    stopDismissTimer();
}

bool ErrorReporter::isDismissPending() const
{
    return m_dismissTimer != common::TimerQueue::TimerId::none;
}

void ErrorReporter::setLastError(std::optional<QString> error)
{
    // A repeated message emits nothing here, though surfaceError() still logs and records it.
    if (error == m_lastError) {
        return;
    }
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

void ErrorReporter::stopDismissTimer()
{
    if (m_dismissTimer != common::TimerQueue::TimerId::none) {
        m_timers.stop(m_dismissTimer);
        m_dismissTimer = common::TimerQueue::TimerId::none;
    }
}

} // namespace zelvor::broadcast
