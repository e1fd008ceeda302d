/*
 * Steps banners, meter bars and a status light through their animations on a hand-driven clock and
 * checks where they stand part-way and at the end. One fixture supplies a controller made by the
 * rig, a second adds a shown main window, and a third a shown host with two meters already at
 * rest. A test has its ManualAnimationClock in place before the change it follows, moves time on
 * with runFor(), and then reads what the widget shows. The banner test without such a clock
 * expects each change to be complete at once.
 */
#include "broadcast/testing/controller_rig.h"
#include "desktop/testing/no_url_opener.h"
#include "desktop/update_checker.h"
#include "ui/kit/animation.h"
#include "ui/kit/banner_view.h"
#include "ui/kit/glide_clock.h"
#include "ui/kit/top_edge_reveal.h"
#include "ui/main_window/main_window.h"
#include "ui/meters/level_meter_view.h"
#include "ui/meters/loudness_meter_view.h"
#include "ui/meters/meter_parts.h"
#include "ui/meters/spectrum_view.h"
#include "ui/processing/processing_parts.h"
#include "ui/tests/manual_animation_clock.h"
#include "ui/tray/compact_meter_bar_view.h"
#include "ui/view_models/main_window_view_model.h"
#include "ui/view_models/spectrum_switch.h"

#include <QEvent>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Both ends are excluded, so a value that has not left its start, or has already arrived, fails
// the check.
bool strictlyBetween(double low, double value, double high)
{
    return value > low && value < high;
}

class MotionTest : public ::testing::Test
{
protected:
    broadcast::testing::Rig rig;
    // Made from the rig, so it is declared after it and destroyed before it.
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
};

class BannerMotionTest : public MotionTest
{
protected:
    void SetUp() override
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Tells the error banner's place from the window's other reveals by the accessible name of the
    // banner inside. The error must be surfaced first, and since a reference is returned, finding
    // none throws.
    TopEdgeReveal& errorPlace() const
    {
        for (auto* place : window.findChildren<TopEdgeReveal*>()) {
            const auto* banner = place->content()->findChild<BannerView*>();
            if (banner != nullptr && banner->accessibleName().startsWith(u"Error: "_s)) {
                return *place;
            }
        }
        throw std::runtime_error("no error banner");
    }

    void surfaceError()
    {
        state->surfaceError(
            u"Server said no"_s, broadcast::BroadcasterErrorSeverity::error, u"Test"_s);
    }

    // The order matters: the model is built from the state, the spectrum switch and the update
    // checker, and the window from the model. Destruction runs the other way, so the window goes
    // first.
    desktop::testing::NoUrlOpener opener;
    desktop::UpdateChecker updates{rig.settings, rig.clock, opener};
    SpectrumSwitch spectrum{state->spectrumAnalyzer()};
    MainWindowViewModel model{*state, spectrum, updates};
    MainWindow window{model};
};

TEST_F(BannerMotionTest, ABannerMovesInFromTheTopEdgeFadingAndItsDismissButtonTakesItAwayFaster)
{
    test::ManualAnimationClock clock;
    surfaceError();
    TopEdgeReveal& place = errorPlace();
    clock.runFor(100ms);
    EXPECT_TRUE(place.isVisible());
    EXPECT_TRUE(strictlyBetween(0.0, place.progress(), 1.0));
    // The content has its full height while the place around it is still shorter, which is why its
    // y is negative until the end.
    EXPECT_TRUE(strictlyBetween(0, place.height(), place.content()->height()))
        << "the room it takes grows";
    EXPECT_LT(place.content()->y(), 0) << "it comes down from the top edge";
    EXPECT_TRUE(strictlyBetween(0.0, place.contentOpacity(), 1.0));
    clock.runFor(200ms);
    EXPECT_EQ(place.progress(), 1.0);
    EXPECT_EQ(place.content()->y(), 0);
    EXPECT_EQ(place.contentOpacity(), 1.0);

    // The dismiss button: 0.2 s, and the banner says what it said until it has gone.
    auto* dismiss = place.content()->findChild<QToolButton*>();
    ASSERT_NE(dismiss, nullptr);
    QTest::mouseClick(dismiss, Qt::LeftButton);
    // The state forgets the error at the click, while the banner is still on its way out with its
    // old text.
    EXPECT_FALSE(state->lastError());
    clock.runFor(100ms);
    EXPECT_TRUE(place.isVisible());
    EXPECT_TRUE(strictlyBetween(0.0, place.progress(), 1.0));
    EXPECT_EQ(place.content()->findChild<BannerView*>()->accessibleName(),
              u"Error: Server said no"_s);
    // 220 ms after the click, just past the 0.2 s of a dismissal.
    clock.runFor(120ms);
    EXPECT_FALSE(place.isVisible());

    // Cleared by the state, it leaves over its own, longer time.
    surfaceError();
    clock.runFor(300ms);
    state->dismissError();
    // The same 220 ms that finished the dismissal must not be enough here; 280 ms must be.
    clock.runFor(220ms);
    EXPECT_TRUE(place.isVisible()) << "still leaving";
    clock.runFor(60ms);
    EXPECT_FALSE(place.isVisible());
}

