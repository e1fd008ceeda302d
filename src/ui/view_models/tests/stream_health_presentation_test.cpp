/*
 * Checks how the state of a running stream becomes the text, colours and chart geometry of the
 * health panel. A StreamHealthInputs value, filled by hand or read from the two models by
 * streamHealthInputs, goes through presentStreamHealth and comes back as the tier badge, the
 * signal bars and six metric cards. The bitrate chart takes a separate path: presentBitrateChart
 * gets a history, a target and a size, and writes into a geometry object that the caller owns.
 * Most cases sit in tables, with each row holding an input next to its expected result.
 */
#include "streaming/network_monitor.h"
#include "streaming/stream_health_model.h"
#include "streaming/testing/fake_network_path_source.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"
#include "ui/view_models/network_symbol.h"
#include "ui/view_models/stream_health_presentation.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using streaming::InterfaceType;
using streaming::QualityTier;

// One tier drives three outputs that must agree: the badge, the spoken value and the number of lit
// bars. For fair, bars 0 and 1 are yellow at full opacity, while bars 2 and 3 take the secondary
// label colour at the inactive opacity.
TEST(StreamHealthPresentationTest, TheTierSetsTheBadgeTheStripAndTheSignalBars)
{
    const struct
    {
        QualityTier tier;
        const char16_t* text;
        ThemeColor colour;
        int activeBars;
        const char16_t* accessibleValue;
    } cases[] = {
        {QualityTier::excellent, u"Excellent", ThemeColor::green, 4, u"4 of 4 bars, Excellent"},
        {QualityTier::good, u"Good", ThemeColor::green, 3, u"3 of 4 bars, Good"},
        {QualityTier::fair, u"Fair", ThemeColor::yellow, 2, u"2 of 4 bars, Fair"},
        {QualityTier::poor, u"Poor", ThemeColor::red, 1, u"1 of 4 bars, Poor"},
        {QualityTier::unknown, u"Unknown", ThemeColor::grey, 0, u"0 of 4 bars, Unknown"},
    };
    for (const auto& c : cases) {
        // Names the tier in every failure below, since the assertions are shared by the whole
        // table.
        SCOPED_TRACE(streaming::rawValue(c.tier).toStdString());
        StreamHealthInputs in;
        in.qualityTier = c.tier;
        const StreamHealthPresentation out = presentStreamHealth(in);
        EXPECT_EQ(out.tier,
                  (QualityTierPresentation{QString::fromUtf16(c.text), c.colour, c.activeBars}));
        EXPECT_EQ(out.signalAccessibleValue, QString::fromUtf16(c.accessibleValue));
        for (int i = 0; i < kSignalBarCount; ++i) {
            const SignalBar& bar = out.signalBars[std::size_t(i)];
            // Heights grow by 4 from a base of 6, giving 6, 10, 14 and 18 for indices 0 to 3,
            // whether or not the bar is lit.
            EXPECT_EQ(bar.height, 6.0 + 4.0 * i);
            if (i < c.activeBars) {
                EXPECT_EQ(bar.colour, c.colour) << i;
                EXPECT_EQ(bar.opacity, 1.0) << i;
            } else {
                EXPECT_EQ(bar.colour, ThemeColor::secondaryLabel) << i;
                EXPECT_EQ(bar.opacity, kInactiveSignalBarOpacity) << i;
            }
        }
    }
}

