#include "streaming/link_waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

namespace zelvor::streaming {
namespace {

using namespace std::chrono_literals;
using TimePoint = LinkWaiting::TimePoint;
using Duration = std::chrono::steady_clock::duration;
using Seconds = std::chrono::duration<double>;

constexpr std::int64_t kBytesPerSecond = 16'000; // 128 kbit/s
constexpr std::int64_t kTurnBytes = 1'600;       // what a turn of 100 ms writes
constexpr std::int64_t kSegment = 1'448;
constexpr Duration kTurn = 100ms;

/// A sender's window: none, or (`windowed`) three times what a path carrying `share` of the
/// stream holds in a round trip, as BBR's start leaves it, so that what it held waits in the
/// kernel and the path's queue for many seconds after each probe.
std::int64_t window(bool windowed, Duration roundTrip, double share)
{
    return windowed ? static_cast<std::int64_t>(3 * share * kBytesPerSecond *
                                                std::chrono::duration<double>(roundTrip).count())
                    : std::numeric_limits<std::int64_t>::max();
}

/// A TCP connection over a path, in steps of 10 ms: a turn writes the stream's bytes every
/// 100 ms, the sender sends what its window allows, the path's bottleneck passes bytes at its
/// rate (none: at once) and each byte is acknowledged a round trip after it passed. The sender's
/// window may be bounded, and it may pace what it sends. It may probe: from `probeEvery` on, every
/// `probeEvery`, its window closes to four segments until what is in flight has fitted them for a
/// round trip, as BBR's round-trip probe does, and opens again at once, all it held sent as one
/// burst. It loses nothing, so it reports its slow-start threshold unbounded, as BBR always does
/// and a loss-based sender does until its first loss.
class Connection
{
public:
    struct Path
    {
        Duration roundTrip;
        std::optional<double> bottleneckBytesPerSecond = std::nullopt;
        std::optional<Duration> probeEvery = std::nullopt;
        /// The most the sender's window lets it have in flight.
        std::int64_t window = std::numeric_limits<std::int64_t>::max();
        /// The sender paces what it sends at this share of the stream's rate (none: as fast as
        /// its window lets it), as BBR paces at its own estimate of the path's rate, after a
        /// probe too.
        std::optional<double> pace = std::nullopt;
    };

    explicit Connection(Path path) : m_path(path) { m_waiting.start(m_now, 0); }

    /// Plays `length`; answers the most that waited at any turn, in seconds of the stream.
    double play(Duration length)
    {
        double most = 0.0;
        const TimePoint end = m_now + length;
        while (m_now < end) {
            if ((m_now - m_start) % kTurn == Duration{0}) {
                m_written += kTurnBytes;
                send();
                const double waiting = static_cast<double>(measure()) / kBytesPerSecond;
                most = std::max(most, waiting);
                const bool afterProbe =
                    m_probeEnded != m_start &&
                    m_now - m_probeEnded < m_path.roundTrip + LinkWaiting::kInFlightSlack + kTurn;
                m_turns.push_back(Turn{m_now - m_start,
                                       waiting,
                                       queueBeyondRoundTrip(),
                                       m_probing || afterProbe,
                                       !m_path.pace && afterProbe});
                m_mostUnsent = std::max(m_mostUnsent, m_written - m_sent);
            }
            step();
        }
        return most;
    }

    /// The most the kernel held unsent at any turn, in seconds of the stream.
    double mostUnsent() const { return static_cast<double>(m_mostUnsent) / kBytesPerSecond; }

    /// From `from` on, the most the figure fell short of the queue beyond a round trip, in
    /// seconds of the stream: at any turn but in the round trip and slack after a probe's burst,
    /// whose bytes are in flight for less than that (what a burst sends waits for nothing); or
    /// (`betweenProbes`) at the turns outside a probe and that round trip after it.
    double mostHiddenFrom(Duration from, bool betweenProbes = false) const
    {
        double most = 0.0;
        for (const Turn& turn : m_turns) {
            if (turn.at >= from && !turn.afterBurst && !(betweenProbes && turn.probe)) {
                most = std::max(most, turn.queue - turn.waiting);
            }
        }
        return most;
    }

private:
    /// What the figure said at a turn, the queue beyond a round trip then, and whether it came
    /// during a probe or in the round trip and slack after it, and after its burst.
    struct Turn
    {
        Duration at;
        double waiting;
        double queue;
        bool probe;
        bool afterBurst;
    };

