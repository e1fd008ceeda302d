#include "streaming/icecast_client.h"

#include "common/audio_frames.h"
#include "common/logging.h"
#include "common/thread_bound.h"
#include "model/server_address.h"
#include "streaming/internal/closing_connection.h"
#include "streaming/outgoing_request.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace zelvor::streaming {

ZELVOR_LOGGING_CATEGORY(lcIcecastClient, "IcecastClient")

using namespace Qt::StringLiterals;
using common::TimerQueue;
using model::ConnectionStatus;
using Kind = ConnectionStatus::Kind;

namespace {

double seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

} // namespace

namespace {

// Clients alive and connections still closing, in the whole process.
std::atomic<int> g_connectionsInUse{0};

// What the queue and a batch hold without growing: far more than an encoder hands over between
// two turns of a busy network thread.
constexpr std::size_t kQueueCapacity = 64;
constexpr qsizetype kBatchCapacity = qsizetype{16} * 1024;

SendBacklog::Limits backlogLimits(const IcecastTiming& timing)
{
    const std::int64_t cap = timing.maxBacklog.count() * common::kAudioFrameRate / 1000;
    return SendBacklog::Limits{cap, cap / 2};
}

} // namespace

IcecastClient::IcecastClient(common::Clock& clock, Options options, QObject* parent)
    : QObject(parent), m_clock(clock), m_options(std::move(options)),
      m_timers(new TimerQueue(clock, this)), m_backlog(backlogLimits(m_options.timing))
{
    g_connectionsInUse.fetch_add(1, std::memory_order_relaxed);
    m_queue.reserve(kQueueCapacity);
    m_spareQueue.reserve(kQueueCapacity);
    m_batch.reserve(kBatchCapacity);
}

IcecastClient::~IcecastClient()
{
    abandonSocket();
    m_dropLog.end();
    // Connections still closing outlive the client, and its clock: they go on in real time.
    const auto now = m_clock.steadyNow();
    for (const Closing& closing : m_closing) {
        m_timers->stop(closing.timer);
        closing.connection->runOnItsOwn(closing.due - now);
    }
    g_connectionsInUse.fetch_sub(1, std::memory_order_release);
}

int IcecastClient::connectionsInUse()
{
    return g_connectionsInUse.load(std::memory_order_acquire);
}

std::shared_ptr<IcecastClient>
IcecastClient::create(common::Clock& clock, Options options, QThread* networkThread)
{
    auto* client = new IcecastClient(clock, std::move(options));
    client->moveToThread(networkThread);
    return common::shareOwnedByItsThread(client);
}

// ---- Any thread --------------------------------------------------------------------------------

void IcecastClient::setOnStateChange(StateCallback callback)
{
    const std::lock_guard lock(m_mutex);
    m_onStateChange = std::move(callback);
}

void IcecastClient::setOnBytesTaken(BytesTakenCallback callback)
{
    auto shared =
        callback ? std::make_shared<const BytesTakenCallback>(std::move(callback)) : nullptr;
    const std::lock_guard lock(m_mutex);
    m_onBytesTaken = std::move(shared);
}

void IcecastClient::setStreamBitrate(int bitsPerSecond)
{
    m_streamBitrate.store(bitsPerSecond, std::memory_order_relaxed);
}

void IcecastClient::setOnProgress(ProgressCallback callback)
{
    auto shared =
        callback ? std::make_shared<const ProgressCallback>(std::move(callback)) : nullptr;
    const std::lock_guard lock(m_mutex);
    m_onProgress = std::move(shared);
}

void IcecastClient::setOnAudioLostAtClose(CloseLossCallback callback)
{
    auto shared =
        callback ? std::make_shared<const CloseLossCallback>(std::move(callback)) : nullptr;
    const std::lock_guard lock(m_mutex);
    m_onAudioLostAtClose = std::move(shared);
}

void IcecastClient::setIceMetadata(std::optional<IceMetadata> metadata)
{
    const std::lock_guard lock(m_mutex);
    m_iceMetadata = std::move(metadata);
}

std::optional<IceMetadata> IcecastClient::iceMetadata() const
{
    const std::lock_guard lock(m_mutex);
    return m_iceMetadata;
}

