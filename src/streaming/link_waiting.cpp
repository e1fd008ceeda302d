#include "streaming/link_waiting.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace zelvor::streaming {

namespace {

// Enough for minutes of measurements at the pacer's turns; a longer round trip than the history
// covers counts less in flight as overdue, never more.
constexpr std::size_t kMaxHistory = 4096;
// Holds are seconds apart; more than these at once would be a sender that never stops holding.
constexpr std::size_t kMaxHolds = 64;

using Seconds = std::chrono::duration<double>;

/// How many of the bytes [begin, end) lie in [from, to).
std::int64_t overlap(std::int64_t begin, std::int64_t end, std::int64_t from, std::int64_t to)
{
    return std::max<std::int64_t>(std::min(end, to) - std::max(begin, from), 0);
}

} // namespace

void LinkWaiting::start(TimePoint now, std::int64_t written)
{
    m_sent.clear();
    m_sent.push_back(Mark{now, written});
    m_written.clear();
    m_written.push_back(Mark{now, written});
    m_holds.clear();
    m_holding = false;
    m_receiverLimited = std::chrono::microseconds{0};
    m_retransmissions = 0;
    m_lastLoss.reset();
}

std::int64_t LinkWaiting::bytesBy(const std::deque<Mark>& marks, TimePoint at)
{
    // The newest mark at or before `at`; none that old: nothing the marks know of by then.
    const auto after = std::upper_bound(
        marks.begin(), marks.end(), at, [](TimePoint t, const Mark& mark) { return t < mark.at; });
    return after == marks.begin() ? -1 : std::prev(after)->bytes;
}

std::int64_t LinkWaiting::grantedFrom(const Hold& hold, TimePoint at) const
{
    if (!hold.endedAt || hold.delay <= Seconds::zero()) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // A byte written at w is granted until w + the delay, which shrinks by kDrainHeadroom for
    // each second written after the hold ended: the written time whose grant ends at `at`.
    const TimePoint ended = *hold.endedAt;
    const Seconds delay = hold.delay;
    const auto toTimePoint = [](Seconds seconds) {
        return std::chrono::duration_cast<TimePoint::duration>(seconds);
    };
    if (at < hold.seenAt + toTimePoint(delay)) {
        return hold.from;
    }
    TimePoint writtenAt = at - toTimePoint(delay);
    if (writtenAt > ended) {
        writtenAt =
            ended + toTimePoint(Seconds(at - ended - toTimePoint(delay)) / (1.0 - kDrainHeadroom));
        writtenAt = std::min(writtenAt, at);
    }
    return std::max(hold.from, bytesBy(m_written, writtenAt));
}

std::int64_t
LinkWaiting::excused(std::int64_t begin, std::int64_t end, TimePoint at, bool spared) const
{
    // The bytes granted a delay by each hold that has ended, as far as the next hold that has
    // ended: a hold that still lasts is behind the delay granted before it. These are disjoint,
    // as are the bytes written while each hold lasted; what both excuse counts once.
    const auto granted = [&](std::size_t i) {
        std::int64_t reach = std::numeric_limits<std::int64_t>::max();
        if (i + 1 < m_holds.size() && m_holds[i + 1].endedAt) {
            reach = m_holds[i + 1].from;
        }
        return std::pair{std::min(grantedFrom(m_holds[i], at), reach), reach};
    };
    std::int64_t count = 0;
    for (std::size_t i = 0; i < m_holds.size(); ++i) {
        const auto [from, reach] = granted(i);
        count += overlap(begin, end, from, reach);
    }
    if (!spared) {
        return count;
    }
    for (const Hold& hold : m_holds) {
        const std::int64_t spanBegin = std::max(begin, hold.from);
        const std::int64_t spanEnd = std::min(end, hold.to);
        count += overlap(spanBegin, spanEnd, hold.from, hold.to);
        for (std::size_t i = 0; i < m_holds.size(); ++i) {
            const auto [from, reach] = granted(i);
            count -= overlap(spanBegin, spanEnd, from, reach);
        }
    }
    return count;
}

std::int64_t
LinkWaiting::overdue(TimePoint now, std::int64_t acknowledged, const SocketQueue& queue) const
{
    // In flight, sent a round trip and the slack ago or earlier, and granted no delay then.
    const TimePoint roundTripAgo = now - queue.roundTrip - kInFlightSlack;
    const std::int64_t sentThen = bytesBy(m_sent, roundTripAgo);
    if (sentThen <= acknowledged) {
        return 0;
    }
    return std::clamp<std::int64_t>(sentThen - acknowledged -
                                        excused(acknowledged, sentThen, roundTripAgo, false),
                                    0,
                                    queue.inFlight);
}