    /// Bytes written and not acknowledged beyond what the round trip and the slack hold at the
    /// stream's rate, in seconds of the stream: the audio the link has fallen behind by.
    double queueBeyondRoundTrip() const
    {
        const double roundTrip = Seconds(m_path.roundTrip + LinkWaiting::kInFlightSlack).count();
        return std::max(
            static_cast<double>(m_written - m_acknowledged) / kBytesPerSecond - roundTrip, 0.0);
    }
    bool probing() const { return m_probing; }
    /// A probe comes `probeEvery` after the last one ended (or the start), and closes the window
    /// until what is in flight has been within it for a round trip.
    void probe()
    {
        if (!m_path.probeEvery) {
            return;
        }
        if (!m_probing && m_now - m_probeEnded >= *m_path.probeEvery) {
            m_probing = true;
            m_drainedAt.reset();
        }
        if (m_probing && !m_drainedAt && m_sent - m_acknowledged <= window()) {
            m_drainedAt = m_now;
        }
        if (m_drainedAt && m_now - *m_drainedAt >= m_path.roundTrip) {
            m_probing = false;
            m_drainedAt.reset();
            m_probeEnded = m_now;
        }
    }
    std::int64_t window() const { return probing() ? 4 * kSegment : m_path.window; }
    void send()
    {
        const std::int64_t room = std::max<std::int64_t>(window() - (m_sent - m_acknowledged), 0);
        const std::int64_t paced = m_path.pace ? static_cast<std::int64_t>(m_paced)
                                               : std::numeric_limits<std::int64_t>::max();
        const std::int64_t sending = std::min({m_written - m_sent, room, paced});
        m_sent += sending;
        m_paced -= static_cast<double>(sending);
    }
    void step()
    {
        constexpr Duration kStep = 10ms;
        m_now += kStep;
        // A pacer lets out its rate, and never more than a step's worth at once.
        if (m_path.pace) {
            const double perStep = *m_path.pace * kBytesPerSecond * 0.01;
            m_paced = std::min(m_paced + perStep, perStep + kSegment);
        }
        // The bottleneck passes what it can; each passed byte is acknowledged a round trip later.
        const double can = m_path.bottleneckBytesPerSecond ? *m_path.bottleneckBytesPerSecond * 0.01
                                                           : std::numeric_limits<double>::max();
        m_passed = std::min(static_cast<double>(m_sent), m_passed + can);
        m_passedAt.emplace_back(m_now, static_cast<std::int64_t>(m_passed));
        while (!m_passedAt.empty() && m_passedAt.front().first <= m_now - m_path.roundTrip) {
            m_acknowledged = m_passedAt.front().second;
            m_passedAt.pop_front();
        }
        probe();
        send();
    }
    std::int64_t measure()
    {
        SocketQueue queue;
        queue.unsent = m_written - m_sent;
        queue.inFlight = m_sent - m_acknowledged;
        queue.roundTrip = std::chrono::duration_cast<std::chrono::microseconds>(m_path.roundTrip);
        queue.windowFull = queue.inFlight >= window();
        queue.belowThreshold = true;
        queue.lossFree = true;
        return m_waiting.measure(m_now, m_written, 0, queue);
    }

