#pragma once

// A listener of one Icecast mount: an HTTP GET whose reply it keeps, head and body apart, so
// that a test can check what reaches the audience of a stream.

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

#include <cstdint>
#include <optional>

namespace zelvor::test {

/// Thread: the test's thread, which must run its event loop (processEventsUntil) while waiting.
class IcecastListener
{
public:
    IcecastListener(const QString& host, std::uint16_t port, const QString& mount);

    /// Waits (bounded) until the reply's head has come or the server closed the connection.
    bool waitForHead();
    /// Waits (bounded) until at least `bytes` bytes of body have come.
    bool waitForBody(qsizetype bytes);
    /// Waits (bounded) until the server has closed the connection, as it does once the mount's
    /// source has gone and everything it sent has been passed on.
    bool waitForClose();

    /// The reply's status code, 0 before the head.
    int status() const;
    /// The value of a header line of the reply, or nothing.
    std::optional<QByteArray> header(const QByteArray& name) const;
    QByteArray head() const;
    QByteArray body() const;

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    qsizetype m_headEnd = -1;
};

} // namespace zelvor::test
