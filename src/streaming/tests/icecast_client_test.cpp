// The Icecast source client against a scripted server on loopback: the request it sends, how it
// reads every kind of reply, the back-off after losses, what it sends and drops, how it notices a
// stalled link, the title update, and that no credential ever reaches a log line. The client's
// timers run on a manual clock; real I/O is awaited with a bounded event loop.

#include "common/audio_frames.h"
#include "model/connection_status.h"
#include "streaming/icecast_client.h"
#include "streaming/send_pacer.h"
#include "support/event_loop.h"
#include "support/joined_thread.h"
#include "support/manual_clock.h"
#include "support/scripted_tcp_server.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

namespace zelvor::model {

std::ostream& operator<<(std::ostream& out, const ConnectionStatus& state)
{
    switch (state.kind) {
    case ConnectionStatus::Kind::reconnecting:
        return out << "reconnecting(" << state.attempt << ", " << state.maxAttempts << ", "
                   << state.retryInterval << ")";
    case ConnectionStatus::Kind::error:
        return out << "error(\"" << state.message.toStdString() << "\")";
    case ConnectionStatus::Kind::disconnected:
        return out << "disconnected";
    case ConnectionStatus::Kind::connecting:
        return out << "connecting";
    case ConnectionStatus::Kind::connected:
        return out << "connected";
    }
    return out;
}

} // namespace zelvor::model

namespace zelvor::streaming {

using State = model::ConnectionStatus;

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Script = test::ScriptedTcpServer::Script;
using Then = Script::Then;

constexpr auto kWait = 10s; // only keeps a broken test from hanging

const QByteArray kAccepted = "HTTP/1.0 200 OK\r\n\r\n";
const QByteArray kUnauthorized = "HTTP/1.0 401 Authentication Required\r\n"
                                 "Server: Icecast 2.4.4\r\n"
                                 "Connection: Close\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n"
                                 "WWW-Authenticate: Basic realm=\"Icecast2 Server\"\r\n"
                                 "\r\n"
                                 "You need to authenticate\r\n";
const QByteArray kMountInUse = "HTTP/1.0 403 Forbidden\r\n"
                               "Server: Icecast 2.4.4\r\n"
                               "Connection: Close\r\n"
                               "Content-Type: text/plain; charset=utf-8\r\n"
                               "\r\n"
                               "Mountpoint in use";

State connecting()
{
    return State::connecting();
}
State connected()
{
    return State::connected();
}
State error(const QString& message)
{
    return State::error(message);
}
State reconnecting(int attempt, double delay)
{
    return State::reconnecting(attempt, kMaxReconnectAttempts, delay);
}

/// A destination on the scripted server at that port.
model::StreamConfig streamConfig(quint16 port)
{
    model::StreamConfig config;
    config.serverURL = u"127.0.0.1"_s;
    config.port = port;
    config.mountpoint = u"/live"_s;
    config.username = u"source"_s;
    config.streamKey = u"hackme"_s;
    return config;
}

/// A scripted server, a client on this thread with its timers on a manual clock, and every state
/// and byte count the client reports.
struct Rig
{
    explicit Rig(IcecastTiming timing = {}, int serverReceiveBuffer = 0)
        : client(clock, IcecastClientOptions{timing, {}, nullptr, {}})
    {
        EXPECT_TRUE(server.listen(serverReceiveBuffer));
        client.setOnStateChange([this](const State& state) { states.push_back(state); });
        client.setOnBytesTaken([this](std::int64_t bytes) {
            EXPECT_GT(bytes, 0);
            bytesTaken += bytes;
        });
    }

    model::StreamConfig config() const { return streamConfig(server.port()); }

    static bool waitFor(const std::function<bool()>& done)
    {
        return test::processEventsUntil(done, kWait);
    }
    bool waitForStates(std::size_t count) const
    {
        return waitFor([&] { return states.size() >= count; });
    }
    bool waitForState(const State& state) const
    {
        return waitFor([&] { return !states.empty() && states.back() == state; });
    }
    bool waitForConnections(int count) const
    {
        return waitFor([&] { return server.connectionCount() >= count; });
    }
    /// Waits until the connection has received a whole request head, and answers its size.
    qsizetype waitForRequest(int connection) const
    {
        waitFor([&] {
            return server.connectionCount() > connection &&
                   server.received(connection).contains("\r\n\r\n");
        });
        const qsizetype end = server.received(connection).indexOf("\r\n\r\n");
        return end < 0 ? -1 : end + 4;
    }
    /// Moves the manual clock and delivers what that made due.
    void advance(std::chrono::steady_clock::duration duration)
    {
        clock.advance(duration);
        test::processPendingEvents();
    }
    State last() const { return states.empty() ? State{} : states.back(); }

    test::ManualClock clock;
    test::ScriptedTcpServer server;
    IcecastClient client;
    std::vector<State> states;
    std::int64_t bytesTaken = 0;
};

/// Bytes the client's connection has handed to the kernel that the peer has not acknowledged yet.
int unacknowledgedBytes(const IcecastClient& client)
{
    const auto sockets = client.findChildren<QTcpSocket*>();
    int bytes = 0;
    for (const QTcpSocket* socket : sockets) {
        int queued = 0;
        if (::ioctl(static_cast<int>(socket->socketDescriptor()), SIOCOUTQ, &queued) == 0) {
            bytes += queued;
        }
    }
    return bytes;
}

/// Every message logged while it exists, as "category: text", from any thread.
class LogCapture
{
public:
    LogCapture()
    {
        const std::lock_guard lock(s_mutex);
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::record);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        const std::lock_guard lock(s_mutex);
        s_current = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const
    {
        const std::lock_guard lock(s_mutex);
        return m_lines;
    }
    /// The lines of the client's category that contain text.
    QStringList clientLines(const QString& text) const
    {
        return lines().filter(u"IcecastClient: "_s).filter(text);
    }

private:
    static void record(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        const std::lock_guard lock(s_mutex);
        if (s_current) {
            s_current->m_lines.append(QString::fromUtf8(context.category ? context.category : "") +
                                      u": "_s + message);
        }
    }

    static inline std::mutex s_mutex;
    static inline LogCapture* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

// ---- The source request ------------------------------------------------------------------------

TEST(IcecastClient, SendsTheSourceRequestAndConnectsOnAcceptance)
{
    struct Case
    {
        const char* name;
        std::function<void(model::StreamConfig&)> edit;
        std::optional<IceMetadata> iceMetadata;
        QByteArray expected; // "%PORT%" stands for the server's port
    };
    const Case cases[] = {
        {"plain, no station texts",
         [](model::StreamConfig&) {},
         std::nullopt,
         "PUT /live HTTP/1.1\r\n"
         "Host: 127.0.0.1:%PORT%\r\n"
         "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
         "Content-Type: audio/ogg\r\n"
         "User-Agent: ZelvorBroadcaster/1.0\r\n"
         "Ice-Public: 1\r\n"
         "Expect: 100-continue\r\n"
         "\r\n"},
        {"only the station texts that are not empty",
         [](model::StreamConfig& config) {
             config.contentType = model::StreamConfig::ContentType::mp3;
         },
         IceMetadata{QString(), u"Late night set"_s, QString()},
         "PUT /live HTTP/1.1\r\n"
         "Host: 127.0.0.1:%PORT%\r\n"
         "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
         "Content-Type: audio/mpeg\r\n"
         "User-Agent: ZelvorBroadcaster/1.0\r\n"
         "Ice-Public: 1\r\n"
         "Ice-Description: Late night set\r\n"
         "Expect: 100-continue\r\n"
         "\r\n"},
        {"mountpoint and texts that could break the request",
         [](model::StreamConfig& config) {
             config.contentType = model::StreamConfig::ContentType::aac;
             config.mountpoint = u"my live\r\nX-Injected: 1/café"_s;
         },
         IceMetadata{u"Zelvor\r\nFM"_s, QString(), u"Techno\n"_s},
         "PUT /my%20liveX-Injected:%201/caf%C3%A9 HTTP/1.1\r\n"
         "Host: 127.0.0.1:%PORT%\r\n"
         "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
         "Content-Type: audio/aac\r\n"
         "User-Agent: ZelvorBroadcaster/1.0\r\n"
         "Ice-Public: 1\r\n"
         "Ice-Name: ZelvorFM\r\n"
         "Ice-Genre: Techno\r\n"
         "Expect: 100-continue\r\n"
         "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.server.setDefaultScript(Script::answer(kAccepted));
        model::StreamConfig config = rig.config();
        c.edit(config);
        rig.client.setIceMetadata(c.iceMetadata);
        rig.client.connect(config);

        ASSERT_TRUE(rig.waitForStates(2));
        EXPECT_EQ(rig.states, (std::vector{connecting(), connected()}));
        QByteArray expected = c.expected;
        expected.replace("%PORT%", QByteArray::number(rig.server.port()));
        EXPECT_EQ(rig.server.received(0).toStdString(), expected.toStdString());
    }
}

// A QSslSocket loads the TLS backend (OpenSSL, some MiB) even when it never encrypts, so a plain
// connection must not make one.
TEST(IcecastClient, PlainConnectionMakesNoTlsSocket)
{
    Rig rig;
    rig.server.setDefaultScript(Script::answer(kAccepted));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));