    const Path m_path;
    const TimePoint m_start{};
    TimePoint m_now{};
    std::int64_t m_written = 0;
    std::int64_t m_sent = 0;
    double m_passed = 0.0;
    std::int64_t m_acknowledged = 0;
    std::deque<std::pair<TimePoint, std::int64_t>> m_passedAt;
    std::int64_t m_mostUnsent = 0;
    double m_paced = 0.0; // what the pacer lets out now
    std::vector<Turn> m_turns;
    bool m_probing = false;
    std::optional<TimePoint> m_drainedAt; // of the probe: what is in flight fits its window
    TimePoint m_probeEnded{};
    LinkWaiting m_waiting;
};

// A healthy path always has a round trip of the stream in flight: that waits for nothing, at any
// round trip. Nor do the seconds a sender probing its round trip holds back: its window closes
// to four segments for two round trips every ten seconds, the path meanwhile idle, which on a
// long path leaves more than a second of audio unsent; what the link never failed to carry.
TEST(LinkWaiting, AHealthyPathHasNothingWaitingWhateverItsRoundTripAndTheSendersProbes)
{
    for (const Duration roundTrip :
         {Duration{50ms}, Duration{800ms}, Duration{1200ms}, Duration{2s}}) {
        SCOPED_TRACE(std::chrono::duration<double>(roundTrip).count());
        Connection steady({roundTrip});
        EXPECT_EQ(steady.play(60s), 0.0);

        Connection probing({roundTrip, std::nullopt, 10s});
        // At most what a turn wrote before the probe was first seen.
        EXPECT_LE(probing.play(60s), 0.1);
        if (roundTrip >= 1200ms) {
            EXPECT_GT(probing.mostUnsent(), 1.0) << "the probes held over a second of audio back";
        }
    }
}

// A link only a little faster than the stream carries it, and the bursts of a sender that
// probes its round trip: it holds seconds of audio, then sends them at once (or as fast as a
// window of three round trips lets it), and they wait in the kernel and the bottleneck's queue
// for up to the hold's length while the link drains them at its headroom. None of that is a link
// failing to carry. But a probe leaves the link idle for a round trip in every ten seconds or so,
// and where the headroom does not make that up (5 % at 0.8 s and more, 8 % at 1.2 s and more, 20 %
// at 2 s) the next probe comes before the link has drained the last one's burst, and the queue
// grows from probe to probe (by 3-20 s over two minutes here): the link, as this sender drives
// it, carries less than the stream, and the queue shows as on a slow link (less at most what a
// probe under way holds back, over the second minute).
TEST(LinkWaiting, ALinkWithLittleHeadroomDrainsTheSendersBurstsWithNothingWaiting)
{
    struct Row
    {
        double headroom;
        Duration roundTrip;
        bool drains; // each probe's burst before the next probe
    };
    for (const Row row : {Row{1.05, 800ms, false},
                          Row{1.05, 1200ms, false},
                          Row{1.08, 800ms, true},
                          Row{1.08, 1200ms, false},
                          Row{1.08, 2s, false},
                          Row{1.2, 800ms, true},
                          Row{1.2, 1200ms, true},
                          Row{1.2, 2s, false}}) {
        for (const bool windowed : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.headroom << "x, "
                                            << std::chrono::duration<double>(row.roundTrip).count()
                                            << " s, windowed " << windowed);
            Connection link({row.roundTrip,
                             row.headroom * kBytesPerSecond,
                             10s,
                             window(windowed, row.roundTrip, row.headroom)});
            const double most = link.play(120s);
            if (row.drains) {
                // At most what a turn wrote before each probe was first seen.
                EXPECT_LE(most, 0.1);
            } else {
                const double probeHolds =
                    std::chrono::duration<double>(2 * row.roundTrip + LinkWaiting::kInFlightSlack)
                        .count();
                EXPECT_LE(link.mostHiddenFrom(60s), probeHolds);
            }
        }
    }
}

// A link that carries less than the stream builds a queue: the bytes in flight for longer than
// the round trip wait, and keep waiting while the sender probes (its probe does not empty a
// queue the link holds), at any round trip, also when the link is only a little slower than the
// stream. So does the kernel's queue of a sender that paces just under the stream (BBR pacing at
// its own estimate of the path) and probes its round trip every ten seconds: each probe holds
// bytes back, but the link never drains them, so no probe excuses them for longer than the link
// takes to show it does not drain. Judged from a bounded time on (the first probe, its hold, and
// the time the link takes to show it does not drain), the figure shows the whole queue beyond a
// round trip: less at most what a probe under way holds back (two round trips and the slack), and
// between probes all of it, within a turn; but for the round trip after a burst, whose bytes wait
// for nothing until then.
TEST(LinkWaiting, AQueueInTheNetworkWaitsProbesOrNot)
{
    struct Row
    {
        double share; // of the stream the link carries, or (paced) the sender sends at
        Duration length;
        double least; // the most waiting, in seconds of the stream
        bool paced = false;
    };
    // What the link left behind (40 % of 20 s, 10 % of 60 s, 2-10 % of 120 s), less the round
    // trip and its slack.
    for (const Row row : {Row{0.6, 20s, 5.0},
                          Row{0.9, 60s, 3.0},
                          Row{0.9, 120s, 9.0, true},
                          Row{0.95, 120s, 4.0, true},
                          Row{0.98, 120s, 1.5, true}}) {
        for (const Duration roundTrip : {Duration{50ms}, Duration{1200ms}, Duration{2s}}) {
            for (const bool probes : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << row.share << " of the stream" << (row.paced ? " paced, " : ", ")
                             << std::chrono::duration<double>(roundTrip).count() << " s, probes "
                             << probes);
                const auto probeEvery = probes ? std::optional<Duration>(10s) : std::nullopt;
                Connection slow(
                    row.paced
                        ? Connection::Path{roundTrip,
                                           std::nullopt,
                                           probeEvery,
                                           std::numeric_limits<std::int64_t>::max(),
                                           row.share}
                        : Connection::Path{roundTrip, row.share * kBytesPerSecond, probeEvery});
                EXPECT_GT(slow.play(row.length), row.least);
                // By the first probe, its hold, and the time the link takes to show it does not
                // drain: what it has not acknowledged grows by what it does not carry, while a
                // grant asks it to shrink by kDrainHeadroom, from a round trip and the slack on.
                const Seconds probeHolds = 2 * roundTrip + LinkWaiting::kInFlightSlack;
                const Seconds notDrained = (roundTrip + LinkWaiting::kInFlightSlack) /
                                           (1.0 - row.share + LinkWaiting::kDrainHeadroom);
                const auto shown = std::chrono::duration_cast<Duration>(
                    10s + probeHolds + notDrained + Seconds(kTurn));
                EXPECT_LE(slow.mostHiddenFrom(shown), probeHolds.count())
                    << "from " << Seconds(shown).count() << " s";
                EXPECT_LE(slow.mostHiddenFrom(shown, true), Seconds(kTurn).count())
                    << "between probes, from " << Seconds(shown).count() << " s";
            }
        }
    }
}

