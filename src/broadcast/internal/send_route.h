#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <memory>

namespace zelvor::broadcast::internal {

class DiagnosticCopy;
struct DestinationSession;

/// Where one pipeline's encoded chunks go: the diagnostic copy, then each destination of the
/// pipeline's codec, in list order: a destination without a connection, or removed from the
/// list since, gets nothing; a connected
/// one gets the chunk on its connection; any other one keeps it in its send buffer (emptied,
/// unsent, when it connects).
///
/// Thread: made on the main thread; called on the pipeline's encoding worker. It holds what it
/// routes to, so a destination dropped meanwhile by the main thread stays whole until the route
/// goes.
class SendRoute final
{
public:
    SendRoute(QList<std::shared_ptr<DestinationSession>> sessions,
              std::shared_ptr<DiagnosticCopy> copy);

    void operator()(const QByteArray& chunk, std::int64_t audioFrames) const;

private:
    QList<std::shared_ptr<DestinationSession>> m_sessions;
    std::shared_ptr<DiagnosticCopy> m_copy;
};

} // namespace zelvor::broadcast::internal
