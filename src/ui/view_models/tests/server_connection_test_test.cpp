/*
 * Runs the connection test over real sockets against a scripted server on the local machine and
 * compares the outcome it reports. `Probe` joins the tester, a manual clock and the last result:
 * `start()` sends a request, the event loop moves the bytes, and `finished` stores the outcome.
 * The tester's timeout follows the manual clock, while the 10 s given to `processEventsUntil`
 * bounds the wait for events. A timeout test must therefore first wait for the bytes to reach the
 * server and then advance the clock. The last test covers the reading of the port text.
 */
#include "model/server_address.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"
#include "support/scripted_tcp_server.h"
#include "ui/view_models/port_text.h"
#include "ui/view_models/server_connection_test.h"

#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace zelvor::ui {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay outside the
// unnamed namespace below. Inside it, a failed comparison would no longer print the outcome and
// its text.
void PrintTo(const ConnectionTestResult& result, std::ostream* os)
{
    *os << (result.isSuccess() ? "success(\"" : "failure(\"") << result.text.toStdString() << "\")";
}

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::ScriptedTcpServer;

/// A test against a local scripted server, on a clock the test moves.
struct Probe
{
    // The tester keeps to a limit of 10 s on `clock`. Members are built in declaration order, so
    // `clock` must stay declared before `tester`.
    Probe() : tester(ServerConnectionTest::Options{10s, &clock, {}})
    {
        // The lambda holds `this`, so a probe has to stay where it was built. A later result
        // overwrites an earlier one.
        QObject::connect(&tester,
                         &ServerConnectionTest::finished,
                         [this](const ConnectionTestResult& r) { result = r; });
    }

    // A complete plain request to the local server. Tests change single fields of it, so a failure
    // points at the field they changed.
    ConnectionTestRequest request(std::uint16_t port) const
    {
        ConnectionTestRequest r;
        r.server = u"127.0.0.1"_s;
        r.port = port;
        r.mountpoint = u"/probe"_s;
        r.username = u"source"_s;
        r.streamKey = u"hackme"_s;
        return r;
    }

    bool waitForResult() const
    {
        // False means that no result came in time. Callers assert on it before they dereference
        // `result`.
        return test::processEventsUntil([this] { return result.has_value(); }, 10s);
    }

    test::ManualClock clock;
    ServerConnectionTest tester;
    std::optional<ConnectionTestResult> result;
};

ConnectionTestResult failure(const char16_t* text)
{
    return ConnectionTestResult::failure(QString::fromUtf16(text));
}

TEST(ServerConnectionTestTest, TheServersStatusLineDecidesTheOutcome)
{
    // The status line alone is enough: the 403 reply has no blank line after it and still gives a
    // verdict. A lone 100 counts as success, because the server has accepted the request headers.
    // Codes without a text of their own are reported by number, and a first line that is not HTTP
    // gives the unknown error.
    const struct
    {
        QByteArray reply;
        ConnectionTestResult expected;
    } cases[] = {
        {"HTTP/1.1 100 Continue\r\n\r\n", ConnectionTestResult::success()},
        {"HTTP/1.0 200 OK\r\n\r\n", ConnectionTestResult::success()},
        {"HTTP/1.0 401 Authentication Required\r\n\r\n",
         failure(connection_test::kAuthenticationFailedText)},
        // A verdict right behind the 100 decides instead.
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 401 Unauthorized\r\n\r\n",
         failure(connection_test::kAuthenticationFailedText)},
        {"HTTP/1.0 403 Forbidden\r\n", ConnectionTestResult::failure(u"HTTP 403"_s)},
        {"HTTP/1.0 404 Not Found\r\n\r\n", ConnectionTestResult::failure(u"HTTP 404"_s)},
        {"HTTP/1.1 500 Internal Server Error\r\n\r\n",
         ConnectionTestResult::failure(u"HTTP 500"_s)},
        // A redirect is reported, never followed with the credentials.
        {"HTTP/1.1 301 Moved\r\nLocation: http://elsewhere.example/\r\n\r\n",
         ConnectionTestResult::failure(u"HTTP 301"_s)},
        {"SSH-2.0-OpenSSH_9.2\r\n", failure(connection_test::kUnknownErrorText)},
    };
    for (const auto& c : cases) {
        ScriptedTcpServer server;
        ASSERT_TRUE(server.listen());
        server.setDefaultScript(ScriptedTcpServer::Script::answer(c.reply));
        Probe probe;
        probe.tester.start(probe.request(server.port()));
        ASSERT_TRUE(probe.waitForResult()) << c.reply.toStdString();
        EXPECT_EQ(*probe.result, c.expected) << c.reply.toStdString();
        // The tester is already idle when its result can be read, so a caller could start the next
        // test from there.
        EXPECT_FALSE(probe.tester.isRunning());
        // The test closes the connection at once and never sends a byte of audio.
        EXPECT_TRUE(test::processEventsUntil([&] { return !server.isOpen(0); }, 10s));
        // Together with the count below this shows that nothing follows the request: the header
        // end occurs once, and it is the last thing received.
        EXPECT_TRUE(server.received(0).endsWith("\r\n\r\n"));
        EXPECT_EQ(server.received(0).count("\r\n\r\n"), 1);
    }
}

