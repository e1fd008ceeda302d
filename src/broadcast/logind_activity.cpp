/*
 * Asks the login manager over D-Bus for an inhibitor lock and keeps the descriptor it answers
 * with. The constructor only sends the request; the answer comes later through the event loop, so
 * the lock is not yet held when beginLogindActivity returns. Destroying the object drops both a
 * pending request's watcher and the descriptor.
 */
#include "broadcast/logind_activity.h"

#include "common/logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

namespace zelvor::broadcast {

ZELVOR_LOGGING_CATEGORY(lcActivity, "BroadcastActivity")

using namespace Qt::StringLiterals;

namespace {

class LogindActivity final : public BroadcastActivity
{
public:
    explicit LogindActivity(const QString& reason)
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        // Without a bus the object is still returned, with no watcher and an invalid descriptor,
        // so callers need not treat this case apart.
        if (!bus.isConnected()) {
            qCWarning(lcActivity, "No system bus: the system may idle during the broadcast");
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.login1"_s,
                                                           u"/org/freedesktop/login1"_s,
                                                           u"org.freedesktop.login1.Manager"_s,
                                                           u"Inhibit"_s);
        call << u"sleep:idle"_s << u"Zelvor Broadcaster"_s << reason << u"block"_s;
        m_watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call));
        // The watcher is owned by this object and is also the connection's context, so the lambda
        // cannot run with a dangling `this` once the object is gone.
        QObject::connect(m_watcher.get(),
                         &QDBusPendingCallWatcher::finished,
                         m_watcher.get(),
                         [this](QDBusPendingCallWatcher* watcher) {
                             // The typed reply also turns an answer of another signature into an
                             // error, so value() is read only from a real descriptor.
                             const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
                             if (reply.isError()) {
                                 qCWarning(lcActivity,
                                           "The system may idle during the broadcast: %s",
                                           qUtf8Printable(reply.error().message()));
                                 return;
                             }
                             // Held until the broadcast ends; closing it releases the lock.
                             m_lock = reply.value();
                         });
    }

private:
    std::unique_ptr<QDBusPendingCallWatcher> m_watcher;
    QDBusUnixFileDescriptor m_lock;
};

} // namespace

std::unique_ptr<BroadcastActivity> beginLogindActivity(const QString& reason)
{
    return std::make_unique<LogindActivity>(reason);
}

} // namespace zelvor::broadcast
