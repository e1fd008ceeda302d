#pragma once

// Which of a connection's unacknowledged stream bytes wait on the link, as pure accounting of
// what the client's buffers and the kernel hold (SocketQueue) over time. The client (IcecastClient)
// reads the socket; this judges.

#include "streaming/socket_queue.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace zelvor::streaming {

/// What waits on one open stream's link, beyond the path's round trip.
///
/// Bytes in the client's buffers and those the kernel has not sent wait. A byte in flight waits
/// once it has been on its way for longer than the path's least round trip and a slack (delayed
/// acknowledgements, a turn's chunks sent at once): a queue building in the network, as behind a
/// deep modem buffer. Bytes sent more recently are the round trip the path always holds, however
/// fast they were sent; so a sender that has just caught up on a backlog, with far more than the
/// stream's rate in flight for a round trip, is no queue.
///
/// Bytes the sender holds back of its own accord do not wait until they are sent. A link that
/// fails to carry shows as a queue (bytes overdue in flight) or a loss; while there is neither
/// (no retransmission for kLossMemory), and the receiver's window is not what holds the sender
/// back, a sender whose congestion window is full below its slow-start threshold is its
/// congestion control's choice: BBR's round-trip probe closes the window to four segments for
/// about two round trips every ten seconds or so, and a start sends at a rate still being learnt.
/// On a long path that is seconds of audio held unsent, which the link carries as soon as the
/// sender lets it go. The bytes written from the moment such a hold is seen until the sender has
/// caught up are spared; what waited already waits on.
///
/// Thread: any; one owner (the client's thread).
class LinkWaiting final
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    /// Beyond the path's least round trip, how long a healthy link may still hold a byte in
    /// flight.
    static constexpr std::chrono::milliseconds kInFlightSlack{250};
    /// How long after a loss a sender's window is taken as the path's doing: a loss-based
    /// congestion control cuts its window and grows it back over some round trips.
    static constexpr std::chrono::seconds kLossMemory{10};

    /// A new stream starts at `now` with `written` bytes of it written (its header's); forgets
    /// the last stream.
    void start(TimePoint now, std::int64_t written);
    /// What waits at `now`, in bytes, of `written` bytes of the stream written so far, with
    /// `buffered` of them in the client's own buffers and the kernel's queue as `queue` says.
    std::int64_t
    measure(TimePoint now, std::int64_t written, std::int64_t buffered, const SocketQueue& queue);

private:
    struct Sent
    {
        TimePoint at;
        std::int64_t bytes = 0; // of the stream handed to the network by then
    };
    /// Stream bytes [from, to) written while the window probed.
    struct Spared
    {
        std::int64_t from = 0;
        std::int64_t to = 0;
    };

    /// The bytes handed to the network by `at`, as far as the measurements tell (never more).
    std::int64_t sentBy(TimePoint at) const;

    std::deque<Sent> m_sent; // oldest first; the oldest at or before the round trip's start
    std::deque<Spared> m_spared;
    bool m_holding = false; // the sender holds bytes back of its own accord
    std::chrono::microseconds m_receiverLimited{0};
    std::uint32_t m_retransmissions = 0;
    std::optional<TimePoint> m_lastLoss; // a retransmission or a loss being repaired seen
};

} // namespace zelvor::streaming
