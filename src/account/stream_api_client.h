#pragma once

#include "account/stream_api_error.h"
#include "account/stream_info.h"
#include "common/clock.h"
#include "common/expected.h"
#include "common/timer_queue.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace zelvor::common {
class SettingsStore;
}

namespace zelvor::account {

struct StreamAPIClientOptions
{
    /// The hosted service's configured API address. The access token is sent only to this
    /// address's https origin: a client whose base address lies elsewhere, or is not https,
    /// refuses its calls while it holds a token.
    QUrl trustedBaseURL;
    /// Certificate authorities trusted besides the system's (a service with a private CA).
    QList<QSslCertificate> extraCaCertificates;
    /// Longest wait for data, and longest whole exchange, of one request.
    std::chrono::milliseconds transferTimeout{15'000};
    std::chrono::milliseconds totalTimeout{30'000};

    /// Whether `baseURL` lies at the trusted address's https origin (scheme, host and port):
    /// the only address the access token, and the stream keys the service hands out, come from.
    bool isTrusted(const QUrl& baseURL) const;

    /// The options of a client of the hosted service: its configured API address (the setting of
    /// the hosted-service destination, or its default) is the one the token may go to.
    static StreamAPIClientOptions forHostedService(const common::SettingsStore& settings);
};

/// The REST client of the hosted stream API for one base address and one access token: starts a
/// stream, reads its listener count, updates its metadata and ends it. JSON requests under the
/// base address, each with "Content-Type: application/json", "User-Agent:
/// ZelvorBroadcaster/1.0" and, while a token is held, its Bearer authorisation. The start,
/// listener and end calls are tried up to 3 times while the server answers 500 to 599, after 1 s
/// and then 2 s on the client's clock. The client keeps no state about a stream: the caller
/// keeps the stream id, which must be one path segment.
///
/// Thread: the thread it lives on (main); callbacks run there, always from the event loop,
/// never from within the call. Several calls may be in flight at once. Destroying the client
/// abandons its calls: their callbacks never run.
class StreamAPIClient final : public QObject
{
    Q_OBJECT

public:
    using Options = StreamAPIClientOptions;
    template <typename T>
    using Callback = std::function<void(common::Expected<T, StreamAPIError>)>;

    static constexpr int kRetriedAttempts = 3;

    /// The clock (for the pauses between attempts and the whole-exchange time-out) outlives the
    /// client. Nothing is sent.
    StreamAPIClient(QUrl baseURL,
                    std::optional<QString> authToken,
                    common::Clock& clock,
                    Options options = {},
                    QObject* parent = nullptr);
    ~StreamAPIClient() override;

    StreamAPIClient(const StreamAPIClient&) = delete;
    StreamAPIClient& operator=(const StreamAPIClient&) = delete;

    const QUrl& baseURL() const { return m_baseURL; }
    const std::optional<QString>& authToken() const { return m_authToken; }
    void setAuthToken(std::optional<QString> token) { m_authToken = std::move(token); }

    /// POST "/streams/start" with title, description and genre: the provisioned stream.
    void startStream(const QString& title,
                     const QString& description,
                     const QString& genre,
                     Callback<StreamInfo> done);
    /// The same request as startStream().
    void createStream(const QString& title,
                      const QString& description,
                      const QString& genre,
                      Callback<StreamInfo> done);
    /// GET "/streams/<id>/listeners": the current listener count.
    void getListenerCount(const QString& streamId, Callback<std::int64_t> done);
    /// POST "/streams/<id>/end" without a body.
    void endStream(const QString& streamId, Callback<void> done);
    /// PATCH "/streams/<id>" with title and artist, and the genre when it is given and not
    /// empty; tried once.
    void updateMetadata(const QString& streamId,
                        const QString& title,
                        const QString& artist,
                        const std::optional<QString>& genre,
                        Callback<void> done);
    /// GET "/streams/<id>/source-status"; tried once.
    void getSourceStatus(const QString& streamId, Callback<SourceStatusResponse> done);

    /// A stream id the client accepts: one path segment, neither empty, "." nor "..".
    static bool isValidStreamId(const QString& streamId);

private:
    struct Request
    {
        QByteArray method;
        QStringList segments; // after the base address's path, each one path segment
        std::optional<QJsonObject> body;
    };
    struct Call;
    using BodyCallback = std::function<void(common::Expected<QByteArray, StreamAPIError>)>;

    void send(Request request, int maxAttempts, BodyCallback done);
    void attempt(const std::shared_ptr<Call>& call);
    void finishAttempt(const std::shared_ptr<Call>& call);
    /// Runs the callback from the event loop, unless the client is gone by then.
    void deliverLater(std::function<void()> fn);

    bool mayCarryToken() const;
    QUrl urlFor(const QStringList& segments) const;

    QUrl m_baseURL;
    std::optional<QString> m_authToken;
    Options m_options;
    common::TimerQueue* m_timers;     // child
    QNetworkAccessManager* m_network; // child
};

} // namespace zelvor::account
