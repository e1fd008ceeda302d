// The source client's sending side, on the client's thread: draining what encoders hand over,
// pacing, writing batches to the socket, and measuring and reporting the backlog the link has
// not carried yet.

#include "common/audio_frames.h"
#include "common/logging.h"
#include "streaming/icecast_client.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zelvor::streaming {

Q_DECLARE_LOGGING_CATEGORY(lcIcecastClient)

void IcecastClient::drainQueue(Drain drain)
{
    // The queue's items are swapped for the spare storage, which comes back afterwards, so that
    // handing over never has to allocate. They are taken into a local vector: a call that hands
    // over more meanwhile (from a state report, say) adds to the queue, for the next drain.
    std::vector<HandedOver> items;
    items.swap(m_spareQueue);
    bool tookChunk = false;
    {
        const std::lock_guard lock(m_queueMutex);
        items.swap(m_queue);
        tookChunk = std::ranges::any_of(items, [](const HandedOver& item) { return !item.call; });
        if (drain == Drain::posted) {
            m_drainPosted = false;
        } else if (!tookChunk) {
            // The chunks stopped: from now on the next one wakes the thread. Decided under the
            // lock, so that no chunk can come between and wait for a turn nobody asked for.
            m_turnAsked = false;
        }
    }
    for (const HandedOver& item : items) {
        if (item.call) {
            // The chunks before a call go out before it: a disconnect lets them leave first.
            writeBatch();
            item.call();
        } else {
            takeChunk(item);
        }
    }
    writeBatch();
    items.clear();
    if (items.capacity() > m_spareQueue.capacity()) {
        m_spareQueue.swap(items);
    }
    // While chunks flow on an open stream, the next ones wait for a turn.
    if (tookChunk && m_options.pacer && m_phase == Phase::streaming) {
        {
            const std::lock_guard lock(m_queueMutex);
            m_turnAsked = true;
        }
        m_options.pacer->requestTurn(this, [this] { drainQueue(Drain::turn); });
    }
}

void IcecastClient::stopPacing()
{
    if (!m_options.pacer) {
        return;
    }
    m_options.pacer->cancel(this);
    // A chunk waiting for the turn just cancelled belonged to the stream that ended; a drain
    // that comes for anything else drops it.
    const std::lock_guard lock(m_queueMutex);
    m_turnAsked = false;
}

void IcecastClient::takeChunk(const HandedOver& item)
{
    // A chunk handed over for an earlier connection is dropped, as while there is none: its
    // audio is lost.
    if (item.connection != m_connection || m_phase != Phase::streaming || !m_socket) {
        m_droppedFrames->fetch_add(item.audioFrames, std::memory_order_relaxed);
        m_dropLog.dropped(internal::ConnectionDropLog::Reason::connectionEnded, item.audioFrames);
        return;
    }
    // What waits is measured once per batch; the batch's chunks add to it.
    if (!m_batchMeasured) {
        m_batchMeasured = true;
        updateBacklog();
    }
    const qsizetype size = item.chunk.size();
    m_batchTaken += size;
    if (m_backlog.offer(size, item.audioFrames) == SendBacklog::Verdict::drop) {
        // The link cannot keep up: one run of whole chunks goes rather than the delay growing.
        m_droppedFrames->fetch_add(item.audioFrames, std::memory_order_relaxed);
        m_dropLog.dropped(internal::ConnectionDropLog::Reason::backlogCap, item.audioFrames);
        return;
    }
    m_dropLog.written(item.audioFrames);
    // Copied rather than shared, so that the batch keeps its storage.
    m_batch.append(item.chunk.constData(), size);
}

void IcecastClient::writeBatch()
{
    if (!std::exchange(m_batchMeasured, false)) {
        return;
    }
    reportStreamTaken(std::exchange(m_batchTaken, 0));
    const std::optional<std::int64_t> direct =
        m_batch.isEmpty() ? 0 : writeStream(m_batch.constData(), m_batch.size());
    m_batch.resize(0);
    if (!direct) {
        handleDisconnection();
        return;
    }
    if (*direct > 0) {
        noteProgress();
    }
    // Measured again once written: what the link carried at once counts as carried now, not a
    // turn later, when a pause in a variable-rate stream may have stopped the turns.
    updateBacklog();
}

