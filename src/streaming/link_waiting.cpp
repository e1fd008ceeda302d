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
    m_undrained.reset();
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
    // The bytes granted a delay by each hold, as far as the next hold granted one: a hold that
    // still lasts, or granted none, is behind the delay granted before it. These are disjoint, as
    // are the bytes written while each hold lasted; what both excuse counts once.
    const auto granted = [&](std::size_t i) {
        std::int64_t reach = std::numeric_limits<std::int64_t>::max();
        for (std::size_t next = i + 1; next < m_holds.size(); ++next) {
            if (m_holds[next].delay > Seconds::zero()) {
                reach = m_holds[next].from;
                break;
            }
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
        // Once a hold has ended, its grant alone excuses what it spared.
        if (hold.endedAt) {
            continue;
        }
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

void LinkWaiting::grantDelay(TimePoint now,
                             std::int64_t acknowledged,
                             std::int64_t unsentEnd,
                             std::chrono::microseconds roundTrip)
{
    // What the hold held and the link has not yet carried, in seconds at the pace it was written;
    // for a probe only: a sender limited by a window the link filled is no burst to drain.
    Hold& hold = m_holds.back();
    const Seconds lasted = now - hold.seenAt;
    const std::int64_t written = hold.to - hold.from;
    const std::int64_t held = overlap(acknowledged, unsentEnd, hold.from, hold.to);
    // A later hold never renews a grant the link has not drained: one hold's delay is the most
    // the grants excuse of a link that falls behind.
    if (held <= 0 || lasted <= Seconds::zero() || m_undrained) {
        return;
    }
    const double bytesPerSecond = static_cast<double>(written) / lasted.count();
    if (2.0 * static_cast<double>(hold.leastInFlight) >=
        bytesPerSecond * Seconds(roundTrip).count()) {
        return;
    }
    hold.delay = lasted * static_cast<double>(held) / static_cast<double>(written);
    hold.bytesPerSecond = bytesPerSecond;
    hold.outstanding = unsentEnd - acknowledged;
    // Drained once the link has no more unacknowledged than when the hold was seen.
    m_undrained =
        hold.before + static_cast<std::int64_t>(bytesPerSecond * Seconds(kInFlightSlack).count());
}

bool LinkWaiting::drains(const Hold& hold,
                         TimePoint now,
                         std::int64_t outstanding,
                         std::chrono::microseconds roundTrip)
{
    // What the link has not acknowledged may grow for a round trip and the slack after the hold
    // (acknowledgements of what the hold let out), and must then shrink by the headroom.
    const double since = Seconds(now - *hold.endedAt).count();
    const double allowed = static_cast<double>(hold.outstanding) +
                           hold.bytesPerSecond * (Seconds(roundTrip + kInFlightSlack).count() -
                                                  kDrainHeadroom * since);
    return static_cast<double>(outstanding) <= allowed;
}

void LinkWaiting::forget(TimePoint roundTripAgo, std::int64_t acknowledged, std::int64_t sent)
{
    // A hold goes once it can excuse no byte: its bytes all sent, and its grant none, over for
    // every byte written (even one still in flight), or taken over by a later hold's grant whose
    // bytes are acknowledged.
    const auto over = [&](const Hold& hold) {
        if (!hold.endedAt || hold.to > sent) {
            return false;
        }
        if (hold.delay <= Seconds::zero() ||
            roundTripAgo > *hold.endedAt + std::chrono::duration_cast<TimePoint::duration>(
                                               hold.delay / kDrainHeadroom)) {
            return true;
        }
        const auto next = std::find_if(m_holds.begin() + 1, m_holds.end(), [](const Hold& later) {
            return later.delay > Seconds::zero();
        });
        return next != m_holds.end() && next->from <= acknowledged;
    };
    while (!m_holds.empty() && (over(m_holds.front()) || m_holds.size() > kMaxHolds)) {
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
    // So does a link that does not drain what a probe held.
    for (Hold& hold : m_holds) {
        if (m_lastLoss == now || receiverHeld ||
            (hold.delay > Seconds::zero() &&
             !drains(hold, now, unsentEnd - acknowledged, queue.roundTrip))) {
            hold.delay = Seconds::zero();
        }
    }
    // A grant's burst is drained once the link is back to where the hold found it; withdrawing a
    // grant does not drain it.
    if (m_undrained && unsentEnd - acknowledged <= *m_undrained) {
        m_undrained.reset();
    }
    std::int64_t late = overdue(now, acknowledged, queue);
    // Seen once the window is full below the slow-start threshold, a hold lasts while nothing is
    // overdue and the sender has not caught up, or until a window that closed reopens: what it
    // still holds then is a burst, which the link must drain (grantDelay()).
    const bool ownHold = queue.unsent > 0 && late == 0 && !lostLately && !receiverHeld;
    const bool reopened =
        m_holding && !queue.windowFull && queue.inFlight > 2 * m_holds.back().leastInFlight;
    const bool holding =
        ownHold && ((m_holding && !reopened) || (queue.windowFull && queue.belowThreshold));
    if (holding && !m_holding) {
        m_holds.push_back(Hold{written, written, now, std::nullopt, Seconds::zero()});
        m_holds.back().before = unsentEnd - acknowledged;
    }
    if (holding) {
        m_holds.back().to = written;
        m_holds.back().leastInFlight = std::min(m_holds.back().leastInFlight, queue.inFlight);
    }
    if (!holding && m_holding) {
        if (!lostLately && !receiverHeld) {
            grantDelay(now, acknowledged, unsentEnd, queue.roundTrip);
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
