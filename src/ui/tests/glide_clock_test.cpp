#include "broadcast/testing/controller_rig.h"
#include "support/manual_clock.h"
#include "ui/kit/animation.h"
#include "ui/kit/glide_clock.h"
#include "ui/meters/level_meter_view.h"
#include "ui/meters/loudness_meter_view.h"
#include "ui/view_models/meter_scale.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zelvor::ui {
namespace {

using namespace std::chrono_literals;

class GlideClockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Animations::setEnabled(true);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void TearDown() override { Animations::setEnabled(false); }

    /// Lets `span` pass a millisecond at a time, the event loop turning after each: twice, so that
    /// what a wake-up posts (its repaint) comes in the same millisecond, as it would.
    void runFor(std::chrono::milliseconds span)
    {
        for (auto left = span; left > 0ms; left -= 1ms) {
            time.advance(1ms);
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents();
        }
    }

    /// Microseconds since the test started.
    std::int64_t now() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(time.steadyNow() - start)
            .count();
    }

    test::ManualClock time;
    const std::chrono::steady_clock::time_point start = time.steadyNow();
    QWidget window;
    GlideClock* clock = new GlideClock(time, window);
};

/// A glide's steps: when each came (µs since the start) and the seconds it handed over.
struct Steps
{
    std::vector<std::int64_t> at;
    std::vector<double> seconds;

    double total() const
    {
        double sum = 0.0;
        for (double step : seconds) {
            sum += step;
        }
        return sum;
    }
};

TEST_F(GlideClockTest, GlidesStartedTogetherStepEvery25MsAndAtTheirEndsInSharedWakeUps)
{
    auto* first = new QWidget(&window);
    auto* second = new QWidget(&window);
    first->show();
    second->show();
    Steps shortSteps;
    Steps longSteps;
    auto* shortGlide = new GlideDriver(
        [&](double seconds) {
            shortSteps.at.push_back(now());
            shortSteps.seconds.push_back(seconds);
        },
        first);
    auto* longGlide = new GlideDriver(
        [&](double seconds) {
            longSteps.at.push_back(now());
            longSteps.seconds.push_back(seconds);
        },
        second);

    shortGlide->glide(0.05);
    // In the same turn of the event loop, a little later: its steps come due 0.1 ms after the
    // other's, and are taken with them.
    time.advance(100us);
    longGlide->glide(0.1);
    time.advance(900us);
    runFor(150ms);

    EXPECT_EQ(shortSteps.at, (std::vector<std::int64_t>{25'000, 50'000}));
    EXPECT_EQ(longSteps.at, (std::vector<std::int64_t>{25'000, 50'000, 75'000, 100'000}));
    EXPECT_NEAR(shortSteps.total(), 0.05, 1e-12) << "the glide's whole time, no more";
    EXPECT_NEAR(longSteps.total(), 0.1, 1e-12);
    EXPECT_EQ(clock->wakeUps(), 4U) << "the steps of both glides share their wake-ups";
    EXPECT_FALSE(clock->isRunning());
    EXPECT_FALSE(shortGlide->isGliding());
}

// A glide whose steps may wait 40 ms falls that far behind and no further, however late its
// clock wakes: a wake-up later than that moves the glide on to 40 ms behind, and the glide still
// hands over its whole time.
TEST_F(GlideClockTest, AGlideWhoseStepsMayWaitIsShownAtMostThatFarBehindAfterLateWakeUps)
{
    constexpr auto kLate = 40ms;
    const struct
    {
        const char* name;
        std::vector<std::chrono::milliseconds> lateWakeUps; // each 25 ms after the one before
    } cases[] = {
        {"none", {}},
        {"one short", {10ms}},
        {"one long", {90ms}},
        {"several", {30ms, 30ms, 30ms}},
        {"past the end", {400ms}},
    };
    auto* widget = new QWidget(&window);
    widget->show();
    for (const auto& c : cases) {
        Steps steps;
        const std::int64_t started = now();
        GlideDriver glide(
            [&](double seconds) {
                steps.at.push_back(now() - started);
                steps.seconds.push_back(seconds);
            },
            widget);
        glide.letStepsWait(kLate);
        glide.glide(0.3);
        runFor(150ms); // by now the steps wait their whole 40 ms
        for (const auto late : c.lateWakeUps) {
            time.advance(late); // the event loop does not turn meanwhile
            runFor(25ms);
        }
        runFor(400ms);

        ASSERT_FALSE(steps.at.empty()) << c.name;
        EXPECT_FALSE(glide.isGliding()) << c.name;
        EXPECT_NEAR(steps.total(), 0.3, 1e-9) << c.name << ": the glide's whole time";
        double shown = 0.0;
        for (std::size_t i = 0; i < steps.at.size(); ++i) {
            shown += steps.seconds[i];
            // Where a glide on time would stand: its end, once past it.
            const double onTimeMs = std::min(double(steps.at[i]) / 1000.0, 300.0);
            const double behindMs = onTimeMs - shown * 1000.0;
            EXPECT_LE(behindMs, 40.0 + 1e-6) << c.name << ", step " << i;
        }
    }
}

