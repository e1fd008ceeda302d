#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace zelvor::broadcast {

/// The figures of one finished broadcast, for the summary shown after the stop.
///
/// Thread: any (a value).
struct StreamSummary
{
    double totalDuration = 0.0;     ///< seconds from the start to the stop
    double connectedDuration = 0.0; ///< seconds during which a destination was connected
    int peakListeners = 0;
    double averageBitrate = 0.0; ///< bit/s
    int droppedFrames = 0;
    float integratedLoudness = 0.0F; ///< LUFS; minus infinity when nothing was measured
    QString codec;                   ///< the codec's display name
    int destinationCount = 0;        ///< destinations still in the broadcast at its stop
    std::optional<QUrl> recordingURL;

    /// The total duration as "m:ss" below an hour, else "h:mm:ss" (whole seconds, truncated).
    QString formattedDuration() const;
    /// The connected share of the total duration in percent; 0 for a total of 0.
    double uptimePercent() const;
    /// "%.0f kbps" of the average bitrate / 1000 from 1000 bit/s on, else "%.0f bps".
    QString formattedBitrate() const;
};

} // namespace zelvor::broadcast
