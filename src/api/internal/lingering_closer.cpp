#include "api/internal/lingering_closer.h"

#include <QTcpSocket>

#include <sys/socket.h>

#include <iterator>
#include <utility>

namespace zelvor::api::internal {

LingeringCloser::LingeringCloser(common::TimerQueue& timers, Limits limits, QObject* parent)
    : QObject(parent), m_timers(timers), m_limits(limits)
{}

LingeringCloser::~LingeringCloser()
{
    // Aborting a socket emits its signals at once; they must reach neither this half-destroyed
    // closer nor a map that is being walked.
    const auto sockets = std::exchange(m_sockets, {});
    for (const auto& [id, lingering] : sockets) {
        lingering.socket->disconnect(this);
        lingering.socket->abort();
        delete lingering.socket;
    }
}

void LingeringCloser::close(QTcpSocket* socket, const QByteArray& answer)
{
    socket->setParent(nullptr);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater(); // the caller has gone: nobody to answer
        return;
    }
    if (!m_sockets.empty() && std::ssize(m_sockets) >= m_limits.connections) {
        end(m_sockets.begin()->first);
    }
    const std::uint64_t id = ++m_lastId;
    Lingering& lingering = m_sockets[id];
    lingering.socket = socket;
    lingering.bound = m_timers.start(m_limits.time, [this, id] { end(id); });
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { drop(id); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, id] { shutSendingWhenWritten(id); });
    connect(
        socket, &QTcpSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError error) {
            // The caller's close (or reset) is followed by the socket's own closing, which lets go
            // of it; any other failure ends it here.
            if (error != QAbstractSocket::RemoteHostClosedError) {
                end(id);
            }
        });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { forget(id); });

    socket->write(answer);
    socket->flush(); // the answer usually leaves at once: the sending side can be shut now
    shutSendingWhenWritten(id);
    drop(id); // what arrived before the socket was handed over
}

void LingeringCloser::shutSendingWhenWritten(std::uint64_t id)
{
    const auto found = m_sockets.find(id);
    if (found == m_sockets.end()) {
        return;
    }
    Lingering& lingering = found->second;
    if (lingering.sendingShut || lingering.socket->bytesToWrite() > 0 ||
        lingering.socket->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    // Qt has no half-close: the system's own, once Qt holds nothing more to send. Reading goes
    // on through Qt.
    ::shutdown(int(lingering.socket->socketDescriptor()), SHUT_WR);
    lingering.sendingShut = true;
}

void LingeringCloser::drop(std::uint64_t id)
{
    const auto found = m_sockets.find(id);
    if (found == m_sockets.end()) {
        return;
    }
    Lingering& lingering = found->second;
    if (!lingering.socket->isOpen()) {
        return;
    }
    lingering.dropped += lingering.socket->readAll().size();
    if (lingering.dropped > m_limits.bytes) {
        end(id);
    }
}

void LingeringCloser::end(std::uint64_t id)
{
    if (QTcpSocket* socket = release(id)) {
        socket->abort();
        socket->deleteLater();
    }
}

void LingeringCloser::forget(std::uint64_t id)
{
    if (QTcpSocket* socket = release(id)) {
        socket->deleteLater();
    }
}

QTcpSocket* LingeringCloser::release(std::uint64_t id)
{
    const auto found = m_sockets.find(id);
    if (found == m_sockets.end()) {
        return nullptr;
    }
    QTcpSocket* socket = found->second.socket;
    m_timers.stop(found->second.bound);
    m_sockets.erase(found);
    socket->disconnect(this);
    return socket;
}

} // namespace zelvor::api::internal
