// The logind session monitor against a real D-Bus daemon: the private session bus that
// scripts/test.sh runs the tests in, with a fake login manager on a connection of its own that
// answers and signals as logind does on the system bus.

#include "desktop/session_monitor.h"
#include "support/event_loop.h"
#include "support/peer_environment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace Qt::StringLiterals;

namespace zelvor::desktop {
namespace {

const QString kManagerPath = u"/org/freedesktop/login1"_s;
const QString kSessionPath = u"/org/freedesktop/login1/session/_37"_s;
const QString kSessionInterface = u"org.freedesktop.login1.Session"_s;
const QString kProperties = u"org.freedesktop.DBus.Properties"_s;
const QString kConnection = u"zelvor-fake-login"_s;

// The parts of the login manager the monitor uses: the manager's session look-ups and one
// session's "Active" property.
//
// Thread: set on the test's thread; messages are answered on QtDBus's threads.
class FakeLogin final : public QDBusVirtualObject
{
public:
    explicit FakeLogin(bool knowsProcess)
        : m_knowsProcess(knowsProcess),
          m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection))
    {}

    ~FakeLogin() override
    {
        m_connection.unregisterService(u"org.freedesktop.login1"_s);
        m_connection.unregisterObject(kManagerPath, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(kConnection);
    }

    FakeLogin(const FakeLogin&) = delete;
    FakeLogin& operator=(const FakeLogin&) = delete;

    bool appear()
    {
        return m_connection.registerVirtualObject(kManagerPath, this, QDBusConnection::SubPath) &&
               m_connection.registerService(u"org.freedesktop.login1"_s);
    }

    void setActive(bool active)
    {
        std::lock_guard lock(m_mutex);
        m_active = active;
    }

    // As logind signals a change: the new value, or only that it changed.
    void announce(bool withValue)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(kSessionPath, kProperties, u"PropertiesChanged"_s);
        QVariantMap changed;
        QStringList invalidated;
        if (withValue) {
            std::lock_guard lock(m_mutex);
            changed.insert(u"Active"_s, m_active);
        } else {
            invalidated << u"Active"_s;
        }
        signal << kSessionInterface << changed << invalidated;
        m_connection.send(signal);
    }

    QString sessionAskedFor() const
    {
        std::lock_guard lock(m_mutex);
        return m_sessionAskedFor;
    }

    std::atomic<int> reads{0};

    QString introspect(const QString& /*path*/) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const auto reply = [&](const QVariant& value) {
            connection.send(message.createReply(value));
            return true;
        };
        if (message.path() == kManagerPath && message.member() == u"GetSessionByPID"_s) {
            if (!m_knowsProcess) {
                connection.send(
                    message.createErrorReply(u"org.freedesktop.login1.NoSessionForPID"_s,
                                             u"PID does not belong to any known session"_s));
                return true;
            }
            return reply(QVariant::fromValue(QDBusObjectPath(kSessionPath)));
        }
        if (message.path() == kManagerPath && message.member() == u"GetSession"_s) {
            std::lock_guard lock(m_mutex);
            m_sessionAskedFor = message.arguments().value(0).toString();
            return reply(QVariant::fromValue(QDBusObjectPath(kSessionPath)));
        }
        if (message.path() == kSessionPath && message.interface() == kProperties &&
            message.member() == u"Get"_s &&
            message.arguments() == QVariantList{kSessionInterface, u"Active"_s}) {
            std::lock_guard lock(m_mutex);
            ++reads;
            return reply(QVariant::fromValue(QDBusVariant(m_active)));
        }
        return false;
    }

private:
    const bool m_knowsProcess;
    QDBusConnection m_connection;
    mutable std::mutex m_mutex;
    bool m_active = true;
    QString m_sessionAskedFor;
};

struct Emitted
{
    int resigned = 0;
    int became = 0;

    explicit Emitted(SessionMonitor& monitor)
    {
        QObject::connect(&monitor, &SessionMonitor::resignedActive, [this] { ++resigned; });
        QObject::connect(&monitor, &SessionMonitor::becameActive, [this] { ++became; });
    }
};

class SessionMonitorPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only on a private bus: nothing else may own the login manager's name there.
        ZELVOR_REQUIRE_PEER(test::keyringPeer(), "A private D-Bus session");
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    }
};

TEST_F(SessionMonitorPeerTest, FollowsTheSessionOfThisProcess)
{
    FakeLogin login(true);
    ASSERT_TRUE(login.appear());
    LogindSessionMonitor monitor(QDBusConnection::sessionBus());
    const Emitted emitted(monitor);
    ASSERT_TRUE(test::processEventsUntil([&] { return login.reads == 1; }));
    EXPECT_EQ(monitor.sessionPath(), kSessionPath);

    login.setActive(false);
    login.announce(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return emitted.resigned == 1; }));

    // Only told that the value changed: it is read again.
    login.setActive(true);
    login.announce(false);
    ASSERT_TRUE(test::processEventsUntil([&] { return emitted.became == 1; }));
    EXPECT_EQ(login.reads, 2);
    test::processPendingEvents();
    EXPECT_EQ(emitted.resigned, 1);
}

TEST_F(SessionMonitorPeerTest, StartedOutsideASessionItAsksForTheUsersSession)
{
    const QByteArray sessionId = qgetenv("XDG_SESSION_ID");
    qunsetenv("XDG_SESSION_ID");
    FakeLogin login(false);
    login.setActive(false);
    ASSERT_TRUE(login.appear());
    LogindSessionMonitor monitor(QDBusConnection::sessionBus());
    const Emitted emitted(monitor);
    const bool read = test::processEventsUntil([&] { return login.reads == 1; });
    if (!sessionId.isNull()) {
        qputenv("XDG_SESSION_ID", sessionId);
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(login.sessionAskedFor(), u"auto"_s);

    // Inactive from the start: no change to report until it becomes active.
    test::processPendingEvents();
    EXPECT_EQ(emitted.resigned, 0);
    login.setActive(true);
    login.announce(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return emitted.became == 1; }));
    EXPECT_EQ(emitted.resigned, 0);
}

} // namespace
} // namespace zelvor::desktop
