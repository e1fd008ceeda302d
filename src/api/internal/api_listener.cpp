#include "api/internal/api_listener.h"

#include "api/http_response.h"
#include "common/logging.h"

#include <QTcpSocket>

#include <sys/socket.h>

#include <utility>
#include <vector>

namespace zelvor::api::internal {

ZELVOR_LOGGING_CATEGORY(lcLocalAPIServer, "LocalAPIServer")

using namespace Qt::StringLiterals;

namespace {

/// How far the request of a connection just taken has come with it: its bytes are looked at
/// without being read, and read as usual once the connection is on the books.
ConnectionStage arrivedStage(QTcpSocket& socket)
{
    QByteArray arrived(kMaxRequestBytes + 1, Qt::Uninitialized);
    const ssize_t got = ::recv(int(socket.socketDescriptor()),
                               arrived.data(),
                               std::size_t(arrived.size()),
                               MSG_PEEK | MSG_DONTWAIT);
    if (got <= 0) {
        return ConnectionStage::receiving;
    }
    arrived.truncate(got);
    HttpRequestFramer framer;
    framer.append(arrived);
    return framer.state() == HttpRequestFramer::State::incomplete ? ConnectionStage::receiving
                                                                  : ConnectionStage::handling;
}

} // namespace

ApiListener::ApiListener(const LocalAPIRouter& router,
                         common::Clock& clock,
                         Settings settings,
                         RouteRequest routeRequest)
    : m_router(router), m_settings(settings), m_routeRequest(std::move(routeRequest)),
      m_timers(new common::TimerQueue(clock, this)), m_server(new QTcpServer(this)),
      m_turnedAway(new LingeringCloser(
          *m_timers,
          {.time = kLingerTime, .bytes = kLingerBytes, .connections = settings.maxConnections},
          this))
{
    // One connection is taken per turn of the event loop. Qt's server accepts for as long as
    // connections wait, and a stream of clients that come straight back whenever they are closed
    // would keep this thread accepting, and making room, without ever reading a connection it
    // has taken: a caller could be closed before its first byte was read.
    m_server->setMaxPendingConnections(1);
    connect(m_server, &QTcpServer::newConnection, this, &ApiListener::accept, Qt::QueuedConnection);
}

ApiListener::~ApiListener()
{
    // Aborting a socket emits its signals at once; they must reach neither this half-destroyed
    // listener nor a map that is being walked.
    const auto connections = std::exchange(m_connections, {});
    for (const auto& [id, connection] : connections) {
        connection.socket->disconnect(this);
        connection.socket->abort();
        delete connection.socket;
    }
}

void ApiListener::listen()
{
    m_wantListening = true;
    if (!m_server->isListening() && m_restart == common::TimerQueue::TimerId::none) {
        tryListen();
    }
}

void ApiListener::close()
{
    m_wantListening = false;
    m_timers->stop(m_restart);
    m_restart = common::TimerQueue::TimerId::none;
    if (m_server->isListening()) {
        m_server->close();
        m_port.store(0, std::memory_order_release);
        qCInfo(lcLocalAPIServer, "Local API server stopped");
    }
}

void ApiListener::tryListen()
{
    m_restart = common::TimerQueue::TimerId::none;
    if (!m_wantListening) {
        return;
    }
    if (m_server->listen(QHostAddress::LocalHost, m_settings.port)) {
        m_lastFailure.clear();
        // Logged before the port is published: whoever sees the port finds the line written.
        qCInfo(lcLocalAPIServer,
               "Local API server listening on 127.0.0.1:%hu",
               m_server->serverPort());
        m_port.store(m_server->serverPort(), std::memory_order_release);
        return;
    }
    // Another instance may hold the port for a long time: one line per kind of failure, not one
    // every two seconds.
    const QString failure = m_server->errorString();
    if (failure != m_lastFailure) {
        qCWarning(lcLocalAPIServer, "Local API server failed: %s", qPrintable(failure));
        m_lastFailure = failure;
    }
    m_restart = m_timers->start(m_settings.restartDelay, [this] { tryListen(); });
}

void ApiListener::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        const auto now = m_timers->clock().steadyNow();
        const Admission admission = admitNow({0, arrivedStage(*socket), true, now, {}, now});
        if (admission.kind == Admission::Kind::turnAway) {
            turnAway(socket);
            continue;
        }
        if (admission.kind == Admission::Kind::placeOf) {
            makeRoom(admission.closed);
        }
        const bool placed = admission.kind != Admission::Kind::wait;
        socket->setParent(nullptr);
        const std::uint64_t id = ++m_lastConnectionId;
        Connection& connection = m_connections[id];
        connection.socket = socket;
        connection.placed = placed;
        connection.arrived = now;
        connection.deadline =
            placed ? m_timers->start(m_settings.connectionDeadline, [this, id] { drop(id); })
                   : m_timers->start(kWaitTime, [this, id] { endWait(id); });
        // Counted once its deadline runs, so that whoever sees the count sees a timed connection.
        m_openConnections.store(int(m_connections.size()), std::memory_order_release);
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { onReadyRead(id); });
        connect(socket, &QTcpSocket::readChannelFinished, this, [this, id] { onPeerFinished(id); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, id] { onSocketError(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { forget(id); });
        // Bytes may have arrived with the connection.
        onReadyRead(id);
    }
}

