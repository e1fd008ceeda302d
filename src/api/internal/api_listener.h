#pragma once

#include "api/api_response.h"
#include "api/http_request_parser.h"
#include "api/local_api_router.h"
#include "common/timer_queue.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

class QTcpSocket;

namespace zelvor::api::internal {

/// The socket side of the control API: the listening socket on 127.0.0.1, its restart after a
/// failure, and each connection from its first byte to its closing: framing, the deadlines, the
/// cap on connections, the answers that need no controller, and the writing of every answer.
///
/// Thread: lives on the server's thread; every function is called there.
class ApiListener final : public QObject
{
    Q_OBJECT

public:
    /// Hands a request for a route on, with the connection that waits for its answer.
    using RouteRequest =
        std::function<void(std::uint64_t connection, const Route* route, const QJsonObject& body)>;

    struct Settings
    {
        std::uint16_t port = 0;
        std::chrono::milliseconds connectionDeadline{};
        std::chrono::milliseconds restartDelay{};
        int maxConnections = 0;
    };

    ApiListener(const LocalAPIRouter& router,
                common::Clock& clock,
                Settings settings,
                RouteRequest routeRequest);
    ~ApiListener() override;

    ApiListener(const ApiListener&) = delete;
    ApiListener& operator=(const ApiListener&) = delete;

    void listen();
    void close();
    /// Writes the answer and closes the connection; nothing when the connection is gone.
    void answer(std::uint64_t connection, const ApiResponse& response);

    std::uint16_t port() const { return m_port.load(std::memory_order_acquire); }
    int openConnections() const { return m_openConnections.load(std::memory_order_acquire); }

private:
    struct Connection
    {
        QTcpSocket* socket = nullptr;
        HttpRequestFramer framer;
        common::TimerQueue::TimerId deadline = common::TimerQueue::TimerId::none;
        /// The whole request has arrived, or an answer is on its way: nothing more is read.
        bool requestRead = false;
    };

    void tryListen();
    void accept();
    void onReadyRead(std::uint64_t id);
    /// The peer has closed or reset the connection, and Qt has closed the socket: what arrived
    /// is read as the request, but no answer can reach the peer any more.
    void onPeerFinished(std::uint64_t id);
    void onSocketError(std::uint64_t id);
    void handleFrame(std::uint64_t id);
    /// Makes a place for a new connection when all are taken: closes the oldest connection whose
    /// request has not all arrived, so that connections that only hold a place (slow, stalled or
    /// coming back each time they are closed) never keep a new caller out. A connection whose
    /// request is whole (being handled or answered) is never closed for it. False when every
    /// connection holds a whole request.
    bool makeRoom();
    /// Answers a connection over the cap 503 and closes it, without taking it on the books.
    void turnAway(QTcpSocket* socket);
    /// Closes the connection at once, without a word.
    void drop(std::uint64_t id);
    /// Lets go of a connection that has closed by itself.
    void forget(std::uint64_t id);
    /// Takes the connection off the books; its socket, none when it is gone already.
    QTcpSocket* release(std::uint64_t id);

    const LocalAPIRouter& m_router;
    const Settings m_settings;
    const RouteRequest m_routeRequest;
    common::TimerQueue* m_timers; // child
    QTcpServer* m_server;         // child
    common::TimerQueue::TimerId m_restart = common::TimerQueue::TimerId::none;
    bool m_wantListening = false;
    QString m_lastFailure;
    std::atomic<std::uint16_t> m_port{0};
    std::uint64_t m_lastConnectionId = 0;
    std::map<std::uint64_t, Connection> m_connections;
    std::atomic<int> m_openConnections{0}; // m_connections' size, for other threads
};

} // namespace zelvor::api::internal
