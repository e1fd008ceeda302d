#pragma once

// Words used across src/api/ with one precise meaning each:
// - whole request: its head and as many body bytes as its Content-Length says have arrived;
//   only a whole request reaches a route, whose handler runs on the main thread with the
//   controller (every other step runs on the server's thread).
// - answer: the HTTP response to one request, always JSON; the connection closes after it.
// - taken: a connection is taken when it is accepted from the system's queue, one per turn (one
//   pass of the server thread's event loop); an answer is taken once all of it has left our
//   socket for its peer.
// - place: one of the connections served at once (maxConnections); a connection holds its place
//   from its acceptance to its close. Holding a place without moving: an unfinished request gone
//   silent, or an answer its peer does not take, each beyond its grace.
// - room: a place made free for a newcomer by closing a connection that holds its place without
//   moving. turned away: answered 503 {"error": "Busy"} and closed, its request read and dropped
//   within a bound first (it lingers), so that the caller reads the answer.

#include "api/local_api_router.h"
#include "broadcast/control_server.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace zelvor::common {
class Clock;
} // namespace zelvor::common

namespace zelvor::api {

namespace internal {
class ApiListener;
} // namespace internal

struct LocalAPIServerOptions
{
    /// The TCP port on 127.0.0.1; 0 lets the system choose (tests).
    std::uint16_t port = 19876;
    /// Time for the deadlines and the restart; none: the system clock.
    common::Clock* clock = nullptr;
    /// A connection must deliver its whole request within this time, and take its answer
    /// within this time again; otherwise it is closed without a word.
    std::chrono::milliseconds connectionDeadline{10'000};
    /// After the port could not be taken, the next attempt comes this much later, without end.
    std::chrono::milliseconds restartDelay{2'000};
    /// Connections served at once. A further one takes the place of a connection that holds its
    /// place without moving (an unfinished request silent for half a second, or an answer its
    /// peer has not taken for 2 seconds); when there is none, it is answered 503 {"error":
    /// "Busy"}, as is a caller whose unfinished request is closed for it. Either reads that
    /// answer: its request is read and dropped, within a bound, before the connection closes.
    int maxConnections = 32;
};

/// The local control API: an HTTP/1.1 server on 127.0.0.1 (port 19876) that reads one request
/// per connection, answers it with JSON and closes the connection. Reading, framing and the
/// answers that need no controller (malformed requests, foreign origins, unknown routes, missing
/// bodies, too large requests, lengths that cannot be read, OPTIONS) happen on the server's own
/// thread; each route's handler runs on the main thread with the controller, and its answer goes
/// back to the server's thread to be written.
///
/// The server holds the controller weakly: once the controller is gone, every route answers 503.
/// When the port is taken (another instance runs), the failure is logged and the server tries
/// again every 2 seconds while the application goes on.
///
/// Thread: made, started, stopped and destroyed on the main thread; its sockets live on its own
/// thread.
class LocalAPIServer final : public broadcast::ControlServer
{
public:
    using Options = LocalAPIServerOptions;

    LocalAPIServer(broadcast::BroadcasterState& state, Options options = {});
    /// A server of other routes than the API's own (tests).
    LocalAPIServer(broadcast::BroadcasterState& state, Options options, LocalAPIRouter router);
    ~LocalAPIServer() override;

    LocalAPIServer(const LocalAPIServer&) = delete;
    LocalAPIServer& operator=(const LocalAPIServer&) = delete;

    /// Makes the server of a controller, for the controller's dependencies.
    static broadcast::ControlServerFactory factory(Options options = {});

    /// Starts listening; returns once the first attempt has been made (see listeningPort()).
    void start() override;
    /// Stops listening; connections already accepted still get their answers.
    void stop() override;

    /// The port listened on; 0 while not listening. Thread: any.
    std::uint16_t listeningPort() const;
    /// Connections accepted and not yet closed. Thread: any.
    int openConnections() const;

private:
    void routeOnMainThread(std::uint64_t connection, const Route* route, const QJsonObject& body);

    QPointer<broadcast::BroadcasterState> m_state;
    const LocalAPIRouter m_router;
    std::unique_ptr<common::Clock> m_ownClock;
    QThread m_thread;
    internal::ApiListener* m_listener = nullptr; // lives on m_thread, deleted when it ends
    /// The context of the route calls queued to the main thread: deleted after the server's
    /// thread has ended, so that no queued call outlives the server.
    std::unique_ptr<QObject> m_mainContext;
};

} // namespace zelvor::api
