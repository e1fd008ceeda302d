// The local API server on loopback against a controller rig: how it reads a request and answers
// it, its deadlines and limits, how it turns away callers beyond its places, and its port.

#include "api/internal/connection_room.h"
#include "api/local_api_server.h"
#include "api_response_printer.h"
#include "broadcast/testing/controller_rig.h"
#include "local_api_test_clients.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace zelvor::api {
namespace {

/// A client that takes a place with a head it never finishes and comes straight back whenever it
/// is closed or its connection fails. It may send one more byte of its head now and then.
class StubbornClient
{
public:
    explicit StubbornClient(std::uint16_t port)
    {
        QObject::connect(&m_socket, &QTcpSocket::connected, &m_context, [this] {
            m_socket.write("GET /title HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ");
        });
        QObject::connect(
            &m_socket, &QTcpSocket::readyRead, &m_context, [this] { m_socket.readAll(); });
        QObject::connect(&m_socket,
                         &QTcpSocket::stateChanged,
                         &m_context,
                         [this, port](QAbstractSocket::SocketState state) {
                             if (state != QAbstractSocket::UnconnectedState) {
                                 return;
                             }
                             ++m_closings;
                             // Once the socket has finished closing.
                             QMetaObject::invokeMethod(
                                 &m_context,
                                 [this, port] {
                                     if (m_socket.state() == QAbstractSocket::UnconnectedState) {
                                         m_socket.connectToHost(QHostAddress::LocalHost, port);
                                     }
                                 },
                                 Qt::QueuedConnection);
                         });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    /// How often it was closed (and came back).
    int closings() const { return m_closings; }
    /// One more byte of the head that never ends, when connected.
    void drip()
    {
        if (m_socket.state() == QAbstractSocket::ConnectedState) {
            m_socket.write("a");
        }
    }

private:
    QTcpSocket m_socket;
    int m_closings = 0;
    QObject m_context; // goes first: the socket's closing at the end brings nobody back
};

QByteArray postTitle(const QByteArray& title, const QByteArray& extraHead = {})
{
    const QByteArray body = R"({"title":")" + title + R"("})";
    return "POST /title HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHead +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

class LocalAPIServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        state = rig.make(/*isTestRun=*/true);
        server = makeServer({});
        ASSERT_NE(server->listeningPort(), 0);
    }

    std::unique_ptr<LocalAPIServer> makeServer(LocalAPIServerOptions options)
    {
        options.port = options.port == 19876 ? 0 : options.port;
        options.clock = &rig.clock;
        auto made = std::make_unique<LocalAPIServer>(*state, options, titleRouter());
        made->start();
        return made;
    }

    QByteArray exchange(const QByteArray& request)
    {
        Client client(server->listeningPort());
        client.write(request);
        return client.answer();
    }

    /// Waits until the server holds this many connections.
    bool serverHolds(int connections)
    {
        return processEventsUntil([&] { return server->openConnections() == connections; });
    }