TEST_F(BannerMotionTest, WithAnimationsOffABannerIsAllInOrGoneAtOnce)
{
    // No manual clock is made and no time is run: the values are read straight after the change.
    surfaceError();
    TopEdgeReveal& place = errorPlace();
    EXPECT_TRUE(place.isVisible());
    EXPECT_EQ(place.progress(), 1.0);
    EXPECT_EQ(place.contentOpacity(), 1.0);
    state->dismissError();
    EXPECT_FALSE(place.isVisible());
}

TEST_F(MotionTest, EveryMeterBarGlidesEvenlyToEachNewReading)
{
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    auto* levels = new LevelMeterView(*state);
    auto* loudness = new LoudnessMeterView(*state);
    auto* spectrum = new SpectrumView(*state);
    auto* tray = new CompactMeterBarView;
    for (QWidget* meter : std::initializer_list<QWidget*>{levels, loudness, spectrum, tray}) {
        column->addWidget(meter);
    }
    // The meters glide only on a window that is on the screen, so the host is shown before the
    // first reading.
    host.show();

    test::ManualAnimationClock clock;
    std::array<float, 64> bands{};
    // The bands start from -80 and get time to settle there, so that the later reading has a known
    // start of 0.
    bands.fill(-80.0F);
    spectrum->showBands(bands);
    clock.runFor(100ms);

    // Each reading lies half-way up its meter's scale (-30 for levels and loudness, -40 for the
    // spectrum), so all four bars head for 0.5.
    levels->showLevels({-30.0F, -30.0F, -20.0F, -20.0F});
    loudness->showLoudness({-30.0F, -30.0F, -30.0F, 0.0F, false});
    bands.fill(-40.0F);
    spectrum->showBands(bands);
    tray->setBar({u"L"_s, 0.5, u"-30.0"_s, ThemeColor::secondaryLabel});
    const double level = levels->shownBarFraction(0);
    EXPECT_EQ(level, 0.0) << "each glide starts where the bar stood";

    // The tray bar goes from 0 to 0.5 and stands at 0.25 after 25 ms, which makes the glide 50 ms
    // long. The 40 ms run below bring the total to 65 ms, past its end.
    clock.runFor(25ms, 25ms);
    EXPECT_TRUE(strictlyBetween(0.0, levels->shownBarFraction(0), 0.5));
    EXPECT_TRUE(strictlyBetween(0.0, loudness->shownBarFraction(0), 0.5));
    EXPECT_TRUE(strictlyBetween(0.0, spectrum->graph().shownFraction(0), 0.5));
    EXPECT_NEAR(tray->shownFraction(), 0.25, 1e-9) << "evenly: half the way in half the time";

    clock.runFor(40ms);
    EXPECT_DOUBLE_EQ(levels->shownBarFraction(0), 0.5);
    EXPECT_DOUBLE_EQ(loudness->shownBarFraction(0), 0.5);
    EXPECT_DOUBLE_EQ(spectrum->graph().shownFraction(0), 0.5);
    EXPECT_DOUBLE_EQ(tray->shownFraction(), 0.5);
}

