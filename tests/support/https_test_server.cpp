/*
 * Plays an HTTPS service inside the test process. listen() takes its key and certificate from
 * identity(), which runs the openssl command and keeps the outcome per host name, so a client that
 * asks caCertificates() for the same name trusts exactly what the server presents. accept() then
 * gives each connection its own Incoming buffer; take() hands out a request once it is whole, and
 * the answer is chosen, written and followed by a close. Handler, queue and request record are
 * shared by all connections, so queued answers go out in the order requests complete.
 */
#include "support/https_test_server.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <utility>

namespace zelvor::test {

using namespace Qt::StringLiterals;

namespace {

struct Identity
{
    QSslCertificate certificate;
    QSslKey key;
};

/// A self-signed certificate for 127.0.0.1, localhost and `hostName` (when not empty), made once
/// per process for each host name.
const std::optional<Identity>& identity(const QString& hostName)
{
    static std::map<QString, std::optional<Identity>> made;
    const auto found = made.find(hostName);
    if (found != made.end()) {
        return found->second;
    }
    // The outcome is stored either way: after a failure, later calls for this name get the stored
    // nothing without running openssl again. References handed out stay valid, since std::map does
    // not move its entries when others are added.
    return made[hostName] = [&hostName]() -> std::optional<Identity> {
        QTemporaryDir dir;
        if (!dir.isValid()) {
            return std::nullopt;
        }
        const QString keyPath = dir.filePath(u"key.pem"_s);
        const QString certPath = dir.filePath(u"cert.pem"_s);
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(u"openssl"_s,
                      {u"req"_s,
                       u"-x509"_s,
                       u"-newkey"_s,
                       u"ec"_s,
                       u"-pkeyopt"_s,
                       u"ec_paramgen_curve:prime256v1"_s,
                       u"-nodes"_s,
                       u"-days"_s,
                       u"2"_s,
                       u"-subj"_s,
                       u"/CN=localhost"_s,
                       u"-addext"_s,
                       u"subjectAltName=DNS:localhost,IP:127.0.0.1"_s +
                           (hostName.isEmpty() ? QString() : u",DNS:"_s + hostName),
                       u"-keyout"_s,
                       keyPath,
                       u"-out"_s,
                       certPath});
        // waitForFinished() is also false when openssl could not be started, so a missing program
        // ends here just like a timeout.
        if (!openssl.waitForFinished(30'000) || openssl.exitStatus() != QProcess::NormalExit ||
            openssl.exitCode() != 0) {
            qWarning("openssl could not make the test certificate: %s",
                     openssl.readAll().constData());
            return std::nullopt;
        }
        QFile keyFile(keyPath);
        QFile certFile(certPath);
        if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        // The key is read as EC to match "-newkey ec" above; change both together. Both files are
        // in memory before dir goes out of scope and deletes them.
        Identity result{QSslCertificate(certFile.readAll(), QSsl::Pem),
                        QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem)};
        if (result.certificate.isNull() || result.key.isNull()) {
            return std::nullopt;
        }
        return result;
    }();
}

// A status outside this list still gets a complete status line: 503 goes out as "HTTP/1.1 503
// Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

/// One connection's bytes so far; a complete request once the head and its body are in.
struct Incoming
{
    QByteArray bytes;

    // Parses from the start of the buffer on every call and removes bytes only once the request is
    // whole, so it can be called after each arrival. Bytes beyond the request stay for the next
    // call. Without a Content-Length the body counts as empty.
    std::optional<HttpsTestServer::Request> take()
    {
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return std::nullopt;
        }
        // Splitting at the line feed leaves a carriage return on the lines, which trimmed() takes
        // off below.
        const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
        HttpsTestServer::Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                continue;
            }
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
                length = value.toLongLong();
            }
        }
        // With headEnd 50 and a length of 5, 59 bytes are needed: 50 of head, 4 of separator, 5 of
        // body.
        if (bytes.size() < headEnd + 4 + length) {
            return std::nullopt;
        }
        request.body = bytes.mid(headEnd + 4, length);
        bytes.remove(0, headEnd + 4 + length);
        return request;
    }
};

} // namespace

