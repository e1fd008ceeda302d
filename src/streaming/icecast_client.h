#pragma once

// Words used across src/streaming/ with one precise meaning each:
// - chunk: the encoded bytes a pipeline hands over at once, with the audio frames they hold
//   (frames at common::kAudioFrameRate, the unit every count of audio uses).
// - taken: a chunk is taken when a connection's network thread takes it from the client's queue
//   to send it; from then on it is written into the connection or dropped, never both.
// - carried: bytes of the stream are carried once they no longer wait (LinkWaiting): sent and
//   acknowledged, or in flight for no longer than the path's least round trip and a slack; bytes
//   written while the sender's congestion control holds back of its own accord, for as long as
//   that hold lasts; and bytes, sent or not, within the delay such a hold put on the stream, for
//   as long as its grant lasts. Bytes in our buffer or the kernel's send queue otherwise, and
//   bytes in flight for longer (a queue in the network) that no grant covers, are not.
// - waiting, backlog: what a connection has taken and not yet carried; its backlog is that
//   audio, in frames or seconds. dropped: audio taken and thrown away instead of carried.
// - turn: one moment at which the network thread writes what waits for a client; with a pacer,
//   the clients that asked get their turns together, at most one interval apart.
// - link: what the adaptive bitrate sees of one connection (bytes taken and carried, backlog);
//   group: the links whose worst one an encoder follows; share: what a link carried of what it
//   took; tier: the grade (excellent, good, fair, poor) that scales the configured bitrate.

#include "common/clock.h"
#include "common/timer_queue.h"
#include "model/connection_status.h"
#include "model/stream_config.h"
#include "streaming/icecast_protocol.h"
#include "streaming/internal/connection_drop_log.h"
#include "streaming/link_waiting.h"
#include "streaming/send_backlog.h"
#include "streaming/send_pacer.h"
#include "streaming/socket_queue.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QTcpSocket;
class QThread;

