/*
 * Turns each operation on a stream into an HTTP exchange and hands the result to the caller's
 * callback as a value or a StreamAPIError. An operation that takes a stream id checks it, then
 * builds a Request and wraps the callback in one that handles the answer's body; send() refuses a
 * held token for an untrusted address and otherwise makes a Call. attempt() starts the request and
 * its time-out, and finishAttempt() sorts the reply into success, error or a delayed new attempt
 * with the same Call. Refusals go through deliverLater(), so the caller gets them from the event
 * loop, as it does real answers.
 */
#include "account/stream_api_client.h"

#include "common/logging.h"
#include "common/settings_store.h"
#include "model/server_destination.h"
#include "streaming/outgoing_request.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace zelvor::account {

ZELVOR_LOGGING_CATEGORY(lcStreamAPI, "StreamAPI")

using common::Expected;
using common::TimerQueue;
using common::Unexpected;
using namespace Qt::StringLiterals;

namespace {

// QUrl::port() returns the given default when the address names no port, so an https address
// without a port and one with ":443" both give 443 and count as the same origin.
int effectivePort(const QUrl& url)
{
    return url.port(url.scheme() == u"https"_s ? 443 : 80);
}

} // namespace

StreamAPIClientOptions
StreamAPIClientOptions::forHostedService(const common::SettingsStore& settings)
{
    const QString key = QString::fromLatin1(model::kZelvorOnlineAPIBaseURLKey);
    StreamAPIClientOptions options;
    // A setting that exists wins even when it is blank: the trimmed text then makes an invalid
    // QUrl, isTrusted() answers false, and a client holding a token refuses its calls instead of
    // using the default address.
    options.trustedBaseURL =
        QUrl(settings.contains(key) ? settings.value(key).toString().trimmed()
                                    : QString::fromLatin1(model::kZelvorOnlineDefaultAPIBaseURL));
    return options;
}

// What one operation carries through its attempts. The time-out, the reply's connection and the
// retry timer share it through shared_ptr, so it lives as long as one of them may still need it.
struct StreamAPIClient::Call
{
    // Kept for the whole operation, since attempt() builds the network request and its body again
    // for each try.
    Request request;
    int maxAttempts = 1;
    int attempt = 0; // 0-based index of the attempt under way
    BodyCallback done;
    // Null between attempts, and null by itself if the reply is deleted; the time-out checks it
    // before aborting.
    QPointer<QNetworkReply> reply;
    TimerQueue::TimerId timeout = TimerQueue::TimerId::none;
};

StreamAPIClient::StreamAPIClient(QUrl baseURL,
                                 std::optional<QString> authToken,
                                 common::Clock& clock,
                                 Options options,
                                 QObject* parent)
    : QObject(parent), m_baseURL(std::move(baseURL)), m_authToken(std::move(authToken)),
      m_options(std::move(options)), m_timers(new TimerQueue(clock, this)),
      m_network(new QNetworkAccessManager(this))
{}

// Replies and timers are children: deleted after the client's connections are gone, so no
// callback runs for an abandoned call.
StreamAPIClient::~StreamAPIClient() = default;

bool StreamAPIClient::isValidStreamId(const QString& streamId)
{
    // Percent-encoding leaves dots as they are, so "." and ".." have to be refused here: with ".."
    // the path "/streams/../end" could be resolved to "/end", another resource.
    return !streamId.isEmpty() && streamId != u"."_s && streamId != u".."_s &&
           !streamId.contains(QLatin1Char('/'));
}

bool StreamAPIClientOptions::isTrusted(const QUrl& baseURL) const
{
    // Both addresses must be https, so an http address is refused even when it equals the
    // configured one. Hosts are compared without regard to case. Paths play no part: another path
    // on the same origin passes.
    return baseURL.isValid() && trustedBaseURL.isValid() && baseURL.scheme() == u"https"_s &&
           trustedBaseURL.scheme() == u"https"_s && !baseURL.host().isEmpty() &&
           baseURL.host().compare(trustedBaseURL.host(), Qt::CaseInsensitive) == 0 &&
           effectivePort(baseURL) == effectivePort(trustedBaseURL);
}

bool StreamAPIClient::mayCarryToken() const
{
    return m_options.isTrusted(m_baseURL);
}