void LinkWaiting::grantDelay(TimePoint now, std::int64_t acknowledged, std::int64_t unsentEnd)
{
    // What the hold held and the link has not yet carried, in seconds at the pace it was written.
    Hold& hold = m_holds.back();
    const std::int64_t held = overlap(acknowledged, unsentEnd, hold.from, hold.to);
    if (held > 0) {
        hold.delay = Seconds(now - hold.seenAt) * static_cast<double>(held) /
                     static_cast<double>(hold.to - hold.from);
    }
}

void LinkWaiting::forget(TimePoint roundTripAgo, std::int64_t acknowledged, std::int64_t sent)
{
    // A hold goes once it can excuse no byte: its bytes up to those of the next hold that ended
    // acknowledged, or its bytes all sent and its grant over for every byte written, even one
    // still in flight.
    const auto over = [&](const Hold& hold) {
        return hold.endedAt && hold.to <= sent &&
               roundTripAgo > *hold.endedAt + std::chrono::duration_cast<TimePoint::duration>(
                                                  hold.delay / kDrainHeadroom);
    };
    while (!m_holds.empty() &&
           ((m_holds.size() > 1 && m_holds[1].endedAt && m_holds[1].from <= acknowledged) ||
            over(m_holds.front()) || m_holds.size() > kMaxHolds)) {
        m_holds.pop_front();
    }
}

std::int64_t LinkWaiting::measure(TimePoint now,
                                  std::int64_t written,
                                  std::int64_t buffered,
                                  const SocketQueue& queue)
{
    const std::int64_t sent = written - buffered - queue.unsent;
    const std::int64_t acknowledged = sent - queue.inFlight;
    const std::int64_t unsentEnd = sent + queue.unsent;
    if (m_sent.empty()) {
        m_sent.push_back(Mark{now, acknowledged});
    }
    if (m_sent.back().bytes != sent) {
        m_sent.push_back(Mark{now, sent});
    }
    if (m_written.empty() || m_written.back().bytes != written) {
        m_written.push_back(Mark{now, written});
    }
    const TimePoint roundTripAgo = now - queue.roundTrip - kInFlightSlack;
    while (m_sent.size() > 1 && (m_sent[1].at <= roundTripAgo || m_sent.size() > kMaxHistory)) {
        m_sent.pop_front();
    }

    // A loss, or the receiver's window holding the sender back at any moment since the last
    // look, means no hold of the sender's own, and ends every delay granted.
    if (queue.retransmissions != m_retransmissions || !queue.lossFree) {
        m_lastLoss = now;
    }
    m_retransmissions = queue.retransmissions;
    const bool lostLately = m_lastLoss && now - *m_lastLoss < kLossMemory;
    const bool receiverHeld = queue.receiverLimited > m_receiverLimited;
    m_receiverLimited = queue.receiverLimited;
    if (m_lastLoss == now || receiverHeld) {
        for (Hold& hold : m_holds) {
            hold.delay = Seconds::zero();
        }
    }
    std::int64_t late = overdue(now, acknowledged, queue);
    // Seen once the window is full below the slow-start threshold, a hold lasts while nothing is
    // overdue and the sender has not caught up.
    const bool ownHold = queue.unsent > 0 && late == 0 && !lostLately && !receiverHeld;
    const bool holding = ownHold && (m_holding || (queue.windowFull && queue.belowThreshold));
    if (holding && !m_holding) {
        m_holds.push_back(Hold{written, written, now, std::nullopt, Seconds::zero()});
    }
    if (holding) {
        m_holds.back().to = written;
    }
    if (!holding && m_holding) {
        if (!lostLately && !receiverHeld) {
            grantDelay(now, acknowledged, unsentEnd);
        }
        m_holds.back().endedAt = now;
        late = overdue(now, acknowledged, queue);
    }
    m_holding = holding;
    forget(roundTripAgo, acknowledged, sent);
    const TimePoint oldestNeeded = m_holds.empty() ? now : m_holds.front().seenAt;
    while (m_written.size() > 1 &&
           (m_written[1].at <= oldestNeeded || m_written.size() > kMaxHistory)) {
        m_written.pop_front();
    }
    return buffered + queue.unsent - excused(sent, unsentEnd, now, true) + late;
}

} // namespace zelvor::streaming