    EXPECT_EQ(rig.client.findChildren<QTcpSocket*>().size(), 1);
    EXPECT_TRUE(rig.client.findChildren<QSslSocket*>().isEmpty());
}

// Keep-alive probes an idle connection; no user time-out: the kernel's, counted across its
// zero-window probes, would end a connection whose slow peer still takes bytes.
TEST(IcecastClient, StreamSocketUsesKeepAliveAndNoUserTimeout)
{
    IcecastTiming timing;
    timing.keepAliveInterval = 17s;
    Rig rig(timing);
    rig.server.setDefaultScript(Script::answer(kAccepted));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));

    const auto sockets = rig.client.findChildren<QTcpSocket*>();
    ASSERT_EQ(sockets.size(), 1);
    const auto fd = static_cast<int>(sockets.front()->socketDescriptor());
    auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 17);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 17);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
}

// ---- The reply ---------------------------------------------------------------------------------

TEST(IcecastClient, JudgesTheReply)
{
    const QByteArray garbage("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\xff\x00\x7f\n", 15);
    struct Case
    {
        const char* name;
        QList<QByteArray> writes;
        std::optional<QString> error; // none: accepted
        Then then = Then::keepReading;
        bool retried = false; // the loss handling follows the error
    };
    const Case cases[] = {
        {"200", {kAccepted}, std::nullopt},
        {"100 alone", {"HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n"}, std::nullopt},
        {"100 and 200 in one write",
         {"HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\nHTTP/1.0 200 OK\r\n\r\n"},
         std::nullopt},
        {"100 and 401 in one write",
         {"HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n" + kUnauthorized},
         u"Authentication failed"_s},
        {"401", {kUnauthorized}, u"Authentication failed"_s},
        {"401 whose later lines say 200",
         {"HTTP/1.0 401 Unauthorized\r\nX-Note: 200 OK\r\n\r\nHTTP/1.0 200 OK\r\n"},
         u"Authentication failed"_s},
        {"403 saying the mount is in use", {kMountInUse}, u"Mountpoint already in use"_s},
        {"403 for another reason, then close",
         {"HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\nNo Content-type given"},
         u"Authentication failed"_s,
         Then::close},
        {"409", {"HTTP/1.0 409 Conflict\r\n\r\n"}, u"Mountpoint already in use"_s},
        {"500 with further headers",
         {"HTTP/1.1 500 Internal Server Error\r\nServer: Icecast 2.4.4\r\n"
          "Connection: Close\r\n\r\n"},
         u"Unexpected response: HTTP/1.1 500 Internal Server Error"_s,
         Then::keepReading,
         true},
        {"binary garbage",
         {garbage},
         // Control characters and NUL bytes never reach the message.
         u"Unexpected response: "_s + QString::fromLatin1("\xa5\xa1\xff"),
         Then::keepReading,
         true},
        {"4096 bytes without a line end",
         {QByteArray(4096, 'x')},
         u"Unexpected response: "_s + QString(50, u'x'),
         Then::keepReading,
         true},
        {"closed without a byte", {}, u"No server response data"_s, Then::close, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.server.setDefaultScript(Script{"\r\n\r\n", c.writes, c.then});
        rig.client.connect(rig.config());

        if (!c.error) {
            ASSERT_TRUE(rig.waitForStates(2));
            EXPECT_EQ(rig.states, (std::vector{connecting(), connected()}));
            continue;
        }
        if (c.retried) {
            ASSERT_TRUE(rig.waitForStates(3));
            EXPECT_EQ(rig.states, (std::vector{connecting(), error(*c.error), reconnecting(1, 1)}));
            EXPECT_TRUE(rig.waitFor([&] { return !rig.server.isOpen(0); }));
            continue;
        }
        // A refusal is final: the client closes the connection itself and never tries again.
        ASSERT_TRUE(rig.waitForStates(2));
        EXPECT_TRUE(rig.waitFor([&] { return !rig.server.isOpen(0); }));
        rig.advance(20min);
        EXPECT_EQ(rig.states, (std::vector{connecting(), error(*c.error)}));
        EXPECT_EQ(rig.server.connectionCount(), 1);
    }
}

TEST(IcecastClient, WaitsForTheRestOfAReplySplitAcrossWrites)
{
    struct Case
    {
        const char* name;
        QByteArray first;
        std::optional<QByteArray> rest; // none: the server goes quiet
        State verdict;
    };
    const IcecastTiming timing;
    const Case cases[] = {
        {"inside the status line", "HTTP/1.0 2", "00 OK\r\n\r\n", connected()},
        {"403 head, then a body naming the busy mount",
         "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\n",
         "Mountpoint in use",
         error(u"Mountpoint already in use"_s)},
        {"403 head, then nothing until the read time is up",
         "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\n",
         std::nullopt,
         error(u"Authentication failed"_s)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(timing);
        rig.server.setDefaultScript(Script::silent());
        rig.client.connect(rig.config());
        ASSERT_GT(rig.waitForRequest(0), 0);

        rig.server.write(0, c.first);
        test::processPendingEvents();
        EXPECT_EQ(rig.last(), connecting()) << "judged before the reply was whole";
        if (c.rest) {
            rig.server.write(0, *c.rest);
        } else {
            rig.advance(timing.refusalReadTime - 1ms);
            EXPECT_EQ(rig.last(), connecting());
            rig.advance(1ms);
        }
        ASSERT_TRUE(rig.waitForStates(2));
        EXPECT_EQ(rig.states, (std::vector{connecting(), c.verdict}));
    }
}

TEST(IcecastClient, GivesUpOnASilentServerAfterTheReplyTimeout)
{
    const IcecastTiming timing;
    Rig rig(timing);
    rig.server.setDefaultScript(Script::silent());
    rig.client.connect(rig.config());
    ASSERT_GT(rig.waitForRequest(0), 0);

    rig.advance(timing.replyTimeout - 1ms);
    EXPECT_EQ(rig.states, std::vector{connecting()});
    rig.advance(1ms);
    ASSERT_TRUE(rig.waitForStates(3));
    EXPECT_EQ(rig.states,
              (std::vector{connecting(), error(u"No server response"_s), reconnecting(1, 1)}));
    EXPECT_TRUE(rig.waitFor([&] { return !rig.server.isOpen(0); }));
}

// ---- Losses and the back-off -------------------------------------------------------------------

TEST(IcecastClient, BacksOffOverTenLossesThenStops)
{
    Rig rig;
    rig.server.setDefaultScript(Script::closeAfterRequest());
    rig.client.connect(rig.config());

    const int delays[] = {1, 2, 4, 8, 16, 30, 30, 30, 30, 30};
    std::vector<State> expected;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        SCOPED_TRACE(attempt);
        const int delay = delays[attempt - 1];
        ASSERT_TRUE(rig.waitForState(reconnecting(attempt, delay)));
        expected.push_back(reconnecting(attempt, delay));
        // The attempt waits for its whole delay, and then reaches the server.
        rig.advance(std::chrono::seconds(delay) - 1ms);
        EXPECT_EQ(rig.last(), reconnecting(attempt, delay));
        EXPECT_EQ(rig.server.connectionCount(), attempt);
        rig.advance(1ms);
        ASSERT_TRUE(rig.waitForConnections(attempt + 1));
    }
    ASSERT_TRUE(rig.waitForState(error(u"Connection lost after 10 attempts"_s)));

    std::vector<State> reconnections;
    std::copy_if(rig.states.begin(),
                 rig.states.end(),
                 std::back_inserter(reconnections),
                 [](const State& state) { return state.kind == State::Kind::reconnecting; });
    EXPECT_EQ(reconnections, expected);

    rig.advance(20min);
    EXPECT_EQ(rig.server.connectionCount(), 11);
    EXPECT_EQ(rig.last(), error(u"Connection lost after 10 attempts"_s));
}

TEST(IcecastClient, AnAcceptedReplyStartsTheCountAgain)
{
    Rig rig;
    for (int loss = 0; loss < 3; ++loss) {
        rig.server.queueScript(Script::closeAfterRequest());
    }
    rig.server.queueScript(Script::answer(kAccepted));
    rig.client.connect(rig.config());

    ASSERT_TRUE(rig.waitForState(reconnecting(1, 1)));
    rig.advance(1s);
    ASSERT_TRUE(rig.waitForState(reconnecting(2, 2)));
    rig.advance(2s);
    ASSERT_TRUE(rig.waitForState(reconnecting(3, 4)));
    rig.advance(4s);
    ASSERT_TRUE(rig.waitForState(connected()));

    rig.server.close(3);
    ASSERT_TRUE(rig.waitForState(reconnecting(1, 1)));
}

TEST(IcecastClient, ABusyMountIsRetriedOnlyWhenReconnectingAfterALoss)
{
    // At a first connect a busy mount is final (see JudgesTheReply). After a loss the server may
    // still hold the dead source for a while, so the refusal is retried with the back-off.
    Rig rig;
    rig.server.queueScript(Script::answer(kAccepted));
    rig.server.queueScript(Script::answer(kMountInUse, Then::close));
    rig.server.queueScript(Script::answer(kAccepted));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));

    rig.server.close(0);
    ASSERT_TRUE(rig.waitForState(reconnecting(1, 1)));
    rig.advance(1s);
    ASSERT_TRUE(rig.waitForState(reconnecting(2, 2)));
    EXPECT_EQ(rig.states.at(rig.states.size() - 2), error(u"Mountpoint already in use"_s));
    rig.advance(2s);
    ASSERT_TRUE(rig.waitForState(connected()));
    EXPECT_EQ(rig.server.connectionCount(), 3);
}

