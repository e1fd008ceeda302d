// The broadcast's hosted streams: the stream API clients' lives, the start of a hosted
// destination's stream with the service, its titles and listener counts, and its end.

#include "broadcast/internal/hosted_streams.h"

#include "account/stream_api_client.h"
#include "broadcast/internal/destination_session.h"
#include "common/logging.h"
#include "streaming/icecast_client.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace zelvor::broadcast::internal {

// A part of the controller: its lines are the controller's.
ZELVOR_LOGGING_CATEGORY(lcHostedStreams, "BroadcasterState")

using namespace Qt::StringLiterals;
using model::StreamConfig;

// Moves two indexes inwards past the slashes and copies what lies between: "//live/" gives begin 2
// and end 6, hence "live". Slashes inside the name stay, and a string of slashes alone gives an
// empty result, because `begin` stops at `end`.
QString trimmedMountpoint(const QString& mountpoint)
{
    qsizetype begin = 0;
    qsizetype end = mountpoint.size();
    while (begin < end && mountpoint.at(begin) == u'/') {
        ++begin;
    }
    while (end > begin && mountpoint.at(end - 1) == u'/') {
        --end;
    }
    return mountpoint.mid(begin, end - begin);
}

HostedStreams::HostedStreams(common::Clock& clock,
                             const account::StreamAPIClientOptions& options,
                             const common::SettingsStore& settings,
                             Controller controller,
                             QObject* parent)
    : QObject(parent), m_clock(clock), m_options(options), m_settings(settings),
      m_controller(std::move(controller))
{}

HostedStreams::~HostedStreams() = default;

// Answers null unless the destination has both a session and a stream id. Callers rely on this:
// after a non-null answer they dereference `activeStreamId` without testing it again.
std::shared_ptr<account::StreamAPIClient>
HostedStreams::hostedStreamOf(const DestinationPtr& destination) const
{
    const SessionPtr session = m_controller.sessionOf(destination->id());
    return session && destination->activeStreamId ? session->streamAPIClient : nullptr;
}

std::shared_ptr<account::StreamAPIClient>
HostedStreams::makeStreamAPIClient(const QUrl& baseURL, std::optional<QString> authToken)
{
    // The access token goes only to the hosted service itself, over https; another API gets
    // no token.
    std::optional<QString> token =
        m_options.isTrusted(baseURL) ? std::move(authToken) : std::nullopt;
    auto* client = new account::StreamAPIClient(baseURL, std::move(token), m_clock, m_options);
    // Deleted from the event loop: the last owner may be a reply handler of the client itself.
    // A client still alive when this controller goes has been deleted by it already.
    // The deleter shares one guard rather than copying it: the static analyser cannot follow a
    // QPointer's copies through the deleter's and reads them as one object deleted twice.
    const auto guard = std::make_shared<const QPointer<account::StreamAPIClient>>(client);
    // The list holds weak pointers, so entries of clients already deleted are dropped here;
    // otherwise it would grow with each stream started.
    std::erase_if(m_streamAPIClients, [](const auto& made) { return made.isNull(); });
    m_streamAPIClients.push_back(*guard);
    return {client, [guard](account::StreamAPIClient*) {
                if (*guard) {
                    (*guard)->deleteLater();
                }
            }};
}

// Takes the id and name by value into the reply, so the request does not depend on the destination
// or its session afterwards.
void HostedStreams::endHostedStream(const std::shared_ptr<account::StreamAPIClient>& client,
                                    const QString& streamId,
                                    const QString& destinationName)
{
    // Counted before the request goes out, and taken back by the reply whether it succeeded or
    // failed.
    ++m_hostedStreamsEnding;
    const QPointer<HostedStreams> self(this);
    // Nobody waits for it; the reply handler keeps the client until it has run.
    client->endStream(streamId,
                      [self, client, streamId, destinationName](
                          const common::Expected<void, account::StreamAPIError>& done) {
                          // This object may be gone when the reply comes; the count is then
                          // skipped, but the outcome is still logged.
                          if (self) {
                              --self->m_hostedStreamsEnding;
                          }
                          if (done) {
                              qCInfo(lcHostedStreams,
                                     "Stream session ended via API (id: %s, destination: %s)",
                                     qUtf8Printable(streamId),
                                     qUtf8Printable(destinationName));
                          } else {
                              qCCritical(lcHostedStreams,
                                         "Failed to end stream session for %s: %s",
                                         qUtf8Printable(destinationName),
                                         qUtf8Printable(done.error().description()));
                          }
                      });
}

