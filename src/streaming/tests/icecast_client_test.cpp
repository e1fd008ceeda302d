// The Icecast source client against a scripted server on loopback: the request it sends, how it
// reads every kind of reply, the back-off after losses, stopping and retrying, bad input, the
// title update, and that no credential ever reaches a log line. The client's timers run on a
// manual clock; real I/O is awaited with a bounded event loop.

#include "icecast_client_test_rig.h"

namespace zelvor::streaming {
namespace {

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

TEST(IcecastClient, AStoredAddressTheSettingsRefuseIsNeverTried)
{
    // Stored before the settings refused such forms: each would reach another server than the
    // one it reads as, or none. The reason shows where a connection error shows, for good.
    const std::pair<QString, QString> cases[] = {
        {u""_s, u"Enter a host name or IP address"_s},
        {u"not a host\r\n/..:"_s, u"Remove the space inside the address: a host name has none"_s},
        {u"8000"_s, u"A number alone is not an address: enter the port in the Port field"_s},
        {u"::1%"_s,
         u"Name the network interface after \"%\", as in ::1%eth0, or remove the \"%\""_s},
        // A socket reads both as 127.0.0.8 (binary; a "+" that skips the check for zeros in
        // front), which a name lookup would refuse.
        {u"127.0.0.0b1000"_s, u"Enter the IP address in plain numbers: write it as 127.0.0.8"_s},
        {u"::ffff:127.0.0.+010"_s,
         u"Enter the IP address in plain numbers: write it as ::ffff:127.0.0.8"_s},
    };
    for (const auto& [address, reason] : cases) {
        SCOPED_TRACE(address.toStdString());
        Rig rig;
        model::StreamConfig config = rig.config();
        config.serverURL = address;
        rig.client.connect(config);
        ASSERT_TRUE(rig.waitForStates(2));
        rig.advance(10min);
        EXPECT_EQ(rig.states, (std::vector{connecting(), error(reason)}));
    }
}

TEST(IcecastClient, AZeroPaddedAddressReachesNoListenerAtTheAddressASocketReadsItAs)
{
    // A socket reads 127.0.0.010 as 127.0.0.8 (octal). Someone listening there must not receive
    // the source request and its key.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress(u"127.0.0.8"_s), 0));
    Rig padded;
    model::StreamConfig config = padded.config();
    config.port = listener.serverPort();
    config.serverURL = u"127.0.0.010"_s;
    padded.client.connect(config);
    ASSERT_TRUE(padded.waitForStates(2));
    EXPECT_EQ(padded.states.at(1),
              error(u"Numbers with zeros in front read as another address: write it as "
                    u"127.0.0.10"_s));

    // A second client, to 127.0.0.8 as written, reaches it, and its connection is the
    // listener's only one: an attempt of the first client would have arrived before it.
    Rig plain;
    config.serverURL = u"127.0.0.8"_s;
    plain.client.connect(config);
    std::vector<quint16> peerPorts;
    quint16 plainPort = 0;
    ASSERT_TRUE(Rig::waitFor([&] {
        while (QTcpSocket* accepted = listener.nextPendingConnection()) {
            peerPorts.push_back(accepted->peerPort());
        }
        for (const QTcpSocket* socket : plain.client.findChildren<QTcpSocket*>()) {
            if (socket->state() == QAbstractSocket::ConnectedState) {
                plainPort = socket->localPort();
            }
        }
        return plainPort != 0 &&
               std::find(peerPorts.begin(), peerPorts.end(), plainPort) != peerPorts.end();
    }));
    EXPECT_EQ(peerPorts, std::vector{plainPort});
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
        QString server = u"127.0.0.1"_s;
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
        // An IPv6 address with a zone (one that reaches the server's 127.0.0.1), as stored.
        {"server address with a zone",
         httpReply("200 OK", iceResponse("Metadata update successful")),
         u"Metadata updated successfully"_s,
         u"::ffff:127.0.0.1%lo"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Rig rig;
        rig.server.queueScript(Script::answer(kAccepted));
        rig.server.queueScript(Script::answer(c.reply, Then::close));
        model::StreamConfig config = rig.config();
        config.serverURL = c.server;
        rig.client.connect(config);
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

} // namespace
} // namespace zelvor::streaming