/// A stream that starts at `start` over a path with a round trip of 1.2 s, measured by hand.
class AStreamOverALongPath : public testing::Test
{
protected:
    AStreamOverALongPath()
    {
        waiting.start(start, 0);
        queue.roundTrip = 1200ms;
    }

    const TimePoint start{};
    LinkWaiting waiting;
    SocketQueue queue;
};

// Once a sender catches up on bytes it held, they are all in flight at once, far more than the
// stream's rate holds in a round trip; they have been on their way for less than the round trip
// and wait for nothing.
TEST_F(AStreamOverALongPath, BytesSentInABurstAreInFlightNotWaiting)
{
    // Two seconds of the stream in the client's own buffer, then all sent at once.
    EXPECT_EQ(waiting.measure(start + 2s, 2 * kBytesPerSecond, 2 * kBytesPerSecond, queue),
              2 * kBytesPerSecond);
    queue.inFlight = 2 * kBytesPerSecond + kTurnBytes;
    EXPECT_EQ(waiting.measure(start + 2100ms, queue.inFlight, 0, queue), 0);
    // Not acknowledged a round trip and the slack after they went: overdue.
    EXPECT_EQ(waiting.measure(start + 3600ms, queue.inFlight, 0, queue), queue.inFlight);
}

// A sender's own hold spares only what is written from the moment it is seen (its window full)
// until it has caught up, and only while it lasts: audio that already waited waits on, and a
// receiver holding the sender back or a loss ends the hold.
TEST_F(AStreamOverALongPath, AHoldSparesOnlyWhatIsWrittenFromWhenItIsSeenUntilTheSenderCatchesUp)
{
    queue.lossFree = true;
    queue.unsent = 2 * kBytesPerSecond;
    EXPECT_EQ(waiting.measure(start + 2s, queue.unsent, 0, queue), queue.unsent);
    queue.windowFull = true;
    queue.belowThreshold = true;
    EXPECT_EQ(waiting.measure(start + 2s, queue.unsent, 0, queue), queue.unsent);
    queue.unsent += kTurnBytes;
    EXPECT_EQ(waiting.measure(start + 2100ms, queue.unsent, 0, queue), 2 * kBytesPerSecond);
    // Once the window opens, what it spared and has not yet sent stays spared, and so does what
    // is written until the sender has caught up.
    queue.windowFull = false;
    queue.unsent += kTurnBytes;
    EXPECT_EQ(waiting.measure(start + 2200ms, queue.unsent, 0, queue), 2 * kBytesPerSecond);
    // A receiver that holds the sender back ends the hold: what it spared waits from then on, as
    // all that follows does.
    queue.receiverLimited = 1ms;
    queue.unsent += kTurnBytes;
    EXPECT_EQ(waiting.measure(start + 2300ms, queue.unsent, 0, queue), queue.unsent);
    // So does a loss, and the hold starts afresh only with a full window once nothing was lost
    // for a while.
    queue.windowFull = true;
    queue.lossFree = false;
    queue.unsent += kTurnBytes;
    EXPECT_EQ(waiting.measure(start + 2400ms, queue.unsent, 0, queue), queue.unsent);
    queue.lossFree = true;
    queue.unsent += kTurnBytes;
    EXPECT_EQ(waiting.measure(start + 2500ms, queue.unsent, 0, queue), queue.unsent);
    queue.unsent += kTurnBytes;
    const auto later = start + 2400ms + LinkWaiting::kLossMemory;
    EXPECT_EQ(waiting.measure(later, queue.unsent, 0, queue), queue.unsent);
    queue.unsent += kTurnBytes;
    EXPECT_EQ(waiting.measure(later + 100ms, queue.unsent, 0, queue), queue.unsent - kTurnBytes);
}