    broadcast::testing::Rig rig;
    std::unique_ptr<BroadcasterState> state;
    std::unique_ptr<LocalAPIServer> server;
};

TEST_F(LocalAPIServerTest, AnswersARouteFromTheControllerAndClosesTheConnection)
{
    EXPECT_EQ(exchange(postTitle("Night Shift")),
              responseBytes(ApiResponse::changed({{u"title"_s, u"Night Shift"_s}})));
    EXPECT_EQ(state->currentMetadata().title, u"Night Shift"_s);
    EXPECT_TRUE(serverHolds(0));
}

TEST_F(LocalAPIServerTest, AHeadAndBodyWrittenApartAreOneRequest)
{
    const QByteArray request = postTitle("Split");
    const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;
    Client client(server->listeningPort());
    client.write(request.first(10));
    ASSERT_TRUE(serverHolds(1));
    processEventsUntil([] { return false; }, 20ms);
    client.write(request.sliced(10, headEnd - 10));
    processEventsUntil([] { return false; }, 20ms);
    client.write(request.sliced(headEnd));
    EXPECT_EQ(client.answer(), responseBytes(ApiResponse::changed({{u"title"_s, u"Split"_s}})));
}

TEST_F(LocalAPIServerTest, ASlowClientIsServedWithinTheDeadlineAndClosedSilentlyAfterIt)
{
    const QByteArray request = postTitle("Slow");
    const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;

    Client slow(server->listeningPort());
    slow.write(request.first(headEnd));
    ASSERT_TRUE(serverHolds(1));
    rig.clock.advance(9s);
    slow.write(request.sliced(headEnd));
    EXPECT_EQ(slow.answer(), responseBytes(ApiResponse::changed({{u"title"_s, u"Slow"_s}})));

    ASSERT_TRUE(serverHolds(0));
    Client tooSlow(server->listeningPort());
    tooSlow.write(postTitle("Too slow").first(headEnd));
    ASSERT_TRUE(serverHolds(1));
    rig.clock.advance(10s);
    EXPECT_EQ(tooSlow.answer(), QByteArray());
    EXPECT_EQ(state->currentMetadata().title, u"Slow"_s);
}

TEST_F(LocalAPIServerTest, AnIdleConnectionIsClosedAtTheDeadline)
{
    Client idle(server->listeningPort());
    ASSERT_TRUE(serverHolds(1));
    rig.clock.advance(9s);
    processEventsUntil([] { return false; }, 20ms);
    EXPECT_TRUE(idle.isOpen());
    rig.clock.advance(1s);
    EXPECT_EQ(idle.answer(), QByteArray());
    EXPECT_TRUE(serverHolds(0));
}

TEST_F(LocalAPIServerTest, AnOversizedRequestIsRefusedWith413WithoutReadingIt)
{
    const QByteArray answer = exchange(
        "POST /title HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n{\"title\":");
    EXPECT_EQ(answer, responseBytes(ApiResponse::error(413, u"Request too large"_s)));
    EXPECT_EQ(state->currentMetadata().title, QString());
}

TEST_F(LocalAPIServerTest, AContentLengthThatCannotBeTrustedIsRefusedWith400)
{
    const QByteArray invalid = responseBytes(ApiResponse::error(400, u"Invalid Content-Length"_s));
    // Answered as soon as the head is whole: the server waits for no body.
    Client disagreeing(server->listeningPort());
    disagreeing.write(postTitle("Smuggled", "Content-Length: 4\r\n").split('{').first());
    EXPECT_EQ(disagreeing.answer(), invalid);
    EXPECT_EQ(exchange(postTitle("Negative").replace("Content-Length: ", "Content-Length: -")),
              invalid);
    EXPECT_EQ(state->currentMetadata().title, QString());

    // The body's own length, given once more.
    EXPECT_EQ(exchange(postTitle("Twice", "Content-Length: 17\r\n")),
              responseBytes(ApiResponse::changed({{u"title"_s, u"Twice"_s}})));
}

TEST_F(LocalAPIServerTest, ForeignWebPagesAreRefusedBeforeAnythingChanges)
{
    const QByteArray forbidden = responseBytes(ApiResponse::error(403, u"Forbidden"_s));
    EXPECT_EQ(exchange(postTitle("Rebound").replace("Host: 127.0.0.1", "Host: evil.example")),
              forbidden);
    EXPECT_EQ(exchange(postTitle("Cross-site", "Origin: http://evil.example\r\n")), forbidden);
    EXPECT_EQ(state->currentMetadata().title, QString());

    // A page served from the loopback, and a tool that names no origin, are served.
    EXPECT_EQ(exchange(postTitle("Local page", "Origin: http://localhost:8000\r\n")),
              responseBytes(ApiResponse::changed({{u"title"_s, u"Local page"_s}})));
    EXPECT_EQ(exchange("GET /title HTTP/1.1\r\n\r\n"),
              responseBytes(ApiResponse::ok({{u"title"_s, u"Local page"_s}})));
    // A browser's preflight is answered whatever its origin; its real request then is not.
    EXPECT_EQ(exchange("OPTIONS /title HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n"),
              responseBytes(ApiResponse::noContent()));
}

TEST_F(LocalAPIServerTest, AClientThatGoesAwayMidHeadLeavesNoWarning)
{
    const test::LogCapture log;
    // Heads whose cut-short remains are refused at once on the server's thread, and one whose
    // remains go to a route and are answered later.
    for (const QByteArray& head : {"GE"_ba,
                                   "GET /unknown HTTP/1.1\r\nHo"_ba,
                                   "POST /title HTTP/1.1\r\nContent-Le"_ba,
                                   "GET /title HTTP/1.1\r\nHost: 127.0.0.1\r\nAcc"_ba}) {
        for (void (Client::*leave)() : {&Client::hangUp, &Client::reset}) {
            SCOPED_TRACE(head.toStdString());
            Client client(server->listeningPort());
            client.write(head);
            ASSERT_TRUE(serverHolds(1));
            (client.*leave)();
            ASSERT_TRUE(serverHolds(0));
        }
    }
    EXPECT_EQ(exchange("GET /title HTTP/1.1\r\n\r\n"),
              responseBytes(ApiResponse::ok({{u"title"_s, QString()}})));
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
}

TEST_F(LocalAPIServerTest, ConnectionsBeyondTheCapAreClosedAndTheOthersServed)
{
    server = makeServer({.maxConnections = 3});
    std::vector<std::unique_ptr<Client>> clients;
    clients.reserve(5);
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<Client>(server->listeningPort()));
    }
    // Three take the places; two wait beside them for a request that does not come.
    ASSERT_TRUE(serverHolds(5));
    rig.clock.advance(internal::kWaitTime);
    ASSERT_TRUE(processEventsUntil([&] {
        return std::count_if(clients.begin(), clients.end(), [](const auto& client) {
                   return !client->isOpen();
               }) == 2;
    }));
    for (auto& client : clients) {
        if (client->isOpen()) {
            client->write("GET /title HTTP/1.1\r\n\r\n");
            EXPECT_TRUE(client->answer().startsWith("HTTP/1.1 200 OK\r\n"));
        }
    }
    // Closed connections make room again.
    ASSERT_TRUE(serverHolds(0));
    EXPECT_TRUE(exchange("GET /title HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK\r\n"));
}