// ---- Sending -----------------------------------------------------------------------------------

TEST(IcecastClient, SendsChunksUnchangedInOrderOnlyWhileConnected)
{
    Rig rig;
    // Before connect(): nothing happens and chunks are dropped.
    rig.client.retryNow();
    rig.client.updateMetadata(u"Too early"_s);
    rig.client.sendAudioData("before connect", 1);
    test::processPendingEvents();
    EXPECT_TRUE(rig.states.empty());
    EXPECT_EQ(rig.server.connectionCount(), 0);

    rig.server.queueScript(Script::silent());
    rig.server.queueScript(Script::answer(kAccepted));
    rig.client.connect(rig.config());
    const qsizetype requestSize = rig.waitForRequest(0);
    ASSERT_GT(requestSize, 0);
    rig.client.sendAudioData("while connecting", 1);
    test::processPendingEvents();
    rig.server.write(0, kAccepted);
    ASSERT_TRUE(rig.waitForState(connected()));

    QByteArray body;
    for (int i = 0; i < 50; ++i) {
        const QByteArray chunk = QByteArray::number(i).repeated(i * 7 + 1);
        rig.client.sendAudioData(chunk, 960);
        rig.client.sendAudioData(QByteArray(), 960); // an empty chunk is never sent
        body += chunk;
    }
    ASSERT_TRUE(rig.waitFor([&] {
        return rig.server.received(0).size() >= requestSize + body.size() &&
               rig.bytesTaken >= body.size();
    }));
    EXPECT_EQ(rig.server.received(0).mid(requestSize), body);
    EXPECT_EQ(rig.bytesTaken, body.size()) << "counts the chunks, never the request";

    // While reconnecting chunks are dropped; the next connection gets only what follows it. The
    // client first sees what it wrote carried (at a heartbeat): nothing was lost with the
    // connection.
    ASSERT_TRUE(rig.waitFor([&] { return unacknowledgedBytes(rig.client) == 0; }));
    rig.advance(IcecastTiming{}.heartbeatInterval);
    rig.server.close(0);
    ASSERT_TRUE(rig.waitForState(reconnecting(1, 1)));
    rig.client.sendAudioData("while reconnecting", 1);
    test::processPendingEvents();
    rig.advance(1s);
    ASSERT_TRUE(rig.waitForState(connected()));
    rig.client.sendAudioData("after", 1);
    const qsizetype secondRequest = rig.waitForRequest(1);
    ASSERT_TRUE(rig.waitFor([&] { return rig.server.received(1).endsWith("after"); }));
    EXPECT_EQ(rig.server.received(1).mid(secondRequest), "after");
    EXPECT_EQ(rig.client.droppedFrames(), 0);
}

// Audio handed over the moment a connection is accepted can never come before the stream header:
// the client writes the header itself, on the first connection and on every renewed one.
TEST(IcecastClient, EveryConnectionStartsWithTheStreamHeader)
{
    Rig rig;
    rig.server.setDefaultScript(Script::answer(kAccepted));
    rig.client.setStreamHeader(QByteArray("OggS header pages"));
    rig.client.setOnStateChange([&](const State& state) {
        rig.states.push_back(state);
        if (state == connected()) {
            rig.client.sendAudioData("audio " + QByteArray::number(rig.server.connectionCount()),
                                     960);
        }
    });
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));
    const qsizetype firstRequest = rig.waitForRequest(0);
    ASSERT_TRUE(rig.waitFor([&] { return rig.server.received(0).endsWith("audio 1"); }));
    EXPECT_EQ(rig.server.received(0).mid(firstRequest), "OggS header pagesaudio 1");

    rig.server.close(0);
    ASSERT_TRUE(rig.waitForState(reconnecting(1, 1)));
    rig.advance(1s);
    ASSERT_TRUE(rig.waitForState(connected()));
    const qsizetype secondRequest = rig.waitForRequest(1);
    ASSERT_TRUE(rig.waitFor([&] { return rig.server.received(1).endsWith("audio 2"); }));
    EXPECT_EQ(rig.server.received(1).mid(secondRequest), "OggS header pagesaudio 2");
}

// The backlog says how much waits to go out, in bytes and in the audio of the chunks not yet
// gone, so that it can be graded against seconds of audio whatever the bitrate.
TEST(IcecastClient, BacklogCountsTheBytesAndTheAudioWaitingToGoOut)
{
    const IcecastTiming timing;
    Rig rig(timing, 4096);
    rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));
    const qsizetype requestSize = rig.waitForRequest(0);
    EXPECT_EQ(rig.client.backlog(), IcecastClient::Backlog{});

    // Two chunks of 20 ms each, together below the cap but far more than the server's small
    // receive buffer takes in.
    constexpr qsizetype kChunkSize = qsizetype{32} * 1024;
    rig.client.sendAudioData(QByteArray(kChunkSize, 'a'), 960);
    rig.client.sendAudioData(QByteArray(kChunkSize, 'b'), 960);
    test::processPendingEvents();
    const IcecastClient::Backlog waiting = rig.client.backlog();
    EXPECT_GT(waiting.bytes, kChunkSize);
    EXPECT_LE(waiting.bytes, 2 * kChunkSize);
    EXPECT_DOUBLE_EQ(waiting.seconds, 0.04);
    EXPECT_EQ(rig.client.droppedFrames(), 0);

    // Once everything has gone, the next look (here the heartbeat's) finds nothing waiting.
    rig.server.resumeReading(0);
    ASSERT_TRUE(
        rig.waitFor([&] { return rig.server.received(0).size() == requestSize + 2 * kChunkSize; }));
    ASSERT_TRUE(rig.waitFor([&] { return unacknowledgedBytes(rig.client) == 0; }));
    rig.advance(timing.heartbeatInterval);
    EXPECT_EQ(rig.client.backlog(), IcecastClient::Backlog{});
    EXPECT_EQ(rig.last(), connected());
}

