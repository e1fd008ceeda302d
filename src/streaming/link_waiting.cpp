#include "streaming/link_waiting.h"

#include <algorithm>

namespace zelvor::streaming {

namespace {

// Enough for minutes of measurements at the pacer's turns; a longer round trip than the history
// covers counts less in flight as overdue, never more.
constexpr std::size_t kMaxSentHistory = 4096;

} // namespace

void LinkWaiting::start(TimePoint now, std::int64_t written)
{
    m_sent.clear();
    m_sent.push_back(Sent{now, written});
    m_spared.clear();
    m_holding = false;
    m_receiverLimited = std::chrono::microseconds{0};
    m_retransmissions = 0;
    m_lastLoss.reset();
}

std::int64_t LinkWaiting::sentBy(TimePoint at) const
{
    // The newest measurement at or before `at`; none that old: nothing had been sent by then
    // that the measurements know of.
    const auto after =
        std::upper_bound(m_sent.begin(), m_sent.end(), at, [](TimePoint t, const Sent& sent) {
            return t < sent.at;
        });
    return after == m_sent.begin() ? -1 : std::prev(after)->bytes;
}

std::int64_t LinkWaiting::measure(TimePoint now,
                                  std::int64_t written,
                                  std::int64_t buffered,
                                  const SocketQueue& queue)
{
    const std::int64_t sent = written - buffered - queue.unsent;
    const std::int64_t acknowledged = sent - queue.inFlight;
    if (m_sent.empty()) {
        m_sent.push_back(Sent{now, acknowledged});
    }
    if (m_sent.back().bytes != sent) {
        m_sent.push_back(Sent{now, sent});
    }
    const TimePoint roundTripAgo = now - queue.roundTrip - kInFlightSlack;
    while (m_sent.size() > 1 && (m_sent[1].at <= roundTripAgo || m_sent.size() > kMaxSentHistory)) {
        m_sent.pop_front();
    }
    // In flight and sent a round trip ago or earlier: overdue.
    const std::int64_t sentThen = sentBy(roundTripAgo);
    const std::int64_t overdue =
        sentThen < 0 ? 0 : std::clamp<std::int64_t>(sentThen - acknowledged, 0, queue.inFlight);

    // The sender holds bytes back of its own accord while nothing it sent is overdue, it lost
    // nothing lately and the receiver's window held it back at no moment since the last look: a
    // link that fails to carry shows as a queue or a loss. Seen once its window is full below
    // the slow-start threshold, such a hold lasts until the sender has caught up; the bytes
    // written meanwhile are spared.
    if (queue.retransmissions != m_retransmissions || !queue.lossFree) {
        m_lastLoss = now;
    }
    m_retransmissions = queue.retransmissions;
    const bool lostLately = m_lastLoss && now - *m_lastLoss < kLossMemory;
    const bool receiverHeld = queue.receiverLimited > m_receiverLimited;
    m_receiverLimited = queue.receiverLimited;
    const bool ownHold = queue.unsent > 0 && overdue == 0 && !lostLately && !receiverHeld;
    const bool holding = ownHold && (m_holding || (queue.windowFull && queue.belowThreshold));
    if (holding) {
        if (!m_holding) {
            m_spared.push_back(Spared{written, written});
        }
        m_spared.back().to = written;
    }
    m_holding = holding;
    // What is spared of the kernel's unsent bytes; spans all sent are forgotten.
    while (!m_spared.empty() && m_spared.front().to <= sent) {
        m_spared.pop_front();
    }
    const std::int64_t unsentEnd = sent + queue.unsent;
    std::int64_t spared = 0;
    for (const Spared& span : m_spared) {
        spared +=
            std::max<std::int64_t>(std::min(span.to, unsentEnd) - std::max(span.from, sent), 0);
    }
    return buffered + queue.unsent - spared + overdue;
}

} // namespace zelvor::streaming
