#pragma once

#include "api/api_response.h"
#include "api/http_request_parser.h"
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
/// When every place is taken, a new connection takes the place of one that holds it without
/// moving: one whose request has been unfinished and silent for longer than kIdleGrace, or one
/// whose answer its peer has not taken within kAnswerGrace. A caller that is closed so, or turned
/// away because no place can be made, reads 503 {"error": "Busy"}.
///
/// Thread: lives on the server's thread; every function is called there.
class ApiListener final : public QObject
{
    Q_OBJECT

public:
    /// Hands a request for a route on, with the connection that waits for its answer.
    using RouteRequest =
        std::function<void(std::uint64_t connection, const Route* route, const QJsonObject& body)>;

    /// A connection whose request is unfinished keeps its place while its last byte (or its
    /// arrival) is this recent, so that a request sent in pieces is not cut short by a flood.
    static constexpr std::chrono::milliseconds kIdleGrace{500};
    /// An answer not taken by its peer within this time (the system holds only part of a large
    /// one) no longer keeps its place.
    static constexpr std::chrono::milliseconds kAnswerGrace{2'000};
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
    enum class Phase
    {
        receiving, ///< the request is still arriving
        handling,  ///< the whole request is with its route
        answering, ///< the answer is on its way: nothing more is read
    };

    struct Connection
    {
        QTcpSocket* socket = nullptr;
        HttpRequestFramer framer;
        common::TimerQueue::TimerId deadline = common::TimerQueue::TimerId::none;
        Phase phase = Phase::receiving;
        /// While receiving, when the last byte (or the connection) arrived; while answering,
        /// when the answer was handed over.
        std::chrono::steady_clock::time_point since;
    };

    void tryListen();
    void accept();
    void onReadyRead(std::uint64_t id);
    /// The peer has closed or reset the connection, and Qt has closed the socket: what arrived
    /// is read as the request, but no answer can reach the peer any more.
    void onPeerFinished(std::uint64_t id);
    void onSocketError(std::uint64_t id);
    void handleFrame(std::uint64_t id);
    /// Makes a place for a new connection when all are taken, so that connections that only hold
    /// a place (stalled, never reading their answer, or coming back each time they are closed)
    /// never keep a new caller out: closes the connection that has held its place without moving
    /// for the longest, among those whose unfinished request has been silent beyond kIdleGrace
    /// (answered 503) and those whose answer has not been taken within kAnswerGrace (reset: no
    /// 503 can follow an answer already begun). A request being handled is never closed for it.
    /// False when no connection can be closed.
    bool makeRoom();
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
