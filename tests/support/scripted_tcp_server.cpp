/*
 * Plays a scripted peer on the loopback, driven by Qt signals. accept() gives each new socket a
 * Connection with the oldest queued script, or a copy of the default one, and from then on
 * readyRead leads to readFrom(), which records the bytes and lets replyIfDue() act on the script
 * once. The manual calls work on the same Connection state, whose open and reading flags decide
 * whether bytes are written or taken. Scripts must therefore be set before the connection they are
 * meant for is accepted.
 */
#include "support/scripted_tcp_server.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpSocket>

#include <sys/socket.h>

#include <cassert>
#include <utility>

namespace zelvor::test {

ScriptedTcpServer::Script ScriptedTcpServer::Script::answer(QByteArray bytes, Then then)
{
    Script script;
    // A single element means a single write; replyAfter keeps its default, the blank line that
    // ends a request head.
    script.reply = {std::move(bytes)};
    script.then = then;
    return script;
}

ScriptedTcpServer::Script ScriptedTcpServer::Script::silent()
{
    return Script{};
}

ScriptedTcpServer::Script ScriptedTcpServer::Script::closeAfterRequest()
{
    Script script;
    script.then = Then::close;
    return script;
}

ScriptedTcpServer::Script ScriptedTcpServer::Script::closeAtOnce()
{
    Script script;
    // An empty marker is due at once, so the first readFrom() in accept() already closes the
    // connection.
    script.replyAfter.clear();
    script.then = Then::close;
    return script;
}

ScriptedTcpServer::ScriptedTcpServer(QObject* parent) : QObject(parent) {}

ScriptedTcpServer::~ScriptedTcpServer()
{
    // The sockets are children of m_server; none of their signals may reach us from here on.
    for (const auto& connection : m_connections) {
        // m_connections is destroyed before m_server, so a late disconnected signal would
        // otherwise write to a freed Connection.
        QObject::disconnect(connection->socket, nullptr, this, nullptr);
    }
}

bool ScriptedTcpServer::listen(int receiveBufferSize)
{
    m_server = std::make_unique<QTcpServer>();
    connect(m_server.get(), &QTcpServer::newConnection, this, [this] { accept(); });
    return listenOn(receiveBufferSize);
}

bool ScriptedTcpServer::listenEncrypted(const QSslConfiguration& configuration,
                                        int receiveBufferSize)
{
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(configuration);
    // A connection is handed over once its handshake is done.
    connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
    m_server = std::move(server);
    return listenOn(receiveBufferSize);
}

bool ScriptedTcpServer::listenOn(int receiveBufferSize)
{
    // Port 0 lets the system choose a free port, which port() then reports.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        return false;
    }
    if (receiveBufferSize > 0) {
        // Accepted sockets inherit the listener's buffer size, and the window they offer is
        // worked out from it during the handshake: it has to be set here, not after accept.
        const auto fd = static_cast<int>(m_server->socketDescriptor());
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize, sizeof receiveBufferSize) !=
            0) {
            return false;
        }
    }
    return true;
}

quint16 ScriptedTcpServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void ScriptedTcpServer::setDefaultScript(Script script)
{
    m_defaultScript = std::move(script);
}

void ScriptedTcpServer::queueScript(Script script)
{
    m_queued.push_back(std::move(script));
}

int ScriptedTcpServer::connectionCount() const
{
    return static_cast<int>(m_connections.size());
}

QByteArray ScriptedTcpServer::received(int connection) const
{
    return at(connection).received;
}

bool ScriptedTcpServer::isOpen(int connection) const
{
    return at(connection).open;
}

void ScriptedTcpServer::write(int connection, const QByteArray& bytes)
{
    writeTo(at(connection), bytes);
}

void ScriptedTcpServer::close(int connection)
{
    Connection& c = at(connection);
    if (!c.open) {
        return;
    }
    // Cleared first, so that later writes are dropped while disconnectFromHost() still sends what
    // is pending.
    c.open = false;
    c.socket->disconnectFromHost();
}

void ScriptedTcpServer::resumeReading(int connection)
{
    Connection& c = at(connection);
    c.reading = true;
    // 0 lifts the limit of one byte set by stopReading. The direct read that follows is needed
    // because bytes already waiting need not raise another readyRead.
    c.socket->setReadBufferSize(0);
    readFrom(c);
}

void ScriptedTcpServer::accept()
{
    // One signal may stand for several waiting connections, so all of them are taken.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto owned = std::make_unique<Connection>();
        // The signal handlers below keep this reference; it stays valid when the vector grows
        // because each Connection has its own heap allocation.
        Connection& c = *owned;
        c.socket = socket;
        if (m_queued.empty()) {
            c.script = m_defaultScript;
        } else {
            c.script = std::move(m_queued.front());
            m_queued.pop_front();
        }
        m_connections.push_back(std::move(owned));

        connect(socket, &QIODevice::readyRead, this, [this, &c] { readFrom(c); });
        connect(socket, &QAbstractSocket::disconnected, this, [&c] { c.open = false; });
        if (socket->state() != QAbstractSocket::ConnectedState) {
            c.open = false; // the peer was gone before we got to it
        }
        // Bytes may have arrived before readyRead was connected, and a script with an empty marker
        // must act without any.
        readFrom(c);
    }
}

void ScriptedTcpServer::readFrom(Connection& c)
{
    if (c.reading) {
        c.received += c.socket->readAll();
    }
    replyIfDue(c);
}

void ScriptedTcpServer::replyIfDue(Connection& c)
{
    // Searches everything received so far, so a marker split between reads is found: after
    // "\r\n\r" nothing happens, and when "\n" follows, the reply is due.
    if (c.replied ||
        (!c.script.replyAfter.isEmpty() && !c.received.contains(c.script.replyAfter))) {
        return;
    }
    // The script runs once per connection, however many reads follow or markers arrive.
    c.replied = true;
    for (const QByteArray& bytes : std::as_const(c.script.reply)) {
        writeTo(c, bytes);
    }
    switch (c.script.then) {
    case Script::Then::keepReading:
        break;
    case Script::Then::stopReading:
        // Qt then stops taking bytes from the kernel, whose small buffer fills: the peer's
        // writes back up.
        c.reading = false;
        // The limit is 1 because 0 would mean an unlimited buffer.
        c.socket->setReadBufferSize(1);
        break;
    case Script::Then::close:
        c.open = false;
        c.socket->disconnectFromHost();
        break;
    }
}

void ScriptedTcpServer::writeTo(Connection& c, const QByteArray& bytes)
{
    if (!c.open) {
        return;
    }
    c.socket->write(bytes);
    // Hands the bytes to the system now, so that successive parts of a reply are not gathered into
    // one write in Qt's buffer.
    c.socket->flush();
}

ScriptedTcpServer::Connection& ScriptedTcpServer::at(int connection) const
{
    // In a build without assertions the vector's at() still throws for a bad number; a negative
    // one turns into a huge index.
    assert(connection >= 0 && connection < connectionCount());
    return *m_connections.at(static_cast<std::size_t>(connection));
}

} // namespace zelvor::test