void IcecastClient::setStreamHeader(std::optional<QByteArray> header)
{
    const std::lock_guard lock(m_mutex);
    m_streamHeader = std::move(header);
}

IcecastClient::Backlog IcecastClient::backlog() const
{
    return Backlog{m_backlogBytes.load(std::memory_order_relaxed),
                   common::audioFramesToSeconds(m_backlogFrames.load(std::memory_order_relaxed))};
}

ConnectionStatus IcecastClient::state() const
{
    const std::lock_guard lock(m_mutex);
    return m_state;
}

void IcecastClient::connect(const model::StreamConfig& config)
{
    handOverCall([this, config] { doConnect(config); });
}

void IcecastClient::sendAudioData(const QByteArray& chunk, std::int64_t audioFrames)
{
    // The client's thread looks again (the connection may have gone meanwhile); this only saves
    // queueing what it would drop.
    const std::uint64_t connection = m_openConnection.load(std::memory_order_relaxed);
    if (chunk.isEmpty() || connection == 0) {
        return;
    }
    handOver(HandedOver{{}, chunk, audioFrames, connection});
}

void IcecastClient::updateMetadata(const QString& title)
{
    handOverCall([this, title] { doUpdateMetadata(title); });
}

void IcecastClient::retryNow()
{
    handOverCall([this] { doRetryNow(); });
}

void IcecastClient::cancelReconnection()
{
    handOverCall([this] { doCancelReconnection(); });
}

void IcecastClient::disconnect()
{
    handOverCall([this] { doDisconnect(); });
}

void IcecastClient::handOverCall(std::function<void()> call)
{
    handOver(HandedOver{std::move(call), {}, 0, 0});
}

void IcecastClient::handOver(HandedOver item)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_queueMutex);
        const bool waitsForTurn = !item.call && m_turnAsked;
        m_queue.push_back(std::move(item));
        wake = !waitsForTurn && !std::exchange(m_drainPosted, true);
    }
    // A drain already on its way takes this item too: it was posted before this call, so it
    // still runs before whatever this thread posts next.
    if (wake) {
        QMetaObject::invokeMethod(
            this, [this] { drainQueue(Drain::posted); }, Qt::QueuedConnection);
    }
}

// ---- The client's thread -----------------------------------------------------------------------

void IcecastClient::doConnect(const model::StreamConfig& config)
{
    m_config = config;
    m_shouldReconnect = true;
    m_reconnectAttempt = 0;
    performConnect();
}

void IcecastClient::doRetryNow()
{
    if (!m_config) {
        return;
    }
    stopTimer(m_reconnectTimer);
    abandonSocket();
    m_shouldReconnect = true;
    m_reconnectAttempt = 0;
    performConnect();
}

void IcecastClient::doCancelReconnection()
{
    m_shouldReconnect = false;
    stopTimer(m_reconnectTimer);
    abandonSocket();
    m_dropLog.end();
    m_reconnectAttempt = 0;
    setState(ConnectionStatus::disconnected());
    qCInfo(lcIcecastClient, "Reconnection cancelled by user");
}

void IcecastClient::doDisconnect()
{
    m_shouldReconnect = false;
    m_reconnectAttempt = 0;
    stopTimer(m_reconnectTimer);
    closeGracefully();
    m_dropLog.end();
    setState(ConnectionStatus::disconnected());
    qCInfo(lcIcecastClient, "Disconnected from Icecast server");
}

