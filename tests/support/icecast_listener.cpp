/*
 * Sends one GET for a mount as it is constructed and gathers the reply in a single growing buffer.
 * The position of the blank line, once found, divides that buffer into head() and body(), on which
 * the waits and lookups rest.
 */
#include "support/icecast_listener.h"

#include "support/event_loop.h"

#include <QList>

namespace zelvor::test {

using namespace Qt::StringLiterals;

IcecastListener::IcecastListener(const QString& host, std::uint16_t port, const QString& mount)
{
    QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] {
        m_received += m_socket.readAll();
        // Searched only until found: stream data may contain the same four bytes, and the division
        // must not move.
        if (m_headEnd < 0) {
            m_headEnd = m_received.indexOf("\r\n\r\n");
        }
    });
    m_socket.connectToHost(host, port);
    // Written while still connecting; QTcpSocket buffers it until the connection stands.
    m_socket.write("GET "_ba + mount.toUtf8() + " HTTP/1.0\r\nHost: "_ba + host.toUtf8() +
                   "\r\nUser-Agent: ZelvorBroadcaster-test\r\n\r\n"_ba);
}

bool IcecastListener::waitForHead()
{
    // True also after a close without a head; status() is then 0.
    return processEventsUntil(
        [this] { return m_headEnd >= 0 || m_socket.state() == QAbstractSocket::UnconnectedState; });
}

bool IcecastListener::waitForBody(qsizetype bytes)
{
    return processEventsUntil([this, bytes] { return body().size() >= bytes; });
}

bool IcecastListener::waitForClose()
{
    return processEventsUntil(
        [this] { return m_socket.state() == QAbstractSocket::UnconnectedState; });
}

int IcecastListener::status() const
{
    const QList<QByteArray> words = head().split(' ');
    // "HTTP/1.0 200 OK" gives "200" as its second word.
    return words.size() >= 2 ? words[1].toInt() : 0;
}

std::optional<QByteArray> IcecastListener::header(const QByteArray& name) const
{
    for (const QByteArray& line : head().split('\n')) {
        const auto colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().toLower() == name.toLower()) {
            return line.sliced(colon + 1).trimmed();
        }
    }
    return std::nullopt;
}

QByteArray IcecastListener::head() const
{
    return m_headEnd < 0 ? QByteArray{} : m_received.first(m_headEnd);
}

QByteArray IcecastListener::body() const
{
    return m_headEnd < 0 ? QByteArray{} : m_received.sliced(m_headEnd + 4);
}

} // namespace zelvor::test