TEST(StreamHealthPresentationTest, TheFiguresReadTheModelAndTheNetwork)
{
    StreamHealthInputs in;
    // One bit below 128'000, so the expected 127 kbps shows that the card truncates and does not
    // round.
    in.currentBitrate = 127'999;
    in.droppedFrames = 42;
    // The speed, buffer and uptime figures arrive already formatted and must reach their cards
    // unchanged; only the bitrate and the dropped count are turned into text on the way.
    in.formattedUploadSpeed = u"16.0 KB/s"_s;
    in.formattedBufferFill = u"25%"_s;
    in.formattedUptime = u"1:02:03"_s;
    in.connectionType = InterfaceType::wiredEthernet;
    in.connectionTypeDescription = u"Ethernet"_s;
    // The order of the cards is part of what is compared. The test for an unmeasured stream picks
    // cards by index and relies on the same order.
    const std::array<MetricCard, 6> expected{{
        {u"speedometer"_s, u"Bitrate"_s, u"127 kbps"_s},
        {u"arrow.up.circle"_s, u"Upload"_s, u"16.0 KB/s"_s},
        {u"cylinder.split.1x2"_s, u"Buffer"_s, u"25%"_s},
        {u"exclamationmark.triangle"_s, u"Dropped"_s, u"42"_s},
        {u"clock"_s, u"Uptime"_s, u"1:02:03"_s},
        {u"cable.connector"_s, u"Network"_s, u"Ethernet"_s},
    }};
    EXPECT_EQ(presentStreamHealth(in).metrics, expected);
}

// Uses the real models here, so the defaults they start with are covered as well as the
// formatting. Locals are destroyed in reverse order, so the clock outlives the health model and
// the path source outlives the monitor.
TEST(StreamHealthPresentationTest, BeforeTheFirstSampleThePanelShowsNothingMeasured)
{
    test::ManualClock clock;
    streaming::StreamHealthModel health(clock);
    streaming::testing::FakeNetworkPathSource paths;
    streaming::NetworkMonitor network(paths);
    paths.deliver({false, std::nullopt});
    // Runs the event loop until the monitor reports the lost connection. If that does not happen
    // the test ends here, because the inputs read next would describe another network state.
    ASSERT_TRUE(test::processEventsUntil([&] { return !network.isConnected(); }));

    const StreamHealthPresentation out = presentStreamHealth(streamHealthInputs(health, network));
    EXPECT_EQ(out.tier.text, u"Unknown"_s);
    EXPECT_EQ(out.tier.colour, ThemeColor::grey);
    EXPECT_EQ(out.signalAccessibleValue, u"0 of 4 bars, Unknown"_s);
    // Indices 0, 3, 4 and 5 are the bitrate, dropped, uptime and network cards.
    EXPECT_EQ(out.metrics[0].value, u"0 kbps"_s);
    EXPECT_EQ(out.metrics[3].value, u"0"_s);
    EXPECT_EQ(out.metrics[4].value, u"00:00"_s);
    EXPECT_EQ(out.metrics[5].iconSymbol, u"network"_s);
    EXPECT_EQ(out.metrics[5].value, u"No Connection"_s);

    BitrateChartGeometry chart;
    // The model already has a target before its first sample, so the chart gets a target line even
    // though its history is empty.
    presentBitrateChart(health.bitrateHistory(), health.targetBitrate(), 300.0, 80.0, chart);
    EXPECT_TRUE(chart.points.empty()) << "no history line or area";
    EXPECT_EQ(chart.targetLabel, u"128k"_s) << "the target line and its label are drawn";
}