// Asks the service for a stream first and connects the destination from the reply, since the reply
// may change the mountpoint, the key and the server. An unusable base URL skips the request and
// connects at once; a failed request still connects, with the configured mountpoint. Only a reply
// that finds this object or the session gone makes no connection.
void HostedStreams::start(std::uint64_t generation,
                          const DestinationPtr& destination,
                          const StreamMetadata& current,
                          const std::optional<QString>& authToken)
{
    const QString trimmed = destination->config().apiBaseURL.trimmed();
    const QUrl baseURL(trimmed, QUrl::StrictMode);
    // A text without a scheme, such as "host/api", can parse as a valid relative URL, so scheme
    // and host are tested separately.
    if (!baseURL.isValid() || baseURL.scheme().isEmpty() || baseURL.host().isEmpty()) {
        QUrl shown(trimmed);
        // User name and password are cut from the URL before it reaches the log.
        shown.setUserInfo({});
        qCCritical(lcHostedStreams,
                   "%s: Invalid API base URL '%s'",
                   qUtf8Printable(destination->name()),
                   qUtf8Printable(shown.isValid() ? shown.toString() : u"(unreadable)"_s));
        m_controller.connect(generation, destination);
        return;
    }
    const std::shared_ptr<account::StreamAPIClient> client =
        makeStreamAPIClient(baseURL, authToken);
    const QString title = current.title.isEmpty() ? u"Live Broadcast"_s : current.title;
    // `current` is a reference that may not outlive this call, so the reply gets its own copy.
    const StreamMetadata metadata = current;
    // Taken before the request, so the fallback is the mountpoint as it stood when the stream was
    // asked for.
    const QString fallbackId = trimmedMountpoint(destination->config().mountpoint);
    // A key the hosted service hands out goes only to the service's own Icecast server, whatever
    // server the destination names; another API's key goes to the destination's server.
    std::optional<model::StreamConfig> keyServer;
    if (m_options.isTrusted(baseURL)) {
        keyServer = model::ServerDestination::zelvorOnlineConfig(m_settings);
    }
    const QPointer<HostedStreams> self(this);
    client->startStream(
        title,
        QString(),
        metadata.genre,
        [self, client, generation, destination, title, metadata, fallbackId, keyServer](
            const common::Expected<account::StreamInfo, account::StreamAPIError>& answer) {
            if (!self) {
                return;
            }
            const SessionPtr session =
                self->m_controller.currentSession(generation, destination->id());
            if (!session) {
                // The broadcast it was for has ended: its hosted stream ends too, and nothing
                // of this broadcast changes.
                if (answer && account::StreamAPIClient::isValidStreamId(answer->resolvedId())) {
                    self->endHostedStream(client, answer->resolvedId(), destination->name());
                }
                return;
            }
            // Set for a failed start too: `hostedStreamOf()` needs it beside the id, so polls,
            // titles and the end can also work with the fallback id.
            session->streamAPIClient = client;
            if (answer) {
                const account::StreamInfo& info = *answer;
                destination->activeStreamId = info.resolvedId();
                // Must come before the configuration is copied for the key below, so that the copy
                // carries the new mountpoint. A missing or empty one leaves the destination's own
                // in place.
                if (info.mountpoint && !info.mountpoint->isEmpty()) {
                    destination->editConfig(
                        [&](StreamConfig& config) { config.mountpoint = *info.mountpoint; });
                    qCInfo(lcHostedStreams,
                           "%s: Mountpoint from API: %s",
                           qUtf8Printable(destination->name()),
                           qUtf8Printable(*info.mountpoint));
                }
                // Without a password `hostedConfig` is left as it was, and no server is replaced.
                const std::optional<QString> password = info.resolvedPassword();
                if (password && !password->isEmpty()) {
                    StreamConfig config = destination->config();
                    config.streamKey = *password;
                    // Address, port and TLS change together, as they describe one server; the
                    // mountpoint and the other settings stay the destination's.
                    if (keyServer) {
                        config.serverURL = keyServer->serverURL;
                        config.port = keyServer->port;
                        config.useTLS = keyServer->useTLS;
                    }
                    session->hostedConfig = std::move(config);
                    qCInfo(lcHostedStreams,
                           "%s: Stream key from API (id: %s)",
                           qUtf8Printable(destination->name()),
                           qUtf8Printable(info.resolvedId()));
                }
                // A connection object may exist already; it gets the same title as the service,
                // including the default used for an empty one.
                if (session->client) {
                    session->client->setIceMetadata(
                        streaming::IceMetadata{title, metadata.artist, metadata.genre});
                }
                // There is one such pair for the whole object, so with several hosted destinations
                // the last reply handled wins.
                self->m_streamAPIClient = client;
                self->m_activeStreamId = info.resolvedId();
            } else {
                // A mountpoint of "/live" gives the id "live". An empty one gives no id, and
                // `hostedStreamOf()` then answers null, so no polls, titles or end request are
                // sent for this destination.
                destination->activeStreamId =
                    fallbackId.isEmpty() ? std::nullopt : std::optional<QString>(fallbackId);
                self->m_streamAPIClient = client;
                self->m_activeStreamId = destination->activeStreamId;
                const QString description = answer.error().description();
                self->m_controller.reportError(destination->name() +
                                               u": Failed to start stream — "_s + description);
                qCCritical(lcHostedStreams,
                           "%s: startStream failed: %s. Using mountpoint '%s' as fallback.",
                           qUtf8Printable(destination->name()),
                           qUtf8Printable(description),
                           qUtf8Printable(fallbackId));
            }
            // Comes last on both paths, once the mountpoint and any hosted configuration are
            // settled.
            self->m_controller.connect(generation, destination);
        });
}