std::optional<std::int64_t> IcecastClient::writeStream(const char* data, std::int64_t size)
{
    std::int64_t direct = 0;
    if (qobject_cast<QSslSocket*>(m_socket) == nullptr && m_socket->bytesToWrite() == 0) {
        // Nothing waits in Qt's buffer, so the bytes may go straight to the kernel: one system
        // call, where Qt's buffer would switch its write notifier on and off again (each a wake-up
        // of this thread) and write on a later turn of the event loop. What the kernel does not
        // take now, or on an error, goes to Qt's buffer, which writes it (or reports the error)
        // as usual; nothing is written directly while Qt holds bytes, so the order stays.
        const auto fd = static_cast<int>(m_socket->socketDescriptor());
        const ssize_t sent =
            fd < 0 ? -1
                   : ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        direct = std::max<std::int64_t>(sent, 0);
    }
    const std::int64_t rest = size - direct;
    if (rest > 0 && m_socket->write(data + direct, rest) != rest) {
        qCWarning(lcIcecastClient, "Send error: %s", qUtf8Printable(m_socket->errorString()));
        return std::nullopt;
    }
    return direct;
}

void IcecastClient::onSocketBytesWritten(QTcpSocket* socket, std::int64_t bytes)
{
    if (socket != m_socket) {
        return;
    }
    const std::int64_t ofRequest = std::min(bytes, m_requestBytesUnconfirmed);
    m_requestBytesUnconfirmed -= ofRequest;
    const std::int64_t ofAudio = bytes - ofRequest;
    if (m_phase != Phase::streaming || ofAudio <= 0) {
        return;
    }
    // The backlog stays as it was: the bytes only moved from Qt's buffer into the kernel's, and
    // the next batch or heartbeat asks the kernel what has gone.
    noteProgress();
}

void IcecastClient::noteProgress()
{
    m_lastSuccessfulSendTime = m_clock.steadyNow();
}

void IcecastClient::reportStreamTaken(std::int64_t bytes)
{
    if (bytes <= 0) {
        return;
    }
    std::shared_ptr<const BytesTakenCallback> callback;
    {
        const std::lock_guard lock(m_mutex);
        callback = m_onBytesTaken;
    }
    if (callback) {
        (*callback)(bytes);
    }
}

IcecastClient::Outstanding IcecastClient::outstandingBytes()
{
    if (!m_socket) {
        return {};
    }
    const std::int64_t buffered = qtBufferedBytes(*m_socket);
    const auto fd = static_cast<int>(m_socket->socketDescriptor());
    const SocketQueue queue =
        m_options.socketQueue ? m_options.socketQueue(fd) : readSocketQueue(fd);
    return Outstanding{
        buffered + queue.unsent + queue.inFlight,
        m_linkWaiting.measure(m_clock.steadyNow(), m_backlog.bytesWritten(), buffered, queue)};
}

int IcecastClient::bitsPerSecondSent() const
{
    const int sent = m_streamBitrate.load(std::memory_order_relaxed);
    const int configured = m_config ? static_cast<int>(m_config->bitrate) : 128'000;
    return std::max(sent > 0 ? sent : configured, 8000);
}

std::int64_t IcecastClient::updateBacklog()
{
    const Outstanding outstanding = outstandingBytes();
    const SendBacklog::Progress progress =
        m_backlog.measure(outstanding.waiting, bitsPerSecondSent());
    m_backlogBytes.store(outstanding.waiting, std::memory_order_relaxed);
    m_backlogFrames.store(progress.waitingFrames, std::memory_order_relaxed);
    if (m_phase != Phase::streaming) {
        return outstanding.total;
    }
    if (progress.carried > 0) {
        noteProgress();
    }
    std::shared_ptr<const ProgressCallback> callback;
    {
        const std::lock_guard lock(m_mutex);
        callback = m_onProgress;
    }
    if (callback) {
        (*callback)(
            progress.carried,
            Backlog{outstanding.waiting, common::audioFramesToSeconds(progress.waitingFrames)});
    }
    return outstanding.total;
}

void IcecastClient::clearBacklog()
{
    m_backlog.start(0);
    m_linkWaiting.start(m_clock.steadyNow(), 0);
    m_backlogBytes.store(0, std::memory_order_relaxed);
    m_backlogFrames.store(0, std::memory_order_relaxed);
}

void IcecastClient::loseBacklog()
{
    if (m_phase == Phase::streaming) {
        const std::int64_t lost = m_backlog.abandon();
        m_droppedFrames->fetch_add(lost, std::memory_order_relaxed);
        m_dropLog.dropped(internal::ConnectionDropLog::Reason::broke, lost);
    }
}

} // namespace zelvor::streaming
