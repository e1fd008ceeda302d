/*
 * Formats the figures of a finished broadcast for its summary card. presentStreamSummary() handles
 * what differs between broadcasts, and streamSummaryCard() holds the fixed texts and symbols.
 */
#include "ui/view_models/stream_summary_presentation.h"

#include "broadcast/stream_summary.h"
#include "ui/view_models/view_format.h"

#include <cmath>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

StreamSummaryPresentation presentStreamSummary(const broadcast::StreamSummary& summary)
{
    StreamSummaryPresentation out;
    out.duration = format::unpaddedDuration(summary.totalDuration);
    // An infinite or NaN loudness can't be shown as a figure, so it becomes "N/A".
    const QString loudness = std::isfinite(summary.integratedLoudness)
                                 ? format::oneDecimal(summary.integratedLoudness)
                                 : u"N/A"_s;
    out.figures = {{
        {u"person.2"_s, QString::number(summary.peakListeners), u"Peak Listeners"_s},
        {u"antenna.radiowaves.left.and.right"_s, summary.formattedBitrate(), u"Avg Bitrate"_s},
        {u"clock"_s, format::percentOneDecimal(summary.uptimePercent()), u"Uptime"_s},
        {u"waveform.path"_s, loudness, u"Integrated LUFS"_s},
        {u"xmark.octagon"_s, QString::number(summary.droppedFrames), u"Dropped Frames"_s},
        {u"doc.badge.gearshape"_s, summary.codec, u"Codec"_s},
    }};
    // For fewer than two destinations the text is left at its default.
    if (summary.destinationCount >= 2) {
        out.serversText =
            u"Broadcast to "_s + QString::number(summary.destinationCount) + u" servers"_s;
    }
    // The URL's presence is tested before it is dereferenced. Only a local file URL yields a path;
    // otherwise recordingPath keeps its default.
    if (summary.recordingURL && summary.recordingURL->isLocalFile()) {
        out.recordingPath = summary.recordingURL->toLocalFile();
    }
    return out;
}

const StreamSummaryCard& streamSummaryCard()
{
    // Created once, on the first call. The entries fill the struct by position, so they must stay
    // in its field order.
    static const StreamSummaryCard card{
        u"checkmark.circle.fill"_s,
        ThemeColor::green,
        u"Broadcast Complete"_s,
        u"server.rack"_s,
        u"Show Recording in File Manager"_s,
        u"folder"_s,
        u"Show this broadcast's recording in the file manager"_s,
        u"Done"_s,
        u"Close the summary"_s,
    };
    return card;
}

} // namespace zelvor::ui