TEST(IcecastClient, StalledLinkIsDeclaredDeadByTheHeartbeat)
{
    const IcecastTiming timing;
    Rig rig(timing, 4096);
    rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));

    // Stream headers are never dropped, so all of this waits to go out.
    for (int i = 0; i < 64; ++i) {
        rig.client.sendAudioData(QByteArray(qsizetype{16} * 1024, 'h'), 0);
    }
    test::processPendingEvents();
    for (int tick = 0; tick < 10 && rig.last() == connected(); ++tick) {
        rig.advance(timing.heartbeatInterval);
    }
    EXPECT_EQ(rig.states, (std::vector{connecting(), connected(), reconnecting(1, 1)}));
}

// The audio waiting on a connection that is given up is lost with it, and counted as dropped:
// a second a chunk, within the cap, to a server that reads nothing.
TEST(IcecastClient, AudioWaitingOnAConnectionGivenUpCountsAsDropped)
{
    const IcecastTiming timing;
    Rig rig(timing, 4096);
    rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));

    constexpr std::int64_t kFrames = common::kAudioFrameRate;
    for (int i = 0; i < 4; ++i) {
        rig.client.sendAudioData(QByteArray(qsizetype{64} * 1024, 'a'), kFrames);
    }
    test::processPendingEvents();
    ASSERT_EQ(rig.client.droppedFrames(), 0) << "four seconds fit under the cap";
    for (int tick = 0; tick < 10 && rig.last() == connected(); ++tick) {
        rig.advance(timing.heartbeatInterval);
    }
    ASSERT_EQ(rig.last(), reconnecting(1, 1));
    // The server's small buffer took part of the first chunk at most: the rest is lost.
    EXPECT_GE(rig.client.droppedFrames(), 3 * kFrames);
    EXPECT_LE(rig.client.droppedFrames(), 4 * kFrames);
}

TEST(IcecastClient, QuietLinkWithNothingWaitingStaysUp)
{
    const IcecastTiming timing;
    Rig rig(timing);
    rig.server.setDefaultScript(Script::answer(kAccepted));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));
    rig.client.sendAudioData(QByteArray(1000, 'a'), 960);
    ASSERT_TRUE(rig.waitFor([&] { return rig.bytesTaken == 1000; }));
    // The manual clock moves while real time stands still: let the kernel see the bytes
    // acknowledged first, as it would long before a heartbeat in real time.
    ASSERT_TRUE(rig.waitFor([&] { return unacknowledgedBytes(rig.client) == 0; }));

    for (int tick = 0; tick < 5; ++tick) {
        rig.advance(timing.heartbeatInterval);
    }
    test::processPendingEvents();
    EXPECT_EQ(rig.states, (std::vector{connecting(), connected()}));
    EXPECT_EQ(rig.server.connectionCount(), 1);
}

TEST(IcecastClient, BacklogCapDropsWholeAudioChunksButNeverStreamHeaders)
{
    // A second of audio a chunk: the cap of five seconds is far below what is sent while the
    // server reads nothing.
    Rig rig({}, 4096);
    rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));
    const qsizetype requestSize = rig.waitForRequest(0);

    // Headers as big as audio chunks: they would not fit either if the cap applied to them.
    constexpr int kAudioChunks = 40;
    constexpr int kHeaderEvery = 8;
    constexpr qsizetype kChunkSize = 4096;
    constexpr std::int64_t kFrames = common::kAudioFrameRate;
    auto chunk = [](char kind, int i) {
        return QByteArray(kind + QByteArray::number(i).rightJustified(4, '0'))
            .leftJustified(kChunkSize, '.');
    };
    QList<QByteArray> sent;
    for (int i = 0; i < kAudioChunks; ++i) {
        if (i % kHeaderEvery == 0) {
            sent.append(chunk('H', i / kHeaderEvery));
            rig.client.sendAudioData(sent.back(), 0);
        }
        sent.append(chunk('A', i));
        rig.client.sendAudioData(sent.back(), kFrames);
    }
    test::processPendingEvents();
    const std::int64_t dropped = rig.client.droppedFrames();
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(dropped % kFrames, 0) << "chunks are dropped whole";
    const auto keptAudio = static_cast<int>(kAudioChunks - dropped / kFrames);
    constexpr int kHeaders = kAudioChunks / kHeaderEvery;
    const qsizetype bodySize = (kHeaders + keptAudio) * kChunkSize;

    rig.server.resumeReading(0);
    ASSERT_TRUE(
        rig.waitFor([&] { return rig.server.received(0).size() >= requestSize + bodySize; }));
    const QByteArray body = rig.server.received(0).mid(requestSize);
    ASSERT_EQ(body.size(), bodySize);

    // What arrives is whole chunks in the order sent, every header among them.
    QList<QByteArray> arrived;
    for (qsizetype at = 0; at < body.size(); at += kChunkSize) {
        arrived.append(body.mid(at, kChunkSize));
    }
    QList<QByteArray> expected;
    std::copy_if(sent.begin(), sent.end(), std::back_inserter(expected), [&](const QByteArray& c) {
        return c.startsWith('H') || arrived.contains(c);
    });
    EXPECT_EQ(arrived, expected);
    EXPECT_EQ(arrived.size(), kHeaders + keptAudio);
}

// Far more than the kernel takes at once, handed over while the server reads nothing and again
// while it catches up: what the kernel cannot take waits in the client's buffer, and every byte
// arrives once, in order, and is reported sent.
TEST(IcecastClient, WritesTheKernelCannotTakeAtOnceArriveInOrder)
{
    Rig rig({}, 4096);
    rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));
    const qsizetype requestSize = rig.waitForRequest(0);

    // Stream headers, which no backlog drops, 4 MiB in all: the first half is already more than
    // the kernel takes while the server reads nothing.
    constexpr int kBatches = 8;
    constexpr int kChunks = 32;
    QByteArray body;
    const auto handOver = [&](int batch) {
        for (int i = 0; i < kChunks; ++i) {
            const QByteArray name = QByteArray::number(batch) + ':' + QByteArray::number(i);
            const QByteArray chunk = name.leftJustified(qsizetype{16} * 1024, '.');
            rig.client.sendAudioData(chunk, 0);
            body += chunk;
        }
        test::processPendingEvents();
    };
    for (int batch = 0; batch < kBatches / 2; ++batch) {
        handOver(batch);
    }
    rig.server.resumeReading(0);
    for (int batch = kBatches / 2; batch < kBatches; ++batch) {
        handOver(batch);
    }
    ASSERT_TRUE(
        rig.waitFor([&] { return rig.server.received(0).size() >= requestSize + body.size(); }));
    EXPECT_TRUE(rig.server.received(0).mid(requestSize) == body);
    EXPECT_EQ(rig.bytesTaken, body.size());
    EXPECT_EQ(rig.last(), connected());
}

// Once chunks flow, a paced client writes them at its turns instead of waking its thread for each:
// what comes between two turns goes out as one write at the next. A call never waits for a turn,
// and a turn that finds nothing ends the pacing, so the next chunk goes out at once.
TEST(IcecastClient, PacedChunksGoOutTogetherAtEachTurnAndCallsDoNotWait)
{
    test::ManualClock clock;
    test::ScriptedTcpServer server;
    ASSERT_TRUE(server.listen());
    server.setDefaultScript(Script::answer(kAccepted));
    const auto pacer = std::make_shared<SendPacer>(clock, 40ms);
    IcecastClient client(clock, IcecastClientOptions{{}, {}, pacer, {}});
    bool isConnected = false;
    client.setOnStateChange([&](const State& state) { isConnected = state == connected(); });
    std::vector<std::int64_t> writes; // what each drain took, and so wrote
    client.setOnBytesTaken([&](std::int64_t bytes) { writes.push_back(bytes); });
    const auto received = [&] {
        const QByteArray all = server.received(0);
        return all.mid(all.indexOf("\r\n\r\n") + 4);
    };
    const auto advance = [&](std::chrono::milliseconds by) {
        clock.advance(by);
        test::processPendingEvents();
    };
    client.connect(streamConfig(server.port()));
    ASSERT_TRUE(test::processEventsUntil([&] { return isConnected; }, kWait));

    client.sendAudioData("first", 960); // nothing flowed yet: out at once
    ASSERT_TRUE(test::processEventsUntil([&] { return received() == "first"; }, kWait));

    client.sendAudioData("second", 960);
    client.sendAudioData("third", 960);
    test::processPendingEvents();
    advance(39ms);
    EXPECT_EQ(writes, std::vector<std::int64_t>{5}) << "the chunks wait for the turn";
    advance(1ms);
    EXPECT_EQ(writes, (std::vector<std::int64_t>{5, 11})) << "one write for both";
    ASSERT_TRUE(test::processEventsUntil([&] { return received() == "firstsecondthird"; }, kWait));

    advance(40ms); // a turn with nothing to write: the pacing ends
    client.sendAudioData("fourth", 960);
    ASSERT_TRUE(
        test::processEventsUntil([&] { return received() == "firstsecondthirdfourth"; }, kWait));

    // Paced again; the disconnect takes the chunk before it along without waiting for the turn.
    client.sendAudioData("fifth", 960);
    client.disconnect();
    ASSERT_TRUE(test::processEventsUntil([&] { return !server.isOpen(0); }, kWait));
    EXPECT_EQ(received(), "firstsecondthirdfourthfifth");
    EXPECT_EQ(server.connectionCount(), 1);
}

