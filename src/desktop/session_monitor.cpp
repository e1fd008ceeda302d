/*
 * Follows the login session of this process over D-Bus and turns changes of its "Active" property
 * into the base class's signals. The constructor starts a chain of asynchronous calls: look the
 * session up by process id, else by name, subscribe to its property changes, then read the present
 * state. Each step starts from the reply to the one before, so the chain advances only while the
 * event loop runs. m_active holds the last known state, against which later reports are compared;
 * m_sessionPath stays empty unless the subscription succeeded.
 */
#include "desktop/session_monitor.h"

#include "common/logging.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <optional>
#include <utility>

namespace zelvor::desktop {

ZELVOR_LOGGING_CATEGORY(lcSessionMonitor, "SessionMonitor")

using namespace Qt::StringLiterals;

namespace {

const QString kService = u"org.freedesktop.login1"_s;
const QString kManagerPath = u"/org/freedesktop/login1"_s;
const QString kManagerInterface = u"org.freedesktop.login1.Manager"_s;
const QString kSessionInterface = u"org.freedesktop.login1.Session"_s;
const QString kPropertiesInterface = u"org.freedesktop.DBus.Properties"_s;
const QString kActive = u"Active"_s;
constexpr int kCallTimeoutMs = 5000;

/// A boolean as D-Bus hands it over: as it is, or still wrapped in its variant.
std::optional<bool> boolean(QVariant value)
{
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    // Another type gives no answer instead of going through toBool(), which would turn an integer
    // 1 into true. Callers then leave the known state as it was.
    if (value.metaType() != QMetaType::fromType<bool>()) {
        return std::nullopt;
    }
    return value.toBool();
}

} // namespace

LogindSessionMonitor::LogindSessionMonitor(QDBusConnection bus, QObject* parent)
    : SessionMonitor(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) {
        giveUp(u"there is no system bus"_s);
        return;
    }
    findSession();
}

void LogindSessionMonitor::findSession()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kManagerPath, kManagerInterface, u"GetSessionByPID"_s);
    // The cast fixes the D-Bus type: the method takes an unsigned 32-bit number, and a signed one
    // would not match its signature.
    call << quint32(QCoreApplication::applicationPid());
    // As a child of the monitor the watcher goes with it, so a reply cannot reach a destroyed
    // object.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](auto* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        if (!reply.isError()) {
            follow(reply.value().path());
            return;
        }
        // Started outside a session (by a service manager, say): the session the environment
        // names, else the one the login manager picks for this user (its graphical one).
        const QString id = qEnvironmentVariable("XDG_SESSION_ID");
        findSessionByName(id.isEmpty() ? u"auto"_s : id);
    });
}

void LogindSessionMonitor::findSessionByName(const QString& name)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface, u"GetSession"_s);
    call << name;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](auto* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        // Unlike the lookup by process id, this one has no further fallback: an error ends the
        // search.
        if (reply.isError()) {
            giveUp(reply.error().message());
            return;
        }
        follow(reply.value().path());
    });
}

void LogindSessionMonitor::follow(const QString& path)
{
    // Subscribing comes before reading: a switch between a first read and a later subscription
    // would go unnoticed. The slot is found by its text signature at run time, so its parameter
    // types must stay in step with SLOT().
    if (!m_bus.connect(kService,
                       path,
                       kPropertiesInterface,
                       u"PropertiesChanged"_s,
                       this,
                       SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)))) {
        giveUp(m_bus.lastError().message());
        return;
    }
    m_sessionPath = path;
    qCInfo(lcSessionMonitor, "Following the login session %s", qUtf8Printable(path));
    readActive(&LogindSessionMonitor::learnActive);
}

// `apply` decides whether the value read may emit: learnActive() only stores it, setActive()
// compares and emits. On an error or a value that is no boolean it is not called, and m_active
// stays.
void LogindSessionMonitor::readActive(void (LogindSessionMonitor::*apply)(bool))
{
    if (m_sessionPath.isEmpty() || !m_bus.isConnected()) {
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, m_sessionPath, kPropertiesInterface, u"Get"_s);
    call << kSessionInterface << kActive;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, apply](auto* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        if (reply.isError()) {
            qCWarning(lcSessionMonitor,
                      "Cannot read whether the session is active: %s",
                      qUtf8Printable(reply.error().message()));
            return;
        }
        if (const auto active = boolean(reply.value().variant())) {
            (this->*apply)(*active);
        }
    });
}

void LogindSessionMonitor::sessionPropertiesChanged(const QString& interface,
                                                    const QVariantMap& changed,
                                                    const QStringList& invalidated)
{
    // The signal names the interface whose properties changed; "Active" counts only when it
    // belongs to the session interface.
    if (interface != kSessionInterface) {
        return;
    }
    if (const auto value = changed.constFind(kActive); value != changed.cend()) {
        if (const auto active = boolean(*value)) {
            setActive(*active);
        }
    } else if (invalidated.contains(kActive)) {
        readActive(&LogindSessionMonitor::setActive);
    }
}

void LogindSessionMonitor::setActive(bool active)
{
    // A repeated value emits nothing, so the two signals alternate.
    if (active == m_active) {
        return;
    }
    m_active = active;
    qCInfo(lcSessionMonitor, "The login session became %s", active ? "active" : "inactive");
    if (active) {
        Q_EMIT becameActive();
    } else {
        Q_EMIT resignedActive();
    }
}

void LogindSessionMonitor::learnActive(bool active)
{
    // No signal here: if the first read gives false, m_active goes from true to false silently,
    // and a later true emits becameActive().
    m_active = active;
}

void LogindSessionMonitor::giveUp(const QString& reason)
{
    qCInfo(lcSessionMonitor,
           "Switches of the login session are not followed: %s",
           qUtf8Printable(reason));
}

} // namespace zelvor::desktop
