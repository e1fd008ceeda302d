#include "streaming/internal/closing_connection.h"

#include "common/audio_frames.h"
#include "common/logging.h"
#include "streaming/socket_queue.h"

#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace zelvor::streaming {

Q_DECLARE_LOGGING_CATEGORY(lcIcecastClient)

namespace internal {

ClosingConnection::ClosingConnection(QTcpSocket* socket,
                                     SendBacklog waiting,
                                     int bitsPerSecond,
                                     Loss loss)
    : m_socket(socket), m_waiting(std::move(waiting)), m_bitsPerSecond(bitsPerSecond),
      m_loss(std::move(loss))
{
    socket->setParent(this);
    // Unread bytes from the server would make the kernel reset the connection at the close and
    // throw away what it still has to send.
    socket->readAll();
    QObject::connect(socket, &QIODevice::readyRead, this, [socket] { socket->readAll(); });
    // A failure ends the close: the peer will take nothing more. Qt may report it after it has
    // closed its descriptor, so what is lost is what was last measured.
    QObject::connect(socket, &QAbstractSocket::errorOccurred, this, [this] {
        if (!m_ended) {
            m_ended = true;
            const QString error = m_socket->errorString();
            loseWhatIsLeft(qUtf8Printable(error), false);
        }
    });
    QObject::connect(socket, &QAbstractSocket::disconnected, this, &QObject::deleteLater);
    // A thread that ends runs no timer again: the close gives up then, and the thread deletes it
    // as it ends, rather than leaving the socket open, or its bytes to the kernel, for good.
    if (QThread* thread = this->thread(); thread != nullptr) {
        QObject::connect(
            thread,
            &QThread::finished,
            this,
            [this] { giveUp("its thread ended"); },
            Qt::DirectConnection);
    }
}

ClosingConnection::~ClosingConnection() = default;

std::int64_t ClosingConnection::measure()
{
    const std::int64_t buffered = qtBufferedBytes(*m_socket);
    const SocketQueue queue = readSocketQueue(static_cast<int>(m_socket->socketDescriptor()));
    const std::int64_t left = buffered + queue.unsent + queue.inFlight;
    m_waiting.measure(left, m_bitsPerSecond);
    return left;
}

bool ClosingConnection::check()
{
    if (m_ended) {
        return m_socket->state() == QAbstractSocket::UnconnectedState;
    }
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        // Closed without a failure reported: nothing tells what arrived.
        m_ended = true;
        loseWhatIsLeft("the connection was closed", false);
        return true;
    }
    if (measure() > 0) {
        return false;
    }
    // The peer has acknowledged everything: Qt has nothing left to write and closes at once (a TLS
    // socket after its closing alert), and the kernel's FIN is all that follows.
    m_ended = true;
    m_socket->disconnectFromHost();
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        return false; // a TLS socket's closing alert is on its way; the time-out still applies
    }
    deleteLater();
    return true;
}

void ClosingConnection::giveUp()
{
    giveUp("timed out");
}

void ClosingConnection::giveUp(const char* why)
{
    if (m_ended) {
        if (m_socket->state() != QAbstractSocket::UnconnectedState) {
            m_socket->abort(); // a TLS socket whose closing alert never left
            deleteLater();
        }
        return;
    }
    m_ended = true;
    const bool open = m_socket->state() == QAbstractSocket::ConnectedState;
    if (open) {
        measure();
    }
    loseWhatIsLeft(why, open);
}

void ClosingConnection::loseWhatIsLeft(const char* why, bool open)
{
    const std::int64_t lost = m_waiting.abandon();
    m_loss.droppedFrames->fetch_add(lost, std::memory_order_relaxed);
    if (lost > 0 && m_loss.report && *m_loss.report) {
        (*m_loss.report)(lost);
    }
    qCWarning(lcIcecastClient,
              "Connection closing failed (%s); aborted with %.1f s (%lld frames) of audio the "
              "server has not acknowledged",
              why,
              common::audioFramesToSeconds(lost),
              static_cast<long long>(lost));
    // A reset: the kernel throws away what it still holds instead of sending it on its own after
    // the close, which would leave the audio counted as lost to arrive after all, or never. A
    // socket that failed has no descriptor of its own any more.
    const auto fd = static_cast<int>(m_socket->socketDescriptor());
    if (open && fd >= 0) {
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    m_socket->abort();
    deleteLater();
}

void ClosingConnection::runOnItsOwn(std::chrono::steady_clock::duration left)
{
    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        return; // closed, and on its way out
    }
    auto* checks = new QTimer(this);
    QObject::connect(checks, &QTimer::timeout, this, [this] { check(); });
    checks->start(kCheckInterval);
    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(
                           std::max(left, std::chrono::steady_clock::duration::zero())),
                       this,
                       [this] { giveUp(); });
}

} // namespace internal
} // namespace zelvor::streaming
