/*
 * Writes one HTTP/1.1 request to a fresh socket and gathers the reply until it ends.
 */
#include "support/control_api_request.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace zelvor::test {

using namespace Qt::StringLiterals;

ControlApiAnswer
controlApiRequest(const QByteArray& method, const QByteArray& path, const QByteArray& json)
{
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, kControlApiPort);
    if (!socket.waitForConnected(2000)) {
        return {};
    }
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                 QByteArray::number(json.size()) + "\r\n\r\n" + json);
    QByteArray reply;
    // Ends when the server closes or stays silent for 5 s, so a connection kept open costs that
    // wait.
    while (socket.waitForReadyRead(5000)) {
        reply += socket.readAll();
    }
    reply += socket.readAll();
    const qsizetype headEnd = reply.indexOf("\r\n\r\n");
    if (!reply.startsWith("HTTP/1.1 ") || headEnd < 0) {
        return {};
    }
    // "HTTP/1.1 " is nine characters, so "HTTP/1.1 200 OK" gives 200.
    return {reply.mid(9, 3).toInt(), QJsonDocument::fromJson(reply.sliced(headEnd + 4)).object()};
}

} // namespace zelvor::test