// What the connection took is reported when a drain takes it, not when it is handed over: a paced
// chunk counts only at its turn, and just before the progress measured once it is written, so
// that what the link carried is never counted before what it was given.
TEST(IcecastClient, PacedChunksCountAsTakenAtTheirTurnWithWhatWasWrittenOfThem)
{
    test::ManualClock clock;
    test::ScriptedTcpServer server;
    ASSERT_TRUE(server.listen());
    server.setDefaultScript(Script::answer(kAccepted));
    const auto pacer = std::make_shared<SendPacer>(clock, 40ms);
    IcecastClient client(clock, IcecastClientOptions{{}, {}, pacer, {}});
    bool isConnected = false;
    client.setOnStateChange([&](const State& state) { isConnected = state == connected(); });
    // 't'aken with its bytes, or 'p'rogress measured, in order.
    std::vector<std::pair<char, std::int64_t>> reports;
    client.setOnBytesTaken([&](std::int64_t bytes) { reports.emplace_back('t', bytes); });
    client.setOnProgress(
        [&](std::int64_t, const IcecastClient::Backlog&) { reports.emplace_back('p', 0); });
    const auto advance = [&](std::chrono::milliseconds by) {
        clock.advance(by);
        test::processPendingEvents();
    };
    client.connect(streamConfig(server.port()));
    ASSERT_TRUE(test::processEventsUntil([&] { return isConnected; }, kWait));

    using Reports = std::vector<std::pair<char, std::int64_t>>;
    client.sendAudioData("first", 960); // nothing flowed yet: taken at once
    ASSERT_TRUE(test::processEventsUntil([&] { return reports.size() >= 3; }, kWait));
    EXPECT_EQ(reports, (Reports{{'p', 0}, {'t', 5}, {'p', 0}}));

    client.sendAudioData("second", 960);
    client.sendAudioData("third", 960);
    test::processPendingEvents();
    advance(39ms);
    EXPECT_EQ(reports.size(), 3U) << "handed over, but not taken before the turn";
    advance(1ms);
    EXPECT_EQ(reports, (Reports{{'p', 0}, {'t', 5}, {'p', 0}, {'p', 0}, {'t', 11}, {'p', 0}}));
}

// A chunk the backlog cap drops was taken all the same: it counts as taken and is never written,
// so a link that cannot keep up shows it.
TEST(IcecastClient, ChunksTheBacklogCapDropsCountAsTakenButNeverAsWritten)
{
    Rig rig({}, 4096);
    rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    std::int64_t taken = 0;
    rig.client.setOnBytesTaken([&](std::int64_t bytes) { taken += bytes; });
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));
    const qsizetype requestSize = rig.waitForRequest(0);

    // A second of audio a chunk: the cap of five seconds is far below what is sent.
    constexpr int kChunks = 40;
    constexpr qsizetype kChunkSize = 4096;
    constexpr std::int64_t kFrames = common::kAudioFrameRate;
    for (int i = 0; i < kChunks; ++i) {
        rig.client.sendAudioData(QByteArray(kChunkSize, 'a'), kFrames);
    }
    test::processPendingEvents();
    EXPECT_EQ(taken, kChunks * kChunkSize);
    const std::int64_t droppedChunks = rig.client.droppedFrames() / kFrames;
    EXPECT_GT(droppedChunks, 0);

    rig.server.resumeReading(0);
    const qsizetype written = (kChunks - droppedChunks) * kChunkSize;
    ASSERT_TRUE(
        rig.waitFor([&] { return rig.server.received(0).size() >= requestSize + written; }));
    test::processPendingEvents();
    EXPECT_EQ(rig.server.received(0).size(), requestSize + written);
    EXPECT_EQ(taken, kChunks * kChunkSize);
}

// The backlog cap is audio time, counted from the chunks themselves: after a step down from 256 to
// 64 kbit/s the chunks still waiting, four times as many bytes a second as the new ones, are
// never what makes the cap drop, and the cap still holds five seconds. The link is told only of
// bytes that have left the kernel's queue as carried: the server that stops reading leaves what
// waits there uncarried, until it reads again.
TEST(IcecastClient, TheBacklogCapIsAudioTimeAcrossAStepDownAndWaitingBytesAreNotCarried)
{
    Rig rig({}, 4096);
    rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    std::int64_t carried = 0;
    std::int64_t waiting = 0;
    rig.client.setOnProgress([&](std::int64_t bytes, const IcecastClient::Backlog& backlog) {
        carried += bytes;
        waiting = backlog.bytes;
    });
    model::StreamConfig config = rig.config();
    config.bitrate = 256'000;
    rig.client.connect(config);
    ASSERT_TRUE(rig.waitForState(connected()));
    const qsizetype requestSize = rig.waitForRequest(0);

    // 128 ms a chunk: 4096 bytes at 256 kbit/s, 1024 bytes at 64 kbit/s.
    constexpr std::int64_t kFrames = common::kAudioFrameRate * 128 / 1000;
    constexpr int kBeforeStep = 30; // 3.84 s, well within the cap
    for (int i = 0; i < kBeforeStep; ++i) {
        rig.client.sendAudioData(QByteArray(4096, 'a'), kFrames);
    }
    test::processPendingEvents();
    EXPECT_EQ(rig.client.droppedFrames(), 0);
    rig.client.setStreamBitrate(64'000);
    constexpr int kAfterStep = 30;
    for (int i = 0; i < kAfterStep; ++i) {
        rig.client.sendAudioData(QByteArray(1024, 'b'), kFrames);
    }
    test::processPendingEvents();

    // The server's small receive buffer took the first few kilobytes: what still waits is what
    // the cap holds.
    const std::int64_t dropped = rig.client.droppedFrames() / kFrames;
    const std::int64_t keptAfter = kAfterStep - dropped;
    EXPECT_GT(dropped, 0);
    EXPECT_LE(rig.client.backlog().seconds, 5.0);
    EXPECT_GT(rig.client.backlog().seconds, 5.0 - 0.128)
        << "the cap holds about five seconds after the step";
    EXPECT_EQ(waiting, rig.client.backlog().bytes);
    const qsizetype kept = qsizetype{kBeforeStep} * 4096 + qsizetype{keptAfter} * 1024;
    EXPECT_LT(carried, kept) << "what waits in the kernel is not carried";

    rig.server.resumeReading(0);
    ASSERT_TRUE(rig.waitFor([&] { return rig.server.received(0).size() >= requestSize + kept; }));
    EXPECT_EQ(rig.server.received(0).mid(requestSize, qsizetype{kBeforeStep} * 4096),
              QByteArray(qsizetype{kBeforeStep} * 4096, 'a'))
        << "nothing that waited before the step was dropped";
    // Each further chunk makes the client look again.
    ASSERT_TRUE(rig.waitFor([&] {
        rig.client.sendAudioData("c", 0);
        return carried >= kept;
    }));
}

// ---- Stopping and retrying ---------------------------------------------------------------------

TEST(IcecastClient, CancelledReconnectionNeverReachesTheServer)
{
    Rig rig;
    rig.server.setDefaultScript(Script::closeAfterRequest());
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(reconnecting(1, 1)));

    rig.client.cancelReconnection();
    test::processPendingEvents();
    EXPECT_EQ(rig.last(), State::disconnected());
    rig.advance(1s);
    rig.advance(10min);
    EXPECT_EQ(rig.server.connectionCount(), 1);
    EXPECT_EQ(rig.last(), State::disconnected());
}

