#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace zelvor::broadcast {

/// How serious a reported problem is; it decides how long its message stays on screen.
enum class BroadcasterErrorSeverity
{
    warning,
    error,
    critical,
};

/// "warning", "error" or "CRITICAL", as the diagnostic log writes it.
QString description(BroadcasterErrorSeverity severity);

/// One reported problem: a fresh id, the severity, the message shown to the user, the label of the
/// area that reported it ("Broadcaster", "Connection", "Audio", "Network", "Recording", "System"
/// or "Debug") and when it was made.
///
/// Thread: any (a value).
struct BroadcasterEvent
{
    /// An event with a new random id, made at `timestamp`.
    BroadcasterEvent(BroadcasterErrorSeverity eventSeverity,
                     QString eventMessage,
                     QString eventSource,
                     QDateTime madeAt);

    QUuid id;
    BroadcasterErrorSeverity severity;
    QString message;
    QString source;
    QDateTime timestamp;
};

} // namespace zelvor::broadcast