void IcecastClient::performConnect()
{
    if (!m_config) {
        return;
    }
    stopTimer(m_reconnectTimer);
    abandonSocket();
    setState(ConnectionStatus::connecting());

    const model::StreamConfig& config = *m_config;
    qCInfo(lcIcecastClient,
           "Connecting to %s:%hu%s",
           qUtf8Printable(config.serverURL),
           config.port,
           qUtf8Printable(config.mountpoint));
    m_dropLog.setName(
        (config.serverURL + u':' + QString::number(config.port) + config.mountpoint).toUtf8());
    if (config.port == 0) {
        setState(ConnectionStatus::error(u"Invalid port: "_s + QString::number(config.port)));
        return;
    }
    // An address stored before the settings refused it may read as another server than the one
    // the user meant ("127.0.0.010" is 127.0.0.8 to a socket): it is never tried, so the stream
    // key never goes there, and the reason shows where a connection error shows.
    if (std::optional<QString> reason = model::serverAddressReason(config.serverURL)) {
        setState(ConnectionStatus::error(*reason));
        return;
    }

    ++m_connection;
    // Only a TLS connection gets a QSslSocket: making one, even one that never encrypts, loads
    // the TLS backend (OpenSSL with its tables, some MiB), which a process that streams over
    // plain connections never needs otherwise.
    QSslSocket* tls = config.useTLS ? new QSslSocket(this) : nullptr;
    QTcpSocket* socket = tls != nullptr ? tls : new QTcpSocket(this);
    if (tls != nullptr && !m_options.extraCaCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(m_options.extraCaCertificates);
        tls->setSslConfiguration(ssl);
    }
    m_socket = socket;
    m_phase = Phase::connecting;
    m_reply.clear();
    m_requestBytesUnconfirmed = 0;
    m_lastSuccessfulSendTime.reset();

    // Every report names its socket: reports of a socket the client has since dropped are
    // ignored, so a late report can never undo what a newer connection or disconnect() did.
    if (tls != nullptr) {
        QObject::connect(
            tls, &QSslSocket::encrypted, this, [this, socket] { onSocketReady(socket); });
    } else {
        QObject::connect(
            socket, &QAbstractSocket::connected, this, [this, socket] { onSocketReady(socket); });
    }
    QObject::connect(
        socket, &QIODevice::readyRead, this, [this, socket] { onSocketReadyRead(socket); });
    QObject::connect(socket, &QIODevice::bytesWritten, this, [this, socket](qint64 bytes) {
        onSocketBytesWritten(socket, bytes);
    });
    QObject::connect(
        socket, &QAbstractSocket::errorOccurred, this, [this, socket] { onSocketError(socket); });
    QObject::connect(
        socket, &QAbstractSocket::disconnected, this, [this, socket] { onSocketClosed(socket); });

    m_replyTimer = m_timers->start(m_options.timing.replyTimeout, [this, socket] {
        m_replyTimer = TimerQueue::TimerId::none;
        if (socket == m_socket) {
            onReplyTimeout();
        }
    });

    if (tls != nullptr) {
        tls->connectToHostEncrypted(config.serverURL, config.port);
    } else {
        socket->connectToHost(config.serverURL, config.port);
    }
}

void IcecastClient::onSocketReady(QTcpSocket* socket)
{
    if (socket != m_socket || m_phase != Phase::connecting || !m_config) {
        return;
    }
    configureSocket(socket);
    qCInfo(lcIcecastClient, "TCP connection established, sending HTTP PUT header");
    const QByteArray request = buildSourceRequest(*m_config, iceMetadata());
    m_requestBytesUnconfirmed = request.size();
    m_phase = Phase::awaitingReply;
    if (socket->write(request) != request.size()) {
        qCWarning(lcIcecastClient,
                  "Failed to send HTTP header: %s",
                  qUtf8Printable(socket->errorString()));
        setState(ConnectionStatus::error(u"Failed to send header"_s));
        handleDisconnection();
    }
}

void IcecastClient::onSocketReadyRead(QTcpSocket* socket)
{
    if (socket != m_socket) {
        return;
    }
    if (m_phase != Phase::awaitingReply && m_phase != Phase::readingRefusal) {
        // Whatever the server sends once the stream is open is not for us.
        socket->readAll();
        return;
    }
    m_reply += socket->read(kMaxReplyBytes - m_reply.size());
    handleReply(m_reply.size() >= kMaxReplyBytes);
}