// Once a hold ends, what it held goes out at once; the link is granted the delay the hold put on
// it, as if it had been sent at the pace it was written from the hold's end on, and the bytes
// wait once even that is behind them by the round trip and the slack. A loss ends the grant, and
// so does the receiver holding the sender back since the last look: the link then shows all it
// has not carried. A receiver that held the sender back only before the hold (its figure has not
// grown since) ends neither the hold nor its grant.
TEST_F(AStreamOverALongPath, AHoldsBurstIsGrantedTheHoldsDelayUntilALossOrAReceiverHold)
{
    struct Row
    {
        const char* what;
        // What the kernel tells at a look at 1 s, before anything is written, and at 6 s.
        std::chrono::microseconds receiverLimitedBefore;
        std::uint32_t retransmissions;
        std::chrono::microseconds receiverLimited;
        std::int64_t waitingAt6s;
    };
    constexpr std::int64_t kHeld = 20 * kTurnBytes; // two seconds of turns
    for (const Row row : {Row{"a loss", 0us, 1, 0us, kHeld},
                          Row{"the receiver holds the sender back", 0us, 0, 1ms, kHeld},
                          // The first turn, and the five written after it until 2.5 s.
                          Row{"the receiver held the sender back before the hold only",
                              1ms,
                              0,
                              1ms,
                              6 * kTurnBytes}}) {
        SCOPED_TRACE(row.what);
        LinkWaiting link;
        link.start(start, 0);
        SocketQueue path = queue;
        path.lossFree = true;
        path.receiverLimited = row.receiverLimitedBefore;
        EXPECT_EQ(link.measure(start + 1000ms, 0, 0, path), 0);
        path.windowFull = true;
        path.belowThreshold = true;
        // Two seconds held, a turn every 100 ms from 2 s on; the first turn, written as the hold
        // is seen, waited already.
        std::int64_t written = 0;
        for (auto at = 2000ms; at < 4000ms; at += 100ms) {
            written += kTurnBytes;
            path.unsent = written;
            EXPECT_EQ(link.measure(start + at, written, 0, path), kTurnBytes);
        }
        ASSERT_EQ(written, kHeld);
        // All of it sent at 4 s.
        path.windowFull = false;
        path.unsent = 0;
        path.inFlight = written;
        EXPECT_EQ(link.measure(start + 4000ms, written, 0, path), 0);
        EXPECT_EQ(link.measure(start + 5000ms, written, 0, path), 0);
        // At 5.9 s, the round trip and its slack after 4.45 s: the first turn, and the four turns
        // written after it until 2.45 s, the hold's two seconds earlier.
        EXPECT_EQ(link.measure(start + 5900ms, written, 0, path), 5 * kTurnBytes);
        path.retransmissions = row.retransmissions;
        path.receiverLimited = row.receiverLimited;
        EXPECT_EQ(link.measure(start + 6000ms, written, 0, path), row.waitingAt6s);
    }
}

} // namespace
} // namespace zelvor::streaming
