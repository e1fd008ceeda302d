/*
 * Turns a connection status into display text; each kind returns from its own case, so the empty
 * text after the switch is left for values outside the enum.
 */
#include "model/connection_status.h"

namespace zelvor::model {

using namespace Qt::StringLiterals;

QString ConnectionStatus::displayText() const
{
    switch (kind) {
    case Kind::reconnecting:
        return u"Reconnecting... attempt %1/%2"_s.arg(attempt).arg(maxAttempts);
    case Kind::error:
        return u"Error: "_s + message;
    case Kind::disconnected:
        return u"Disconnected"_s;
    case Kind::connecting:
        return u"Connecting..."_s;
    case Kind::connected:
        return u"Connected"_s;
    }
    return {};
}

} // namespace zelvor::model
