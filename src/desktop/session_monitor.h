#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace zelvor::desktop {

/// Tells when the user's login session is switched away (another user takes the seat, the
/// screen goes to the greeter) and back. Audio capture of a session in the background may be
/// cut off by the sound server.
///
/// This base class never emits: it stands for a system where such switches cannot be seen, and
/// tests emit its signals themselves.
///
/// Thread: main.
class SessionMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    /// The session was active and no longer is.
    void resignedActive();
    /// The session was inactive and is active again.
    void becameActive();
};

/// The login manager's (logind's) view of this process's session, on the system bus: the
/// session of this process (else the one $XDG_SESSION_ID names, else the login manager's choice
/// for this user) and its "Active" property, followed through the property-change signal of that
/// session object.
///
/// The session is looked up without waiting, so no signal comes before the event loop runs. The
/// state read first is taken as it is; until then the session counts as active (the user has
/// just started the application in it), and each change from there on emits. Without a system
/// bus, a login manager or a session the monitor never emits, which is logged once.
class LogindSessionMonitor final : public SessionMonitor
{
    Q_OBJECT

public:
    /// `bus` is the system bus in the application; tests hand over a connection that is not
    /// connected and feed sessionPropertiesChanged() themselves.
    explicit LogindSessionMonitor(QDBusConnection bus = QDBusConnection::systemBus(),
                                  QObject* parent = nullptr);

    /// The session object's path once found; empty before or without one.
    QString sessionPath() const { return m_sessionPath; }

public Q_SLOTS:
    /// One org.freedesktop.DBus.Properties.PropertiesChanged of the session object: emits
    /// resignedActive() or becameActive() when "Active" changed. A change that only says the
    /// property is stale has it read again.
    void sessionPropertiesChanged(const QString& interface,
                                  const QVariantMap& changed,
                                  const QStringList& invalidated);

private:
    void findSession();
    void findSessionByName(const QString& name);
    void follow(const QString& path);
    /// Reads "Active" and hands it to `apply`.
    void readActive(void (LogindSessionMonitor::*apply)(bool));
    /// A change: emits when it differs from what was known.
    void setActive(bool active);
    /// The state found at the start, taken as it is.
    void learnActive(bool active);
    void giveUp(const QString& reason);

    QDBusConnection m_bus;
    QString m_sessionPath;
    bool m_active = true;
};

} // namespace zelvor::desktop
