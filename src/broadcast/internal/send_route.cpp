/*
 * Hands one encoded chunk first to the diagnostic copy, if there is one, and then to the sessions
 * in list order. The session flags are read anew for every chunk, so a connection or removal on
 * another thread takes effect without rebuilding the route.
 */
#include "broadcast/internal/send_route.h"

#include "broadcast/internal/destination_session.h"
#include "broadcast/internal/diagnostic_copy.h"
#include "streaming/icecast_client.h"

#include <utility>

namespace zelvor::broadcast::internal {

SendRoute::SendRoute(QList<std::shared_ptr<DestinationSession>> sessions,
                     std::shared_ptr<DiagnosticCopy> copy)
    : m_sessions(std::move(sessions)), m_copy(std::move(copy))
{}

void SendRoute::operator()(const QByteArray& chunk, std::int64_t audioFrames) const
{
    if (m_copy) {
        m_copy->append(chunk);
    }
    for (const std::shared_ptr<DestinationSession>& session : m_sessions) {
        // The client is tested before the branches below, since the connected one calls through
        // it.
        if (!session->client || session->removed.load(std::memory_order_acquire)) {
            continue;
        }
        if (session->isConnected.load(std::memory_order_acquire)) {
            session->client->sendAudioData(chunk, audioFrames);
        } else {
            session->sendBuffer.write(chunk);
        }
    }
}

} // namespace zelvor::broadcast::internal
