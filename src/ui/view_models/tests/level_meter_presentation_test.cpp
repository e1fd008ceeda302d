/*
 * Checks how levels in dBFS become a two-channel meter and how that meter moves. presentLevelMeter
 * maps -60 to 0 dBFS onto a fraction from 0 to 1 and picks texts and colours. The width and
 * position functions turn such fractions into places on a track. LevelChannelMotion takes a
 * presented channel through follow as its new target and approaches it as advance passes time, so
 * the tests call them in that order.
 */
#include "ui/view_models/level_meter_presentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

constexpr float kInf = std::numeric_limits<float>::infinity();
// Compares unequal even to itself, so range checks on a level need to handle it on purpose.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(LevelMeterPresentationTest, AChannelRowFollowsItsRmsLevelAndHeldPeak)
{
    // Bar and tick both use (level + 60) / 60, held between 0 and 1: -18.2 gives 41.8 / 60 and -70
    // gives 0. The bar and readout follow the RMS level, the tick follows the peak, and the spoken
    // value names both.
    const struct
    {
        const char* name;
        float rms;
        float peak;
        double bar;
        // Shown only for a peak fraction above 0.01. The figure in the spoken value has a
        // different limit, so a peak of -59.4 is still read out while its tick is hidden.
        bool tick;
        // Orange starts above 0.8 and red above 0.95, with both limits belonging to the lower
        // colour: -12 is green, -6 (0.9) orange, -3 (0.95) still orange, -0.6 (0.99) red.
        ThemeColor tickColour;
        const char16_t* readout;
        // Red depends on the RMS level alone, above -3. The peak has no say in it.
        ThemeColor readoutColour;
        const char16_t* accessibleValue;
    } cases[] = {
        {"at rest",
         -160.0F,
         -160.0F,
         0.0,
         false,
         ThemeColor::green,
         u"-inf",
         ThemeColor::secondaryLabel,
         u"-inf dBFS, peak -inf"},
        {"the floor itself reads -inf",
         -60.0F,
         -60.0F,
         0.0,
         false,
         ThemeColor::green,
         u"-inf",
         ThemeColor::secondaryLabel,
         u"-inf dBFS, peak -inf"},
        {"just above the floor",
         -59.9F,
         -30.0F,
         0.1 / 60,
         true,
         ThemeColor::green,
         u"-59.9",
         ThemeColor::secondaryLabel,
         u"-59.9 dBFS, peak -30.0"},
        {"a typical signal",
         -18.2F,
         -6.0F,
         41.8 / 60,
         true,
         ThemeColor::orange,
         u"-18.2",
         ThemeColor::secondaryLabel,
         u"-18.2 dBFS, peak -6.0"},
        {"-3 dBFS itself is not red",
         -3.0F,
         -3.0F,
         0.95,
         true,
         ThemeColor::orange,
         u"-3.0",
         ThemeColor::secondaryLabel,
         u"-3.0 dBFS, peak -3.0"},
        {"above -3 dBFS is red",
         -2.9F,
         -0.6F,
         57.1 / 60,
         true,
         ThemeColor::red,
         u"-2.9",
         ThemeColor::red,
         u"-2.9 dBFS, peak -0.6"},
        {"full scale",
         0.0F,
         0.0F,
         1.0,
         true,
         ThemeColor::red,
         u"+0.0",
         ThemeColor::red,
         u"+0.0 dBFS, peak +0.0"},
        {"clipping fills the bar and keeps its sign",
         1.5F,
         3.0F,
         1.0,
         true,
         ThemeColor::red,
         u"+1.5",
         ThemeColor::red,
         u"+1.5 dBFS, peak +3.0"},
        {"a peak at -12 (0.8) is still green",
         -40.0F,
         -12.0F,
         20.0 / 60,
         true,
         ThemeColor::green,
         u"-40.0",
         ThemeColor::secondaryLabel,
         u"-40.0 dBFS, peak -12.0"},
        {"a peak at -59.4 (0.01) shows no tick",
         -70.0F,
         -59.4F,
         0.0,
         false,
         ThemeColor::green,
         u"-inf",
         ThemeColor::secondaryLabel,
         u"-inf dBFS, peak -59.4"},
        {"a level that is not a number is silence",
         kNaN,
         kNaN,
         0.0,
         false,
         ThemeColor::green,
         u"-inf",
         ThemeColor::secondaryLabel,
         u"-inf dBFS, peak -inf"},
        {"minus infinity is silence",
         -kInf,
         -kInf,
         0.0,
         false,
         ThemeColor::green,
         u"-inf",
         ThemeColor::secondaryLabel,
         u"-inf dBFS, peak -inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LevelMeterInputs in;
        in.leftRms = c.rms;
        in.peakLeft = c.peak;
        const LevelChannelPresentation left = presentLevelMeter(in).channels[0];
        // Allows a small difference because the inputs are floats: -59.9F + 60 is not exactly 0.1.
        EXPECT_NEAR(left.barFraction, c.bar, 1e-6);
        EXPECT_EQ(left.showsPeak, c.tick);
        // With no tick drawn its colour has no effect, so the colour in those rows is only a
        // filler.
        if (c.tick) {
            EXPECT_EQ(left.peakColour, c.tickColour);
        }
        EXPECT_EQ(left.readout, QString::fromUtf16(c.readout));
        EXPECT_EQ(left.readoutColour, c.readoutColour);
        EXPECT_EQ(left.accessibleValue, QString::fromUtf16(c.accessibleValue));
    }
}

TEST(LevelMeterPresentationTest, EachRowShowsItsOwnChannel)
{
    LevelMeterInputs in;
    in.leftRms = -20.0F;
    in.rightRms = -1.0F;
    in.peakLeft = -10.0F;
    in.peakRight = -0.5F;
    LevelMeterPresentation out;
    // This form writes into a presentation the caller keeps, which lets the same object be filled
    // again below.
    presentLevelMeter(in, out);
    // These are references into out, so they show new figures once out is presented again. Their
    // checks have to come before that.
    const auto& [left, right] = out.channels;
    EXPECT_EQ(left.letter, u"L"_s);
    EXPECT_EQ(left.accessibleLabel, u"Left channel level"_s);
    EXPECT_EQ(left.accessibleValue, u"-20.0 dBFS, peak -10.0"_s);
    EXPECT_EQ(right.letter, u"R"_s);
    EXPECT_EQ(right.accessibleLabel, u"Right channel level"_s);
    EXPECT_EQ(right.accessibleValue, u"-1.0 dBFS, peak -0.5"_s);
    EXPECT_EQ(right.readoutColour, ThemeColor::red);

    // Presenting again into the same presentation replaces every figure.
    presentLevelMeter(LevelMeterInputs{}, out);
    // Compares with a newly built presentation, so a figure left over from the loud levels above
    // would show up as a difference.
    EXPECT_EQ(out.channels, presentLevelMeter(LevelMeterInputs{}).channels);
}

TEST(LevelMeterPresentationTest, BarsTicksAndMarksStandOnTheirTrack)
{
    // The tick is centred on its place but never starts left of the track.
    const struct
    {
        double fraction;
        double trackWidth;
        double bar;
        // The place on the track less 1, but not below 0: 0.5 of 200 gives 100 - 1 = 99, while
        // 0.011 of 50 gives 0.55 - 1 and is held at 0. A track of zero or negative width puts bar
        // and tick at 0.
        double tickX;
    } cases[] = {
        {0.0, 200.0, 0.0, 0.0},
        {0.011, 50.0, 0.55, 0.0},
        {0.5, 200.0, 100.0, 99.0},
        {1.0, 200.0, 200.0, 199.0},
        {0.5, 0.0, 0.0, 0.0},
        {0.5, -10.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(levelBarWidth(c.fraction, c.trackWidth), c.bar) << c.fraction;
        EXPECT_DOUBLE_EQ(levelPeakTickX(c.fraction, c.trackWidth), c.tickX) << c.fraction;
    }

    // A scale row 270 wide leaves 200 under the bars, after the 20 of the letter column.
    const struct
    {
        int db;
        // Letter column, plus the mark's fraction of the 200 track, less 8: -48 is (60 - 48) / 60
        // = 0.2, so 20 + 40 - 8 = 52.
        double x;
    } marks[] = {{-48, 20 + 40 - 8}, {-12, 20 + 160 - 8}, {-3, 20 + 190 - 8}, {0, 20 + 200 - 8}};
    const auto& scale = levelMeterCard().scaleMarks;
    for (const auto& m : marks) {
        const auto* const mark = std::find_if(
            scale.begin(), scale.end(), [&](const ScaleMark& s) { return s.value == m.db; });
        // Has to stop the test when no mark is found, since the lines below dereference the
        // result.
        ASSERT_NE(mark, scale.end()) << m.db;
        // Scale marks are plain whole numbers, so zero is "0" here and not "+0.0" as in the
        // readout.
        EXPECT_EQ(mark->text, QString::number(m.db));
        EXPECT_NEAR(levelScaleMarkX(mark->fraction, 270.0), m.x, 1e-9) << m.db;
    }
}

TEST(LevelMeterPresentationTest, TheBarGlidesEvenlyAndTheTickEasesOut)
{
    LevelMeterInputs in;
    in.leftRms = -30.0F; // 0.5
    in.peakLeft = -6.0F; // 0.9
    LevelChannelMotion motion;
    // The first follow treats the two parts differently: the bar gets a target to move towards,
    // the tick is put in place at once.
    motion.follow(presentLevelMeter(in).channels[0]);
    EXPECT_EQ(motion.barFraction(), 0.0) << "the bar starts from the empty track";
    EXPECT_DOUBLE_EQ(motion.peakFraction(), 0.9) << "a tick that appears starts in its place";

    in.peakLeft = -30.0F; // 0.5
    // The tick is already visible, so this time it glides from 0.9 to 0.5. The bar's target is
    // unchanged and no time has passed, so its way still starts at 0.
    motion.follow(presentLevelMeter(in).channels[0]);
    motion.advance(0.025);
    EXPECT_DOUBLE_EQ(motion.barFraction(), 0.25) << "half the bar's time, half its way";
    // Brings the total to 0.05, the bar's full time.
    motion.advance(0.025);
    EXPECT_DOUBLE_EQ(motion.barFraction(), 0.5);
    // Half of the tick's way is 0.2. It is past that after half of its 0.1, which even motion
    // would not be: it starts fast and slows down.
    EXPECT_GT(0.9 - motion.peakFraction(), 0.2) << "the tick has covered over half its way";
    // The bar has arrived but the tick is still moving, and both must be done before the motion
    // counts as settled.
    EXPECT_FALSE(motion.isSettled());
    motion.advance(0.05);
    EXPECT_DOUBLE_EQ(motion.peakFraction(), 0.5);
    EXPECT_TRUE(motion.isSettled());

    // A tick that disappears and comes back elsewhere does not glide from where it was.
    in.peakLeft = -160.0F;
    // Following a hidden tick is what makes the next one count as new. Without this call the tick
    // would glide from 0.5 towards 0.95.
    motion.follow(presentLevelMeter(in).channels[0]);
    in.peakLeft = -3.0F;
    motion.follow(presentLevelMeter(in).channels[0]);
    // Reached with no advance in between, so the tick was placed and not moved.
    EXPECT_DOUBLE_EQ(motion.peakFraction(), 0.95);
}

} // namespace
} // namespace zelvor::ui