TEST_F(LocalAPIServerTest, CallersOverTheCapReadBusyAndAnOrderlyEnd)
{
    server = makeServer({.maxConnections = 1});
    const Ending busy{.received = responseBytes(ApiResponse::error(503, u"Busy"_s))};
    std::vector<std::unique_ptr<PlainClient>> callers;
    // Each caller sends its whole request at once; the server's thread takes it while the only
    // place is held by a request being handled. One waits beside the place and is answered once
    // the main thread is free again; every other is turned away at once.
    whileHeld = [&] {
        callers.reserve(20);
        for (int i = 0; i < 20; ++i) {
            callers.push_back(std::make_unique<PlainClient>(server->listeningPort(),
                                                            "GET /title HTTP/1.1\r\n\r\n",
                                                            /*receiveBuffer=*/0,
                                                            PlainClient::Waiting::only));
        }
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::count_if(callers.begin(),
                             callers.end(),
                             [](const auto& caller) { return !caller->isWaiting(); }) < 19 &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
    };
    Client holder(server->listeningPort(), "GET /hold HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(holder.answer().startsWith("HTTP/1.1 200 OK\r\n"));
    whileHeld = nullptr;
    std::vector<Ending> endings;
    endings.reserve(callers.size());
    for (const auto& caller : callers) {
        endings.push_back(caller->readToEnd());
    }
    EXPECT_EQ(std::count(endings.begin(), endings.end(), busy), 19);
    const Ending served{.received = responseBytes(ApiResponse::ok({{u"title"_s, QString()}}))};
    EXPECT_EQ(std::count(endings.begin(), endings.end(), served), 1);
}

TEST_F(LocalAPIServerTest, ClientsThatOnlyHoldPlacesNeverKeepACallerOut)
{
    // Clients beyond the 32 places, each with a head it never finishes, each back at once
    // whenever it is closed: silent ones, and ones that send a byte of it every 0.3 s. Beside
    // them a caller sends a whole request every 0.1 s.
    const struct
    {
        const char* what;
        int clients;
        bool dripping;
    } floods[] = {
        {"33 silent", 33, false},
        {"33 sending a byte every 0.3 s", 33, true},
    };
    for (const auto& [what, clients, dripping] : floods) {
        SCOPED_TRACE(what);
        server = makeServer({});
        std::vector<std::unique_ptr<StubbornClient>> flood;
        flood.reserve(std::size_t(clients));
        for (int i = 0; i < clients; ++i) {
            flood.push_back(std::make_unique<StubbornClient>(server->listeningPort()));
        }
        ASSERT_TRUE(processEventsUntil([&] { return server->openConnections() >= 32; }));
        int answered = 0;
        for (int call = 0; call < 100; ++call) {
            rig.clock.advance(100ms);
            if (dripping && call % 3 == 0) {
                for (const auto& client : flood) {
                    client->drip();
                }
            }
            // The flood answers the server's moves, as it would between one call and the next.
            processEventsUntil([] { return false; }, 20ms);
            Client caller(server->listeningPort(), "GET /title HTTP/1.1\r\n\r\n");
            answered += caller.answer().startsWith("HTTP/1.1 200 OK\r\n") ? 1 : 0;
        }
        EXPECT_GE(answered, 95);
        int closings = 0;
        for (const auto& client : flood) {
            closings += client->closings();
        }
        EXPECT_GT(closings, clients) << "the flood came back again and again";
    }
}

TEST_F(LocalAPIServerTest, ManyClientsAtOnceEachGetTheirOwnAnswer)
{
    std::vector<std::unique_ptr<Client>> clients;
    clients.reserve(20);
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<Client>(server->listeningPort()));
        clients.back()->write(postTitle("Title " + QByteArray::number(i)));
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(clients[i]->answer(),
                  responseBytes(ApiResponse::changed({{u"title"_s, u"Title %1"_s.arg(i)}})));
    }
}