std::optional<QByteArray> HttpsTestServer::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

HttpsTestServer::Response HttpsTestServer::Response::json(int status, const QByteArray& body)
{
    return Response{status, body, {{"Content-Type", "application/json"}}};
}

HttpsTestServer::Response HttpsTestServer::Response::redirect(const QUrl& location)
{
    return Response{302, {}, {{"Location", location.toEncoded()}}};
}

QList<QSslCertificate> HttpsTestServer::caCertificates(const QString& hostName)
{
    if (!identity(hostName)) {
        return {};
    }
    return {identity(hostName)->certificate};
}

HttpsTestServer::HttpsTestServer(QObject* parent) : HttpsTestServer(QString(), parent) {}

HttpsTestServer::HttpsTestServer(QString hostName, QObject* parent)
    : QObject(parent), m_hostName(std::move(hostName))
{
    // QSslServer queues a connection once its TLS handshake is done, and this signal follows the
    // queueing, so accept() finds sockets that are already encrypted.
    QObject::connect(
        &m_server, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
}

HttpsTestServer::~HttpsTestServer() = default;

std::optional<QSslConfiguration> HttpsTestServer::serverConfiguration(const QString& hostName)
{
    const std::optional<Identity>& own = identity(hostName);
    if (!own) {
        return std::nullopt;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(own->certificate);
    configuration.setPrivateKey(own->key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

bool HttpsTestServer::listen(quint16 port)
{
    const std::optional<QSslConfiguration> configuration = serverConfiguration(m_hostName);
    if (!configuration) {
        return false;
    }
    m_server.setSslConfiguration(*configuration);
    return m_server.listen(QHostAddress::LocalHost, port);
}

quint16 HttpsTestServer::port() const
{
    return m_server.serverPort();
}

QUrl HttpsTestServer::url(const QString& path) const
{
    // The port goes in first and the path last, so a sequence such as %20 in the path is not taken
    // for a place marker. The port is 0 until listen() has succeeded.
    return QUrl(u"https://127.0.0.1:%1%2"_s.arg(port()).arg(path));
}

void HttpsTestServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void HttpsTestServer::queueResponse(Response response)
{
    m_queued.push_back(std::move(response));
}

void HttpsTestServer::accept()
{
    while (QTcpSocket* next = m_server.nextPendingConnection()) {
        auto* socket = qobject_cast<QSslSocket*>(next);
        if (!socket) {
            next->deleteLater();
            continue;
        }
        // nextPendingConnection() returns a child of m_server; from here this object owns the
        // socket, until the disconnected signal has it deleted.
        socket->setParent(this);
        // Held by the read lambda, so the buffer outlives this call and keeps a partial request
        // between arrivals.
        auto incoming = std::make_shared<Incoming>();
        const auto read = [this, socket, incoming] {
            incoming->bytes += socket->readAll();
            std::optional<Request> request = incoming->take();
            if (!request) {
                return;
            }
            // Recorded before the handler runs, so a handler that looks at requests() finds the
            // current one last.
            m_requests.push_back(*request);
            Response response;
            if (m_handler) {
                response = m_handler(*request);
            } else if (!m_queued.empty()) {
                response = std::move(m_queued.front());
                m_queued.pop_front();
            } else {
                response = Response::json(404, R"({"error":"not found"})");
            }
            QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                               reasonPhrase(response.status) + "\r\n";
            for (const auto& [name, value] : response.headers) {
                bytes += name + ": " + value + "\r\n";
            }
            bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            bytes += "Connection: close\r\n\r\n";
            bytes += response.body;
            socket->write(bytes);
            // Closes only after the buffered answer has been written.
            socket->disconnectFromHost();
        };
        QObject::connect(socket, &QIODevice::readyRead, this, read);
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        // Request bytes may have arrived before readyRead was connected, and that signal does not
        // repeat for them; without this call such a request could stay unanswered.
        if (socket->bytesAvailable() > 0) {
            read();
        }
    }
}

} // namespace zelvor::test
