#include "api/http_response.h"
#include "api/internal/api_listener.h"
#include "api/internal/lingering_closer.h"
#include "api/local_api_server.h"
#include "api_response_printer.h"
#include "broadcast/testing/controller_rig.h"
#include "common/timer_queue.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

namespace zelvor::api {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using broadcast::BroadcasterState;
using test::processEventsUntil;

// Two routes that read and change the controller, so that a refusal can be seen to change
// nothing.
ApiResponse title(BroadcasterState& state, const QJsonObject& /*body*/)
{
    return ApiResponse::ok({{u"title"_s, state.currentMetadata().title}});
}

ApiResponse setTitle(BroadcasterState& state, const QJsonObject& body)
{
    broadcast::StreamMetadata metadata = state.currentMetadata();
    metadata.title = body.value(u"title"_s).toString();
    state.updateMetadata(metadata);
    return ApiResponse::changed({{u"title"_s, metadata.title}});
}

/// What a request for /hold does before it is answered, on the main thread, while the request
/// holds its place on the server.
std::function<void()> whileHeld;

ApiResponse hold(BroadcasterState& /*state*/, const QJsonObject& /*body*/)
{
    if (whileHeld) {
        whileHeld();
    }
    return ApiResponse::ok({});
}

LocalAPIRouter titleRouter()
{
    return LocalAPIRouter({{"GET"_L1, "/title"_L1, BodyRule::notRead, &title},
                           {"POST"_L1, "/title"_L1, BodyRule::required, &setTitle},
                           {"GET"_L1, "/hold"_L1, BodyRule::notRead, &hold}});
}

/// One client connection of the test, driven from the test's event loop.
class Client
{
public:
    explicit Client(std::uint16_t port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        processEventsUntil([this] {
            return m_socket.state() != QAbstractSocket::ConnectingState &&
                   m_socket.state() != QAbstractSocket::HostLookupState;
        });
    }
    /// Connects and sends a request at once, without running the test's event loop in between:
    /// nothing else the test drives moves before the request has left.
    Client(std::uint16_t port, const QByteArray& request)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(kBlockingWait);
        m_socket.write(request);
        m_socket.waitForBytesWritten(kBlockingWait);
    }