QUrl StreamAPIClient::urlFor(const QStringList& segments) const
{
    // Works on the encoded path, so escapes already in the base address survive. Trailing slashes
    // go first, since each segment brings its own: "/v1/" with "streams" and "a?b" gives
    // "/v1/streams/a%3Fb", and an empty base path gives "/streams/a%3Fb".
    QString path = m_baseURL.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    for (const QString& segment : segments) {
        // Everything a segment may not hold is escaped, "/" included: a stream id never leaves
        // its segment and never starts a query.
        path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    QUrl url = m_baseURL;
    // TolerantMode takes "%3F" as an escape that is already made; DecodedMode would encode its
    // percent sign again, to "%253F".
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

void StreamAPIClient::deliverLater(std::function<void()> fn)
{
    // The client is the timer's context object, so Qt drops the callback if the client is
    // destroyed first.
    QTimer::singleShot(0, this, std::move(fn));
}

// ---- Operations
// -----------------------------------------------------------------------------------

void StreamAPIClient::startStream(const QString& title,
                                  const QString& description,
                                  const QString& genre,
                                  Callback<StreamInfo> done)
{
    QJsonObject body{{u"title"_s, title}, {u"description"_s, description}, {u"genre"_s, genre}};
    // A failed exchange passes its error on unchanged, while a 2xx answer whose body does not
    // parse becomes a decoding error.
    send(Request{"POST", {u"streams"_s, u"start"_s}, std::move(body)},
         kRetriedAttempts,
         [done = std::move(done)](Expected<QByteArray, StreamAPIError> answer) {
             if (!answer) {
                 done(Unexpected(answer.error()));
                 return;
             }
             auto info = StreamInfo::fromJson(*answer);
             if (!info) {
                 done(Unexpected(StreamAPIError::decoding(info.error())));
                 return;
             }
             done(std::move(*info));
         });
}

void StreamAPIClient::createStream(const QString& title,
                                   const QString& description,
                                   const QString& genre,
                                   Callback<StreamInfo> done)
{
    startStream(title, description, genre, std::move(done));
}

void StreamAPIClient::getListenerCount(const QString& streamId, Callback<std::int64_t> done)
{
    // Checked before the id enters the path. The branch has to return, because it moves `done`
    // away and the send() below would move it again.
    if (!isValidStreamId(streamId)) {
        deliverLater(
            [done = std::move(done)] { done(Unexpected(StreamAPIError::invalidStreamId())); });
        return;
    }
    send(Request{"GET", {u"streams"_s, streamId, u"listeners"_s}, std::nullopt},
         kRetriedAttempts,
         [done = std::move(done)](Expected<QByteArray, StreamAPIError> answer) {
             if (!answer) {
                 done(Unexpected(answer.error()));
                 return;
             }
             auto count = ListenerCountResponse::fromJson(*answer);
             if (!count) {
                 done(Unexpected(StreamAPIError::decoding(count.error())));
                 return;
             }
             // Only the current count is handed on, but the parser requires the peak too: an
             // answer without "peak" has already ended as a decoding error.
             done(count->current);
         });
}

void StreamAPIClient::endStream(const QString& streamId, Callback<void> done)
{
    if (!isValidStreamId(streamId)) {
        deliverLater(
            [done = std::move(done)] { done(Unexpected(StreamAPIError::invalidStreamId())); });
        return;
    }
    send(Request{"POST", {u"streams"_s, streamId, u"end"_s}, std::nullopt},
         kRetriedAttempts,
         [done = std::move(done)](Expected<QByteArray, StreamAPIError> answer) {
             if (!answer) {
                 done(Unexpected(answer.error()));
                 return;
             }
             // The answer's body is ignored; a 2xx status alone counts as ended.
             done({});
         });
}

void StreamAPIClient::updateMetadata(const QString& streamId,
                                     const QString& title,
                                     const QString& artist,
                                     const std::optional<QString>& genre,
                                     Callback<void> done)
{
    if (!isValidStreamId(streamId)) {
        deliverLater(
            [done = std::move(done)] { done(Unexpected(StreamAPIError::invalidStreamId())); });
        return;
    }
    QJsonObject body{{u"title"_s, title}, {u"artist"_s, artist}};
    // An absent or empty genre is left out of the object, so the request does not mention the
    // member at all.
    if (genre && !genre->isEmpty()) {
        body.insert(u"genre"_s, *genre);
    }
    // With one attempt a 5xx answer is reported at once: the retry test in finishAttempt() is 0 <
    // 1 - 1, which is false.
    send(Request{"PATCH", {u"streams"_s, streamId}, std::move(body)},
         1,
         [done = std::move(done)](Expected<QByteArray, StreamAPIError> answer) {
             if (!answer) {
                 done(Unexpected(answer.error()));
                 return;
             }
             done({});
         });
}

void StreamAPIClient::getSourceStatus(const QString& streamId, Callback<SourceStatusResponse> done)
{
    if (!isValidStreamId(streamId)) {
        deliverLater(
            [done = std::move(done)] { done(Unexpected(StreamAPIError::invalidStreamId())); });
        return;
    }
    send(Request{"GET", {u"streams"_s, streamId, u"source-status"_s}, std::nullopt},
         1,
         [done = std::move(done)](Expected<QByteArray, StreamAPIError> answer) {
             if (!answer) {
                 done(Unexpected(answer.error()));
                 return;
             }
             auto status = SourceStatusResponse::fromJson(*answer);
             if (!status) {
                 done(Unexpected(StreamAPIError::decoding(status.error())));
                 return;
             }
             done(std::move(*status));
         });
}

// ---- Requests and retries
// -------------------------------------------------------------------------

void StreamAPIClient::send(Request request, int maxAttempts, BodyCallback done)
{
    // Comes before a Call exists, so a refused operation opens no connection. Without a token the
    // address is not checked.
    if (m_authToken && !mayCarryToken()) {
        // User info, query and fragment can hold credentials, so they are kept out of the log.
        qCWarning(lcStreamAPI,
                  "Refused to send the access token to %s",
                  qUtf8Printable(m_baseURL.toDisplayString(
                      QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)));
        deliverLater(
            [done = std::move(done)] { done(Unexpected(StreamAPIError::untrustedAddress())); });
        return;
    }
    auto call = std::make_shared<Call>();
    call->request = std::move(request);
    call->maxAttempts = maxAttempts;
    call->done = std::move(done);
    attempt(call);
}

void StreamAPIClient::attempt(const std::shared_ptr<Call>& call)
{
    // The credentials argument has to agree with the Authorization header set below; both depend
    // on whether a token is held.
    QNetworkRequest request = streaming::outgoingRequest(
        urlFor(call->request.segments),
        m_authToken ? streaming::RequestCredentials::carried : streaming::RequestCredentials::none,
        m_options.transferTimeout,
        m_options.extraCaCertificates);
    request.setRawHeader("Content-Type", "application/json");
    if (m_authToken) {
        request.setRawHeader("Authorization", "Bearer " + m_authToken->toUtf8());
    }

    QByteArray body;
    if (call->request.body && call->request.method != "GET") {
        body = QJsonDocument(*call->request.body).toJson(QJsonDocument::Compact);
    }
    QNetworkReply* reply = nullptr;
    if (call->request.method == "GET") {
        reply = m_network->get(request);
    } else if (call->request.method == "POST") {
        reply = m_network->post(request, body);
    } else {
        // PATCH has no function of its own in QNetworkAccessManager, so the verb is passed by
        // name.
        reply = m_network->sendCustomRequest(request, call->request.method, body);
    }
    call->reply = reply;
    // Limits this attempt, not the whole operation: with the default 30 s and three attempts, an
    // operation can last about 30 + 1 + 30 + 2 + 30 = 93 s. abort() makes the reply emit
    // finished(), so a time-out also ends in finishAttempt().
    call->timeout = m_timers->start(m_options.totalTimeout, [call] {
        // The timer has fired, so its id is forgotten before abort() leads to finishAttempt(),
        // which stops whatever id it finds.
        call->timeout = TimerQueue::TimerId::none;
        if (call->reply) {
            call->reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, call] { finishAttempt(call); });
}

void StreamAPIClient::finishAttempt(const std::shared_ptr<Call>& call)
{
    QNetworkReply* reply = call->reply;
    // Cleared first, so the Call is ready for another attempt and a repeated finish finds null and
    // returns below.
    call->reply = nullptr;
    m_timers->stop(call->timeout);
    call->timeout = TimerQueue::TimerId::none;
    if (!reply) {
        return;
    }
    // Deletion waits for the event loop, because this runs inside the reply's own signal and its
    // status and body are still read below.
    reply->deleteLater();

    // The status decides before Qt's error: an answer with a status is an HTTP answer.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        // abort() from the total time-out shows up as OperationCanceledError, so both errors get
        // the time-out text. Failures without a status are never retried, whatever maxAttempts is.
        if (reply->error() == QNetworkReply::OperationCanceledError ||
            reply->error() == QNetworkReply::TimeoutError) {
            call->done(Unexpected(StreamAPIError::transport(u"The request timed out."_s)));
        } else if (reply->error() != QNetworkReply::NoError) {
            call->done(Unexpected(StreamAPIError::transport(reply->errorString())));
        } else {
            call->done(Unexpected(StreamAPIError::invalidResponse()));
        }
        return;
    }
    const int status = statusAttribute.toInt();
    if (status >= 200 && status <= 299) {
        call->done(reply->readAll());
        return;
    }
    // With three attempts, attempt 0 passes (0 < 2) and waits 2^0 = 1 s, attempt 1 passes (1 < 2)
    // and waits 2 s, and attempt 2 fails the test (2 < 2), so its status is reported as an error.
    // Statuses outside 500 to 599 are reported at once.
    if (status >= 500 && status <= 599 && call->attempt < call->maxAttempts - 1) {
        const double delay = std::pow(2.0, call->attempt);
        qCInfo(lcStreamAPI,
               "Server error (HTTP %d), retrying in %fs (attempt %d/%d)",
               status,
               delay,
               call->attempt + 1,
               call->maxAttempts);
        ++call->attempt;
        // The pause runs on the client's clock, and the callback's copy of the pointer keeps the
        // Call alive while neither a reply nor a time-out holds it.
        m_timers->start(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(delay)),
                        [this, call] { attempt(call); });
        return;
    }
    // A refused token means the user has to sign in again.
    call->done(Unexpected(status == 401 ? StreamAPIError::unauthorized()
                                        : StreamAPIError::httpError(status)));
}

} // namespace zelvor::account