namespace zelvor::streaming {

namespace internal {
class ClosingConnection;
}

/// How quickly the client gives up on a silent server or a dead link. The defaults are the
/// product's; tests shorten them.
struct IcecastTiming
{
    /// Heartbeat period, and how long a connection may go without progress (bytes taken by
    /// the kernel, or carried to the peer) while bytes wait before it counts as dead. Nothing
    /// else gives a connection up while its peer still takes bytes, however slowly: the kernel
    /// gets no user time-out, whose zero-window probing would end a slow but living connection.
    std::chrono::milliseconds heartbeatInterval{30'000};
    /// How long the server has to answer the source request, counted from the start of the
    /// connection attempt.
    std::chrono::milliseconds replyTimeout{10'000};
    /// How long the rest of a refusal is read to see whether it names a busy mount.
    std::chrono::milliseconds refusalReadTime{1'000};
    /// Idle time before the first keep-alive probe, and time between probes.
    std::chrono::seconds keepAliveInterval{30};
    /// The audio the connection may hold that the link has not carried; a chunk that would take
    /// it over starts an overflow, which drops the chunks with audio, one run of them, until half
    /// of this is left (SendBacklog). Counted from the frames of the chunks waiting, whatever
    /// bitrate they were encoded at, so that a step down never turns audio already waiting into
    /// a drop.
    std::chrono::milliseconds maxBacklog{5'000};
    /// How long a disconnect lets the bytes already handed over leave (Qt's buffer and the
    /// kernel's send queue, until the peer has acknowledged them) before it gives up on them,
    /// counts their audio as dropped and aborts the connection.
    std::chrono::milliseconds closeTimeout{10'000};
};

struct IcecastClientOptions
{
    IcecastTiming timing;
    /// Certificate authorities trusted besides the system's, for servers with a private CA.
    QList<QSslCertificate> extraCaCertificates;
    /// The turns the clients of the network thread write in, while chunks flow; none: the thread
    /// writes each chunk as soon as it takes it.
    std::shared_ptr<SendPacer> pacer;
    /// How the open stream's connection reads its socket's queue; none: readSocketQueue(). A
    /// connection closing after disconnect() always reads readSocketQueue(), as it may outlive
    /// whoever set this.
    SocketQueueReader socketQueue;
};

/// The source side of the Icecast protocol for one destination and one broadcast: one TCP (or
/// TLS) connection to the server, the source request, then every encoded chunk as the body of
/// that request. A connection that breaks, or that makes no progress while bytes wait, is
/// replaced after a back-off of 1, 2, 4, 8, 16 and then 30 seconds, at most 10 times in a row.
/// Titles go to the server's "/admin/metadata".
///
/// As soon as the server accepts, the client writes the stream header (setStreamHeader()) before
/// any audio, so every connection, the first and each renewed one, starts a stream a listener
/// can decode.
///
/// Audio is counted in frames at common::kAudioFrameRate, as the encoding pipelines count it.
///
/// Thread: the public functions may be called on any thread; each is carried out, in call
/// order, on the thread the client lives on (the network thread), which owns the sockets and
/// timers. State, taken-byte and progress reports are delivered on that thread; receivers move them
/// to their own thread. create() makes a client on the network thread that is deleted there,
/// whichever thread lets it go.
///
/// Calls and chunks wait, in call order, in one queue of the client's, and the network thread
/// takes all that waits at once: a caller's thread wakes it only when nothing waits yet, and the
/// chunks that wait together go to the connection as one write. Handing over a chunk takes a
/// lock only for an append and never copies it (QByteArray shares its data). With a pacer, once
/// chunks flow they wait for the client's turn instead of waking the thread (calls never wait);
/// the client stops asking for turns when one finds nothing, and the next chunk wakes it again.
class IcecastClient final : public QObject
{
    Q_OBJECT

public:
    using Timing = IcecastTiming;
    using Options = IcecastClientOptions;

    using StateCallback = std::function<void(const model::ConnectionStatus&)>;
    using BytesTakenCallback = std::function<void(std::int64_t bytes)>;

    /// What waits on the connection that the link has not carried (LinkWaiting): the bytes in
    /// Qt's buffer and those the kernel has not sent, and the bytes in flight for longer than the
    /// path's round trip (a queue building in the network), but for what the kernel's congestion
    /// control holds back of its own accord and the delay that puts on the stream while the link
    /// drains it; and the audio they carry. A healthy link with a long round trip has nothing
    /// waiting.
    struct Backlog
    {
        std::int64_t bytes = 0;
        double seconds = 0.0;

        friend bool operator==(const Backlog&, const Backlog&) = default;
    };
    using ProgressCallback = std::function<void(std::int64_t carried, const Backlog& backlog)>;
    using CloseLossCallback = std::function<void(std::int64_t audioFrames)>;

    explicit IcecastClient(common::Clock& clock, Options options = {}, QObject* parent = nullptr);
    ~IcecastClient() override;

    /// A client living on `networkThread`, deleted on that thread when the last owner lets it go,
    /// on whichever thread that happens. The thread runs its event loop until every client made
    /// here is gone, or has finished.
    static std::shared_ptr<IcecastClient>
    create(common::Clock& clock, Options options, QThread* networkThread);

    IcecastClient(const IcecastClient&) = delete;
    IcecastClient& operator=(const IcecastClient&) = delete;

    /// Called on the client's thread at every change of state, reported as the destination's
    /// connection status (a reconnection with its attempt, the limit and the wait before it, in
    /// seconds). Set before connect().
    void setOnStateChange(StateCallback callback);
    /// Called on the client's thread with the bytes of the chunks each drain took for the open
    /// stream: those it writes and those it drops for its backlog cap. A chunk counts when the
    /// connection takes it, not when it is handed over (with a pacer it waits for a turn
    /// first), and the bytes a drain takes are reported just before the progress the drain
    /// then measures (setOnProgress()), so that what the connection was given is counted no
    /// later than what it carried of it. Set before connect().
    void setOnBytesTaken(BytesTakenCallback callback);
    /// Called on the client's thread each time the client looks at what waits to go out (at each
    /// batch of chunks written or dropped, and at the heartbeat) while a stream is open: the
    /// audio bytes the link carried since the last call (those no longer waiting, Backlog), and
    /// the backlog. Set before connect().
    void setOnProgress(ProgressCallback callback);
    /// Called when a connection closing after disconnect() gives up (at its time-out, or on a
    /// failure) with audio its peer has not acknowledged, with the audio frames lost (counted in
    /// droppedFrames() too): the one report of that loss once the client is gone. On the client's
    /// thread, also after the client is destroyed; set before connect().
    void setOnAudioLostAtClose(CloseLossCallback callback);
    /// The bitrate the encoder now sends at, in bit/s, when the adaptive bitrate has changed it:
    /// waiting bytes that belong to no chunk (a TLS connection's own) count as audio at it.
    /// 0: the configured bitrate.
    void setStreamBitrate(int bitsPerSecond);
    /// Station texts for the next source request.
    void setIceMetadata(std::optional<IceMetadata> metadata);
    std::optional<IceMetadata> iceMetadata() const;
    /// The bytes every accepted connection starts with, before any audio (the Ogg header pages
    /// of an Opus stream); none for a stream without a header.
    void setStreamHeader(std::optional<QByteArray> header);

    /// Keeps a copy of the configuration, allows reconnection, resets the attempt count and
    /// connects.
    void connect(const model::StreamConfig& config);
    /// Sends one chunk while connected; otherwise (and when it is empty) drops it. `audioFrames`
    /// is the audio the chunk carries: it counts in the backlog while the chunk waits, and in
    /// droppedFrames() when the chunk is dropped, for the backlog cap or because the connection
    /// it was handed over for has ended; chunks without audio (the end of an Ogg stream, say)
    /// are never dropped for the cap.
    void sendAudioData(const QByteArray& chunk, std::int64_t audioFrames = 0);
    /// Sends the title to the server's metadata update; the outcome is only logged.
    void updateMetadata(const QString& title);
    /// With a configuration: drops the pending reconnection and the connection and connects at
    /// once, with a fresh attempt count.
    void retryNow();
    /// Stops reconnecting: drops the pending reconnection and the connection; disconnected.
    void cancelReconnection();
    /// Closes the connection for good; disconnected. What was handed over before still goes out:
    /// the connection closes once the peer has acknowledged its bytes (or after the close
    /// time-out), also when the client is destroyed meanwhile.
    void disconnect();

    model::ConnectionStatus state() const;
    /// Clients alive and connections still handing over their last bytes, in the whole process:
    /// an application that quits waits (a bounded while) for none to be left, so that a stopped
    /// broadcast's end reaches the servers. Thread: any.
    static int connectionsInUse();
    int maxReconnectAttempts() const { return kMaxReconnectAttempts; }
    /// Audio frames lost on the way: the chunks dropped for the backlog cap or for a connection
    /// that had ended, and the audio waiting on a connection when it broke or when its close gave
    /// up (counted then, while the client lives).
    std::int64_t droppedFrames() const { return m_droppedFrames->load(std::memory_order_relaxed); }
    /// What waits to go out, as the client last looked: at each batch of chunks written or dropped,
    /// and at the heartbeat; nothing without a stream.
    Backlog backlog() const;

private:
    enum class Phase
    {
        idle,           // no connection
        connecting,     // TCP (and TLS) set-up
        awaitingReply,  // request written, reading the reply
        readingRefusal, // a 403 is read to its end
        streaming,      // accepted: chunks are written
    };

    // A call or a chunk, as handed over: a chunk carries the connection whose stream was open
    // then, so that it can never reach a later one.
    struct HandedOver
    {
        std::function<void()> call; // empty for a chunk
        QByteArray chunk;
        std::int64_t audioFrames = 0;
        std::uint64_t connection = 0;
    };
    /// Any thread: appends to the queue, and wakes the client's thread when nothing waited.
    void handOver(HandedOver item);
    void handOverCall(std::function<void()> call);

    // Everything below runs on the client's thread.
    enum class Drain
    {
        posted, // woken by a caller's thread
        turn,   // the pacer's turn
    };
    void drainQueue(Drain drain);
    /// No more turns: the connection's stream ended.
    void stopPacing();
    void takeChunk(const HandedOver& item);
    void writeBatch();
    void doConnect(const model::StreamConfig& config);
    void performConnect();
    void doUpdateMetadata(const QString& title);
    void doRetryNow();
    void doCancelReconnection();
    void doDisconnect();

    void onSocketReady(QTcpSocket* socket);
    void onSocketReadyRead(QTcpSocket* socket);
    void onSocketBytesWritten(QTcpSocket* socket, std::int64_t bytes);
    void onSocketError(QTcpSocket* socket);
    void onSocketClosed(QTcpSocket* socket);
    void onReplyTimeout();
    void handleReply(bool isFinal);
    void acceptStream();
    void heartbeatTick();
    void handleDisconnection();

    void configureSocket(QTcpSocket* socket) const;
    /// Writes bytes of the stream behind those written before. Answers how many of them the
    /// kernel took at once (the rest waits in Qt's buffer, which reports it as it goes); none when
    /// the socket refuses them.
    std::optional<std::int64_t> writeStream(const char* data, std::int64_t size);
    /// Stream bytes have reached the kernel: progress for the heartbeat.
    void noteProgress();
    /// The bytes of the chunks the drain took, written or dropped, to the taken-byte report.
    void reportStreamTaken(std::int64_t bytes);
    /// What the socket holds that its peer has not acknowledged (system calls).
    struct Outstanding
    {
        std::int64_t total = 0;   // in Qt's buffers and the kernel's, sent or not
        std::int64_t waiting = 0; // of them, what the link has not carried (Backlog)
    };
    Outstanding outstandingBytes();
    int bitsPerSecondSent() const;
    /// Measures the backlog and reports what the link carried; answers the bytes outstanding.
    std::int64_t updateBacklog();
    void clearBacklog();
    /// The stream ends with what waits on it: its audio counts as dropped.
    void loseBacklog();
    /// Lets the bytes of the connection go out, then closes it; the socket lives on by itself.
    void closeGracefully();
    /// Looks at a closing connection: closed once all has gone, given up at its time-out.
    void checkClosing(internal::ClosingConnection* connection);
    void abandonSocket();
    void stopTimer(common::TimerQueue::TimerId& id);
    void setState(const model::ConnectionStatus& state);
    QNetworkAccessManager* network();

    common::Clock& m_clock;
    const Options m_options;
    common::TimerQueue* m_timers; // child

    // Shared with other threads, under m_mutex.
    mutable std::mutex m_mutex;
    model::ConnectionStatus m_state;
    StateCallback m_onStateChange;
    // Shared, so that taking it for a report copies no function.
    std::shared_ptr<const BytesTakenCallback> m_onBytesTaken;
    std::shared_ptr<const ProgressCallback> m_onProgress;
    std::shared_ptr<const CloseLossCallback> m_onAudioLostAtClose;
    std::optional<IceMetadata> m_iceMetadata;
    std::optional<QByteArray> m_streamHeader;

    // The queue, under m_queueMutex. Both vectors keep their storage: the drain swaps them.
    std::mutex m_queueMutex;
    std::vector<HandedOver> m_queue;
    bool m_drainPosted = false;           // a drain is on its way: appending is enough
    bool m_turnAsked = false;             // the pacer will drain: a chunk need not wake anyone
    std::vector<HandedOver> m_spareQueue; // the client's thread only

    // The connection whose stream is open (state connected): chunks are worth queueing; 0 while
    // none is.
    std::atomic<std::uint64_t> m_openConnection{0};
    // Shared with the connections still closing, which count what they lose.
    const std::shared_ptr<std::atomic<std::int64_t>> m_droppedFrames =
        std::make_shared<std::atomic<std::int64_t>>(0);
    std::atomic<int> m_streamBitrate{0};
    std::atomic<std::int64_t> m_backlogBytes{0};
    std::atomic<std::int64_t> m_backlogFrames{0};

    // The client's thread only.
    std::uint64_t m_connection = 0; // counts the connections made
    // The chunks of the batch being drained, back to back, and what waits to go out with them;
    // none while no chunk of the open stream is taken.
    QByteArray m_batch;
    bool m_batchMeasured = false;  // the backlog was measured for the batch being drained
    std::int64_t m_batchTaken = 0; // bytes of the batch's chunks, written or dropped
    std::optional<model::StreamConfig> m_config;
    bool m_shouldReconnect = false;
    int m_reconnectAttempt = 0;
    QPointer<QTcpSocket> m_socket; // a QSslSocket for TLS
    Phase m_phase = Phase::idle;
    QByteArray m_reply;
    std::int64_t m_requestBytesUnconfirmed = 0; // of the source request, in the write counts
    // The open stream's chunks written and not yet carried, the cap and the drop.
    SendBacklog m_backlog;
    // Which of the open stream's unacknowledged bytes wait on the link.
    LinkWaiting m_linkWaiting;
    // The audio dropped on the way, told once per stretch.
    internal::ConnectionDropLog m_dropLog;
    std::optional<std::chrono::steady_clock::time_point> m_lastSuccessfulSendTime;
    common::TimerQueue::TimerId m_reconnectTimer = common::TimerQueue::TimerId::none;
    common::TimerQueue::TimerId m_heartbeatTimer = common::TimerQueue::TimerId::none;
    common::TimerQueue::TimerId m_replyTimer = common::TimerQueue::TimerId::none;
    QNetworkAccessManager* m_network = nullptr; // child, made on first use
    // The connections closing since the client closed them, looked at on the client's clock
    // until their time-outs.
    struct Closing
    {
        internal::ClosingConnection* connection = nullptr; // alive: its destruction removes it
        common::TimerQueue::TimerId timer = common::TimerQueue::TimerId::none; // the next look
        std::chrono::steady_clock::time_point due;
    };
    std::vector<Closing> m_closing;
};

} // namespace zelvor::streaming
