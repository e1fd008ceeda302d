#pragma once

#include "broadcast/stream_metadata.h"
#include "model/server_destination.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zelvor::account {
class StreamAPIClient;
struct StreamAPIClientOptions;
} // namespace zelvor::account

namespace zelvor::common {
class Clock;
class SettingsStore;
} // namespace zelvor::common

namespace zelvor::broadcast::internal {

struct DestinationSession;

/// The leading and trailing slashes taken off a mountpoint: the stream id a hosted destination
/// falls back to when the service does not start its stream.
QString trimmedMountpoint(const QString& mountpoint);

/// The broadcast's hosted streams: the lives of the stream API clients, the start of a hosted
/// destination's stream with the service (its mountpoint and its stream key for this broadcast),
/// the titles and listener counts exchanged with it while live, and the end of its stream.
///
/// Thread: main. The clients answer on the main thread; an answer that arrives once this object
/// has gone changes nothing (only its outcome is logged).
class HostedStreams final : public QObject
{
    Q_OBJECT

public:
    using DestinationPtr = std::shared_ptr<model::ServerDestination>;
    using SessionPtr = std::shared_ptr<DestinationSession>;

    /// What it asks of the controller, on the main thread.
    struct Controller
    {
        /// The running broadcast's session of the destination, if it has one.
        std::function<SessionPtr(const QUuid& destinationId)> sessionOf;
        /// The session of broadcast `generation` for the destination, while that broadcast runs
        /// and the destination is in it.
        std::function<SessionPtr(std::uint64_t generation, const QUuid& destinationId)>
            currentSession;
        /// The running broadcast's number.
        std::function<std::uint64_t()> generation;
        /// Connects the destination, once the service has answered the start of its stream.
        std::function<void(std::uint64_t generation, const DestinationPtr& destination)> connect;
        /// Tells the user of a problem of the broadcast.
        std::function<void(const QString& message)> reportError;
        /// A destination's listener count changed.
        std::function<void()> listenersChanged;
    };

    /// The clock, options and settings outlive this object.
    HostedStreams(common::Clock& clock,
                  const account::StreamAPIClientOptions& options,
                  const common::SettingsStore& settings,
                  Controller controller,
                  QObject* parent = nullptr);
    ~HostedStreams() override;

    HostedStreams(const HostedStreams&) = delete;
    HostedStreams& operator=(const HostedStreams&) = delete;
    HostedStreams(HostedStreams&&) = delete;
    HostedStreams& operator=(HostedStreams&&) = delete;

    /// Starts the destination's hosted stream of broadcast `generation` with the service its API
    /// address names (the access token only to the hosted service itself), titled by `current`,
    /// then connects the destination: with the mountpoint and stream key the service handed
    /// out, or (when the start fails, which is reported) with its own mountpoint as the stream
    /// id. An answer that comes after the broadcast or the destination has gone ends the stream.
    void start(std::uint64_t generation,
               const DestinationPtr& destination,
               const StreamMetadata& current,
               const std::optional<QString>& authToken);
    /// Ends the hosted streams of `destinations` that have one in the running broadcast.
    void endAll(const model::ServerDestinationList& destinations);
    /// Ends the destination's hosted stream of the running broadcast, if it has one.
    void endOf(const DestinationPtr& destination);
    /// Asks the service for the listeners of each of `live` that has a hosted stream; only the
    /// answer to a destination's latest question counts.
    void pollListenerCounts(const model::ServerDestinationList& live);
    /// Sends title, artist and genre to the hosted stream of each of `live` that has one
    /// (outcomes are only logged).
    void updateMetadata(const model::ServerDestinationList& live, const StreamMetadata& metadata);
    /// The broadcast stopped: no listener question still unanswered counts.
    void forgetListenerPolls() { m_listenerPolls.clear(); }
    /// The broadcast stopped: no hosted stream is the last one set up.
    void forgetActiveStream();

    /// The hosted stream last set up in this broadcast, if any.
    const std::optional<QString>& activeStreamId() const { return m_activeStreamId; }
    /// Whether a request that ends a hosted stream is still unanswered.
    bool isEnding() const { return m_hostedStreamsEnding > 0; }
    /// Deletes every client still alive, abandoning its calls in flight: otherwise a call's
    /// client and its network thread would outlive the controller, to the end of the process.
    void deleteClients();

private:
    /// The destination's hosted-stream client while it has a hosted stream (a client and an id).
    std::shared_ptr<account::StreamAPIClient>
    hostedStreamOf(const DestinationPtr& destination) const;
    std::shared_ptr<account::StreamAPIClient> makeStreamAPIClient(const QUrl& baseURL,
                                                                  std::optional<QString> authToken);
    void endHostedStream(const std::shared_ptr<account::StreamAPIClient>& client,
                         const QString& streamId,
                         const QString& destinationName);

    common::Clock& m_clock;
    const account::StreamAPIClientOptions& m_options;
    const common::SettingsStore& m_settings;
    const Controller m_controller;
    std::shared_ptr<account::StreamAPIClient> m_streamAPIClient;
    /// Every hosted-stream client made and not yet deleted: a call still in flight holds its
    /// client, and the controller's end abandons those calls.
    std::vector<QPointer<account::StreamAPIClient>> m_streamAPIClients;
    /// Requests that end a hosted stream and have not been answered.
    int m_hostedStreamsEnding = 0;
    std::optional<QString> m_activeStreamId;
    /// Per destination, the number of its latest listener poll; an answer to an older one is
    /// ignored.
    std::map<QUuid, std::uint64_t> m_listenerPolls;
    std::uint64_t m_listenerPollSerial = 0;
};

} // namespace zelvor::broadcast::internal
