/*
 * Tries out streaming server settings by opening a real connection, sending the source request and
 * judging the status that comes back, without sending audio. start() checks the settings and sets
 * up the socket and one timeout; from there the socket's signals or the timer drive the test. Each
 * outcome from then on is reported by finish(), which sets m_socket to null so that later events
 * stop at the guards. m_ready marks the connection, and with TLS the handshake, as complete and
 * decides how a failure is worded.
 */
#include "ui/view_models/server_connection_test.h"

#include "model/server_address.h"
#include "streaming/icecast_protocol.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <optional>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

ConnectionTestResult ConnectionTestResult::success()
{
    return {Kind::success, QString::fromUtf16(connection_test::kSuccessText)};
}

ConnectionTestResult ConnectionTestResult::failure(QString text)
{
    return {Kind::failure, std::move(text)};
}

namespace connection_test {

ConnectionTestResult resultForStatus(int statusCode)
{
    switch (statusCode) {
    // 100 is HTTP's interim go-ahead to send the body, so it already counts as acceptance and no
    // final status is awaited.
    case 100:
    case 200:
        return ConnectionTestResult::success();
    case 401:
        return ConnectionTestResult::failure(QString::fromUtf16(kAuthenticationFailedText));
    default:
        return ConnectionTestResult::failure(u"HTTP "_s + QString::number(statusCode));
    }
}

} // namespace connection_test

namespace {

ConnectionTestResult failure(const char16_t* text)
{
    return ConnectionTestResult::failure(QString::fromUtf16(text));
}

} // namespace

ServerConnectionTest::ServerConnectionTest(QObject* parent)
    : ServerConnectionTest(Options{}, parent)
{}

