#pragma once

#include "streaming/send_backlog.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QTcpSocket;

namespace zelvor::streaming::internal {

/// A stream connection after the client closed it: what was handed over still goes out. It
/// closes once nothing of the stream is left with the sender (Qt's buffer and the kernel's send
/// queue are empty, and the peer has acknowledged every byte), so that the kernel is never left
/// holding audio after the close. When it gives up instead (its time-out, or the socket fails),
/// what the peer has not acknowledged is lost: counted as dropped, reported once, logged, and the
/// connection is reset, which throws away what the kernel still holds.
///
/// Someone must look at it: check() on a schedule and giveUp() at the time-out, either the client
/// on its own clock while it lives, or, after runOnItsOwn(), its own timers in real time. It also
/// gives up when its thread ends.
///
/// Thread: the socket's (the network thread); made, driven and destroyed there. It deletes itself
/// (and the socket, its child) once closed or given up.
class ClosingConnection final : public QObject
{
public:
    /// How often the connection's queue is looked at while it closes.
    static constexpr std::chrono::milliseconds kCheckInterval{100};

    struct Loss
    {
        /// The client's count of dropped audio, which outlives the client.
        std::shared_ptr<std::atomic<std::int64_t>> droppedFrames;
        /// Told the audio lost when the close gives up with some; may be empty.
        std::shared_ptr<const std::function<void(std::int64_t)>> report;
    };

    /// Takes the socket (a child from now on) with what waits on its stream; the waiting bytes
    /// that belong to no chunk count as audio at `bitsPerSecond`. Looks at once.
    ClosingConnection(QTcpSocket* socket, SendBacklog waiting, int bitsPerSecond, Loss loss);
    ~ClosingConnection() override;

    ClosingConnection(const ClosingConnection&) = delete;
    ClosingConnection& operator=(const ClosingConnection&) = delete;

    /// Measures what the peer has not acknowledged, and closes the connection when that is
    /// nothing. Answers whether the socket is closed (all acknowledged, or given up).
    bool check();
    /// Ends the connection with what is left: lost. Measured now while the socket is open; a
    /// socket that has failed keeps the figure last measured (Qt has closed its descriptor). A
    /// connection that was closing with everything acknowledged is only aborted.
    void giveUp();
    /// From now on it checks, and gives up after `left`, on its own timers.
    void runOnItsOwn(std::chrono::steady_clock::duration left);

private:
    void giveUp(const char* why);
    /// Measures what is left, while the socket is open; answers the bytes.
    std::int64_t measure();
    /// Counts, reports and logs what was last measured as lost, and aborts the connection: with a
    /// reset while it is still `open`.
    void loseWhatIsLeft(const char* why, bool open);

    QTcpSocket* m_socket;
    SendBacklog m_waiting;
    const int m_bitsPerSecond;
    const Loss m_loss;
    bool m_ended = false;
};

} // namespace zelvor::streaming::internal
