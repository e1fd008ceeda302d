#pragma once

#include "api/api_response.h"
#include "api/http_request_parser.h"
#include "api/internal/connection_room.h"
#include "api/internal/lingering_closer.h"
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
/// A connection that arrives takes a place, or the place of one that holds it without need, or
/// waits beside the places for its whole request, which is then answered whatever the places
/// (admit() chooses, knowing whether the whole request came with the connection, and chooses
/// again for a waiting connection once its request has come whole); a waiting connection whose
/// request has not come within kWaitTime, one closed to make room, and one for which there is no
/// room at all read 503 {"error": "Busy"}.
///
/// Thread: lives on the server's thread; every function is called there.
class ApiListener final : public QObject
{
    Q_OBJECT

public:
    /// Hands a request for a route on, with the connection that waits for its answer.
    using RouteRequest =
        std::function<void(std::uint64_t connection, const Route* route, const QJsonObject& body)>;

    /// A caller turned away or closed to make room has this long to close its side after its
    /// answer, and may send this much more, before its connection is simply closed.
    static constexpr std::chrono::milliseconds kLingerTime{2'000};
    static constexpr qint64 kLingerBytes = 2 * kMaxRequestBytes;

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
        /// Once answering, nothing more is read.
        ConnectionStage stage = ConnectionStage::receiving;
        /// Holds a place, or waits beside the places for its request.
        bool placed = true;
        std::chrono::steady_clock::time_point arrived;
        std::chrono::steady_clock::time_point answered;
        /// When the last byte of its request came.
        std::chrono::steady_clock::time_point lastByte;
    };

    void tryListen();
    void accept();
    void onReadyRead(std::uint64_t id);
    /// The peer has closed or reset the connection, and Qt has closed the socket: what arrived
    /// is read as the request, but no answer can reach the peer any more.
    void onPeerFinished(std::uint64_t id);
    void onSocketError(std::uint64_t id);
    void handleFrame(std::uint64_t id);
    /// The rule's choice for `newcomer` (id 0 for a connection not yet on the books) beside the
    /// other connections on the books, as they stand now.
    Admission admitNow(const ConnectionStanding& newcomer) const;
    /// Closes the connection that makes room for a new one: an unfinished request is answered
    /// 503; an answer already begun is reset, since no 503 can follow it.
    void makeRoom(std::uint64_t id);
    /// A waiting connection whose request has not come in its time reads 503.
    void endWait(std::uint64_t id);
    /// Answers a connection over the cap 503 and lets it close, without taking it on the books.
    void turnAway(QTcpSocket* socket);
    /// Closes the connection at once, without a word.
    void drop(std::uint64_t id);
    /// Resets the connection at once: what the system still holds for its peer is thrown away.
    void reset(std::uint64_t id);
    /// Lets go of a connection that has closed by itself.
    void forget(std::uint64_t id);
    /// Takes the connection off the books; its socket, none when it is gone already.
    QTcpSocket* release(std::uint64_t id);

    const LocalAPIRouter& m_router;
    const Settings m_settings;
    const RouteRequest m_routeRequest;
    common::TimerQueue* m_timers;  // child
    QTcpServer* m_server;          // child
    LingeringCloser* m_turnedAway; // child
    common::TimerQueue::TimerId m_restart = common::TimerQueue::TimerId::none;
    bool m_wantListening = false;
    QString m_lastFailure;
    std::atomic<std::uint16_t> m_port{0};
    std::uint64_t m_lastConnectionId = 0;
    std::map<std::uint64_t, Connection> m_connections;
    std::atomic<int> m_openConnections{0}; // m_connections' size, for other threads
};

} // namespace zelvor::api::internal