TEST_F(LocalAPIServerTest, OnceTheControllerIsGoneEveryRouteAnswers503)
{
    state.reset();
    EXPECT_EQ(exchange("GET /title HTTP/1.1\r\n\r\n"),
              responseBytes(ApiResponse::error(503, u"Broadcaster not available"_s)));
    // A missing body is found before the controller is looked for.
    EXPECT_EQ(exchange("POST /title HTTP/1.1\r\n\r\n"),
              responseBytes(ApiResponse::error(400, u"Missing JSON body"_s)));
}

TEST_F(LocalAPIServerTest, ATakenPortIsTriedAgainEveryTwoSecondsUntilItIsFree)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const std::uint16_t port = holder.serverPort();
    const test::LogCapture log;
    server = makeServer({.port = port});
    EXPECT_EQ(server->listeningPort(), 0);
    EXPECT_TRUE(log.contains(u"Local API server failed: "_s));

    rig.clock.advance(2s); // still taken: one more attempt, no further log line
    holder.close();
    rig.clock.advance(2s);
    ASSERT_TRUE(processEventsUntil([&] { return server->listeningPort() == port; }));
    EXPECT_TRUE(log.contains(u"Local API server listening on 127.0.0.1:%1"_s.arg(port)));
    EXPECT_EQ(log.lines().filter(u"Local API server failed: "_s).size(), 1);
    EXPECT_EQ(exchange("GET /title HTTP/1.1\r\n\r\n"),
              responseBytes(ApiResponse::ok({{u"title"_s, QString()}})));

    server->stop();
    EXPECT_EQ(server->listeningPort(), 0);
    EXPECT_TRUE(log.contains(u"Local API server stopped"_s));
}

} // namespace
} // namespace zelvor::api