TEST(ServerConnectionTestTest, SendsTheSourceRequestWithTheTypedCredentials)
{
    // The rows cover what is filled in or changed on the way out: an empty user name becomes
    // `source`, an empty key leaves just `dj:`, a mountpoint without a slash gets one, and a space
    // in it is sent as `%20`.
    const struct
    {
        QString server; // the white space around it is not tried
        QString username;
        QString key;
        QString mountpoint;
        QByteArray requestLine;
        // Written here as plain text; the check below encodes it in Base64 as Basic authentication
        // requires.
        QByteArray credentials;
        QByteArray host = "127.0.0.1"; // as the Host header names it
    } cases[] = {
        {u"127.0.0.1"_s, u"dj"_s, u"secret"_s, u"/live"_s, "PUT /live HTTP/1.1", "dj:secret"},
        {u" 127.0.0.1 "_s, u""_s, u"secret"_s, u"radio"_s, "PUT /radio HTTP/1.1", "source:secret"},
        {u"\t127.0.0.1\n"_s, u"dj"_s, u""_s, u"/a b"_s, "PUT /a%20b HTTP/1.1", "dj:"},
        // An IPv6 address with a zone, here one that reaches the server's 127.0.0.1: tried on
        // the zone's interface, which the Host header does not name.
        {u"::ffff:127.0.0.1%lo"_s,
         u"dj"_s,
         u"secret"_s,
         u"/live"_s,
         "PUT /live HTTP/1.1",
         "dj:secret",
         "[::ffff:127.0.0.1]"},
    };
    for (const auto& c : cases) {
        ScriptedTcpServer server;
        ASSERT_TRUE(server.listen());
        server.setDefaultScript(ScriptedTcpServer::Script::answer("HTTP/1.0 200 OK\r\n\r\n"));
        Probe probe;
        ConnectionTestRequest request = probe.request(server.port());
        request.server = c.server;
        request.username = c.username;
        request.streamKey = c.key;
        request.mountpoint = c.mountpoint;
        // The content type is set to MP3 so that the `audio/mpeg` header below can be traced to
        // the request.
        request.contentType = model::StreamConfig::ContentType::mp3;
        probe.tester.start(request);
        ASSERT_TRUE(probe.waitForResult());
        // Success comes first, because the recorded bytes are worth comparing only if the server
        // was reached.
        ASSERT_EQ(*probe.result, ConnectionTestResult::success()) << c.server.toStdString();
        const QByteArray received = server.received(0);
        EXPECT_TRUE(received.startsWith(QByteArray(c.requestLine + "\r\n")))
            << received.toStdString();
        EXPECT_TRUE(received.contains(
            QByteArray("\r\nAuthorization: Basic " + c.credentials.toBase64() + "\r\n")))
            << c.credentials.toStdString();
        EXPECT_TRUE(received.contains("\r\nContent-Type: audio/mpeg\r\n"));
        // The port is named along with the host, and an IPv6 address stands in brackets so that
        // its colons cannot be taken for the port separator.
        EXPECT_TRUE(received.contains(
            QByteArray("\r\nHost: " + c.host + ':' + QByteArray::number(server.port()) + "\r\n")))
            << received.toStdString();
        // `Expect` is the last header. It asks the server to judge the headers before a body is
        // sent, which is how the credentials can be tested without audio.
        EXPECT_TRUE(received.endsWith("\r\nExpect: 100-continue\r\n\r\n"));
    }
}

