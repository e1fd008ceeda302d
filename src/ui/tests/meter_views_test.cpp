#include "broadcast/testing/controller_rig.h"
#include "ui/kit/switch.h"
#include "ui/meters/loudness_meter_view.h"
#include "ui/meters/meter_parts.h"
#include "ui/meters/spectrum_view.h"

#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

class MeterViewsTest : public ::testing::Test
{
protected:
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
};

TEST_F(MeterViewsTest, TheNormalizeSwitchWritesTheControllersSettingAndFollowsIt)
{
    LoudnessMeterView view(*state);
    view.show();
    auto* normalize = view.findChild<Switch*>();
    ASSERT_NE(normalize, nullptr);
    EXPECT_FALSE(normalize->isChecked());
    QTest::mouseClick(normalize, Qt::LeftButton);
    EXPECT_TRUE(state->normalizeLoudness());
    state->setNormalizeLoudness(false);
    EXPECT_FALSE(normalize->isChecked()) << "a change elsewhere (Ctrl+L) shows in the switch";
    EXPECT_FALSE(state->normalizeLoudness()) << "showing it does not write it back";
}

TEST_F(MeterViewsTest, TheSpectrumCardSaysHowLoudTheLoudestBandIs)
{
    SpectrumView view(*state);
    view.show();
    EXPECT_EQ(view.accessibleName(), u"Frequency spectrum analyzer"_s);
    std::array<float, 64> bands{};
    bands.fill(-80.0F);
    view.showBands(bands);
    EXPECT_EQ(view.accessibleDescription(), u"Silent"_s);
    bands[40] = -2.0F;
    view.showBands(bands);
    EXPECT_EQ(view.accessibleDescription(), u"Very loud signal, near clipping"_s);
}

/// The regions a widget's paints covered, since the last clear().
class PaintedRegions final : public QObject
{
public:
    explicit PaintedRegions(QWidget& widget) { widget.installEventFilter(this); }

    QRegion painted;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
};

TEST_F(MeterViewsTest, AMovingBarOrTickRepaintsOnlyTheTrackItCovers)
{
    constexpr int kReadoutWidth = 40;
    MeterBarRow row(u"L"_s, kReadoutWidth);
    row.resize(300, row.sizeHint().height());
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    const auto repaintOf = [&](const std::function<void()>& change) {
        PaintedRegions paints(row);
        change();
        QCoreApplication::processEvents();
        return paints.painted.boundingRect();
    };
    const QString readout = u"-30.0"_s;
    EXPECT_EQ(repaintOf([&] { row.setReading(0.2, readout, ThemeColor::secondaryLabel); }),
              row.rect())
        << "a new read-out repaints the row";

    // The track runs from 20 (letter and spacing) to 300 - 6 - 40 = 254: 234 pixels.
    const QRect bar = repaintOf([&] { row.setReading(0.4, readout, ThemeColor::secondaryLabel); });
    EXPECT_GE(bar.left(), 20) << "not the letter";
    EXPECT_LE(bar.right(), 20 + int(0.4 * 234) + 2) << "not past the bar's end, nor the read-out";

    row.setTick(0.5);
    QCoreApplication::processEvents();
    const QRect tick = repaintOf([&] { row.setTick(0.6); });
    EXPECT_GE(tick.left(), 20 + int(0.5 * 234) - 3);
    EXPECT_LE(tick.right(), 20 + int(0.6 * 234) + 3) << "the tick's old and new places only";
    EXPECT_TRUE(
        repaintOf([&] { row.setReading(0.4, readout, ThemeColor::secondaryLabel); }).isEmpty())
        << "nothing that changed: no paint";
}

} // namespace
} // namespace zelvor::ui