void HostedStreams::pollListenerCounts(const model::ServerDestinationList& live)
{
    for (const DestinationPtr& destination : live) {
        const std::shared_ptr<account::StreamAPIClient> client = hostedStreamOf(destination);
        if (!client) {
            continue;
        }
        // A newer poll of the same destination replaces this one: its answer is ignored.
        const std::uint64_t poll = ++m_listenerPollSerial;
        // If poll 7 is still open when poll 8 starts, the entry becomes 8 and the reply to 7 no
        // longer matches. The serial is shared by the destinations, so each poll has its own
        // number.
        m_listenerPolls[destination->id()] = poll;
        const QPointer<HostedStreams> self(this);
        const std::uint64_t generation = m_controller.generation();
        client->getListenerCount(
            *destination->activeStreamId,
            [self, client, destination, poll, generation](
                const common::Expected<std::int64_t, account::StreamAPIError>& answer) {
                // A reply from an earlier broadcast must not set the count of the current one,
                // even for the same destination.
                if (!self || generation != self->m_controller.generation()) {
                    return;
                }
                const auto latest = self->m_listenerPolls.find(destination->id());
                if (latest == self->m_listenerPolls.end() || latest->second != poll) {
                    return;
                }
                // A failed poll leaves the last count standing and notifies nobody.
                if (!answer) {
                    qCDebug(lcHostedStreams,
                            "Listener count poll failed for %s: %s",
                            qUtf8Printable(destination->name()),
                            qUtf8Printable(answer.error().description()));
                    return;
                }
                // The service's 64-bit number is brought into the range of `int` before the cast:
                // -1 becomes 0, and 3,000,000,000 becomes 2,147,483,647.
                destination->listenerCount =
                    int(std::clamp<std::int64_t>(*answer, 0, std::numeric_limits<int>::max()));
                self->m_controller.listenersChanged();
            });
    }
}

void HostedStreams::endAll(const model::ServerDestinationList& destinations)
{
    for (const DestinationPtr& destination : destinations) {
        endOf(destination);
    }
}

// Does nothing for a destination without a hosted stream. The stream id is not cleared here, so a
// second call while the session still stands sends a second request.
void HostedStreams::endOf(const DestinationPtr& destination)
{
    if (const std::shared_ptr<account::StreamAPIClient> client = hostedStreamOf(destination)) {
        endHostedStream(client, *destination->activeStreamId, destination->name());
    }
}

// Sends the title to each hosted stream separately; one failure is only logged and does not hold
// up the others.
void HostedStreams::updateMetadata(const model::ServerDestinationList& live,
                                   const StreamMetadata& metadata)
{
    for (const DestinationPtr& destination : live) {
        const std::shared_ptr<account::StreamAPIClient> client = hostedStreamOf(destination);
        if (!client) {
            continue;
        }
        const QString name = destination->name();
        client->updateMetadata(
            *destination->activeStreamId,
            metadata.title,
            metadata.artist,
            metadata.genre,
            [client, name, metadata](const common::Expected<void, account::StreamAPIError>& done) {
                // The reply uses nothing but its own copies, so it needs no check that this object
                // still exists; holding `client` keeps the client owned until then.
                if (done) {
                    qCDebug(lcHostedStreams,
                            "Stream API metadata updated on %s: %s - %s",
                            qUtf8Printable(name),
                            qUtf8Printable(metadata.artist),
                            qUtf8Printable(metadata.title));
                } else {
                    qCDebug(lcHostedStreams,
                            "Stream API metadata update failed on %s: %s",
                            qUtf8Printable(name),
                            qUtf8Printable(done.error().description()));
                }
            });
    }
}

// Drops only this object's own hold on the latest client and id. Sessions and open requests keep
// theirs, and no stream is ended with the service.
void HostedStreams::forgetActiveStream()
{
    m_streamAPIClient.reset();
    m_activeStreamId.reset();
}

void HostedStreams::deleteClients()
{
    // The list is emptied before the first delete, so code run by a destructor does not find it
    // half processed. Shared pointers may still refer to these clients: their deleter sees the
    // cleared guard and does nothing, but they must not be dereferenced after this. Entries
    // already null are harmless to delete.
    for (const QPointer<account::StreamAPIClient>& client : std::exchange(m_streamAPIClients, {})) {
        delete client.data();
    }
}

} // namespace zelvor::broadcast::internal