TEST(ServerConnectionTestTest, ASilentServerTimesOutOnTheTestsClock)
{
    ScriptedTcpServer server;
    ASSERT_TRUE(server.listen());
    server.setDefaultScript(ScriptedTcpServer::Script::silent());
    Probe probe;
    QSignalSpy running(&probe.tester, &ServerConnectionTest::runningChanged);
    probe.tester.start(probe.request(server.port()));
    EXPECT_TRUE(probe.tester.isRunning());
    // The whole request has to be there before the clock moves, so that the time runs out while
    // waiting for the answer and not while connecting.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return server.connectionCount() == 1 && server.received(0).endsWith("\r\n\r\n"); },
        10s));
    probe.clock.advance(9s);
    // Gives a timeout that fires too early the chance to show itself; without this the next check
    // could pass for lack of event processing.
    test::processPendingEvents();
    EXPECT_FALSE(probe.result);
    // 9 s + 1 s reaches the limit exactly, and that is enough to end the test.
    probe.clock.advance(1s);
    ASSERT_TRUE(probe.waitForResult());
    EXPECT_EQ(*probe.result, failure(connection_test::kTimedOutText));
    // One change at the start and one at the end; the second carries false.
    ASSERT_EQ(running.size(), 2);
    EXPECT_FALSE(running.at(1).at(0).toBool());
    EXPECT_TRUE(test::processEventsUntil([&] { return !server.isOpen(0); }, 10s));
}

TEST(ServerConnectionTestTest, AHandshakeThatNeverFinishesIsASecureConnectionFailure)
{
    // A plain server waits for a request line; a TLS hello is none.
    ScriptedTcpServer server;
    ASSERT_TRUE(server.listen());
    server.setDefaultScript(ScriptedTcpServer::Script::silent());
    Probe probe;
    ConnectionTestRequest request = probe.request(server.port());
    request.useTLS = true;
    probe.tester.start(request);
    // The first bytes of the hello prove that the TCP connection stands, so the time runs out
    // during the handshake.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return server.connectionCount() == 1 && !server.received(0).isEmpty(); }, 10s));
    probe.clock.advance(10s);
    ASSERT_TRUE(probe.waitForResult());
    // The limit is the same 10 s as for a silent plain server, but the text names the stage that
    // was not completed.
    EXPECT_EQ(*probe.result, failure(connection_test::kSecureConnectionFailedText));
}

TEST(ServerConnectionTestTest, TransportFailuresHaveTheirOwnTexts)
{
    // A port nothing listens on: take one and let it go.
    std::uint16_t freePort = 0;
    {
        // Listening without a port number lets the system choose one. The block ends the
        // listener's life, and the port stays known in `freePort`.
        QTcpServer taken;
        ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
        freePort = taken.serverPort();
    }
    ScriptedTcpServer closing;
    ASSERT_TRUE(closing.listen());
    closing.setDefaultScript(ScriptedTcpServer::Script::closeAfterRequest());
    // A plain server that answers a TLS hello with an HTTP error and closes.
    ScriptedTcpServer plain;
    ASSERT_TRUE(plain.listen());
    ScriptedTcpServer::Script plainAnswer = ScriptedTcpServer::Script::answer(
        "HTTP/1.0 400 Bad Request\r\n\r\n", ScriptedTcpServer::Script::Then::close);
    // A TLS hello is no HTTP request, so the condition for replying is emptied for this server.
    plainAnswer.replyAfter = {};
    plain.setDefaultScript(plainAnswer);

    const struct
    {
        std::uint16_t port;
        bool useTLS;
        // The texts separate three stages: no connection at all, a connection closed before any
        // answer, and a handshake that gets something other than TLS.
        const char16_t* text;
    } cases[] = {
        {freePort, false, connection_test::kCannotConnectText},
        {closing.port(), false, connection_test::kConnectionLostText},
        {plain.port(), true, connection_test::kSecureConnectionFailedText},
    };
    for (const auto& c : cases) {
        // The probe's clock is not moved here, so these outcomes come from the socket and not from
        // the timeout.
        Probe probe;
        ConnectionTestRequest request = probe.request(c.port);
        request.useTLS = c.useTLS;
        probe.tester.start(request);
        ASSERT_TRUE(probe.waitForResult()) << c.port;
        EXPECT_EQ(*probe.result, failure(c.text)) << c.port;
    }
}

