// The icecast2 test peer and its TLS front: a source request is answered the way a source client
// expects (100 Continue and/or 200 OK, 401 for a wrong password), the TLS front is trusted through
// the test CA under the name "localhost", and a listener receives exactly the bytes a source sends.

#include "support/event_loop.h"
#include "support/peer_environment.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelvor::test {
namespace {

using namespace Qt::StringLiterals;

QString uniqueMount()
{
    return u"/zelvor-peer-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".mp3"_s;
}

QByteArray basicAuthorization(const QString& user, const QString& password)
{
    return "Basic "_ba + (user + u':' + password).toUtf8().toBase64();
}

/// The request a source client sends to start streaming; the body follows without any framing.
QByteArray sourceRequest(const QString& mount, const QString& host, const QString& password)
{
    return "PUT "_ba + mount.toUtf8() + " HTTP/1.1\r\n"_ba + "Host: "_ba + host.toUtf8() +
           "\r\n"_ba + "Authorization: "_ba + basicAuthorization(u"source"_s, password) +
           "\r\n"_ba + "Content-Type: audio/mpeg\r\n"_ba +
           "User-Agent: ZelvorBroadcaster/1.0\r\n"_ba + "Ice-Public: 1\r\n"_ba +
           "Expect: 100-continue\r\n"_ba + "\r\n"_ba;
}

/// Collects a server's reply heads: the status of each, up to and including the first final
/// (non-1xx) one; what follows that head stays in body.
class ReplyReader
{
public:
    void feed(const QByteArray& data)
    {
        if (m_final) {
            body += data;
            return;
        }
        m_pending += data;
        while (!m_final) {
            const auto end = m_pending.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            const QByteArray head = m_pending.left(end);
            m_pending.remove(0, end + 4);
            heads.push_back(head);
            // "HTTP/1.x NNN Reason", then the header lines, if any.
            const auto lineEnd = head.indexOf("\r\n");
            const QByteArray statusLine = lineEnd < 0 ? head : head.first(lineEnd);
            const QList<QByteArray> words = statusLine.split(' ');
            const int status = words.size() >= 2 ? words[1].toInt() : 0;
            statuses.push_back(status);
            m_final = status < 100 || status >= 200;
        }
        body += m_pending;
        m_pending.clear();
    }

    bool hasFinalReply() const { return m_final; }
    int finalStatus() const { return m_final ? statuses.back() : 0; }

    std::vector<int> statuses;
    std::vector<QByteArray> heads;
    QByteArray body;

private:
    QByteArray m_pending;
    bool m_final = false;
};

std::string describe(const std::vector<int>& statuses)
{
    std::string text;
    for (const int status : statuses) {
        text += (text.empty() ? "" : ", ") + std::to_string(status);
    }
    return "[" + text + "]";
}

/// One connection to the server or its TLS front, reading replies as they come.
class Connection
{
public:
    explicit Connection(const IcecastPeer& peer, bool tls = false) : m_peer(peer), m_tls(tls)
    {
        if (tls) {
            auto ssl = std::make_unique<QSslSocket>();
            QSslConfiguration configuration = ssl->sslConfiguration();
            // Trusted only because of the test CA: the system's store does not know this
            // certificate, so the handshake also proves that verification is on.
            m_caLoaded = configuration.addCaCertificates(peer.caFile);
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
            ssl->setSslConfiguration(configuration);
            m_socket = std::move(ssl);
        } else {
            m_socket = std::make_unique<QTcpSocket>();
        }
        QObject::connect(m_socket.get(), &QTcpSocket::readyRead, m_socket.get(), [this] {
            reply.feed(m_socket->readAll());
        });
    }

    /// Connects, and for TLS completes the handshake, verifying the name "localhost".
    bool open()
    {
        if (m_tls) {
            auto* ssl = static_cast<QSslSocket*>(m_socket.get());
            ssl->connectToHostEncrypted(m_peer.host, m_peer.tlsPort, u"localhost"_s);
            processEventsUntil([ssl] {
                return ssl->isEncrypted() || ssl->state() == QAbstractSocket::UnconnectedState;
            });
            return ssl->isEncrypted();
        }
        m_socket->connectToHost(m_peer.host, m_peer.port);
        processEventsUntil([this] {
            return m_socket->state() == QAbstractSocket::ConnectedState ||
                   m_socket->state() == QAbstractSocket::UnconnectedState;
        });
        return m_socket->state() == QAbstractSocket::ConnectedState;
    }