ServerConnectionTest::ServerConnectionTest(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{
    m_timers =
        new common::TimerQueue(m_options.clock != nullptr ? *m_options.clock : m_systemClock, this);
}

ServerConnectionTest::~ServerConnectionTest()
{
    if (m_socket) {
        // abort() can emit disconnected(), which would run onClosed() during destruction. A test
        // cut short here ends without finished().
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // The timers may run on the clock member, which goes before the children would.
    delete m_timers;
    m_timers = nullptr;
}

void ServerConnectionTest::start(const ConnectionTestRequest& request)
{
    const QString server = model::trimmedServerAddress(request.server);
    // A blank address or a second start during a test is dropped without a signal, while the
    // refusals below emit finished() with no runningChanged() around it.
    if (server.isEmpty() || isRunning()) {
        return;
    }
    // The answer saving would give: a text that is refused there is not tried here either.
    if (std::optional<QString> reason = model::serverAddressReason(server)) {
        Q_EMIT finished(ConnectionTestResult::failure(*reason));
        return;
    }
    model::StreamConfig config;
    config.serverURL = server;
    config.port = request.port;
    config.mountpoint = request.mountpoint;
    config.username = request.username.isEmpty() ? u"source"_s : request.username;
    config.streamKey = request.streamKey;
    config.contentType = request.contentType;
    config.useTLS = request.useTLS;
    // A server that makes no URL is one the title updates of a broadcast could not reach.
    if (streaming::serverUrl(config).isEmpty()) {
        Q_EMIT finished(failure(connection_test::kInvalidUrlText));
        return;
    }
    m_request = streaming::buildSourceRequest(config, std::nullopt);
    m_reply.clear();
    m_useTLS = request.useTLS;
    m_ready = false;

    auto* socket = new QSslSocket(this);
    if (!m_options.extraCaCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // These certificates join the default ones and do not replace them; they have to be set
        // before the handshake begins.
        ssl.addCaCertificates(m_options.extraCaCertificates);
        socket->setSslConfiguration(ssl);
    }
    m_socket = socket;
    // With TLS, connected() comes before the handshake, so encrypted() is the signal to send the
    // request on.
    connect(socket,
            m_useTLS ? &QSslSocket::encrypted : &QAbstractSocket::connected,
            this,
            &ServerConnectionTest::onConnected);
    connect(socket, &QIODevice::readyRead, this, &ServerConnectionTest::onReadyRead);
    // sslErrors() is not answered here, so Qt gives up a handshake whose certificate fails
    // verification and reports it through this signal.
    connect(socket, &QAbstractSocket::errorOccurred, this, &ServerConnectionTest::onSocketError);
    connect(socket, &QAbstractSocket::disconnected, this, &ServerConnectionTest::onClosed);
    // One timer spans lookup, connection, handshake and reply; progress does not restart it.
    m_timeoutTimer = m_timers->start(m_options.timeout, [this] {
        m_timeoutTimer = common::TimerQueue::TimerId::none;
        // A server that took the connection but never finished the handshake speaks no TLS
        // there (a plain server waits for a request line that never comes).
        const bool handshakeStalled = m_useTLS && !m_ready && m_socket &&
                                      m_socket->state() == QAbstractSocket::ConnectedState;
        finish(failure(handshakeStalled ? connection_test::kSecureConnectionFailedText
                                        : connection_test::kTimedOutText));
    });
    // Announced before connecting, so that an immediate failure cannot report the end of the test
    // ahead of its start.
    Q_EMIT runningChanged(true);

    if (m_useTLS) {
        socket->connectToHostEncrypted(server, request.port);
    } else {
        socket->connectToHost(server, request.port);
    }
}

void ServerConnectionTest::onConnected()
{
    if (!m_socket) {
        return;
    }
    m_ready = true;
    m_socket->write(m_request);
}

void ServerConnectionTest::onReadyRead()
{
    if (!m_socket) {
        return;
    }
    // Reading no more than the remaining room keeps m_reply within kMaxReplyBytes. A full buffer
    // is passed on as final, since nothing beyond it will be read.
    m_reply += m_socket->read(streaming::kMaxReplyBytes - m_reply.size());
    const bool isFinal = m_reply.size() >= streaming::kMaxReplyBytes;
    const streaming::SourceReply reply = streaming::readSourceReply(m_reply, isFinal);
    if (reply.statusCode != 0) {
        // The status line is all the test needs; the connection closes before any audio.
        finish(connection_test::resultForStatus(reply.statusCode));
    } else if (reply.kind != streaming::SourceReply::Kind::incomplete) {
        finish(failure(connection_test::kUnknownErrorText));
    }
}

void ServerConnectionTest::onSocketError()
{
    if (!m_socket) {
        return;
    }
    switch (m_socket->error()) {
    case QAbstractSocket::RemoteHostClosedError:
        // A server may answer and close at once, so onClosed() judges the bytes received before
        // the test counts as failed.
        onClosed();
        return;
    case QAbstractSocket::HostNotFoundError:
        finish(failure(connection_test::kHostNotFoundText));
        return;
    case QAbstractSocket::ConnectionRefusedError:
        finish(failure(connection_test::kCannotConnectText));
        return;
    case QAbstractSocket::SocketTimeoutError:
        finish(failure(connection_test::kTimedOutText));
        return;
    default:
        // Before the handshake is through, any other failure of a TLS connection is the
        // handshake's (a plain server, an untrusted or mismatched certificate).
        if (m_useTLS && !m_ready) {
            finish(failure(connection_test::kSecureConnectionFailedText));
        } else if (m_ready) {
            finish(failure(connection_test::kConnectionLostText));
        } else {
            finish(failure(connection_test::kCannotConnectText));
        }
        return;
    }
}

void ServerConnectionTest::onClosed()
{
    if (!m_socket) {
        return;
    }
    if (!m_ready) {
        finish(failure(m_useTLS ? connection_test::kSecureConnectionFailedText
                                : connection_test::kCannotConnectText));
        return;
    }
    // Whatever arrived before the close is all there is.
    m_reply += m_socket->read(streaming::kMaxReplyBytes - m_reply.size());
    // With the final flag set there is no more waiting: noData becomes a lost connection, and any
    // other reply without a status code an unknown error.
    const streaming::SourceReply reply = streaming::readSourceReply(m_reply, true);
    if (reply.statusCode != 0) {
        finish(connection_test::resultForStatus(reply.statusCode));
    } else if (reply.kind == streaming::SourceReply::Kind::noData) {
        finish(failure(connection_test::kConnectionLostText));
    } else {
        finish(failure(connection_test::kUnknownErrorText));
    }
}

void ServerConnectionTest::finish(const ConnectionTestResult& result)
{
    if (!m_socket) {
        return;
    }
    m_timers->stop(m_timeoutTimer);
    m_timeoutTimer = common::TimerQueue::TimerId::none;
    QSslSocket* socket = m_socket;
    m_socket = nullptr;
    // Disconnecting first keeps abort() from re-entering through onClosed().
    socket->disconnect(this);
    socket->abort();
    // finish() can run inside one of the socket's own signals, so the socket must outlive this
    // call.
    socket->deleteLater();
    m_request.clear();
    m_reply.clear();
    // The old test is put away before the signals go out, so a start() made from a handler of
    // finished() does not have its state cleared by the lines above.
    Q_EMIT runningChanged(false);
    Q_EMIT finished(result);
}

} // namespace zelvor::ui