TEST(ServerConnectionTestTest, AnUnusableServerTextEndsAtOnceWithoutAConnection)
{
    Probe probe;
    QSignalSpy running(&probe.tester, &ServerConnectionTest::runningChanged);
    // The answer is the reason the settings give for the address (once trimmed).
    for (const QString& server : {u"bad host"_s,
                                  u" host:8000"_s,
                                  u"a/b"_s,
                                  u"http://127.0.0.1 "_s,
                                  u"127.0.0.1\u200b"_s,
                                  u"host..example"_s,
                                  u"1.2.3.4.5"_s,
                                  u"127.0.0.010"_s,
                                  u"fe80::1%25lo"_s,
                                  u"fe80::1%eth0:8000"_s}) {
        // One probe serves all the texts. Without the reset, the previous answer would satisfy the
        // next assertion.
        probe.result.reset();
        ConnectionTestRequest request = probe.request(8000);
        request.server = server;
        probe.tester.start(request);
        // No events are processed in between: the result is delivered inside `start()` itself, and
        // a caller must be ready for that.
        ASSERT_TRUE(probe.result) << server.toStdString();
        // The expected text is worked out by the model's own address check, so a change of its
        // wording needs no change here.
        const std::optional<QString> reason =
            model::serverAddressReason(model::trimmedServerAddress(server));
        ASSERT_TRUE(reason) << server.toStdString();
        EXPECT_EQ(*probe.result, ConnectionTestResult::failure(*reason)) << server.toStdString();
        EXPECT_FALSE(probe.tester.isRunning());
    }
    // An address refused at once does not pass through the running state, so no signal tells the
    // panel to show progress.
    EXPECT_EQ(running.size(), 0);

    // No server text, or only white space: nothing happens at all.
    for (const QString& server : {u""_s, u" \t"_s}) {
        probe.result.reset();
        ConnectionTestRequest empty = probe.request(8000);
        empty.server = server;
        probe.tester.start(empty);
        // A blank server gives no failure either: `finished` is not emitted, and a caller must not
        // wait for it.
        EXPECT_FALSE(probe.result);
        EXPECT_FALSE(probe.tester.isRunning());
    }
}

TEST(ServerConnectionTestTest, ASecondStartWhileRunningIsIgnored)
{
    ScriptedTcpServer server;
    ASSERT_TRUE(server.listen());
    server.setDefaultScript(ScriptedTcpServer::Script::silent());
    Probe probe;
    probe.tester.start(probe.request(server.port()));
    probe.tester.start(probe.request(server.port()));
    // Waiting for one connection is not enough to rule out a second, so the pending events are
    // processed before the exact count.
    ASSERT_TRUE(test::processEventsUntil([&] { return server.connectionCount() >= 1; }, 10s));
    test::processPendingEvents();
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(PortTextTest, ReadsAnUnsigned16BitDecimalElse8080)
{
    // The text must be a whole decimal number from 0 to 65535, and a sign is allowed if the value
    // stays in range. 65536 does not wrap round to 0 but falls back to 8080, `8a0` is not read as
    // 8, and white space is not trimmed. Zero is a value of its own and does not trigger the
    // fallback.
    const struct
    {
        QString text;
        std::uint16_t port;
    } cases[] = {
        {u""_s, 8080},
        {u"8000"_s, 8000},
        {u"0"_s, 0},
        {u"65535"_s, 65535},
        {u"65536"_s, 8080},
        {u"99999999999999999999"_s, 8080},
        {u"+80"_s, 80},
        {u"-0"_s, 0},
        {u"-1"_s, 8080},
        {u"8a0"_s, 8080},
        {u" 80"_s, 8080},
        {u"+"_s, 8080},
        {u"٨٠"_s, 8080}, // Arabic-Indic digits are not read
    };
    for (const auto& c : cases) {
        EXPECT_EQ(portFromText(c.text), c.port) << c.text.toStdString();
    }
}

} // namespace
} // namespace zelvor::ui
