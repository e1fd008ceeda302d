/*
 * Feeds the detector levels by hand and moves its clock by hand, so ten-second runs take no real
 * time. A reading below the threshold starts or extends a quiet run, measured on the steady clock;
 * one at or above it ends the run. The fixture's callback collects state changes in reports, which
 * shows that a change is told once.
 */
#include "audio/silence_detector.h"
#include "support/manual_clock.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace zelvor::audio {
namespace {

using std::chrono::seconds;

class SilenceDetectorTest : public ::testing::Test
{
protected:
    SilenceDetectorTest()
    {
        detector.setOnSilenceStateChanged([this](bool silent) { reports.push_back(silent); });
    }

    // One reading a second, as the controller's tick feeds it.
    void readEverySecond(float level, int count)
    {
        // The clock moves after each reading, so count readings span count - 1 seconds: 11 of them
        // make a run of 10 s.
        for (int i = 0; i < count; ++i) {
            detector.updateLevel(level);
            clock.advance(seconds(1));
        }
    }

    // Declared before the detector, which is built from it and follows its time from then on.
    test::ManualClock clock;
    SilenceDetector detector{clock};
    std::vector<bool> reports;
};

TEST_F(SilenceDetectorTest, TurnsSilentOnceAfterTenSecondsBelowTheThresholdAndSoundEndsIt)
{
    for (int second = 0; second <= 12; ++second) {
        detector.updateLevel(-60.0f);
        EXPECT_DOUBLE_EQ(detector.silenceDuration(), second);
        EXPECT_EQ(detector.isSilent(), second >= 10) << second;
        clock.advance(seconds(1));
    }
    EXPECT_EQ(reports, std::vector<bool>{true}); // once, not at every reading

    detector.updateLevel(-40.0f);
    EXPECT_FALSE(detector.isSilent());
    EXPECT_EQ(detector.silenceDuration(), 0.0);
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

TEST_F(SilenceDetectorTest, ALevelAtTheThresholdCountsAsSound)
{
    readEverySecond(-60.0f, 5);
    detector.updateLevel(-50.0f);
    EXPECT_EQ(detector.silenceDuration(), 0.0);
    readEverySecond(-50.0f, 20);
    EXPECT_FALSE(detector.isSilent());
    EXPECT_TRUE(reports.empty());
}

TEST_F(SilenceDetectorTest, FollowsTheSteadyClockWhateverTheReadingsOrTheWallClockDo)
{
    detector.updateLevel(-70.0f);
    // The wall clock is set back a day and one late reading arrives after 12 s.
    clock.setWallTime(test::ManualClock::initialWallTime().addDays(-1));
    // Two readings are enough: the duration is the steady time between them, not a count of
    // readings.
    clock.advance(seconds(12));
    detector.updateLevel(-70.0f);
    EXPECT_DOUBLE_EQ(detector.silenceDuration(), 12.0);
    EXPECT_TRUE(detector.isSilent());
}

TEST_F(SilenceDetectorTest, SettingsTakeEffectAtTheNextReading)
{
    readEverySecond(-60.0f, 6); // a run of 5 s at the last reading
    detector.setDurationThreshold(5.0);
    detector.updateLevel(-60.0f); // 6 s now
    EXPECT_TRUE(detector.isSilent());

    detector.setThresholdDB(-70.0f); // the readings are now above the threshold
    detector.updateLevel(-60.0f);
    EXPECT_FALSE(detector.isSilent());
    EXPECT_EQ(detector.silenceDuration(), 0.0);
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

TEST_F(SilenceDetectorTest, DisabledItIgnoresReadings)
{
    readEverySecond(-60.0f, 4);
    // Four readings make 3 s. Once disabled, neither the 30 s that pass nor the loud reading
    // changes that figure.
    const double duration = detector.silenceDuration();
    detector.setEnabled(false);
    clock.advance(seconds(30));
    detector.updateLevel(-60.0f);
    detector.updateLevel(0.0f);
    EXPECT_EQ(detector.silenceDuration(), duration);
    EXPECT_FALSE(detector.isSilent());
    EXPECT_TRUE(reports.empty());
}

TEST_F(SilenceDetectorTest, ResetReportsOnlyAnEndedAlarm)
{
    detector.reset();
    EXPECT_TRUE(reports.empty());
    readEverySecond(-60.0f, 11);
    ASSERT_TRUE(detector.isSilent());
    detector.reset();
    EXPECT_FALSE(detector.isSilent());
    EXPECT_EQ(detector.silenceDuration(), 0.0);
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

TEST_F(SilenceDetectorTest, CallbackMayCallBackIntoTheDetector)
{
    bool silentSeenInside = false;
    // The state has to change before the callback runs, or isSilent() would still answer false
    // inside it. A non-recursive lock that isSilent() also takes must not be held during the call.
    detector.setOnSilenceStateChanged(
        [&](bool silent) { silentSeenInside = silent && detector.isSilent(); });
    readEverySecond(-60.0f, 11);
    EXPECT_TRUE(silentSeenInside);
}

} // namespace
} // namespace zelvor::audio
