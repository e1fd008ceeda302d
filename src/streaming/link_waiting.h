#pragma once

#include "streaming/socket_queue.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>

namespace zelvor::streaming {

/// Which of one open stream's bytes wait on its link, from what the client's buffers and the
/// kernel hold (SocketQueue) over time: pure accounting, measured by its owner.
///
/// What waits, in bytes of the stream:
/// - the client's buffered bytes and the kernel's unsent bytes;
/// - bytes in flight sent longer ago than the path's least round trip and kInFlightSlack (a queue
///   in the network).
///
/// What does not wait:
/// - what the path's round trip holds, however fast it was sent (a burst is in flight for less
///   than the round trip);
/// - while a hold of the sender's own lasts (a congestion control's probe or start: a full window
///   below its slow-start threshold, with nothing overdue, no loss within kLossMemory and no
///   receiver holding it back), the bytes written from the moment it was seen;
/// - once a probe's hold ends (one that let out less than half a round trip of the stream), the
///   bytes written from its first on, each for the delay the hold put on the stream, which
///   shrinks by kDrainHeadroom for each second written after the hold: its grant.
///
/// A hold ends when the sender has caught up, when a window that closed has reopened, when
/// something in flight is overdue, on a loss, or when the receiver holds the sender back. What it
/// spared waits from then on, unless its grant excuses it.
///
/// A grant ends:
/// - when the link does not drain what the probe held: what it has not acknowledged may grow for a
///   round trip and the slack after the hold, and must then shrink by kDrainHeadroom of the
///   stream's rate each second;
/// - on a loss, or when the receiver holds the sender back.
/// Until the link has drained (what it has not acknowledged is back to where it was when the
/// granted hold was seen, within kInFlightSlack of the stream), no later hold earns a grant: one
/// hold's delay is the most a grant excuses, and a link that never drains shows its whole queue
/// once that grant ends.
///
/// Why: the grading must see a link that fails to carry, and never a sender's own hold or the
/// burst it releases afterwards.
///
/// Thread: any; one owner (the client's thread).
class LinkWaiting final
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    /// Beyond the path's least round trip, how long a healthy link may still hold a byte in
    /// flight.
    static constexpr std::chrono::milliseconds kInFlightSlack{250};
    /// How long after a loss a sender's window is taken as the path's doing.
    static constexpr std::chrono::seconds kLossMemory{10};
    /// How much faster than the stream a link must drain what a sender held back, as a share of
    /// the stream's rate: the delay granted for a hold shrinks by this much each second.
    static constexpr double kDrainHeadroom = 0.05;

    /// A new stream starts at `now` with `written` bytes of it written (its header's); forgets
    /// the last stream.
    void start(TimePoint now, std::int64_t written);
    /// What waits at `now`, in bytes, of `written` bytes of the stream written so far, with
    /// `buffered` of them in the client's own buffers and the kernel's queue as `queue` says.
    std::int64_t
    measure(TimePoint now, std::int64_t written, std::int64_t buffered, const SocketQueue& queue);

private:
    /// So many bytes of the stream by then: sent, or written.
    struct Mark
    {
        TimePoint at;
        std::int64_t bytes = 0;
    };
    /// A hold of the sender's own: the stream bytes [from, to) written while it lasted, and once
    /// it has ended, the delay it put on the stream from `from` on (until the next hold's bytes).
    struct Hold
    {
        std::int64_t from = 0;
        std::int64_t to = 0;
        TimePoint seenAt;
        std::optional<TimePoint> endedAt;
        std::chrono::duration<double> delay{0};
        std::int64_t leastInFlight = std::numeric_limits<std::int64_t>::max();
        // Once granted: the pace its bytes were written at, and what the link had not
        // acknowledged when it ended.
        double bytesPerSecond = 0.0;
        std::int64_t outstanding = 0;
        std::int64_t before = 0; // not acknowledged when it was seen
    };

    /// The bytes handed to the network by `at`, as far as the measurements tell (never more); -1
    /// when none is that old.
    static std::int64_t bytesBy(const std::deque<Mark>& marks, TimePoint at);
    /// The first byte of `hold`'s that is still granted its delay at `at`.
    std::int64_t grantedFrom(const Hold& hold, TimePoint at) const;
    /// Of the bytes [begin, end), how many the holds excuse at `at`: those granted a delay, and
    /// with `spared` also those written since the hold that still lasts was seen.
    std::int64_t excused(std::int64_t begin, std::int64_t end, TimePoint at, bool spared) const;
    /// The bytes in flight since before `now`'s round trip and slack, and not excused.
    std::int64_t overdue(TimePoint now, std::int64_t acknowledged, const SocketQueue& queue) const;
    /// The newest hold ends cleanly at `now`: if it was a probe (it let out less than half a
    /// round trip of the stream at some moment) and no earlier grant waits to be drained, the
    /// delay it put on what it held, not yet carried.
    void grantDelay(TimePoint now,
                    std::int64_t acknowledged,
                    std::int64_t unsentEnd,
                    std::chrono::microseconds roundTrip);
    /// Whether the link drains what `hold` held: what it has not acknowledged, `outstanding`,
    /// shrinks by kDrainHeadroom from a round trip and the slack after the hold's end on.
    static bool drains(const Hold& hold,
                       TimePoint now,
                       std::int64_t outstanding,
                       std::chrono::microseconds roundTrip);
    void forget(TimePoint roundTripAgo, std::int64_t acknowledged, std::int64_t sent);

    std::deque<Mark> m_sent;    // oldest first; the oldest at or before the round trip's start
    std::deque<Mark> m_written; // oldest first; from the oldest hold's start on
    std::deque<Hold> m_holds;   // oldest first; the newest may still last
    bool m_holding = false;     // the newest hold lasts
    std::chrono::microseconds m_receiverLimited{0};
    std::uint32_t m_retransmissions = 0;
    std::optional<TimePoint> m_lastLoss; // a retransmission or a loss being repaired seen
    // While a grant's burst is not drained: the most the link may leave unacknowledged to drain it.
    std::optional<std::int64_t> m_undrained;
};

} // namespace zelvor::streaming
