// The server connection test against the real icecast2: the source password is accepted, a wrong
// one is refused, and the failures a user meets (nothing listening, a server that never answers,
// TLS spoken to the plain port) each end with their own text. Every wait is a poll with a bounded
// deadline.

#include "support/event_loop.h"
#include "support/peer_environment.h"
#include "ui/view_models/server_connection_test.h"

#include <QDeadlineTimer>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace zelvor::ui {

void PrintTo(const ConnectionTestResult& result, std::ostream* os)
{
    *os << (result.isSuccess() ? "success(\"" : "failure(\"") << result.text.toStdString() << "\")";
}

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class ServerConnectionTestPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_peer = test::icecastPeer();
        ZELVOR_REQUIRE_PEER(m_peer, "icecast2");
    }

    /// A request for a mount of this test's own, with the run's source password.
    ConnectionTestRequest request() const
    {
        ConnectionTestRequest r;
        r.server = m_peer->host;
        r.port = m_peer->port;
        r.mountpoint = u"connection-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        r.username = u"source"_s;
        r.streamKey = m_peer->sourcePassword;
        return r;
    }

    static ConnectionTestResult run(const ConnectionTestRequest& request,
                                    ServerConnectionTest::Options options = {})
    {
        ServerConnectionTest tester(std::move(options));
        std::optional<ConnectionTestResult> result;
        QObject::connect(&tester,
                         &ServerConnectionTest::finished,
                         [&result](const ConnectionTestResult& r) { result = r; });
        tester.start(request);
        if (!test::processEventsUntil([&] { return result.has_value(); }, 30s)) {
            ADD_FAILURE() << "no result";
            return ConnectionTestResult::failure(u"(none)"_s);
        }
        return *result;
    }

    std::optional<test::IcecastPeer> m_peer;
};

TEST_F(ServerConnectionTestPeerTest, TheSourcePasswordIsAcceptedAndAWrongOneRefused)
{
    EXPECT_EQ(run(request()), ConnectionTestResult::success());

    ConnectionTestRequest wrong = request();
    wrong.streamKey = u"not-the-password"_s;
    EXPECT_EQ(run(wrong),
              ConnectionTestResult::failure(
                  QString::fromUtf16(connection_test::kAuthenticationFailedText)));

    // Over TLS, through the front that the run's CA vouches for.
    ConnectionTestRequest secure = request();
    secure.port = m_peer->tlsPort;
    secure.useTLS = true;
    ServerConnectionTest::Options trusted;
    trusted.extraCaCertificates = QSslCertificate::fromPath(m_peer->caFile);
    ASSERT_FALSE(trusted.extraCaCertificates.isEmpty());
    EXPECT_EQ(run(secure, trusted), ConnectionTestResult::success());
    // Without the CA the handshake fails.
    EXPECT_EQ(run(secure),
              ConnectionTestResult::failure(
                  QString::fromUtf16(connection_test::kSecureConnectionFailedText)));

    // The probe leaves no source behind: icecast2 lets the mount go once it notices the closed
    // connection, so the same mount accepts a source again soon after.
    ConnectionTestRequest again = request();
    EXPECT_EQ(run(again), ConnectionTestResult::success());
    ConnectionTestResult next = run(again);
    const QDeadlineTimer deadline(30s);
    while (!next.isSuccess() && !deadline.hasExpired()) {
        test::processPendingEvents();
        next = run(again);
    }
    EXPECT_EQ(next, ConnectionTestResult::success());
}

TEST_F(ServerConnectionTestPeerTest, TransportFailuresEndWithTheirTexts)
{
    // A port nothing listens on: take one and let it go.
    std::uint16_t freePort = 0;
    {
        QTcpServer taken;
        ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
        freePort = taken.serverPort();
    }
    ConnectionTestRequest refused = request();
    refused.port = freePort;
    EXPECT_EQ(
        run(refused),
        ConnectionTestResult::failure(QString::fromUtf16(connection_test::kCannotConnectText)));

    // A server that accepts and never says a word, with a short time-out.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QObject::connect(&silent, &QTcpServer::newConnection, [&silent] {
        while (QTcpSocket* socket = silent.nextPendingConnection()) {
            socket->setParent(&silent);
        }
    });
    ConnectionTestRequest unanswered = request();
    unanswered.port = silent.serverPort();
    ServerConnectionTest::Options shortWait;
    shortWait.timeout = 300ms;
    EXPECT_EQ(run(unanswered, shortWait),
              ConnectionTestResult::failure(QString::fromUtf16(connection_test::kTimedOutText)));

    // TLS spoken to icecast2's plain port.
    // icecast2 waits for a request line that never comes, so the handshake cannot finish.
    ConnectionTestRequest tlsToPlain = request();
    tlsToPlain.useTLS = true;
    EXPECT_EQ(run(tlsToPlain, shortWait),
              ConnectionTestResult::failure(
                  QString::fromUtf16(connection_test::kSecureConnectionFailedText)));
}

} // namespace
} // namespace zelvor::ui