TEST(IcecastClient, DisconnectClosesTheConnectionForGood)
{
    Rig rig;
    rig.server.setDefaultScript(Script::answer(kAccepted));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));

    rig.client.disconnect();
    EXPECT_TRUE(rig.waitFor([&] { return !rig.server.isOpen(0); }));
    EXPECT_EQ(rig.last(), State::disconnected());
    rig.advance(10min);
    EXPECT_EQ(rig.server.connectionCount(), 1);
    EXPECT_EQ(rig.last(), State::disconnected());
}

TEST(IcecastClient, EveryByteHandedOverBeforeADisconnectArrivesEvenIfTheClientGoesAtOnce)
{
    // The end of a broadcast: its last chunks, the disconnect, and the client dropped at once.
    // The server reads through a small receive buffer, so most of the bytes are still in the
    // client's own buffers when it is told to go.
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE(run);
        test::ManualClock clock;
        test::ScriptedTcpServer server;
        ASSERT_TRUE(server.listen(4096));
        server.setDefaultScript(Script::answer(kAccepted));
        auto client = std::make_unique<IcecastClient>(clock);
        bool connectedOnce = false;
        client->setOnStateChange([&connectedOnce](const State& state) {
            connectedOnce = connectedOnce || state.kind == State::Kind::connected;
        });
        client->connect(streamConfig(server.port()));
        ASSERT_TRUE(test::processEventsUntil([&] { return connectedOnce; }, kWait));
        const qsizetype requestSize = server.received(0).indexOf("\r\n\r\n") + 4;

        // 60,000 bytes: below the backlog the client may hold (5 s at 128 kbit/s).
        QByteArray body;
        for (int i = 0; i < 30; ++i) {
            const QByteArray chunk(2000, char('a' + (i + run) % 26));
            client->sendAudioData(chunk, 960);
            body += chunk;
        }
        client->disconnect();
        test::processPendingEvents();
        client.reset();
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return server.received(0).size() >= requestSize + body.size(); }, kWait))
            << server.received(0).size() - requestSize << " of " << body.size() << " bytes";
        EXPECT_TRUE(server.received(0).mid(requestSize) == body);
        EXPECT_TRUE(test::processEventsUntil([&] { return !server.isOpen(0); }, kWait));
    }
}

TEST(IcecastClient, ConnectionReplacedByANewAttemptChangesNothingLater)
{
    const IcecastTiming timing;
    const std::pair<const char*, std::function<void(Rig&)>> replacements[] = {
        {"retryNow",
         [](Rig& rig) {
             rig.client.retryNow();
         }},
        {"connect",
         [](Rig& rig) {
             rig.client.connect(rig.config());
         }},
    };
    for (const auto& [name, replace] : replacements) {
        SCOPED_TRACE(name);
        Rig rig(timing);
        rig.server.setDefaultScript(Script::silent());
        rig.client.connect(rig.config());
        ASSERT_GT(rig.waitForRequest(0), 0);
        rig.advance(timing.replyTimeout / 2);

        // A refusal is on its way when the client drops the connection: it, and the dropped
        // connection's reply time-out, come to nothing. The new connection waits for its own
        // reply.
        replace(rig);
        rig.server.write(0, kUnauthorized);
        test::processPendingEvents();
        ASSERT_GT(rig.waitForRequest(1), 0);
        EXPECT_TRUE(rig.waitFor([&] { return !rig.server.isOpen(0); }));
        rig.advance(timing.replyTimeout / 2 + 1s);
        EXPECT_EQ(rig.states, std::vector{connecting()});

        rig.server.write(1, kAccepted);
        ASSERT_TRUE(rig.waitForState(connected()));
    }
}

// ---- Bad input ---------------------------------------------------------------------------------

TEST(IcecastClient, PortZeroIsRefusedForGood)
{
    Rig rig;
    model::StreamConfig config = rig.config();
    config.port = 0;
    rig.client.connect(config);
    ASSERT_TRUE(rig.waitForStates(2));
    rig.advance(10min);
    EXPECT_EQ(rig.states, (std::vector{connecting(), error(u"Invalid port: 0"_s)}));
}

TEST(IcecastClient, UnreachableServerIsAnErrorThenAReconnection)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    struct Case
    {
        const char* name;
        std::function<void(model::StreamConfig&, test::ScriptedTcpServer&)> setUp;
        std::optional<QString> message; // Qt's description; none: it depends on timing
    };
    const Case cases[] = {
        {"nothing listens on the port",
         [closedPort](model::StreamConfig& config, test::ScriptedTcpServer&) {
             config.port = closedPort;
         },
         u"Connection refused"_s},
        {"no server name",
         [](model::StreamConfig& config, test::ScriptedTcpServer&) { config.serverURL.clear(); },
         u"Host not found"_s},
        {"a server name that cannot be one",
         [](model::StreamConfig& config, test::ScriptedTcpServer&) {
             config.serverURL = u"not a host\r\n/..:"_s;
         },
         u"Host not found"_s},
        {"the server closes at once",
         [](model::StreamConfig&, test::ScriptedTcpServer& server) {
             server.setDefaultScript(Script::closeAtOnce());
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        model::StreamConfig config = rig.config();
        c.setUp(config, rig.server);
        rig.client.connect(config);
        ASSERT_TRUE(rig.waitForStates(3));
        EXPECT_EQ(rig.states.at(0), connecting());
        EXPECT_EQ(rig.states.at(1).kind, State::Kind::error);
        EXPECT_FALSE(rig.states.at(1).message.isEmpty());
        if (c.message) {
            EXPECT_EQ(rig.states.at(1).message, *c.message);
        }
        EXPECT_EQ(rig.states.at(2), reconnecting(1, 1));
    }
}

// ---- Title updates -----------------------------------------------------------------------------

QByteArray httpReply(const QByteArray& status, const QByteArray& body, const QByteArray& extra = {})
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

QByteArray iceResponse(const QByteArray& message)
{
    return "<?xml version=\"1.0\"?>\n<iceresponse><message>" + message +
           "</message><return>1</return></iceresponse>";
}

/// The request line's target and the header fields (names in lower case) of a request head.
struct RequestHead
{
    QByteArray method;
    QByteArray target;
    QMap<QByteArray, QByteArray> fields;
};

RequestHead parseHead(const QByteArray& bytes)
{
    RequestHead head;
    const QList<QByteArray> lines = bytes.left(bytes.indexOf("\r\n\r\n")).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    head.method = requestLine.value(0);
    head.target = requestLine.value(1);
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        head.fields.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return head;
}

TEST(IcecastClient, TitleUpdateCarriesTheWholeTitleAndTheCredentials)
{
    LogCapture log;
    Rig rig;
    rig.server.queueScript(Script::answer(kAccepted));
    rig.server.queueScript(Script::answer(
        httpReply("200 OK", iceResponse("Metadata update successful")), Then::close));
    model::StreamConfig config = rig.config();
    config.mountpoint = u"my live"_s;
    rig.client.connect(config);
    ASSERT_TRUE(rig.waitForState(connected()));

    const QString title = u"Ärger & Söhne - 1 + 1 = 2 #live 音楽"_s;
    rig.client.updateMetadata(title);
    ASSERT_TRUE(rig.waitFor([&] { return !log.clientLines(u"Metadata update"_s).isEmpty(); }));
    EXPECT_EQ(
        log.clientLines(u"Metadata update"_s),
        QStringList{u"com.zelvor.broadcaster.IcecastClient: Metadata updated successfully"_s});

    const RequestHead head = parseHead(rig.server.received(1));
    EXPECT_EQ(head.method, "GET");
    const qsizetype question = head.target.indexOf('?');
    EXPECT_EQ(head.target.left(question), "/admin/metadata");
    QList<QByteArray> names;
    QStringList values;
    for (const QByteArray& item : head.target.mid(question + 1).split('&')) {
        const qsizetype equals = item.indexOf('=');
        names.append(item.left(equals));
        const QByteArray raw = item.mid(equals + 1);
        // A server that reads "+" as a space must get the title unchanged too.
        EXPECT_FALSE(raw.contains('+')) << raw.toStdString();
        values.append(QString::fromUtf8(QByteArray::fromPercentEncoding(raw)));
    }
    EXPECT_EQ(names, (QList<QByteArray>{"mount", "mode", "song", "charset"}));
    EXPECT_EQ(values, (QStringList{u"/my live"_s, u"updinfo"_s, title, u"UTF-8"_s}));
    EXPECT_EQ(head.fields.value("authorization"), "Basic c291cmNlOmhhY2ttZQ==");
    EXPECT_EQ(head.fields.value("user-agent"), "ZelvorBroadcaster/1.0");
    EXPECT_EQ(rig.states, (std::vector{connecting(), connected()}));
}

TEST(IcecastClient, TitleUpdateIsASuccessOnlyWhenTheServerSaysSo)
{
    struct Case
    {
        const char* name;
        QByteArray reply;
        QString logged;
    };
    const Case cases[] = {
        {"updated",
         httpReply("200 OK", iceResponse("Metadata update successful")),
         u"Metadata updated successfully"_s},
        {"200 from a mount that ignores titles",
         httpReply("200 OK", iceResponse("Mountpoint will not accept URL updates")),
         u"Metadata update failed: HTTP 200: Mountpoint will not accept URL updates"_s},
        {"wrong password",
         httpReply("401 Authentication Required", "You need to authenticate\r\n"),
         u"Metadata update failed: HTTP 401: You need to authenticate"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Rig rig;
        rig.server.queueScript(Script::answer(kAccepted));
        rig.server.queueScript(Script::answer(c.reply, Then::close));
        rig.client.connect(rig.config());
        ASSERT_TRUE(rig.waitForState(connected()));
        rig.client.updateMetadata(u"Artist - Title"_s);
        ASSERT_TRUE(rig.waitFor([&] { return !log.clientLines(u"Metadata update"_s).isEmpty(); }));
        EXPECT_EQ(log.clientLines(u"Metadata update"_s),
                  QStringList{u"com.zelvor.broadcaster.IcecastClient: "_s + c.logged});
        EXPECT_EQ(rig.states, (std::vector{connecting(), connected()}));
    }
}

TEST(IcecastClient, TitleUpdateFollowsRedirectsOnlyWithinTheServer)
{
    LogCapture log;
    Rig rig;
    test::ScriptedTcpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    elsewhere.setDefaultScript(Script::answer(
        httpReply("200 OK", iceResponse("Metadata update successful")), Then::close));
    rig.server.queueScript(Script::answer(kAccepted));
    rig.server.queueScript(Script::answer(
        httpReply("302 Found", {}, "Location: /admin/metadata?mount=%2Flive&song=again\r\n"),
        Then::close));
    rig.server.queueScript(Script::answer(
        httpReply("200 OK", iceResponse("Metadata update successful")), Then::close));
    rig.server.queueScript(Script::answer(
        httpReply("302 Found",
                  {},
                  "Location: http://127.0.0.1:" + QByteArray::number(elsewhere.port()) +
                      "/admin/metadata\r\n"),
        Then::close));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));

    // Within the same server: followed.
    rig.client.updateMetadata(u"First"_s);
    ASSERT_TRUE(rig.waitFor([&] { return !log.clientLines(u"Metadata update"_s).isEmpty(); }));
    EXPECT_EQ(log.clientLines(u"Metadata update"_s).size(), 1);
    EXPECT_EQ(log.clientLines(u"Metadata updated successfully"_s).size(), 1);
    EXPECT_TRUE(rig.server.received(2).startsWith("GET /admin/metadata?mount=%2Flive&song=again "));

    // To another origin, which would get the source password: not followed.
    rig.client.updateMetadata(u"Second"_s);
    ASSERT_TRUE(rig.waitFor([&] { return log.clientLines(u"Metadata update"_s).size() >= 2; }));
    EXPECT_EQ(log.clientLines(u"Metadata update failed"_s).size(), 1);
    test::processPendingEvents();
    EXPECT_EQ(elsewhere.connectionCount(), 0);
}

