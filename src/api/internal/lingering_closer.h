#pragma once

#include "common/timer_queue.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <map>

class QTcpSocket;

namespace zelvor::api::internal {

/// Lets connections go with a last answer that their callers can read. Closing a socket whose
/// peer's request has not all been read makes the system reset the connection, and the reset
/// throws away the answer before the caller reads it. So the answer is written, the sending side
/// is shut (the caller reads the answer and then the end), and whatever the caller still sends is
/// read and dropped until it closes its side; only then is the socket closed. A caller that
/// neither closes nor stops sending is closed at once after a bound of time or of bytes, and only
/// so many connections linger at a time (a further one ends the oldest at once).
///
/// Thread: lives on the thread of its parent, with the sockets it is handed and its timers.
class LingeringCloser final : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        /// How long a connection may linger after its answer was handed over.
        std::chrono::milliseconds time{};
        /// How many bytes of the caller are read and dropped before the connection is ended.
        qint64 bytes = 0;
        /// Connections lingering at once.
        int connections = 0;
    };

    LingeringCloser(common::TimerQueue& timers, Limits limits, QObject* parent = nullptr);
    ~LingeringCloser() override;

    LingeringCloser(const LingeringCloser&) = delete;
    LingeringCloser& operator=(const LingeringCloser&) = delete;

    /// Takes the socket over (nothing else may be connected to its signals), writes the answer
    /// and closes the connection as above.
    void close(QTcpSocket* socket, const QByteArray& answer);

    /// Connections still lingering.
    int lingering() const { return int(m_sockets.size()); }

private:
    struct Lingering
    {
        QTcpSocket* socket = nullptr;
        common::TimerQueue::TimerId bound = common::TimerQueue::TimerId::none;
        qint64 dropped = 0;
        bool sendingShut = false;
    };

    void shutSendingWhenWritten(std::uint64_t id);
    void drop(std::uint64_t id);
    /// Closes the socket at once: whatever the caller sent after the bound is not waited for.
    void end(std::uint64_t id);
    /// Lets go of a socket that has closed by itself.
    void forget(std::uint64_t id);
    QTcpSocket* release(std::uint64_t id);

    common::TimerQueue& m_timers;
    const Limits m_limits;
    std::uint64_t m_lastId = 0;
    std::map<std::uint64_t, Lingering> m_sockets; // in their order of arrival
};

} // namespace zelvor::api::internal