class MeterGlideTest : public GlideClockTest
{
protected:
    void SetUp() override
    {
        auto* column = new QVBoxLayout(&window);
        column->addWidget(levels);
        column->addWidget(loudness);
        GlideClockTest::SetUp();
    }

    void showReading(float db)
    {
        levels->showLevels({db, db, db + 10.0F, db + 10.0F});
        loudness->showLoudness({db, db, db, 0.0F, false});
    }

    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    LevelMeterView* levels = new LevelMeterView(*state);
    LoudnessMeterView* loudness = new LoudnessMeterView(*state);
};

/// Counts the times a window is asked to bring its picture up to date: its paint cycles.
class PaintCycleCounter final : public QObject
{
public:
    explicit PaintCycleCounter(QWidget& window) { window.installEventFilter(this); }

    int cycles = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest) {
            ++cycles;
        }
        return false;
    }
};

// Loudness changes with each 100 ms block of audio, so its figures change with only about every
// other reading (67 ms apart): a reading that changes only the levels still draws the loudness
// bars' waiting step, in the one wake-up.
TEST_F(MeterGlideTest, ReadingsFifteenTimesASecondWakeTheWindowOnceEachAndTheLastEndsOnItsValue)
{
    struct Case
    {
        const char* name;
        int loudnessChangesEvery; // readings
    };
    for (const Case test : {Case{"every figure changes with each reading", 1},
                            Case{"loudness changes with every other reading", 2}}) {
        SCOPED_TRACE(test.name);
        showReading(-50.0F);
        runFor(300ms);
        const std::uint64_t settled = clock->wakeUps();
        constexpr int kReadings = 15;
        const PaintCycleCounter paints(window);
        float lufs = 0.0F;
        for (int i = 0; i < kReadings; ++i) {
            const float db = i % 2 == 0 ? -20.0F : -30.0F;
            levels->showLevels({db, db, db + 10.0F, db + 10.0F});
            if (i % test.loudnessChangesEvery == 0) {
                lufs = i % (2 * test.loudnessChangesEvery) == 0 ? -20.0F : -30.0F;
                loudness->showLoudness({lufs, lufs, lufs, 0.0F, false});
            }
            runFor(66ms);
        }
        EXPECT_EQ(clock->wakeUps() - settled, std::uint64_t(kReadings))
            << "a step at 25 ms for the bars of both cards together; the step at 50 ms waits for "
               "the next reading, whose wake-up draws it";
        EXPECT_EQ(paints.cycles, 2 * kReadings - 1)
            << "two pictures for each reading's glide, the last one's second still to come";

        const std::uint64_t before = clock->wakeUps();
        runFor(100ms);
        EXPECT_EQ(clock->wakeUps() - before, 3U)
            << "with no reading to wait for, the step at 50 ms comes 20 ms late, and the peak "
               "ticks' glide goes on to its end as much later";
        EXPECT_DOUBLE_EQ(levels->shownBarFraction(0),
                         meterFraction(-20.0F, kLevelMinDb, kLevelMaxDb));
        EXPECT_DOUBLE_EQ(levels->shownPeakFraction(0),
                         meterFraction(-10.0F, kLevelMinDb, kLevelMaxDb));
        EXPECT_DOUBLE_EQ(loudness->shownBarFraction(0),
                         meterFraction(lufs, kLoudnessMinLufs, kLoudnessMaxLufs));
        EXPECT_FALSE(clock->isRunning());
    }
}

