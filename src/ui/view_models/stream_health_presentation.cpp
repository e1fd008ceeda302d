/*
 * Prepares the live health panel along two separate paths. The figures, tier badge and signal bars
 * go from streamHealthInputs() through presentStreamHealth(), which asks presentQualityTier() for
 * the colour and bar count. The bitrate chart is computed by presentBitrateChart() directly from
 * the samples, the target and the drawing area. Its target line and its points share one divisor,
 * so they can be compared by eye. Fixed texts come from streamHealthCard().
 */
#include "ui/view_models/stream_health_presentation.h"

#include "streaming/network_monitor.h"
#include "streaming/stream_health_model.h"
#include "ui/view_models/network_symbol.h"
#include "ui/view_models/view_format.h"

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

using namespace Qt::StringLiterals;
using streaming::QualityTier;

namespace {

// The signal bars rise from 6 by 4 per bar.
constexpr double kLowestSignalBar = 6.0;
constexpr double kSignalBarStep = 4.0;
// The target label sits left of the chart's right edge, just above the target line.
constexpr double kTargetLabelFromRight = 18.0;
constexpr double kTargetLabelAboveLine = 8.0;

} // namespace

StreamHealthInputs streamHealthInputs(const streaming::StreamHealthModel& health,
                                      const streaming::NetworkMonitor& network)
{
    // The values fill StreamHealthInputs by position, so their order must match its field order.
    // Several neighbours are strings, and swapping two of those would still compile.
    return {health.currentBitrate(),
            health.droppedFrames(),
            health.qualityTier(),
            health.formattedUploadSpeed(),
            health.formattedBufferFill(),
            health.formattedUptime(),
            network.connectionType(),
            network.connectionTypeDescription()};
}

QualityTierPresentation presentQualityTier(QualityTier tier)
{
    ThemeColor colour = ThemeColor::grey;
    switch (tier) {
    case QualityTier::excellent:
    case QualityTier::good:
        colour = ThemeColor::green;
        break;
    case QualityTier::fair:
        colour = ThemeColor::yellow;
        break;
    case QualityTier::poor:
        colour = ThemeColor::red;
        break;
    // Keeps the grey set above.
    case QualityTier::unknown:
        break;
    }
    // The tiers run best first, so the bars lit count down from four along them (none for
    // unknown, the last).
    const int activeBars = std::max(kSignalBarCount - int(tier), 0);
    // Excellent lights 4 bars, good 3, fair 2, poor 1 and unknown 0.
    return {streaming::rawValue(tier), colour, activeBars};
}

StreamHealthPresentation presentStreamHealth(const StreamHealthInputs& in)
{
    StreamHealthPresentation out;
    out.tier = presentQualityTier(in.qualityTier);
    out.metrics = {{
        {u"speedometer"_s, u"Bitrate"_s, format::kbps(in.currentBitrate)},
        {u"arrow.up.circle"_s, u"Upload"_s, in.formattedUploadSpeed},
        {u"cylinder.split.1x2"_s, u"Buffer"_s, in.formattedBufferFill},
        {u"exclamationmark.triangle"_s, u"Dropped"_s, QString::number(in.droppedFrames)},
        {u"clock"_s, u"Uptime"_s, in.formattedUptime},
        {networkInterfaceSymbol(in.connectionType), u"Network"_s, in.connectionTypeDescription},
    }};
    // The heights come out as 6, 10, 14 and 18. With three active bars, the first three take the
    // tier's colour at full opacity, and the fourth is secondary at 0.2.
    for (int i = 0; i < kSignalBarCount; ++i) {
        const bool lit = i < out.tier.activeBars;
        out.signalBars[std::size_t(i)] = {kLowestSignalBar + kSignalBarStep * i,
                                          lit ? out.tier.colour : ThemeColor::secondaryLabel,
                                          lit ? 1.0 : kInactiveSignalBarOpacity};
    }
    out.signalAccessibleValue =
        QString::number(out.tier.activeBars) + u" of 4 bars, "_s + out.tier.text;
    return out;
}

const StreamHealthCard& streamHealthCard()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const StreamHealthCard card{u"Stream Health"_s,
                                       u"heart.text.square"_s,
                                       u"Stream quality"_s,
                                       u"Bitrate History (60s)"_s,
                                       {u"-60s"_s, u"-30s"_s, u"now"_s},
                                       u"Connection Quality"_s,
                                       u"Signal strength"_s};
    return card;
}

// The target is widened to 64 bits before it is multiplied, because three times a large int could
// overflow. A target of 128000 gives 192000; a largest sample of 200000 would then win and become
// the top of the chart.
qint64 bitrateChartDivisor(std::span<const int> history, int targetBitrate)
{
    // One and a half times the target, truncated toward zero.
    const qint64 headroom = qint64(targetBitrate) * 3 / 2;
    // The empty case needs its own branch, because max_element would return the end iterator,
    // which must not be dereferenced.
    const qint64 largest =
        history.empty() ? targetBitrate : *std::max_element(history.begin(), history.end());
    // The floor of 1 keeps bitrateChartDepth() from dividing by zero when the target and the
    // samples are all 0.
    return std::max<qint64>(std::max(headroom, largest), 1);
}

// Depth grows as the bitrate falls. In a plot 76 high with a divisor of 192000, a bitrate of
// 128000 has a ratio of two thirds and stands about 25.3 below the top.
double bitrateChartDepth(qint64 bitrate, double plotHeight, qint64 divisor)
{
    const double ratio = double(bitrate) / double(divisor);
    if (ratio <= 0.0) {
        return plotHeight;
    }
    // Capping the ratio at 1 keeps a bitrate above the divisor on the top edge instead of above
    // the plot.
    return plotHeight * (1.0 - std::min(ratio, 1.0));
}

void presentBitrateChart(std::span<const int> history,
                         int targetBitrate,
                         double width,
                         double height,
                         BitrateChartGeometry& out)
{
    constexpr double kInset = kBitrateChartInset;
    const double plotHeight = height - 2 * kInset;
    const qint64 divisor = bitrateChartDivisor(history, targetBitrate);

    out.lineLeft = kInset;
    out.lineRight = width - kInset;
    // Depth is measured from the plot's top, so the inset is added to get area coordinates. The
    // same is done for each point below.
    out.targetY = kInset + bitrateChartDepth(targetBitrate, plotHeight, divisor);
    out.targetLabel = format::kbpsShort(targetBitrate);
    out.targetLabelCentre =
        QPointF(width - kTargetLabelFromRight, out.targetY - kTargetLabelAboveLine);
    out.baselineY = height - kInset;

    // Cleared before the size check, so points from an earlier call don't remain when the history
    // is too short.
    out.points.clear();
    // The step below divides by the number of gaps: one sample would make that zero, and an empty
    // history would wrap the unsigned size.
    if (history.size() < 2) {
        return;
    }
    // The oldest sample stands at the left inset and the newest at the right one, however many
    // samples there are.
    const double step = (width - 2 * kInset) / double(history.size() - 1);
    // In an area 304 wide, 61 samples have 60 gaps of 5, so x runs from 2 to 302.
    for (std::size_t i = 0; i < history.size(); ++i) {
        out.points.emplace_back(kInset + double(i) * step,
                                kInset + bitrateChartDepth(history[i], plotHeight, divisor));
    }
}

} // namespace zelvor::ui