void IcecastClient::handleReply(bool isFinal)
{
    // What the client logs and shows of the reply has the credentials masked: a server or a
    // proxy may reflect the request.
    const SourceReply reply = readSourceReply(m_reply, isFinal, *m_config);
    switch (reply.kind) {
    case SourceReply::Kind::incomplete:
        if (reply.statusCode == 403 && m_phase != Phase::readingRefusal) {
            // Read the rest of the refusal, until the server closes or the time is up.
            m_phase = Phase::readingRefusal;
            stopTimer(m_replyTimer);
            m_replyTimer = m_timers->start(m_options.timing.refusalReadTime, [this] {
                m_replyTimer = TimerQueue::TimerId::none;
                if (m_phase == Phase::readingRefusal) {
                    handleReply(true);
                }
            });
        }
        return;
    case SourceReply::Kind::noData:
        setState(ConnectionStatus::error(u"No server response data"_s));
        handleDisconnection();
        return;
    default:
        break;
    }

    qCInfo(lcIcecastClient, "Server response: %s", qUtf8Printable(reply.statusLine.left(100)));
    switch (reply.kind) {
    case SourceReply::Kind::accepted:
        acceptStream();
        return;
    case SourceReply::Kind::mountInUse:
        setState(ConnectionStatus::error(reply.errorMessage));
        if (m_reconnectAttempt > 0) {
            // After a loss the server may still hold our own dead source for a while.
            handleDisconnection();
            return;
        }
        m_shouldReconnect = false;
        abandonSocket();
        return;
    case SourceReply::Kind::authenticationFailed:
        setState(ConnectionStatus::error(reply.errorMessage));
        m_shouldReconnect = false;
        abandonSocket();
        return;
    default:
        setState(ConnectionStatus::error(reply.errorMessage));
        handleDisconnection();
        return;
    }
}

void IcecastClient::acceptStream()
{
    stopTimer(m_replyTimer);
    m_reconnectAttempt = 0;
    m_phase = Phase::streaming;
    m_lastSuccessfulSendTime = m_clock.steadyNow();
    stopTimer(m_heartbeatTimer);
    m_heartbeatTimer = m_timers->start(m_options.timing.heartbeatInterval, [this] {
        m_heartbeatTimer = TimerQueue::TimerId::none;
        heartbeatTick();
    });
    std::optional<QByteArray> header;
    {
        const std::lock_guard lock(m_mutex);
        header = m_streamHeader;
    }
    // Audio is taken only once the state says connected, so the header goes first.
    m_backlog.start(header ? header->size() : 0);
    m_linkWaiting.start(m_clock.steadyNow(), m_backlog.bytesWritten());
    if (header && !header->isEmpty()) {
        const std::optional<std::int64_t> direct = writeStream(header->constData(), header->size());
        if (!direct) {
            handleDisconnection();
            return;
        }
        if (*direct > 0) {
            noteProgress();
        }
    }
    setState(ConnectionStatus::connected());
    qCInfo(lcIcecastClient, "Connected and ready to stream");
}

void IcecastClient::onSocketError(QTcpSocket* socket)
{
    if (socket != m_socket) {
        return;
    }
    const QString description = socket->errorString();
    switch (m_phase) {
    case Phase::idle:
        return;
    case Phase::connecting:
        qCWarning(lcIcecastClient, "Connection failed: %s", qUtf8Printable(description));
        setState(ConnectionStatus::error(description));
        handleDisconnection();
        return;
    case Phase::awaitingReply:
    case Phase::readingRefusal:
        if (m_requestBytesUnconfirmed > 0) {
            qCWarning(
                lcIcecastClient, "Failed to send HTTP header: %s", qUtf8Printable(description));
            setState(ConnectionStatus::error(u"Failed to send header"_s));
            handleDisconnection();
            return;
        }
        if (socket->error() == QAbstractSocket::RemoteHostClosedError) {
            onSocketClosed(socket);
            return;
        }
        qCWarning(lcIcecastClient, "Error reading response: %s", qUtf8Printable(description));
        setState(ConnectionStatus::error(u"No server response"_s));
        handleDisconnection();
        return;
    case Phase::streaming:
        qCWarning(lcIcecastClient, "Send error: %s", qUtf8Printable(description));
        handleDisconnection();
        return;
    }
}

void IcecastClient::onSocketClosed(QTcpSocket* socket)
{
    if (socket != m_socket) {
        return;
    }
    switch (m_phase) {
    case Phase::idle:
        return;
    case Phase::connecting:
        qCWarning(lcIcecastClient, "Connection failed: %s", qUtf8Printable(socket->errorString()));
        setState(ConnectionStatus::error(socket->errorString()));
        handleDisconnection();
        return;
    case Phase::awaitingReply:
    case Phase::readingRefusal:
        // The server said all it had to say; judge what arrived.
        m_reply += socket->read(kMaxReplyBytes - m_reply.size());
        handleReply(true);
        return;
    case Phase::streaming:
        qCWarning(lcIcecastClient, "Send error: %s", qUtf8Printable(socket->errorString()));
        handleDisconnection();
        return;
    }
}

