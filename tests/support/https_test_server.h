#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslServer>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace zelvor::test {

/// An HTTPS server on 127.0.0.1 (a free port, or one the test names) that plays a web service for
/// a client under test (an identity provider, a REST API, the version feed). Its certificate names
/// 127.0.0.1, "localhost" and the host name the test gives, if any, and is made with openssl once
/// per test process for each host name; clients trust it through caCertificates(). Every
/// request is recorded; each is answered by the handler, else by the oldest queued response,
/// else with 404. Every answer closes its connection.
///
/// Thread: the thread that created it; it works from that thread's event loop, so a test pumps
/// events (processEventsUntil) while it waits for the client.
class HttpsTestServer final : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray target; ///< as sent: path and query, still percent-encoded
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        /// The first header of that name (case-insensitive); nothing when absent.
        std::optional<QByteArray> header(const QByteArray& name) const;
    };

    struct Response
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;

        static Response json(int status, const QByteArray& body);
        static Response redirect(const QUrl& location);
    };

    using Handler = std::function<Response(const Request&)>;

    /// The test certificate authority (the server's own self-signed certificate) of the servers
    /// for `hostName`; empty when openssl could not make it.
    static QList<QSslCertificate> caCertificates(const QString& hostName = {});
    /// The TLS configuration of the servers for `hostName` (their certificate and key), for a
    /// server of a test's own; nothing when openssl could not make the certificate.
    static std::optional<QSslConfiguration> serverConfiguration(const QString& hostName = {});

    explicit HttpsTestServer(QObject* parent = nullptr);
    /// A server whose certificate also names `hostName`.
    explicit HttpsTestServer(QString hostName, QObject* parent = nullptr);
    ~HttpsTestServer() override;

    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    /// Listens on 127.0.0.1, on `port` or else a free one; false when the certificate or the port
    /// is not to be had.
    bool listen(quint16 port = 0);
    quint16 port() const;
    /// "https://127.0.0.1:<port>" followed by path.
    QUrl url(const QString& path = {}) const;

    void setHandler(Handler handler);
    void queueResponse(Response response);

    const std::vector<Request>& requests() const { return m_requests; }

private:
    void accept();

    QString m_hostName;
    QSslServer m_server;
    Handler m_handler;
    std::deque<Response> m_queued;
    std::vector<Request> m_requests;
};

} // namespace zelvor::test