Admission ApiListener::admitNow(const ConnectionStanding& newcomer) const
{
    std::vector<ConnectionStanding> standings;
    standings.reserve(m_connections.size());
    for (const auto& [id, connection] : m_connections) {
        if (id != newcomer.id) {
            standings.push_back({id,
                                 connection.stage,
                                 connection.placed,
                                 connection.arrived,
                                 connection.answered,
                                 connection.lastByte});
        }
    }
    return admit(newcomer,
                 standings,
                 {.places = m_settings.maxConnections, .waiting = m_settings.maxConnections},
                 m_timers->clock().steadyNow());
}

void ApiListener::onReadyRead(std::uint64_t id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end()) {
        return;
    }
    Connection& connection = found->second;
    const QByteArray bytes = connection.socket->readAll();
    if (connection.stage != ConnectionStage::receiving) {
        return; // a second request on the connection is never read
    }
    if (!bytes.isEmpty()) {
        connection.lastByte = m_timers->clock().steadyNow();
    }
    connection.framer.append(bytes);
    handleFrame(id);
}

void ApiListener::onPeerFinished(std::uint64_t id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end() || found->second.stage != ConnectionStage::receiving) {
        return;
    }
    Connection& connection = found->second;
    // Qt shuts a socket whose peer has closed once nothing is left to read.
    if (connection.socket->isOpen()) {
        connection.framer.append(connection.socket->readAll());
    }
    if (connection.framer.finish() == HttpRequestFramer::State::incomplete) {
        drop(id); // closed without a byte: nothing to answer
        return;
    }
    handleFrame(id);
}

void ApiListener::onSocketError(std::uint64_t id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end()) {
        return;
    }
    Connection& connection = found->second;
    if (connection.socket->error() == QAbstractSocket::RemoteHostClosedError) {
        // Qt has closed the socket's descriptor but not yet the socket: nothing may be written
        // to it now. The end of the request is read once the socket has closed (its
        // readChannelFinished follows at once).
        return;
    }
    if (connection.stage != ConnectionStage::receiving) {
        qCWarning(lcLocalAPIServer, "Send error: %s", qPrintable(connection.socket->errorString()));
    } else {
        qCWarning(lcLocalAPIServer,
                  "Connection receive error: %s",
                  qPrintable(connection.socket->errorString()));
    }
    drop(id);
}