void IcecastClient::onReplyTimeout()
{
    qCWarning(lcIcecastClient, "Error reading response: %s", "no reply in time");
    setState(ConnectionStatus::error(u"No server response"_s));
    handleDisconnection();
}

void IcecastClient::heartbeatTick()
{
    if (m_phase != Phase::streaming) {
        return;
    }
    const auto interval = m_options.timing.heartbeatInterval;
    m_heartbeatTimer = m_timers->start(interval, [this] {
        m_heartbeatTimer = TimerQueue::TimerId::none;
        heartbeatTick();
    });
    const std::int64_t outstanding = updateBacklog();
    if (!m_lastSuccessfulSendTime || m_clock.steadyNow() - *m_lastSuccessfulSendTime < interval) {
        return;
    }
    qCWarning(lcIcecastClient, "No successful send in %fs — probing connection", seconds(interval));
    // An empty write proves nothing on a TCP socket. What does: bytes the peer has not taken
    // while nothing has gone for a whole interval.
    if (outstanding > 0) {
        qCWarning(lcIcecastClient, "Heartbeat probe failed — connection is dead");
        handleDisconnection();
        return;
    }
    m_lastSuccessfulSendTime = m_clock.steadyNow();
}

void IcecastClient::handleDisconnection()
{
    abandonSocket();
    if (!m_shouldReconnect) {
        return;
    }
    const auto delay = reconnectDelay(m_reconnectAttempt);
    if (!delay) {
        qCWarning(
            lcIcecastClient, "Max reconnect attempts (%ld) reached", long{kMaxReconnectAttempts});
        m_dropLog.end();
        setState(ConnectionStatus::error(u"Connection lost after "_s +
                                         QString::number(kMaxReconnectAttempts) + u" attempts"_s));
        m_shouldReconnect = false;
        return;
    }
    ++m_reconnectAttempt;
    qCInfo(lcIcecastClient,
           "Reconnecting in %fs (attempt %ld/%ld)",
           seconds(*delay),
           long{m_reconnectAttempt},
           long{kMaxReconnectAttempts});
    // The retry is scheduled before it is announced: whoever hears of it (and moves a clock, say)
    // finds it already counting from now.
    stopTimer(m_reconnectTimer);
    m_reconnectTimer = m_timers->start(*delay, [this] {
        m_reconnectTimer = TimerQueue::TimerId::none;
        if (m_shouldReconnect) {
            performConnect();
        }
    });
    setState(ConnectionStatus::reconnecting(
        m_reconnectAttempt, kMaxReconnectAttempts, static_cast<double>(delay->count())));
}

void IcecastClient::doUpdateMetadata(const QString& title)
{
    if (!m_config) {
        return;
    }
    const QUrl url = metadataUpdateUrl(*m_config, title);
    if (url.isEmpty()) {
        return;
    }
    // The request carries the source password.
    QNetworkRequest request = outgoingRequest(
        url, RequestCredentials::carried, std::chrono::seconds(60), m_options.extraCaCertificates);
    request.setRawHeader("Authorization", m_config->authorizationHeader().toLatin1());
    QNetworkReply* reply = network()->get(request);
    // The answer is logged with the credentials masked: the server may reflect the request.
    QObject::connect(reply, &QNetworkReply::finished, this, [reply, config = *m_config] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        if (status == 0) {
            qCWarning(lcIcecastClient,
                      "Metadata update failed: %s",
                      withoutCredentials(reply->errorString().toUtf8(), config).constData());
        } else if (metadataUpdateSucceeded(status, body)) {
            qCInfo(lcIcecastClient, "Metadata updated successfully");
        } else {
            const QString message = metadataReplyMessage(withoutCredentials(body, config));
            qCWarning(lcIcecastClient,
                      "Metadata update failed: %s",
                      qUtf8Printable(u"HTTP %1: %2"_s.arg(status).arg(message)));
        }
    });
}

// ---- Helpers on the client's thread -------------------------------------------------------------

void IcecastClient::configureSocket(QTcpSocket* socket) const
{
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0) {
        return;
    }
    const int keepAlive = static_cast<int>(m_options.timing.keepAliveInterval.count());
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepAlive, sizeof keepAlive);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepAlive, sizeof keepAlive);
}