// ---- Secrets -----------------------------------------------------------------------------------

TEST(IcecastClient, NoCredentialEverReachesTheLog)
{
    LogCapture log;
    const IcecastTiming timing;
    Rig rig(timing);
    model::StreamConfig config = rig.config();
    config.username = u"dj"_s;
    config.streamKey = u"s3cr3t-K3y!"_s;
    const QString credentials = config.username + u':' + config.streamKey;
    const QString base64 = QString::fromLatin1(credentials.toUtf8().toBase64());

    // A server that reflects the credentials it got in its refusal, then a wrong password.
    rig.server.queueScript(Script::silent());
    rig.server.queueScript(Script::answer(kUnauthorized));
    rig.client.connect(config);
    ASSERT_GT(rig.waitForRequest(0), 0);
    const QByteArray request = rig.server.received(0);
    const qsizetype authorization = request.indexOf("Authorization:");
    rig.server.write(
        0,
        "HTTP/1.0 400 Bad Request\r\nX-Received-" +
            request.mid(authorization, request.indexOf('\n', authorization) + 1 - authorization) +
            "\r\n");
    ASSERT_TRUE(rig.waitForState(reconnecting(1, 1)));
    rig.advance(1s);
    ASSERT_TRUE(rig.waitForState(error(u"Authentication failed"_s)));

    // Accepted; title updates answered with success, and with an echo of the request.
    rig.server.queueScript(Script::answer(kAccepted));
    rig.client.retryNow();
    ASSERT_TRUE(rig.waitForState(connected()));
    rig.server.queueScript(Script::answer(
        httpReply("200 OK", iceResponse("Metadata update successful")), Then::close));
    rig.client.updateMetadata(u"Song one"_s);
    ASSERT_TRUE(rig.waitFor([&] { return log.clientLines(u"Metadata update"_s).size() >= 1; }));
    rig.server.queueScript(Script::silent());
    rig.client.updateMetadata(u"Song two"_s);
    const int echoing = 4;
    ASSERT_GT(rig.waitForRequest(echoing), 0);
    rig.server.write(echoing,
                     httpReply("400 Bad Request", iceResponse(rig.server.received(echoing))));
    rig.server.close(echoing);
    ASSERT_TRUE(rig.waitFor([&] { return log.clientLines(u"Metadata update"_s).size() >= 2; }));

    // A loss, a busy mount while reconnecting, a silent server, then the end.
    rig.server.queueScript(Script::answer(kMountInUse, Then::close));
    rig.server.queueScript(Script::silent());
    rig.server.close(2);
    ASSERT_TRUE(rig.waitForState(reconnecting(1, 1)));
    rig.advance(1s);
    ASSERT_TRUE(rig.waitForState(reconnecting(2, 2)));
    rig.advance(2s);
    ASSERT_GT(rig.waitForRequest(6), 0);
    rig.advance(timing.replyTimeout);
    ASSERT_TRUE(rig.waitForState(reconnecting(3, 4)));
    rig.client.disconnect();
    test::processPendingEvents();

    const QStringList lines = log.lines();
    ASSERT_FALSE(log.clientLines(u"Server response"_s).isEmpty()) << "the capture saw nothing";
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(config.streamKey)) << line.toStdString();
        EXPECT_FALSE(line.contains(credentials)) << line.toStdString();
        EXPECT_FALSE(line.contains(base64)) << line.toStdString();
    }
}

// ---- Threads -----------------------------------------------------------------------------------

/// The threads' tests hand over minutes of audio in a burst, far faster than it plays: a cap that
/// holds all of it, so that only order and completeness are looked at. Nor is a connection ever
/// given up for want of progress: the manual clock runs far ahead of the kernel's delayed
/// acknowledgements, which keep bytes outstanding for a moment of real time.
IcecastClientOptions burstOptions(std::shared_ptr<SendPacer> pacer = nullptr)
{
    IcecastTiming timing;
    timing.maxBacklog = std::chrono::hours{1};
    timing.heartbeatInterval = std::chrono::hours{24};
    return IcecastClientOptions{timing, {}, std::move(pacer), {}};
}