void ApiListener::handleFrame(std::uint64_t id)
{
    Connection& connection = m_connections.at(id);
    switch (connection.framer.state()) {
    case HttpRequestFramer::State::incomplete:
        return;
    case HttpRequestFramer::State::tooLarge:
        answer(id, ApiResponse::error(413, u"Request too large"_s));
        return;
    case HttpRequestFramer::State::invalidLength:
        answer(id, ApiResponse::error(400, u"Invalid Content-Length"_s));
        return;
    case HttpRequestFramer::State::complete:
        break;
    }
    if (!connection.placed) {
        // A waiting connection whose request has come whole is admitted again as the whole
        // request it now is, so that no more whole requests wait than the rule allows.
        const Admission admission =
            admitNow({id, ConnectionStage::handling, true, connection.arrived, {}, {}});
        if (admission.kind == Admission::Kind::turnAway) {
            turnAway(release(id));
            return;
        }
        if (admission.kind == Admission::Kind::placeOf) {
            makeRoom(admission.closed);
        }
        connection.placed = admission.kind != Admission::Kind::wait;
    }
    connection.stage = ConnectionStage::handling;
    m_timers->stop(connection.deadline);
    connection.deadline = common::TimerQueue::TimerId::none;
    Dispatch dispatched = m_router.dispatch(connection.framer.request());
    if (dispatched.answer) {
        answer(id, *dispatched.answer);
        return;
    }
    m_routeRequest(id, dispatched.route, dispatched.body);
}

void ApiListener::answer(std::uint64_t id, const ApiResponse& response)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end()) {
        return;
    }
    Connection& connection = found->second;
    if (connection.socket->state() != QAbstractSocket::ConnectedState) {
        drop(id); // the peer has gone: nobody to answer
        return;
    }
    if (response.body && !jsonBytes(*response.body)) {
        qCWarning(
            lcLocalAPIServer, "Answer of status %d could not be written as JSON", response.status);
    }
    connection.stage = ConnectionStage::answering;
    connection.answered = m_timers->clock().steadyNow();
    connection.socket->write(responseBytes(response));
    // A reader that never takes the answer does not keep the connection.
    m_timers->stop(connection.deadline);
    connection.deadline = m_timers->start(m_settings.connectionDeadline, [this, id] { drop(id); });
    connection.socket->disconnectFromHost(); // closes once the answer has left
}

void ApiListener::makeRoom(std::uint64_t id)
{
    if (m_connections.at(id).stage == ConnectionStage::answering) {
        reset(id);
    } else {
        turnAway(release(id));
    }
}

void ApiListener::endWait(std::uint64_t id)
{
    const auto found = m_connections.find(id);
    if (found != m_connections.end() && found->second.stage == ConnectionStage::receiving) {
        turnAway(release(id));
    }
}

void ApiListener::turnAway(QTcpSocket* socket)
{
    m_turnedAway->close(socket, responseBytes(ApiResponse::error(503, u"Busy"_s)));
}

void ApiListener::drop(std::uint64_t id)
{
    if (QTcpSocket* socket = release(id)) {
        socket->abort();
        socket->deleteLater();
    }
}

void ApiListener::reset(std::uint64_t id)
{
    if (QTcpSocket* socket = release(id)) {
        // A plain close would leave the rest of the answer to the system, to be offered to a peer
        // that does not read it for minutes.
        const ::linger noLinger{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(
            int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
        socket->abort();
        socket->deleteLater();
    }
}

void ApiListener::forget(std::uint64_t id)
{
    if (QTcpSocket* socket = release(id)) {
        socket->deleteLater();
    }
}

QTcpSocket* ApiListener::release(std::uint64_t id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end()) {
        return nullptr;
    }
    QTcpSocket* socket = found->second.socket;
    m_timers->stop(found->second.deadline);
    m_connections.erase(found);
    m_openConnections.store(int(m_connections.size()), std::memory_order_release);
    socket->disconnect(this);
    return socket;
}

} // namespace zelvor::api::internal