void IcecastClient::abandonSocket()
{
    loseBacklog();
    // The heartbeat and the reply time-out belong to the connection.
    stopTimer(m_heartbeatTimer);
    stopTimer(m_replyTimer);
    if (m_socket) {
        QTcpSocket* socket = m_socket;
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
    m_socket = nullptr;
    m_phase = Phase::idle;
    stopPacing();
    m_reply.clear();
    m_requestBytesUnconfirmed = 0;
    clearBacklog();
}

void IcecastClient::closeGracefully()
{
    if (!m_socket || m_phase != Phase::streaming) {
        abandonSocket(); // nothing of the stream was handed over yet
        return;
    }
    // What waits goes with the socket: measured while it closes, and counted as dropped if the
    // close gives up.
    SendBacklog waiting = m_backlog;
    const int bitsPerSecond = bitsPerSecondSent();
    stopTimer(m_heartbeatTimer);
    stopTimer(m_replyTimer);
    QTcpSocket* socket = m_socket;
    QObject::disconnect(socket, nullptr, this, nullptr);
    m_socket = nullptr;
    m_phase = Phase::idle;
    stopPacing();
    m_reply.clear();
    m_requestBytesUnconfirmed = 0;
    clearBacklog();
    std::shared_ptr<const CloseLossCallback> onLost;
    {
        const std::lock_guard lock(m_mutex);
        onLost = m_onAudioLostAtClose;
    }
    // The connection lives on by itself: the end of a broadcast (the encoders' last bytes, the Ogg
    // end-of-stream page) is handed over just before the disconnect, and often the client is
    // dropped right after it.
    auto* closing = new internal::ClosingConnection(
        socket, std::move(waiting), bitsPerSecond, {m_droppedFrames, std::move(onLost)});
    g_connectionsInUse.fetch_add(1, std::memory_order_relaxed);
    QObject::connect(closing, &QObject::destroyed, [] {
        g_connectionsInUse.fetch_sub(1, std::memory_order_release);
    });
    if (closing->check()) {
        return;
    }
    m_closing.push_back(Closing{
        closing, TimerQueue::TimerId::none, m_clock.steadyNow() + m_options.timing.closeTimeout});
    QObject::connect(closing, &QObject::destroyed, this, [this, closing] {
        const auto found = std::ranges::find(m_closing, closing, &Closing::connection);
        if (found != m_closing.end()) {
            m_timers->stop(found->timer);
            m_closing.erase(found);
        }
    });
    checkClosing(closing);
}

void IcecastClient::checkClosing(internal::ClosingConnection* connection)
{
    // Qt's own close would let the kernel send the last bytes after the descriptor is gone, where
    // nothing counts what never arrives: the connection stays open until the peer has acknowledged
    // them, looked at on the client's clock.
    const auto closing = std::ranges::find(m_closing, connection, &Closing::connection);
    if (closing == m_closing.end()) {
        return;
    }
    closing->timer = TimerQueue::TimerId::none;
    const auto now = m_clock.steadyNow();
    if (now >= closing->due) {
        connection->giveUp();
        return;
    }
    if (connection->check()) {
        return;
    }
    const std::chrono::steady_clock::duration next = internal::ClosingConnection::kCheckInterval;
    closing->timer = m_timers->start(std::min(next, closing->due - now),
                                     [this, connection] { checkClosing(connection); });
}

void IcecastClient::stopTimer(TimerQueue::TimerId& id)
{
    if (id != TimerQueue::TimerId::none) {
        m_timers->stop(id);
        id = TimerQueue::TimerId::none;
    }
}

void IcecastClient::setState(const ConnectionStatus& state)
{
    StateCallback callback;
    {
        const std::lock_guard lock(m_mutex);
        if (m_state == state) {
            return;
        }
        m_state = state;
        m_openConnection.store(state.kind == Kind::connected ? m_connection : 0,
                               std::memory_order_relaxed);
        callback = m_onStateChange;
    }
    if (callback) {
        callback(state);
    }
}

QNetworkAccessManager* IcecastClient::network()
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
    }
    return m_network;
}

} // namespace zelvor::streaming
