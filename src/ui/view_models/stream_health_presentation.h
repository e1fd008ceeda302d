#pragma once

#include "streaming/network_path_source.h"
#include "streaming/quality_tier.h"
#include "ui/view_models/theme_color.h"

#include <QPointF>
#include <QString>

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace zelvor::streaming {
class NetworkMonitor;
class StreamHealthModel;
} // namespace zelvor::streaming

namespace zelvor::ui {

// The live health panel of a running broadcast: the quality tier in its header, six figures, the
// bitrate of the last 60 seconds against the target, and the connection quality with signal
// bars.

/// The space between the chart's edge and its plot, on every side.
inline constexpr double kBitrateChartInset = 2.0;
inline constexpr double kBitrateChartHeight = 80.0;
/// The number of signal bars.
inline constexpr int kSignalBarCount = 4;
/// An inactive signal bar is drawn in the secondary colour at this opacity.
inline constexpr double kInactiveSignalBarOpacity = 0.2;

/// What the panel shows apart from the bitrate history: the health model's figures and the
/// panel's own network monitor.
struct StreamHealthInputs
{
    /// Bits per second.
    int currentBitrate = 0;
    qint64 droppedFrames = 0;
    streaming::QualityTier qualityTier = streaming::QualityTier::unknown;
    QString formattedUploadSpeed;
    QString formattedBufferFill;
    QString formattedUptime;
    std::optional<streaming::InterfaceType> connectionType;
    QString connectionTypeDescription;
};

/// The panel's inputs as the model and the monitor stand now.
StreamHealthInputs streamHealthInputs(const streaming::StreamHealthModel& health,
                                      const streaming::NetworkMonitor& network);

/// How a quality tier is shown: its text and colour, and how many of the four signal bars it
/// lights.
struct QualityTierPresentation
{
    QString text;
    ThemeColor colour = ThemeColor::grey;
    int activeBars = 0;

    friend bool operator==(const QualityTierPresentation&,
                           const QualityTierPresentation&) = default;
};

QualityTierPresentation presentQualityTier(streaming::QualityTier tier);

/// One figure of the grid.
struct MetricCard
{
    QString iconSymbol;
    QString label;
    QString value;

    friend bool operator==(const MetricCard&, const MetricCard&) = default;
};

/// One bar of the signal-strength group, left to right and rising.
struct SignalBar
{
    double height = 0.0;
    ThemeColor colour = ThemeColor::secondaryLabel;
    double opacity = 1.0;

    friend bool operator==(const SignalBar&, const SignalBar&) = default;
};

struct StreamHealthPresentation
{
    /// The header's badge and the quality strip's text; the badge's accessibility value is the
    /// tier's text.
    QualityTierPresentation tier;
    /// Bitrate, Upload, Buffer, Dropped, Uptime, Network: three rows of two.
    std::array<MetricCard, 6> metrics;
    std::array<SignalBar, kSignalBarCount> signalBars;
    /// "3 of 4 bars, Good".
    QString signalAccessibleValue;
};

StreamHealthPresentation presentStreamHealth(const StreamHealthInputs& in);

/// The parts of the panel that never change.
struct StreamHealthCard
{
    QString title;
    QString iconSymbol;
    /// The tier badge's accessibility label.
    QString qualityAccessibleLabel;
    QString chartTitle;
    /// Along the chart's bottom edge: oldest, middle, newest.
    std::array<QString, 3> chartTimeLabels;
    QString connectionQualityTitle;
    /// The signal bars' accessibility label.
    QString signalAccessibleLabel;
};

const StreamHealthCard& streamHealthCard();

/// The bitrate chart drawn in an area of a given size: everything in the area's coordinates,
/// y growing downwards.
struct BitrateChartGeometry
{
    /// The dashed target line runs from (lineLeft, targetY) to (lineRight, targetY).
    double lineLeft = 0.0;
    double lineRight = 0.0;
    double targetY = 0.0;
    /// "128k", centred on targetLabelCentre.
    QString targetLabel;
    QPointF targetLabelCentre;
    /// One point per sample, oldest (left inset) to newest (right inset). Empty with fewer than
    /// two samples: no line and no area is drawn then.
    std::vector<QPointF> points;
    /// The history's area closes along this line: from (points.front().x(), baselineY) through
    /// the points to (points.back().x(), baselineY).
    double baselineY = 0.0;
};

/// The chart for `history` (bits per second, oldest first) against `targetBitrate` in an area
/// `width` × `height`, written into `out` (whose point list keeps its capacity from one second
/// to the next).
void presentBitrateChart(std::span<const int> history,
                         int targetBitrate,
                         double width,
                         double height,
                         BitrateChartGeometry& out);

/// The bitrate at the top of the chart: the larger of one and a half times the target and the
/// largest sample (the target when there is none), at least 1.
qint64 bitrateChartDivisor(std::span<const int> history, int targetBitrate);
/// How far below the plot's top a bitrate stands in a plot `plotHeight` high whose top is
/// `divisor`: the full height at 0 or below, none at the divisor or above.
double bitrateChartDepth(qint64 bitrate, double plotHeight, qint64 divisor);

} // namespace zelvor::ui