    /// The Host header value that matches how this connection reached the server.
    QString hostHeader() const
    {
        return m_tls ? u"localhost:%1"_s.arg(m_peer.tlsPort)
                     : u"%1:%2"_s.arg(m_peer.host).arg(m_peer.port);
    }

    /// Sends a request and waits until a final reply head arrives or the server hangs up.
    bool exchange(const QByteArray& request)
    {
        m_socket->write(request);
        return processEventsUntil([this] {
            return reply.hasFinalReply() || m_socket->state() == QAbstractSocket::UnconnectedState;
        });
    }

    /// Waits for the server to close the connection (an HTTP/1.0 reply ends that way).
    bool waitForClose()
    {
        return processEventsUntil(
            [this] { return m_socket->state() == QAbstractSocket::UnconnectedState; });
    }

    QString errors() const
    {
        QStringList texts{m_socket->errorString()};
        if (m_tls) {
            const auto* ssl = static_cast<const QSslSocket*>(m_socket.get());
            for (const auto& error : ssl->sslHandshakeErrors()) {
                texts << error.errorString();
            }
        }
        return texts.join(u"; "_s);
    }

    bool caLoaded() const { return m_caLoaded; }
    QTcpSocket& socket() { return *m_socket; }

    ReplyReader reply;

private:
    const IcecastPeer& m_peer;
    bool m_tls;
    bool m_caLoaded = false;
    std::unique_ptr<QTcpSocket> m_socket;
};

class IcecastPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto found = icecastPeer();
        ZELVOR_REQUIRE_PEER(found, "icecast2");
        peer = *found;
    }

    IcecastPeer peer;
};

struct SourceRequestCase
{
    const char* name;
    bool tls;
    bool rightPassword;
    int expectedStatus;
};

std::ostream& operator<<(std::ostream& out, const SourceRequestCase& row)
{
    return out << row.name;
}

class IcecastSourceRequest : public IcecastPeerTest,
                             public ::testing::WithParamInterface<SourceRequestCase>
{};

