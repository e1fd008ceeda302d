/*
 * Checks how a list of band levels turns into a peak description, bar fractions, bar geometry and
 * a timed glide. Levels go through presentSpectrum, which fills a presentation object owned by the
 * caller; the last test hands that object to SpectrumMotion, where follow sets the target and
 * advance moves time on. The width, position and height helpers are tested on plain numbers.
 * Tables of cases drive all tests but the last, and no state is shared between tests.
 */
#include "ui/view_models/spectrum_presentation.h"

#include <QList>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SpectrumPresentationTest, TheLoudestOfAllBandsIsPutIntoWords)
{
    // Fills all 64 bars at the floor, then adds a louder 65th band. The row passes only if the
    // peak is taken over the whole list and not just over the bars drawn.
    std::vector<float> loudPastTheBars(64, -80.0F);
    loudPastTheBars.push_back(-1.0F);

    const struct
    {
        const char* name;
        std::vector<float> bands;
        const char16_t* description;
    } cases[] = {
        {"no bands", {}, u"No signal"},
        {"the analyser's floor", std::vector<float>(64, -80.0F), u"Silent"},
        {"-60", {-80.0F, -60.0F}, u"Silent"},
        {"just above -60", {-59.9F}, u"Quiet signal"},
        {"-30", {-30.0F, -70.0F}, u"Quiet signal"},
        {"-12", {-12.0F}, u"Moderate signal"},
        {"-3", {-3.0F}, u"Loud signal"},
        {"-2.9", {-2.9F}, u"Very loud signal, near clipping"},
        {"above full scale", {6.0F}, u"Very loud signal, near clipping"},
        {"minus infinity", {-kInf, -kInf}, u"Silent"},
        {"bands that are not numbers have no level", {kNaN, kNaN}, u"Silent"},
        {"nor do they hide one that has", {kNaN, -10.0F, kNaN}, u"Loud signal"},
        {"a band beyond the bars drawn counts too",
         loudPastTheBars,
         u"Very loud signal, near clipping"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spectrumPeakDescription(c.bands), QString::fromUtf16(c.description));
        SpectrumPresentation out;
        // The text must be the same by both routes: straight from the bands and through the
        // presentation.
        presentSpectrum(c.bands, 64, out);
        EXPECT_EQ(out.peakDescription, QString::fromUtf16(c.description));
    }
}