// The connection state is not a parameter, so an absent type and the loopback and other types
// share one generic symbol.
TEST(StreamHealthPresentationTest, TheNetworkSymbolLooksAtTheInterfaceTypeOnly)
{
    const struct
    {
        std::optional<InterfaceType> type;
        const char16_t* symbol;
    } cases[] = {
        {InterfaceType::wifi, u"wifi"},
        {InterfaceType::cellular, u"antenna.radiowaves.left.and.right"},
        {InterfaceType::wiredEthernet, u"cable.connector"},
        {InterfaceType::loopback, u"network"},
        {InterfaceType::other, u"network"},
        {std::nullopt, u"network"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(networkInterfaceSymbol(c.type), QString::fromUtf16(c.symbol));
    }
}

// The scale runs from 0 on the bottom line to the divisor on the top line, where the divisor is
// the larger of 1.5 times the target and the largest sample. A target of 128'000 gives 192'000, so
// the target lies at two thirds of the height: 78 - 76 * 2 / 3, about 27.33. With a sample of
// 384'000 the divisor becomes 384'000 and the target drops to one third. Values below zero are
// held on the bottom line, though the label keeps the sign.
TEST(StreamHealthPresentationTest, TheChartScalesTheHistoryAgainstTheTarget)
{
    constexpr double kW = 300.0;
    constexpr double kH = 80.0;
    // The drawing area is inset by 2 on each side, so 80 leaves 76 units of height. Points are
    // spread evenly over x from 2 to 298; three samples land at 2, 150 and 298.
    constexpr double kTop = 2.0;
    constexpr double kBottom = kH - 2.0;
    constexpr double kInner = kH - 4.0;
    const struct
    {
        const char* name;
        std::vector<int> history;
        int target;
        double targetY;
        const char16_t* label;
        std::vector<QPointF> points;
    } cases[] = {
        {"no samples: the target sits at two thirds of the scale",
         {},
         128'000,
         kTop + kInner / 3,
         u"128k",
         {}},
        {"a target of 0 lies on the bottom line", {}, 0, kBottom, u"0k", {}},
        {"one sample draws no line", {128'000}, 128'000, kTop + kInner / 3, u"128k", {}},
        {"two samples span the inner width",
         {0, 192'000},
         128'000,
         kTop + kInner / 3,
         u"128k",
         {{2.0, kBottom}, {298.0, kTop}}},
        {"a sample above the headroom becomes the top",
         {64'000, 384'000, 96'000},
         128'000,
         kTop + kInner * 2 / 3,
         u"128k",
         {{2.0, kTop + kInner * 5 / 6}, {150.0, kTop}, {298.0, kTop + kInner * 3 / 4}}},
        {"negative samples lie on the bottom line",
         {-5, 0},
         128'000,
         kTop + kInner / 3,
         u"128k",
         {{2.0, kBottom}, {298.0, kBottom}}},
        {"a negative target with no samples lies on the bottom line",
         {},
         -1'000,
         kBottom,
         u"-1k",
         {}},
    };
    // Shared by all rows on purpose of the last one: it has no points but follows a row with two,
    // so points left over from an earlier call would make it fail.
    BitrateChartGeometry chart;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        presentBitrateChart(c.history, c.target, kW, kH, chart);
        EXPECT_DOUBLE_EQ(chart.targetY, c.targetY);
        EXPECT_EQ(chart.targetLabel, QString::fromUtf16(c.label));
        // The label is centred 18 in from the right edge and 8 above the target line, so it moves
        // with the target.
        EXPECT_EQ(chart.targetLabelCentre, QPointF(kW - 18, c.targetY - 8));
        // The left inset equals the top inset, which is why kTop serves as the expected x here.
        EXPECT_EQ(chart.lineLeft, kTop);
        EXPECT_EQ(chart.lineRight, kW - 2.0);
        EXPECT_EQ(chart.baselineY, kBottom);
        // Stops the test on a different count, because the loop below indexes both vectors by the
        // expected size.
        ASSERT_EQ(chart.points.size(), c.points.size());
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_DOUBLE_EQ(chart.points[i].x(), c.points[i].x()) << i;
            EXPECT_DOUBLE_EQ(chart.points[i].y(), c.points[i].y()) << i;
        }
    }
}

// A divisor of 0 would break the scaling when both the target and the samples are 0, hence the
// floor of 1. The headroom of 1.5 is truncated to a whole number before it is compared with that
// floor and the largest sample.
TEST(StreamHealthPresentationTest, TheChartDivisorIsNeverBelowOne)
{
    const struct
    {
        std::vector<int> history;
        int target;
        // Needs 64 bits: 1.5 times 2'000'000'000 is 3'000'000'000, beyond the range of a 32-bit
        // int.
        qint64 divisor;
    } cases[] = {
        {{}, 128'000, 192'000},
        {{}, 0, 1},
        {{0, 0}, 0, 1},
        {{}, 1, 1},                         // 1.5 truncated
        {{}, 3, 4},                         // 4.5 truncated
        {{500}, 0, 500},                    // the largest sample
        {{}, 2'000'000'000, 3'000'000'000}, // no overflow
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bitrateChartDivisor(c.history, c.target), c.divisor) << c.target;
    }
}

} // namespace
} // namespace zelvor::ui
