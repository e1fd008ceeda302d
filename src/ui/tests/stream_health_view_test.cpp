/*
 * Checks that the health panel keeps up with its two sources, the health model and the network
 * monitor. A test changes the model, the clock or the path, processes the pending events, and
 * compares the child widgets with a presentation computed afresh from the same two objects or with
 * fixed values. Widgets are found by accessible name, so those names are part of what the tests
 * depend on. The chart is checked through its geometry: points, target line and right edge.
 */
#include "streaming/network_monitor.h"
#include "streaming/stream_health_model.h"
#include "streaming/testing/fake_network_path_source.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"
#include "ui/main_window/stream_health_view.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using streaming::InterfaceType;
using Kind = model::ConnectionStatus::Kind;

// The panel over a real health model and network monitor, with a manual clock and a network
// path the test hands over.
class StreamHealthViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.resize(kWidth, view.sizeHint().height());
        view.show();
        test::processPendingEvents();
    }

    void grade(Kind status) { health.setGradingInputs({{status}, 0.0}); }
    // Moves the clock on after each sample, so that no two samples carry the same time.
    void record(int bitrate)
    {
        health.recordSample(bitrate, 16'000, 0.25, u"Ethernet"_s);
        clock.advance(std::chrono::seconds(1));
    }

    BitrateChartView& chart() { return *view.findChild<BitrateChartView*>(); }

    /// The child that assistive technology knows by `name`.
    QWidget* accessible(const QString& name)
    {
        const auto children = view.findChildren<QWidget*>();
        const auto found = std::find_if(children.begin(), children.end(), [&](QWidget* child) {
            return child->accessibleName() == name;
        });
        return found == children.end() ? nullptr : *found;
    }

    /// What the panel should show for the model and the monitor as they stand.
    StreamHealthPresentation expected() const
    {
        // Recomputed on each call, so a value taken before a change goes stale; take it again
        // after the events have run.
        return presentStreamHealth(streamHealthInputs(health, network));
    }

    static constexpr int kWidth = 456;

    test::ManualClock clock;
    streaming::StreamHealthModel health{clock};
    streaming::testing::FakeNetworkPathSource path;
    streaming::NetworkMonitor network{path};
    // Takes health and network, which in turn take clock and path, so the declaration order above
    // must stay.
    StreamHealthView view{health, network};
};

TEST_F(StreamHealthViewTest, ATickOfChangesReachesTheBadgeTheFiguresAndTheBars)
{
    const auto& card = streamHealthCard();
    // Found before the changes, so the same widgets must be updated in place for the later checks
    // to hold.
    QWidget* badge = accessible(card.qualityAccessibleLabel);
    QWidget* bars = accessible(card.signalAccessibleLabel);
    QWidget* networkCard = accessible(expected().metrics[5].label);
    ASSERT_TRUE(badge && bars && networkCard);
    EXPECT_EQ(badge->accessibleDescription(), expected().tier.text);

    // One tick's worth of changes, and a new network path.
    grade(Kind::reconnecting);
    record(96'000);
    health.setDroppedFrames(480);
    path.deliver({true, InterfaceType::wiredEthernet});
    test::processPendingEvents();

    const StreamHealthPresentation now = expected();
    // A fixed tier anchors the test: expected() comes from the panel's own presenting code, and
    // without this line view and expectation could agree on an unchanged tier.
    ASSERT_EQ(now.tier.text, streaming::rawValue(streaming::QualityTier::fair));
    EXPECT_EQ(badge->accessibleDescription(), now.tier.text);
    EXPECT_EQ(bars->accessibleDescription(), now.signalAccessibleValue);
    EXPECT_EQ(networkCard->accessibleDescription(), now.metrics[5].value);
    EXPECT_EQ(view.presentation().metrics, now.metrics);
    EXPECT_EQ(view.presentation().signalBars, now.signalBars);
    const auto labels = view.findChildren<QLabel*>();
    for (const QString& text : {now.tier.text, now.metrics[0].value, now.metrics[3].value}) {
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) {
            return label->text() == text;
        })) << text.toStdString();
    }
}

TEST_F(StreamHealthViewTest, EveryTextIsPlainAndEveryFigureHasAName)
{
    grade(Kind::connected);
    record(128'000);
    test::processPendingEvents();

    // Labels without a name of their own may only be the panel's fixed captions.
    const auto& card = streamHealthCard();
    std::set<QString> captions{card.title, card.chartTitle, card.connectionQualityTitle};
    for (const MetricCard& metric : view.presentation().metrics) {
        captions.insert(metric.label);
    }
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        if (!label->text().isEmpty() && label->accessibleName().isEmpty()) {
            EXPECT_TRUE(captions.contains(label->text())) << label->text().toStdString();
        }
    }
    EXPECT_NE(accessible(card.chartTitle), nullptr);
}

TEST_F(StreamHealthViewTest, TheChartFollowsTheSamplesAndTheTarget)
{
    // Held by reference and read again after each update, so it must keep giving the chart's
    // current layout.
    const BitrateChartGeometry& geometry = chart().geometry();
    EXPECT_TRUE(geometry.points.empty());
    const double targetY = geometry.targetY;

    record(128'000);
    test::processPendingEvents();
    EXPECT_TRUE(geometry.points.empty()) << "one sample draws no line";

    record(120'000);
    test::processPendingEvents();
    ASSERT_EQ(geometry.points.size(), 2U);
    // Two samples span the full width: the older at the left inset, the newer at the right one.
    EXPECT_EQ(geometry.points.front().x(), kBitrateChartInset);
    EXPECT_EQ(geometry.points.back().x(), chart().width() - kBitrateChartInset);

    // With the two samples above this makes 72, the new ones running from 128,000 to 132,000 in a
    // cycle of five, enough to fill the history to its limit.
    for (int i = 0; i < 70; ++i) {
        record(128'000 + (i % 5) * 1000);
    }
    test::processPendingEvents();
    EXPECT_EQ(geometry.points.size(),
              std::size_t(streaming::StreamHealthModel::kMaxHistorySamples));

    // A lower target moves the target line down.
    health.setTargetBitrate(64'000);
    test::processPendingEvents();
    // Widget y grows downwards, so a lower line has the larger y.
    EXPECT_GT(geometry.targetY, targetY);
    EXPECT_EQ(geometry.targetLabel, u"64k"_s);
}

TEST_F(StreamHealthViewTest, AResizeLaysTheChartOutAgain)
{
    record(128'000);
    record(64'000);
    test::processPendingEvents();
    const BitrateChartGeometry& geometry = chart().geometry();
    const int before = chart().width();
    ASSERT_EQ(geometry.lineRight, before - kBitrateChartInset);

    view.resize(kWidth + 200, view.height());
    test::processPendingEvents();
    // The chart must really have grown, or the two checks after it would pass on the old layout.
    ASSERT_GT(chart().width(), before);
    EXPECT_EQ(geometry.lineRight, chart().width() - kBitrateChartInset);
    EXPECT_EQ(geometry.points.back().x(), chart().width() - kBitrateChartInset);
}

} // namespace
} // namespace zelvor::ui