TEST(SpectrumPresentationTest, BarsAreDrawnForTheFirstBandsUpToTheBarCount)
{
    const struct
    {
        const char* name;
        std::vector<float> bands;
        int barCount;
        int drawn;
        // Expected fractions are (level + 80) / 80, clamped to 0..1, so -20 gives 60 / 80 = 0.75.
        // Only the listed leading bars are compared; an empty list checks the drawn count alone.
        std::vector<double> firstFractions;
    } cases[] = {
        {"no bands", {}, 64, 0, {}},
        {"levels between floor and ceiling stand in proportion",
         {-80.0F, -40.0F, -20.0F, 0.0F},
         64,
         4,
         {0.0, 0.5, 0.75, 1.0}},
        {"out of range and non-numbers are clamped",
         {-100.0F, 6.0F, -kInf, kInf, kNaN},
         64,
         5,
         {0.0, 1.0, 0.0, 1.0, 0.0}},
        {"more bands than bars", std::vector<float>(100, -40.0F), 64, 64, {0.5}},
        {"fewer bars asked for", std::vector<float>(64, -40.0F), 8, 8, {0.5}},
        {"no bars asked for", std::vector<float>(64, -40.0F), 0, 0, {}},
        {"a negative bar count draws none", std::vector<float>(64, -40.0F), -3, 0, {}},
        {"no more bars than the presentation holds", std::vector<float>(100, -40.0F), 80, 64, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpectrumPresentation out;
        presentSpectrum(c.bands, c.barCount, out);
        EXPECT_EQ(out.barsDrawn, c.drawn);
        for (std::size_t i = 0; i < c.firstFractions.size(); ++i) {
            EXPECT_DOUBLE_EQ(out.fractions[i], c.firstFractions[i]) << i;
        }
    }

    // The presentation is reused frame after frame: bars that are no longer drawn read 0.
    SpectrumPresentation reused;
    presentSpectrum(std::vector<float>(64, 0.0F), 64, reused);
    // A QList here and a std::vector elsewhere: presentSpectrum has to accept both containers.
    const QList<float> three{-40.0F, -40.0F, -40.0F};
    presentSpectrum(three, 64, reused);
    EXPECT_EQ(reused.barsDrawn, 3);
    // Bars 3 and 63 are the first and last no longer drawn. Both stood at 1.0 after the first
    // call, so a stale value would show here.
    EXPECT_EQ(reused.fractions[3], 0.0);
    EXPECT_EQ(reused.fractions[63], 0.0);
}

// Neighbouring bars are 1 apart, so n bars have n - 1 gaps: (255 - 63) / 64 = 3 wide. Width
// depends on the bar count asked for, but the start depends on the bars drawn: ten bars take 10 *
// 3 + 9 = 39, and the row starts at (255 - 39) / 2 = 108.
TEST(SpectrumPresentationTest, TheBarsShareTheWidthAskedForAndStandCentred)
{
    const struct
    {
        double width;
        int barCount;
        int drawn;
        double barWidth;
        double firstX;
    } cases[] = {
        // (127 - 63) / 64: each bar exactly 1 wide, the row exactly the graph's width.
        {127.0, 64, 64, 1.0, 0.0},
        {255.0, 64, 64, 3.0, 0.0},
        // Fewer bands: bars keep their width and the shorter row is centred.
        {255.0, 64, 10, 3.0, (255.0 - 39.0) / 2},
        // Too narrow: bars stay 1 wide and the row overhangs both sides equally.
        {100.0, 64, 64, 1.0, (100.0 - 127.0) / 2},
        {0.0, 64, 64, 1.0, -63.5},
        {100.0, 0, 0, 1.0, 50.0},
    };
    for (const auto& c : cases) {
        const double barWidth = spectrumBarWidth(c.width, c.barCount);
        EXPECT_DOUBLE_EQ(barWidth, c.barWidth) << c.width << " " << c.barCount;
        EXPECT_DOUBLE_EQ(spectrumFirstBarX(c.width, c.drawn, barWidth), c.firstX)
            << c.width << " " << c.drawn;
    }

    // Even a band at the floor shows a bar 1 high.
    EXPECT_DOUBLE_EQ(spectrumBarHeight(0.0, 64.0), 1.0);
    // Height is the fraction of the graph's height, never below 1, even in a graph of height 0.
    EXPECT_DOUBLE_EQ(spectrumBarHeight(0.5, 64.0), 32.0);
    EXPECT_DOUBLE_EQ(spectrumBarHeight(1.0, 64.0), 64.0);
    EXPECT_DOUBLE_EQ(spectrumBarHeight(0.5, 0.0), 1.0);
}

// The expected positions fit log10(hertz / 20) / 3, an axis from 20 Hz to 20 kHz: for 50 Hz,
// log10(2.5) / 3 is about 0.1327. They are rounded to four places, hence the tolerance.
TEST(SpectrumPresentationTest, FrequencyLabelsStandOnALogarithmicAxis)
{
    const struct
    {
        const char16_t* text;
        double position;
    } cases[] = {
        {u"50", 0.1327},
        {u"1k", 0.5663},
        {u"20k", 1.0},
    };
    const auto& labels = spectrumCard().frequencyLabels;
    for (const auto& c : cases) {
        const auto* const label =
            std::find_if(labels.begin(), labels.end(), [&](const FrequencyLabel& l) {
                return l.text == QString::fromUtf16(c.text);
            });
        // Must stop the test on a missing label, because the next line dereferences the iterator.
        ASSERT_NE(label, labels.end());
        EXPECT_NEAR(label->position, c.position, 1e-4) << label->hertz;
    }
}

TEST(SpectrumPresentationTest, AllBarsGlideTogetherWhenTheBandsChange)
{
    SpectrumPresentation bars;
    SpectrumMotion motion;
    presentSpectrum(std::vector<float>{-80.0F, -40.0F}, 64, bars);
    motion.follow(bars);
    EXPECT_EQ(motion.barsDrawn(), 2);
    EXPECT_DOUBLE_EQ(motion.fraction(1), 0.5) << "bars that appear start at their height";
    EXPECT_TRUE(motion.isSettled());

    // Bar 0 has to glide from 0 to 1, bar 1 keeps its height, and bar 2 is new, so it stands at
    // 0.75 at once.
    presentSpectrum(std::vector<float>{0.0F, -40.0F, -20.0F}, 64, bars);
    motion.follow(bars);
    motion.advance(0.025);
    EXPECT_DOUBLE_EQ(motion.fraction(0), 0.5) << "half the time, half the way";
    EXPECT_DOUBLE_EQ(motion.fraction(1), 0.5);
    EXPECT_DOUBLE_EQ(motion.fraction(2), 0.75);
    EXPECT_EQ(motion.fraction(3), 0.0) << "not drawn";

    // The same bands again do not restart the glide.
    motion.follow(bars);
    // The two steps add up to the 0.05 that a glide lasts. Had the repeated follow restarted it,
    // bar 0 would still be on its way.
    motion.advance(0.025);
    EXPECT_TRUE(motion.isSettled());
    EXPECT_DOUBLE_EQ(motion.fraction(0), 1.0);
}

} // namespace
} // namespace zelvor::ui
