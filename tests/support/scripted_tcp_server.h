#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <deque>
#include <memory>
#include <vector>

class QSslConfiguration;
class QTcpSocket;

namespace zelvor::test {

/// A TCP server on 127.0.0.1 (a free port) that plays the peer of a client under test, in the clear
/// or over TLS. Each accepted connection records every byte it receives and follows a Script: wait
/// until the received bytes contain a marker (or not at all), write the reply in one or more
/// writes, then keep reading, stop reading, or close. A test can also write to, close, or resume
/// reading on any connection by hand, so a reply can be split at a point of its choosing.
///
/// Thread: the thread that created it; it works from that thread's event loop, so a test pumps
/// events (processEventsUntil) while it waits for the client.
class ScriptedTcpServer final : public QObject
{
public:
    struct Script
    {
        /// What the connection does once its reply has been written.
        enum class Then
        {
            keepReading, ///< record whatever else arrives
            stopReading, ///< read nothing more, so that the peer's writes back up
            close,       ///< close the connection (after the reply has gone out)
        };

        /// The reply is written once the received bytes contain this; at once when empty.
        QByteArray replyAfter = "\r\n\r\n";
        /// Written one after the other, each flushed on its own. Empty: say nothing.
        QList<QByteArray> reply;
        Then then = Then::keepReading;

        /// Reads the request head and answers it with the given bytes.
        static Script answer(QByteArray bytes, Then then = Then::keepReading);
        /// Reads the request head and never answers.
        static Script silent();
        /// Reads the request head and closes without a byte.
        static Script closeAfterRequest();
        /// Closes the connection as soon as it is accepted.
        static Script closeAtOnce();
    };

    explicit ScriptedTcpServer(QObject* parent = nullptr);
    ~ScriptedTcpServer() override;

    ScriptedTcpServer(const ScriptedTcpServer&) = delete;
    ScriptedTcpServer& operator=(const ScriptedTcpServer&) = delete;

    /// Listens on 127.0.0.1 on a free port. A receiveBufferSize above 0 gives every accepted
    /// connection a kernel receive buffer of about that many bytes (the kernel's minimum at
    /// least), so that a connection that stops reading makes its peer's writes back up after a
    /// few kilobytes instead of megabytes.
    bool listen(int receiveBufferSize = 0);
    /// As listen(), every connection encrypted with `configuration` (the server's certificate and
    /// key): the scripts and the test see and write its plain bytes.
    bool listenEncrypted(const QSslConfiguration& configuration, int receiveBufferSize = 0);
    quint16 port() const;

    /// The script of every connection for which none is queued. Initially: keep reading, say
    /// nothing.
    void setDefaultScript(Script script);
    /// The next accepted connection follows the oldest queued script.
    void queueScript(Script script);

    /// Connections accepted so far, numbered from 0 in the order of acceptance.
    int connectionCount() const;
    /// Everything the connection has received and read so far.
    QByteArray received(int connection) const;
    /// Whether neither side has closed the connection (a close by the peer is noticed only while
    /// the connection reads).
    bool isOpen(int connection) const;

    void write(int connection, const QByteArray& bytes);
    /// Closes the connection after what was written has gone out.
    void close(int connection);
    /// Reads again after Script::Then::stopReading, beginning with what has backed up.
    void resumeReading(int connection);

private:
    struct Connection
    {
        QTcpSocket* socket = nullptr; // child of m_server; a QSslSocket over TLS
        Script script;
        QByteArray received;
        bool replied = false;
        bool reading = true;
        bool open = true;
    };

    void accept();
    void readFrom(Connection& connection);
    void replyIfDue(Connection& connection);
    void writeTo(Connection& connection, const QByteArray& bytes);
    Connection& at(int connection) const;

    bool listenOn(int receiveBufferSize);

    std::unique_ptr<QTcpServer> m_server;
    Script m_defaultScript;
    std::deque<Script> m_queued;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

} // namespace zelvor::test