TEST(IcecastClientThreads, ChunksFromAnotherThreadArriveInOrder)
{
    test::ManualClock clock;
    test::ScriptedTcpServer server;
    ASSERT_TRUE(server.listen());
    server.setDefaultScript(Script::answer(kAccepted));

    test::JoinedThread network;
    network.start();
    std::shared_ptr<IcecastClient> client =
        IcecastClient::create(clock, burstOptions(), network.thread());
    // Reports come on the client's thread, whoever made the calls.
    std::atomic<int> reportsElsewhere{0};
    auto onNetworkThread = [&] {
        if (QThread::currentThread() != network.thread()) {
            ++reportsElsewhere;
        }
    };
    client->setOnStateChange([&](const State&) { onNetworkThread(); });
    client->setOnBytesTaken([&](std::int64_t) { onNetworkThread(); });
    std::atomic<QThread*> deletedOn{nullptr};
    QObject::connect(
        client.get(),
        &QObject::destroyed,
        client.get(),
        [&] { deletedOn = QThread::currentThread(); },
        Qt::DirectConnection);
    model::StreamConfig config;
    config.serverURL = u"127.0.0.1"_s;
    config.port = server.port();
    config.streamKey = u"hackme"_s;
    client->connect(config);
    ASSERT_TRUE(test::processEventsUntil([&] { return client->state() == connected(); }, kWait));

    // Less than the backlog cap in all, so that nothing may be dropped however slow the socket.
    std::vector<QByteArray> chunks;
    QByteArray body;
    for (int i = 0; i < 200; ++i) {
        chunks.push_back(QByteArray::number(i).leftJustified(300, '.'));
        body += chunks.back();
    }
    std::thread encoder([&chunks, held = client] {
        for (const QByteArray& chunk : chunks) {
            held->sendAudioData(chunk, 960);
        }
    });
    encoder.join();

    const auto requestSize = [&] {
        return server.received(0).indexOf("\r\n\r\n") + 4;
    };
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return server.received(0).size() >= requestSize() + body.size(); }, kWait));
    EXPECT_EQ(server.received(0).mid(requestSize()), body);
    EXPECT_EQ(client->droppedFrames(), 0);
    EXPECT_EQ(reportsElsewhere, 0);

    // The last owner lets go on another thread; the client is deleted on its own.
    std::thread([last = std::move(client)]() mutable { last.reset(); }).join();
    EXPECT_TRUE(test::processEventsUntil([&] { return deletedOn.load() != nullptr; }, kWait));
    EXPECT_EQ(deletedOn.load(), network.thread());
    EXPECT_TRUE(network.stop());
}

// Two paced clients sharing the network thread's turns, each fed by an encoder on a thread of its
// own while the turns come: whenever a chunk arrives against a turn that is just ending, it is
// either taken by that turn or wakes the thread, so every chunk reaches its mount in order.
TEST(IcecastClientThreads, PacedClientsGetEveryChunkOfTheirEncodersInOrder)
{
    test::ManualClock clock;
    test::ScriptedTcpServer server;
    ASSERT_TRUE(server.listen());
    server.setDefaultScript(Script::answer(kAccepted));
    test::JoinedThread network;
    network.start();
    const std::shared_ptr<SendPacer> pacer = SendPacer::create(clock, network.thread());

    constexpr int kClients = 2;
    std::vector<std::shared_ptr<IcecastClient>> clients;
    std::vector<QByteArray> bodies(kClients);
    std::vector<std::vector<QByteArray>> chunks(kClients);
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(IcecastClient::create(clock, burstOptions(pacer), network.thread()));
        clients.back()->connect(streamConfig(server.port()));
        ASSERT_TRUE(test::processEventsUntil([&] { return clients.back()->state() == connected(); },
                                             kWait));
        for (int i = 0; i < 2000; ++i) {
            chunks[c].push_back(QByteArray::number(c) + ':' + QByteArray::number(i) + ';');
            bodies[c] += chunks[c].back();
        }
    }
    std::vector<std::thread> encoders;
    encoders.reserve(kClients);
    std::array<std::atomic<qsizetype>, kClients> handed{};
    for (int c = 0; c < kClients; ++c) {
        encoders.emplace_back([&chunks, &handed, c, held = clients[c]] {
            for (std::size_t i = 0; i < chunks[c].size(); ++i) {
                held->sendAudioData(chunks[c][i], 960);
                handed[c] += chunks[c][i].size();
                if (i % 16 == 0) {
                    std::this_thread::yield(); // lets turns end between the chunks
                }
            }
        });
    }
    const auto body = [&](int connection) {
        const QByteArray all = server.received(connection);
        return all.mid(all.indexOf("\r\n\r\n") + 4);
    };
    // The turns come as fast as the test moves the clock, while the encoders hand over. The clock
    // moves only while something handed over has not arrived, and one turn at a time: neither
    // encoders nor a network thread held back by a busy machine may look like a silent connection
    // to the clients' watch for a dead link.
    EXPECT_TRUE(test::processEventsUntil(
        [&] {
            bool waiting = false;
            for (int c = 0; c < kClients; ++c) {
                waiting = waiting || body(c).size() < handed[c].load();
            }
            if (waiting) {
                clock.advance(SendPacer::kDefaultInterval);
                network.drain();
            }
            return body(0).size() >= bodies[0].size() && body(1).size() >= bodies[1].size();
        },
        kWait));
    for (std::thread& encoder : encoders) {
        encoder.join();
    }
    for (int c = 0; c < kClients; ++c) {
        EXPECT_EQ(body(c), bodies[c]) << "connection " << c;
        EXPECT_EQ(clients[c]->droppedFrames(), 0);
    }
    clients.clear();
    EXPECT_TRUE(network.stop());
}

// An encoder's bursts, each followed at once, on the same thread, by a disconnect and a new
// connection: whatever a burst's chunks share on their way to the network thread, each connection
// gets its own burst whole and in order, and never a chunk handed over before it was made.
TEST(IcecastClientThreads, EachBurstReachesItsOwnConnectionWholeAndNothingLater)
{
    test::ManualClock clock;
    test::ScriptedTcpServer server;
    ASSERT_TRUE(server.listen());
    server.setDefaultScript(Script::answer(kAccepted));
    test::JoinedThread network;
    network.start();
    std::shared_ptr<IcecastClient> client =
        IcecastClient::create(clock, burstOptions(), network.thread());
    std::mutex mutex;
    std::condition_variable connectedAgain;
    int connections = 0;
    client->setOnStateChange([&](const State& state) {
        if (state == connected()) {
            const std::lock_guard lock(mutex);
            ++connections;
            connectedAgain.notify_all();
        }
    });

    // Each burst stays below the backlog cap, so that nothing may be dropped however slow the
    // socket.
    constexpr int kBursts = 4;
    constexpr int kChunks = 400;
    const auto chunk = [](int burst, int i) {
        const QByteArray name = '<' + QByteArray::number(burst) + ':' + QByteArray::number(i);
        return name.leftJustified(150, '.');
    };
    std::atomic<bool> encoderDone{false};
    std::atomic<bool> encoderTimedOut{false};
    std::thread encoder([&, held = client, config = streamConfig(server.port())] {
        held->connect(config);
        for (int burst = 0; burst < kBursts; ++burst) {
            std::unique_lock lock(mutex);
            if (!connectedAgain.wait_for(lock, kWait, [&] { return connections > burst; })) {
                encoderTimedOut = true;
                break;
            }
            lock.unlock();
            for (int i = 0; i < kChunks; ++i) {
                held->sendAudioData(chunk(burst, i), 960);
            }
            held->disconnect();
            if (burst + 1 < kBursts) {
                held->connect(config);
            }
        }
        encoderDone = true;
    });
    const bool allClosed = test::processEventsUntil(
        [&] {
            if (!encoderDone || server.connectionCount() < kBursts) {
                return false;
            }
            for (int connection = 0; connection < kBursts; ++connection) {
                if (server.isOpen(connection)) {
                    return false;
                }
            }
            return true;
        },
        kWait);
    encoder.join();
    ASSERT_FALSE(encoderTimedOut);
    ASSERT_TRUE(allClosed);

    EXPECT_EQ(server.connectionCount(), kBursts);
    for (int burst = 0; burst < kBursts; ++burst) {
        SCOPED_TRACE(burst);
        QByteArray expected;
        for (int i = 0; i < kChunks; ++i) {
            expected += chunk(burst, i);
        }
        const QByteArray received = server.received(burst);
        const qsizetype requestSize = received.indexOf("\r\n\r\n") + 4;
        EXPECT_TRUE(received.mid(requestSize) == expected)
            << received.size() - requestSize << " bytes for " << expected.size();
    }
    EXPECT_EQ(client->droppedFrames(), 0);
    client.reset();
    EXPECT_TRUE(network.stop());
}

} // namespace
} // namespace zelvor::streaming