TEST_P(IcecastSourceRequest, IsAnsweredWithTheExpectedStatus)
{
    const SourceRequestCase& row = GetParam();
    if (row.tls) {
        ASSERT_TRUE(QSslSocket::supportsSsl()) << "Qt has no TLS backend";
    }

    Connection connection(peer, row.tls);
    if (row.tls) {
        ASSERT_TRUE(connection.caLoaded()) << "cannot read the test CA";
    }
    ASSERT_TRUE(connection.open()) << connection.errors().toStdString();

    const QString password =
        row.rightPassword ? peer.sourcePassword : peer.sourcePassword + u"-wrong"_s;
    ASSERT_TRUE(
        connection.exchange(sourceRequest(uniqueMount(), connection.hostHeader(), password)))
        << "no reply";
    ASSERT_TRUE(connection.reply.hasFinalReply())
        << "the server hung up after " << describe(connection.reply.statuses);

    // Only "100 Continue" may come before the final reply.
    const auto& statuses = connection.reply.statuses;
    for (std::size_t i = 0; i + 1 < statuses.size(); ++i) {
        EXPECT_EQ(statuses[i], 100) << describe(statuses);
    }
    EXPECT_EQ(connection.reply.finalStatus(), row.expectedStatus) << describe(statuses);
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         IcecastSourceRequest,
                         ::testing::Values(SourceRequestCase{"Plain", false, true, 200},
                                           SourceRequestCase{"ThroughTlsFront", true, true, 200},
                                           SourceRequestCase{"WrongPassword", false, false, 401}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

/// The stream a source sends: little-endian 32-bit counters from kFirstCounter on, so that any
/// stretch of it tells where in the stream it lies.
constexpr std::uint32_t kFirstCounter = 0x5a5a0000;

char patternByte(std::uint64_t position)
{
    const auto counter = static_cast<std::uint32_t>(kFirstCounter + position / 4);
    return static_cast<char>((counter >> (8 * (position % 4))) & 0xff);
}

QByteArray patternBytes(std::uint64_t from, qsizetype length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        bytes[i] = patternByte(from + static_cast<std::uint64_t>(i));
    }
    return bytes;
}

/// Where in the sent stream the received bytes start, when they are one unbroken stretch of it.
std::optional<std::uint64_t> positionInStream(const QByteArray& received, std::uint64_t sent)
{
    if (received.size() < 8) {
        return std::nullopt;
    }
    for (int skew = 0; skew < 4; ++skew) {
        std::uint32_t counter = 0;
        for (int i = 3; i >= 0; --i) {
            counter = (counter << 8) | static_cast<std::uint8_t>(received[skew + i]);
        }
        if (counter < kFirstCounter) {
            continue;
        }
        const std::uint64_t counterStart = std::uint64_t(counter - kFirstCounter) * 4;
        if (counterStart < static_cast<std::uint64_t>(skew)) {
            continue;
        }
        const std::uint64_t start = counterStart - static_cast<std::uint64_t>(skew);
        if (start + static_cast<std::uint64_t>(received.size()) > sent) {
            continue;
        }
        if (received == patternBytes(start, received.size())) {
            return start;
        }
    }
    return std::nullopt;
}

TEST_F(IcecastPeerTest, ListenerReceivesAnUnbrokenStretchOfWhatTheSourceSends)
{
    const QString mount = uniqueMount();
    Connection source(peer);
    ASSERT_TRUE(source.open()) << source.errors().toStdString();
    ASSERT_TRUE(source.exchange(sourceRequest(mount, source.hostHeader(), peer.sourcePassword)));
    ASSERT_EQ(source.reply.finalStatus(), 200) << describe(source.reply.statuses);

    // Keep the source going at a steady pace while the listener reads.
    constexpr qsizetype kChunk = 4096;
    std::uint64_t sent = 0;
    QTimer pump;
    pump.setInterval(std::chrono::milliseconds(5));
    QObject::connect(&pump, &QTimer::timeout, &pump, [&] {
        if (source.socket().bytesToWrite() < 4 * kChunk) {
            source.socket().write(patternBytes(sent, kChunk));
            sent += kChunk;
        }
    });
    pump.start();
    ASSERT_TRUE(processEventsUntil([&] { return sent >= 16 * kChunk; }));

    Connection listener(peer);
    ASSERT_TRUE(listener.open()) << listener.errors().toStdString();
    ASSERT_TRUE(listener.exchange("GET "_ba + mount.toUtf8() + " HTTP/1.0\r\nHost: "_ba +
                                  listener.hostHeader().toUtf8() +
                                  "\r\nUser-Agent: ZelvorBroadcaster/1.0\r\n\r\n"_ba));
    ASSERT_EQ(listener.reply.finalStatus(), 200) << describe(listener.reply.statuses);
    EXPECT_TRUE(listener.reply.heads.back().toLower().contains("content-type: audio/mpeg"));

    // The server's burst of recent bytes and the live bytes after it must join without a gap.
    constexpr qsizetype kWanted = 64 * kChunk;
    ASSERT_TRUE(processEventsUntil([&] { return listener.reply.body.size() >= kWanted; }))
        << "the listener got " << listener.reply.body.size() << " bytes";
    const auto position = positionInStream(listener.reply.body, sent);
    EXPECT_TRUE(position.has_value())
        << "the listener's " << listener.reply.body.size() << " bytes are not one stretch of the "
        << sent << " bytes sent";

    // While the source is live, the server lists its mount to the admin.
    Connection admin(peer);
    ASSERT_TRUE(admin.open()) << admin.errors().toStdString();
    ASSERT_TRUE(admin.exchange("GET /admin/stats HTTP/1.0\r\nHost: "_ba +
                               admin.hostHeader().toUtf8() + "\r\nAuthorization: "_ba +
                               basicAuthorization(peer.adminUser, peer.adminPassword) +
                               "\r\n\r\n"_ba));
    ASSERT_EQ(admin.reply.finalStatus(), 200) << describe(admin.reply.statuses);
    ASSERT_TRUE(admin.waitForClose());
    const QByteArray listed = "<source mount=\""_ba + mount.toUtf8() + "\">"_ba;
    EXPECT_TRUE(admin.reply.body.contains(listed))
        << "the stats do not list " << mount.toStdString();

    pump.stop();
}

} // namespace
} // namespace zelvor::test
