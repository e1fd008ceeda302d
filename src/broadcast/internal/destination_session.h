#pragma once

#include "model/stream_config.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "streaming/audio_ring_buffer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace zelvor::account {
class StreamAPIClient;
} // namespace zelvor::account

namespace zelvor::streaming {
class IcecastClient;
} // namespace zelvor::streaming

namespace zelvor::broadcast::internal {

/// What one destination has of its own during one broadcast: its connection, its hosted stream's
/// API client and its send buffer, tagged with the broadcast they belong to. Shared: an encoding
/// worker may still hold it while the main thread lets it go.
///
/// Thread: made on the main thread, which sets `client` and `link` before anything else sees the
/// session and never replaces them (`streamAPIClient` is the main thread's alone); the encoding
/// workers then read `client` and write `sendBuffer` (which locks for itself).
struct DestinationSession
{
    explicit DestinationSession(std::uint64_t broadcastGeneration) : generation(broadcastGeneration)
    {}

    const std::uint64_t generation;
    std::shared_ptr<streaming::IcecastClient> client;
    std::shared_ptr<account::StreamAPIClient> streamAPIClient;
    /// What the connection is made with when the hosted service handed out this broadcast's
    /// stream key: the key stays here, never in the stored destination, so that it replaces no
    /// key of the user's and is never stored. Main thread only.
    std::optional<model::StreamConfig> hostedConfig;
    /// What the adaptive bitrate is told of this connection: the bytes its drains took, and those
    /// it carried.
    std::shared_ptr<streaming::AdaptiveBitrateManager::Link> link;
    /// Keeps `to` as the link and has the connection report both to it. Main thread, once
    /// `client` is set and before anything else sees the session.
    void attachLink(std::shared_ptr<streaming::AdaptiveBitrateManager::Link> to);
    streaming::AudioRingBuffer sendBuffer;
    /// Whether the destination's status is connected, as the main thread last set it; the
    /// encoding workers route by it.
    std::atomic<bool> isConnected{false};
    /// Set once by the main thread when the destination leaves the list during the broadcast:
    /// from then on nothing is routed to it.
    std::atomic<bool> removed{false};
};

} // namespace zelvor::broadcast::internal
