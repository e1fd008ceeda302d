#include "broadcast/internal/destination_session.h"

#include "streaming/icecast_client.h"

#include <utility>

namespace zelvor::broadcast::internal {

void DestinationSession::attachLink(std::shared_ptr<streaming::AdaptiveBitrateManager::Link> to)
{
    link = std::move(to);
    // Both at the connection's own drains: a chunk handed over waits up to a turn before the
    // connection takes it, and a link is not to be judged for what it has not been offered yet.
    client->setOnBytesTaken([link = link](std::int64_t bytes) { link->reportProduced(bytes); });
    client->setOnProgress(
        [link = link](std::int64_t carried, const streaming::IcecastClient::Backlog& backlog) {
            link->reportCarried(carried);
            link->reportBacklog(backlog.seconds);
        });
}

} // namespace zelvor::broadcast::internal
