#include "support/icecast_status.h"

#include "support/event_loop.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTcpSocket>

namespace zelvor::test {

using namespace Qt::StringLiterals;

/// One blocking HTTP/1.0 GET; the reply's body, or nothing when no complete 200 reply came.
std::optional<QByteArray> httpGet(const QString& host, std::uint16_t port, const QByteArray& path)
{
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(2000)) {
        return std::nullopt;
    }
    socket.write("GET "_ba + path + " HTTP/1.0\r\nHost: "_ba + host.toUtf8() + "\r\n\r\n"_ba);
    QByteArray reply;
    while (socket.waitForReadyRead(2000)) {
        reply += socket.readAll();
    }
    reply += socket.readAll();
    const auto headEnd = reply.indexOf("\r\n\r\n");
    if (headEnd < 0 || socket.state() != QAbstractSocket::UnconnectedState ||
        !(reply.startsWith("HTTP/1.0 200") || reply.startsWith("HTTP/1.1 200"))) {
        return std::nullopt;
    }
    return reply.sliced(headEnd + 4);
}

/// The server's public status entry of a mount (status-json.xsl, no credentials needed).
std::optional<QJsonObject>
mountStatus(const QString& host, std::uint16_t port, const QString& mount)
{
    const auto body = httpGet(host, port, "/status-json.xsl"_ba);
    if (!body) {
        return std::nullopt;
    }
    const QJsonValue sources = QJsonDocument::fromJson(*body).object()["icestats"_L1]["source"_L1];
    const QJsonArray list = sources.isArray() ? sources.toArray() : QJsonArray{sources};
    for (const QJsonValue source : list) {
        if (source["listenurl"_L1].toString().endsWith(mount)) {
            return source.toObject();
        }
    }
    return std::nullopt;
}

/// Polls the mount's status until `done` holds for it; the last entry seen.
std::optional<QJsonObject> waitForMountStatus(const QString& host,
                                              std::uint16_t port,
                                              const QString& mount,
                                              const std::function<bool(const QJsonObject&)>& done)
{
    std::optional<QJsonObject> status;
    QElapsedTimer sinceLastAsk;
    processEventsUntil([&] {
        if (sinceLastAsk.isValid() && sinceLastAsk.elapsed() < 50) {
            return false; // spare the shared server a flood of requests
        }
        sinceLastAsk.start();
        status = mountStatus(host, port, mount);
        return status && done(*status);
    });
    return status;
}

} // namespace zelvor::test
