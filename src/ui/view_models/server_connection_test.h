#pragma once

#include "common/clock.h"
#include "common/timer_queue.h"
#include "model/stream_config.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslSocket>
#include <QString>

#include <chrono>
#include <cstdint>

namespace zelvor::ui {

/// What a connection test probes: the values of an editor as they stand, not a stored
/// destination.
struct ConnectionTestRequest
{
    QString server; ///< host name or address as typed (white space around it is ignored)
    std::uint16_t port = 8080;
    QString mountpoint = QStringLiteral("/live"); ///< a leading "/" is added when missing
    QString username;                             ///< empty means "source"
    QString streamKey;
    model::StreamConfig::ContentType contentType = model::StreamConfig::ContentType::opus;
    bool useTLS = false;
};

/// The outcome of a connection test, worded for the user.
struct ConnectionTestResult
{
    enum class Kind
    {
        success,
        failure,
    };

    Kind kind = Kind::failure;
    QString text;

    bool isSuccess() const { return kind == Kind::success; }
    static ConnectionTestResult success();
    static ConnectionTestResult failure(QString text);

    friend bool operator==(const ConnectionTestResult&, const ConnectionTestResult&) = default;
};

namespace connection_test {

inline constexpr char16_t kSuccessText[] = u"Connection OK";
inline constexpr char16_t kAuthenticationFailedText[] = u"Authentication failed";
inline constexpr char16_t kInvalidUrlText[] = u"Invalid URL";
inline constexpr char16_t kUnknownErrorText[] = u"Unknown error";
inline constexpr char16_t kTimedOutText[] = u"The request timed out.";
inline constexpr char16_t kHostNotFoundText[] =
    u"A server with the specified hostname could not be found.";
inline constexpr char16_t kCannotConnectText[] = u"Could not connect to the server.";
inline constexpr char16_t kConnectionLostText[] = u"The network connection was lost.";
inline constexpr char16_t kSecureConnectionFailedText[] =
    u"An SSL error has occurred and a secure connection to the server cannot be made.";

/// How long a test waits for the server's status line, counted from its start.
inline constexpr std::chrono::milliseconds kDefaultTimeout{10'000};

/// The outcome for the status code of the server's answer to the source request: 100 or 200
/// accept the credentials, 401 refuses them, any other code is shown as "HTTP <code>".
ConnectionTestResult resultForStatus(int statusCode);

} // namespace connection_test

/// A quick check of an Icecast server and the source credentials typed for it, before any
/// broadcast: it opens the connection a broadcast would open (TLS when asked for), sends the
/// source request a broadcast would send to the mountpoint, and closes the connection as soon as
/// the server's status line has arrived, without sending any audio. Nothing follows a redirect:
/// the credentials only ever go to the server typed. Neither the request nor the key is logged.
///
/// Used by the settings' destination editor and by the setup wizard.
///
/// Thread: main (or any one thread with an event loop); the result arrives there.
class ServerConnectionTest final : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        /// How long the server has to send its status line.
        std::chrono::milliseconds timeout = connection_test::kDefaultTimeout;
        /// The clock the time-out runs on; the system's when none is given. Outlives the test.
        common::Clock* clock = nullptr;
        /// Certificate authorities trusted besides the system's.
        QList<QSslCertificate> extraCaCertificates;
    };

    explicit ServerConnectionTest(QObject* parent = nullptr);
    explicit ServerConnectionTest(Options options, QObject* parent = nullptr);
    /// A test still running is dropped without a result.
    ~ServerConnectionTest() override;

    ServerConnectionTest(const ServerConnectionTest&) = delete;
    ServerConnectionTest& operator=(const ServerConnectionTest&) = delete;

    bool isRunning() const { return m_socket != nullptr; }

    /// Starts a test and returns at once. The server text is tried without the white space
    /// around it (model::trimmedServerAddress). Does nothing when nothing is left of it or a
    /// test is already running. A server text that is no host name or IP address alone
    /// finishes at once, from within this call, with the reason the settings give for it
    /// (model::serverAddressReason), and one that still makes no URL (streaming::serverUrl) with
    /// "Invalid URL", both without any connection; every other outcome arrives later from the event
    /// loop.
    void start(const ConnectionTestRequest& request);

Q_SIGNALS:
    void runningChanged(bool running);
    void finished(const zelvor::ui::ConnectionTestResult& result);

private:
    void onConnected();
    void onReadyRead();
    void onSocketError();
    void onClosed();
    void finish(const ConnectionTestResult& result);

    Options m_options;
    common::SystemClock m_systemClock;
    common::TimerQueue* m_timers = nullptr;
    common::TimerQueue::TimerId m_timeoutTimer = common::TimerQueue::TimerId::none;
    QPointer<QSslSocket> m_socket;
    bool m_useTLS = false;
    bool m_ready = false;
    QByteArray m_request;
    QByteArray m_reply;
};

} // namespace zelvor::ui