    void write(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    /// Waits for the server to close the connection; everything it sent.
    QByteArray answer()
    {
        processEventsUntil([this] {
            keepReceived();
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        });
        keepReceived();
        return m_received;
    }
    bool isOpen() const { return m_socket.state() != QAbstractSocket::UnconnectedState; }
    /// Goes away: closes the connection.
    void hangUp() { m_socket.abort(); }
    /// Goes away without an orderly close: the peer sees the connection reset.
    void reset()
    {
        const ::linger noLinger{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(
            int(m_socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
        m_socket.abort();
    }

private:
    /// Only keeps a broken test from hanging.
    static constexpr int kBlockingWait = 30'000; // ms

    /// A socket the peer has closed shuts once its last byte is read: nothing more to keep.
    void keepReceived()
    {
        if (m_socket.isOpen()) {
            m_received += m_socket.readAll();
        }
    }

    QTcpSocket m_socket;
    QByteArray m_received;
};

/// How a plain client saw its connection end: what it read, and whether the end was a reset.
struct Ending
{
    QByteArray received;
    bool reset = false;

    bool operator==(const Ending&) const = default;
    friend void PrintTo(const Ending& ending, std::ostream* out)
    {
        *out << (ending.reset ? "reset after " : "orderly end after ") << '"'
             << ending.received.toStdString() << '"';
    }
};

/// A client on a plain socket, to tell the server's orderly end of a connection from a reset, and
/// to read through a tiny receive buffer. While it waits it runs the test's event loop.
class PlainClient
{
public:
    /// How the client waits: running the test's event loop (the server lives there), or only
    /// waiting (the server has a thread of its own, and the event loop is not to run).
    enum class Waiting
    {
        runningEvents,
        only,
    };

    /// Connects and sends the request at once.
    explicit PlainClient(std::uint16_t port,
                         const QByteArray& request = {},
                         int receiveBuffer = 0,
                         Waiting waiting = Waiting::runningEvents)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)), m_waiting(waiting)
    {
        if (receiveBuffer > 0) {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Non-blocking: the connection is under way.
        EXPECT_EQ(::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), -1);
        EXPECT_EQ(errno, EINPROGRESS);
        // The system completes the connection by itself; the event loop is not run, so the
        // request is there before the server takes the connection.
        pollfd writable{.fd = m_fd, .events = POLLOUT, .revents = 0};
        EXPECT_EQ(::poll(&writable, 1, kBlockingWait), 1);
        write(request);
    }
    ~PlainClient() { ::close(m_fd); }

    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    /// Sends the bytes (a few, which the system takes at once), and waits until the server's
    /// system has them.
    void write(const QByteArray& bytes)
    {
        if (!bytes.isEmpty()) {
            EXPECT_EQ(::send(m_fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL), bytes.size());
        }
        EXPECT_TRUE(waitUntil([this] {
            int unacknowledged = 0;
            return ::ioctl(m_fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
        }));
    }
    int descriptor() const { return m_fd; }
    /// Waits until something has been received.
    bool waitForAnswer() const
    {
        return waitUntil([this] {
            pollfd readable{.fd = m_fd, .events = POLLIN, .revents = 0};
            return ::poll(&readable, 1, 0) == 1;
        });
    }
    /// Nothing has been received, not even the end.
    bool isWaiting() const
    {
        char byte = 0;
        return ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }
    /// Reads until the connection ends.
    Ending readToEnd() const
    {
        Ending ending;
        bool ended = false;
        waitUntil([&] {
            char buffer[4096];
            for (;;) {
                const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    ending.received.append(buffer, got);
                    continue;
                }
                ended = got == 0 || errno != EAGAIN;
                ending.reset = got < 0 && errno != EAGAIN;
                return ended;
            }
        });
        EXPECT_TRUE(ended);
        return ending;
    }

private:
    /// Only keeps a broken test from hanging.
    static constexpr int kBlockingWait = 30'000; // ms

    bool waitUntil(const std::function<bool()>& done) const
    {
        if (m_waiting == Waiting::runningEvents) {
            return processEventsUntil(done);
        }
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kBlockingWait);
        while (!done() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        return done();
    }

    int m_fd;
    Waiting m_waiting;
};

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

/// The socket side of the server on the test's own thread, with requests held in hand: a
/// connection whose request is whole stays open until the test answers it.
class ApiListenerTest : public ::testing::Test
{
protected:
    ApiListenerTest()
        : listener(router,
                   clock,
                   {.port = 0,
                    .connectionDeadline = 10s,
                    .restartDelay = 2s,
                    .maxConnections = LocalAPIServerOptions().maxConnections},
                   [this](std::uint64_t connection, const Route*, const QJsonObject&) {
                       inHand.push_back(connection);
                   })
    {
        listener.listen();
    }

    /// Connects a client that sends a whole request, and waits until the request is in hand.
    std::unique_ptr<Client> holdRequest()
    {
        const std::size_t before = inHand.size();
        auto client = std::make_unique<Client>(listener.port(), "GET /title HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(processEventsUntil([&] { return inHand.size() == before + 1; }));
        return client;
    }

    const LocalAPIRouter router = titleRouter();
    test::ManualClock clock;
    std::vector<std::uint64_t> inHand;
    internal::ApiListener listener;
};

TEST_F(ApiListenerTest, AHeadSilentOrBeyondItsTimeMakesRoomAndItsCallerReadsBusy)
{
    using internal::kHeadTime;
    using internal::kIdleGrace;
    using internal::kWaitTime;
    const Ending busy{.received = responseBytes(ApiResponse::error(503, u"Busy"_s))};
    std::vector<std::unique_ptr<Client>> held;
    std::unique_ptr<PlainClient> dripping; // sends its head a byte at a time
    std::unique_ptr<PlainClient> silent;   // sends nothing
    for (int i = 0; i < 30; ++i) {
        if (i == 10) {
            dripping = std::make_unique<PlainClient>(listener.port(), "GET /title HT");
        }
        if (i == 20) {
            silent = std::make_unique<PlainClient>(listener.port());
        }
        held.push_back(holdRequest());
    }
    ASSERT_TRUE(processEventsUntil([&] { return listener.openConnections() == 32; }));
    const auto drip = [](PlainClient& client) {
        client.write("T");
        test::processPendingEvents();
    };

    // Within their grace both keep their places: a caller waits beside them, and its whole
    // request is served all the same.
    clock.advance(kIdleGrace - 100ms);
    held.push_back(holdRequest());
    EXPECT_EQ(listener.openConnections(), 33);
    EXPECT_TRUE(dripping->isWaiting());
    EXPECT_TRUE(silent->isWaiting());

    // A byte keeps a head; the silent one makes room for the next newcomer.
    drip(*dripping);
    clock.advance(200ms);
    PlainClient taker(listener.port(), "GET /ti");
    EXPECT_EQ(silent->readToEnd(), busy);
    EXPECT_TRUE(dripping->isWaiting());

    // Coming straight back, it finds the one that took its place young: it waits beside the
    // places, and reads why once its wait is over.
    PlainClient back(listener.port());
    test::processPendingEvents();
    EXPECT_EQ(listener.openConnections(), 34);
    EXPECT_TRUE(taker.isWaiting());
    for (auto waited = 0ms; waited < kHeadTime - kIdleGrace; waited += 300ms) {
        clock.advance(300ms);
        drip(*dripping);
        drip(taker);
    }
    EXPECT_EQ(back.readToEnd(), busy);

    // The time counts from the arrival: a head that goes on sending a byte now and then makes
    // room once it has taken longer than a head takes.
    held.push_back(holdRequest());
    EXPECT_EQ(dripping->readToEnd(), busy);
    EXPECT_TRUE(taker.isWaiting());

    const ApiResponse answer = ApiResponse::ok({{u"title"_s, u"Held"_s}});
    for (const std::uint64_t connection : inHand) {
        listener.answer(connection, answer);
    }
    for (const auto& client : held) {
        EXPECT_EQ(client->answer(), responseBytes(answer));
    }
    static_assert(kWaitTime < kHeadTime - kIdleGrace + 200ms, "the wait ends within the drips");
}

TEST_F(ApiListenerTest, WithEveryPlaceNeededAndEveryWaitTakenACallerIsTurnedAway)
{
    const Ending busy{.received = responseBytes(ApiResponse::error(503, u"Busy"_s))};
    const int places = LocalAPIServerOptions().maxConnections;
    // The places and the waits for whole requests hold requests being handled; all but one of
    // the waits for unfinished ones are held by connections that send nothing.
    std::vector<std::unique_ptr<Client>> held;
    held.reserve(2 * std::size_t(places));
    for (int i = 0; i < 2 * places; ++i) {
        held.push_back(holdRequest());
    }
    std::vector<std::unique_ptr<PlainClient>> idle;
    idle.reserve(std::size_t(places - 1));
    for (int i = 0; i < places - 1; ++i) {
        idle.push_back(std::make_unique<PlainClient>(listener.port()));
    }
    ASSERT_TRUE(processEventsUntil([&] { return listener.openConnections() == 3 * places - 1; }));

    // A caller whose whole request comes with it is turned away at once, and nobody else.
    EXPECT_EQ(PlainClient(listener.port(), "GET /title HTTP/1.1\r\n\r\n").readToEnd(), busy);
    // One whose request comes later waits for it, and is turned away once it has come.
    PlainClient late(listener.port());
    test::processPendingEvents();
    EXPECT_TRUE(late.isWaiting());
    late.write("GET /title HTTP/1.1\r\n\r\n");
    EXPECT_EQ(late.readToEnd(), busy);
    // A wait for an unfinished request is free again: the next head may wait.
    PlainClient head(listener.port(), "GET /ti");
    test::processPendingEvents();
    EXPECT_TRUE(head.isWaiting());
    EXPECT_EQ(listener.openConnections(), 3 * places);

    const ApiResponse answer = ApiResponse::ok({{u"title"_s, u"Held"_s}});
    for (const std::uint64_t connection : inHand) {
        listener.answer(connection, answer);
    }
    for (const auto& client : held) {
        EXPECT_EQ(client->answer(), responseBytes(answer));
    }
    EXPECT_EQ(inHand.size(), std::size_t(2 * places));
}

/// More than the system holds for a peer that never reads: the rest stays with the server.
qsizetype largerThanTheSystemSendBuffers()
{
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    long long minimum = 0;
    long long initial = 0;
    long long maximum = 0;
    limits >> minimum >> initial >> maximum;
    return qsizetype(std::max(maximum, 4LL << 20) + (1LL << 20));
}

TEST_F(ApiListenerTest, AnswersNeverTakenMakeRoomAfterTheirGrace)
{
    using internal::ApiListener;
    std::vector<std::uint64_t> requests;
    ApiListener small(
        router,
        clock,
        {.port = 0, .connectionDeadline = 10s, .restartDelay = 2s, .maxConnections = 2},
        [&](std::uint64_t connection, const Route*, const QJsonObject&) {
            requests.push_back(connection);
        });
    small.listen();

    // Both places hold a whole request whose large answer is never read (the readers' receive
    // buffers are as small as the system allows).
    const ApiResponse large =
        ApiResponse::ok({{u"title"_s, QString(largerThanTheSystemSendBuffers(), u'x')}});
    std::vector<std::unique_ptr<PlainClient>> nonReaders;
    for (std::size_t i = 1; i <= 2; ++i) {
        nonReaders.push_back(std::make_unique<PlainClient>(
            small.port(), "GET /title HTTP/1.1\r\n\r\n", /*receiveBuffer=*/1));
        ASSERT_TRUE(processEventsUntil([&] { return requests.size() == i; }));
        small.answer(requests.back(), large);
    }
    test::processPendingEvents();

    // Before the grace the answers keep their places: a caller waits beside them.
    const ApiResponse answer = ApiResponse::ok({{u"title"_s, u"Through"_s}});
    clock.advance(internal::kAnswerGrace - 500ms);
    {
        PlainClient waiting(small.port(), "GET /title HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(processEventsUntil([&] { return requests.size() == 3; }));
        EXPECT_EQ(small.openConnections(), 3);
        small.answer(requests.back(), answer);
        EXPECT_EQ(waiting.readToEnd(), Ending{.received = responseBytes(answer)});
    }

    // After it, the answer handed over first makes room.
    clock.advance(500ms);
    PlainClient caller(small.port(), "GET /title HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(processEventsUntil([&] { return requests.size() == 4; }));
    EXPECT_EQ(small.openConnections(), 2);
    small.answer(requests.back(), answer);
    EXPECT_EQ(caller.readToEnd(), Ending{.received = responseBytes(answer)});
}

TEST(LingeringCloserTest, ACallerThatNeitherClosesNorStopsIsClosedAfterItsBound)
{
    test::ManualClock clock;
    common::TimerQueue timers(clock);
    internal::LingeringCloser closer(timers, {.time = 2s, .bytes = 1000, .connections = 2});
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto handOver = [&] {
        EXPECT_TRUE(processEventsUntil([&] { return server.hasPendingConnections(); }));
        closer.close(server.nextPendingConnection(), "Busy");
    };

    // The caller reads the answer and the end, but keeps its side open: the bound closes it.
    PlainClient staying(server.serverPort(), "GET / HTTP/1.1\r\n");
    handOver();
    EXPECT_EQ(staying.readToEnd(), Ending{.received = "Busy"});
    EXPECT_EQ(closer.lingering(), 1);
    clock.advance(2s);
    EXPECT_TRUE(processEventsUntil([&] { return closer.lingering() == 0; }));

    // One that goes on sending is closed once it passes the bound of bytes.
    PlainClient sending(server.serverPort(), "GET / HTTP/1.1\r\n");
    handOver();
    sending.write(QByteArray(1000, 'x'));
    EXPECT_TRUE(processEventsUntil([&] { return closer.lingering() == 0; }));

    // Beyond the bound of connections, the oldest is closed at once.
    std::vector<std::unique_ptr<PlainClient>> callers;
    callers.reserve(3);
    for (int i = 0; i < 3; ++i) {
        callers.push_back(std::make_unique<PlainClient>(server.serverPort()));
        handOver();
    }
    EXPECT_EQ(closer.lingering(), 2);
    // The one that closes its side lets go at once.
    ::shutdown(callers.back()->descriptor(), SHUT_WR);
    EXPECT_TRUE(processEventsUntil([&] { return closer.lingering() == 1; }));
}

} // namespace
} // namespace zelvor::api
