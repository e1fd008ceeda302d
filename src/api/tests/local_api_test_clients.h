#pragma once

// What the local API server's tests share: two routes that read and change the controller, and
// clients that call the server from the test's thread, on Qt's sockets or on plain ones.

#include "api/http_response.h"
#include "api/local_api_router.h"
#include "broadcast/broadcaster_state.h"
#include "support/event_loop.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <thread>

namespace zelvor::api {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using broadcast::BroadcasterState;
using test::processEventsUntil;

// Two routes that read and change the controller, so that a refusal can be seen to change
// nothing.
inline ApiResponse title(BroadcasterState& state, const QJsonObject& /*body*/)
{
    return ApiResponse::ok({{u"title"_s, state.currentMetadata().title}});
}

inline ApiResponse setTitle(BroadcasterState& state, const QJsonObject& body)
{
    broadcast::StreamMetadata metadata = state.currentMetadata();
    metadata.title = body.value(u"title"_s).toString();
    state.updateMetadata(metadata);
    return ApiResponse::changed({{u"title"_s, metadata.title}});
}

/// What a request for /hold does before it is answered, on the main thread, while the request
/// holds its place on the server.
inline std::function<void()> whileHeld;

inline ApiResponse hold(BroadcasterState& /*state*/, const QJsonObject& /*body*/)
{
    if (whileHeld) {
        whileHeld();
    }
    return ApiResponse::ok({});
}

inline LocalAPIRouter titleRouter()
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

} // namespace zelvor::api
