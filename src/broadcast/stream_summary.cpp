/*
 * Formats a finished broadcast's figures as text or a percentage, computing each afresh from the
 * fields and changing none.
 */
#include "broadcast/stream_summary.h"

#include <cstdint>

namespace zelvor::broadcast {

QString StreamSummary::formattedDuration() const
{
    // The cast drops the fraction before the hour is tested: 3599.9 gives "59:59", and 3725 gives
    // "1:02:05".
    const auto seconds = static_cast<std::int64_t>(totalDuration);
    if (seconds < 3600) {
        return QString::asprintf(
            "%d:%02d", static_cast<int>((seconds % 3600) / 60), static_cast<int>(seconds % 60));
    }
    return QString::asprintf("%lld:%02d:%02d",
                             static_cast<long long>(seconds / 3600),
                             static_cast<int>((seconds % 3600) / 60),
                             static_cast<int>(seconds % 60));
}

double StreamSummary::uptimePercent() const
{
    // The test keeps an empty broadcast from dividing by zero.
    return totalDuration > 0.0 ? connectedDuration / totalDuration * 100.0 : 0.0;
}

QString StreamSummary::formattedBitrate() const
{
    // 128000 gives "128 kbps".
    if (averageBitrate >= 1000.0) {
        return QString::asprintf("%.0f kbps", averageBitrate / 1000.0);
    }
    return QString::asprintf("%.0f bps", averageBitrate);
}

} // namespace zelvor::broadcast