/// One picture of the level card as its window paints it: when (ms after the reading came) and
/// where the left channel's bar and held-peak tick stand in it.
struct LevelFrame
{
    std::int64_t atMs = 0;
    double bar = 0.0;
    double peak = 0.0;
};

/// Records the level card's pictures: one for each time its window is asked to paint.
class LevelFrameRecorder final : public QObject
{
public:
    LevelFrameRecorder(QWidget& window,
                       const LevelMeterView& levels,
                       std::function<std::int64_t()> ms)
        : m_levels(levels), m_ms(std::move(ms))
    {
        window.installEventFilter(this);
    }

    std::vector<LevelFrame> frames;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest) {
            frames.push_back({m_ms(), m_levels.shownBarFraction(0), m_levels.shownPeakFraction(0)});
        }
        return false;
    }

private:
    const LevelMeterView& m_levels;
    std::function<std::int64_t()> m_ms;
};

// The bar's 0.05 s linear glide and the peak tick's 0.1 s ease-out, frame by frame: the pictures
// show them where they stand 25, 50, 75 and 100 ms into their glides, as a glide stepped on time
// does. Only when the later pictures show moves: the one at 50 ms waits for the next reading's
// wake-up, or 20 ms when none comes, and the rest of the glide follows as much later.
TEST_F(MeterGlideTest, AReadingsGlideShowsTheSameCurveWithItsSecondStepDrawnOnTheNextReading)
{
    struct Case
    {
        const char* name;
        std::optional<std::chrono::milliseconds> nextReading;
        std::vector<std::int64_t> frameTimesMs;
    };
    const std::vector<Case> cases{
        {"the next reading comes 66 ms later", 66ms, {25, 66}},
        {"no reading follows", std::nullopt, {25, 70, 95, 120}},
    };
    const double from = meterFraction(-40.0F, kLevelMinDb, kLevelMaxDb);
    const double to = meterFraction(-20.0F, kLevelMinDb, kLevelMaxDb);
    const double peakFrom = meterFraction(-30.0F, kLevelMinDb, kLevelMaxDb);
    const double peakTo = meterFraction(-10.0F, kLevelMinDb, kLevelMaxDb);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        showReading(-40.0F);
        runFor(300ms);
        const std::int64_t readingAt = now();
        LevelFrameRecorder recorder(window, *levels, [&] { return (now() - readingAt) / 1000; });
        showReading(-20.0F);
        if (test.nextReading) {
            runFor(*test.nextReading);
            showReading(-30.0F);
            QCoreApplication::sendPostedEvents();
        } else {
            runFor(300ms);
        }

        ASSERT_EQ(recorder.frames.size(), test.frameTimesMs.size());
        for (std::size_t i = 0; i < recorder.frames.size(); ++i) {
            // Where the Parts' curves stand 25 ms into the glide for each picture.
            const double seconds = 0.025 * double(i + 1);
            const LevelFrame& frame = recorder.frames[i];
            EXPECT_EQ(frame.atMs, test.frameTimesMs[i]) << "picture " << i;
            EXPECT_NEAR(frame.bar,
                        from + (to - from) * std::min(1.0, seconds / kLevelBarGlideSeconds),
                        1e-9)
                << "picture " << i;
            EXPECT_NEAR(frame.peak,
                        peakFrom + (peakTo - peakFrom) *
                                       animationProgress(AnimationCurve::easeOut,
                                                         seconds / kLevelPeakGlideSeconds),
                        1e-9)
                << "picture " << i;
        }
    }
}

TEST_F(MeterGlideTest, NothingWakesTheClockWhileNothingGlidesOrTheWindowIsOffTheScreen)
{
    showReading(-20.0F);
    runFor(200ms);
    const std::uint64_t settled = clock->wakeUps();

    showReading(-20.0F);
    runFor(200ms);
    EXPECT_EQ(clock->wakeUps(), settled) << "the same reading again moves nothing";

    window.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window.isMinimized(); }));
    showReading(-30.0F);
    EXPECT_DOUBLE_EQ(levels->shownBarFraction(0), meterFraction(-30.0F, kLevelMinDb, kLevelMaxDb))
        << "off the screen, a reading shows at once";
    runFor(200ms);
    EXPECT_EQ(clock->wakeUps(), settled);
}

} // namespace
} // namespace zelvor::ui