/// Counts the paints of the widgets it watches.
class PaintCounter final : public QObject
{
public:
    void watch(QWidget* widget)
    {
        widget->installEventFilter(this);
        counts[widget] = 0;
    }

    std::map<QObject*, int> counts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Counted as the event arrives, before the widget has painted.
        if (event->type() == QEvent::Paint) {
            ++counts[watched];
        }
        // False lets the event go on to the widget; true would swallow it and the widget would not
        // paint.
        return false;
    }
};

class MeterFramesTest : public MotionTest
{
protected:
    void SetUp() override
    {
        auto* column = new QVBoxLayout(&host);
        column->addWidget(levels);
        column->addWidget(loudness);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        // A first reading with time to finish, so that the tests start from bars at rest at -40.
        showReading(-40.0F);
        clock.runFor(200ms);
    }

    void showReading(float db)
    {
        levels->showLevels({db, db, db + 10.0F, db + 10.0F});
        loudness->showLoudness({db, db, db, 0.0F, false});
    }

    QWidget host;
    // Plain pointers, because the host owns both meters once SetUp() has put them in its layout.
    LevelMeterView* levels = new LevelMeterView(*state);
    LoudnessMeterView* loudness = new LoudnessMeterView(*state);
    test::ManualAnimationClock clock;
};

TEST_F(MeterFramesTest, AReadingsGlidePaintsEachBarRowTwiceNotOnEveryFrameOfTheClock)
{
    PaintCounter paints;
    const QList<MeterBarRow*> rows = host.findChildren<MeterBarRow*>();
    ASSERT_EQ(rows.size(), 4);
    for (MeterBarRow* row : rows) {
        paints.watch(row);
    }
    showReading(-20.0F);
    // A fifteenth of a second, up to the next reading, in the clock's frames of 16 ms.
    clock.runFor(66ms);
    // The next reading closes the glide before it. No time is run after it, so the bars still
    // stand at -20 when they are read below.
    showReading(-30.0F);
    clock.runFor(0ms);
    for (MeterBarRow* row : rows) {
        EXPECT_EQ(paints.counts[row], 2)
            << row->accessibleName().toStdString()
            << ": its first move (with the new read-out), and its end with the next reading";
    }
    EXPECT_DOUBLE_EQ(levels->shownBarFraction(0), meterFraction(-20.0F, kLevelMinDb, kLevelMaxDb))
        << "the next reading's glide starts where this one ended";
}

TEST_F(MeterFramesTest, NoMeterGlidesWhileItsWindowIsOffTheScreen)
{
    host.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([this] { return host.isMinimized(); }));
    showReading(-20.0F);
    // No time has been run since the reading, so a glide would still show the old level here.
    EXPECT_DOUBLE_EQ(levels->shownBarFraction(0), meterFraction(-20.0F, kLevelMinDb, kLevelMaxDb))
        << "each reading shows at once";
    for (const QWidget* meter : std::initializer_list<const QWidget*>{levels, loudness}) {
        for (const auto* glide : meter->findChildren<GlideDriver*>()) {
            EXPECT_FALSE(glide->isGliding());
        }
    }
}

TEST_F(MotionTest, ThePeakLightEasesIntoItsNewColour)
{
    StatusLight light;
    light.setColour(Qt::green);
    light.show();
    test::ManualAnimationClock clock;
    light.setColour(Qt::red, motion::kPeakLightFade);
    // Half of a 150 ms fade. An even blend of green (0, 255, 0) and red (255, 0, 0) would have
    // about as much of one as of the other here; easing out puts red ahead. The next 90 ms reach
    // 165 ms, past the end.
    clock.runFor(75ms);
    EXPECT_NE(light.colour(), QColor(Qt::red));
    EXPECT_GT(light.colour().red(), light.colour().green())
        << "easing out, it is more than half-way at half the time";
    clock.runFor(90ms);
    EXPECT_EQ(light.colour(), QColor(Qt::red));
}

} // namespace
} // namespace zelvor::ui
