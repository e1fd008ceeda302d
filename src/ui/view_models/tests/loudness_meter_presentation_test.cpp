/*
 * Pins down how loudness readings turn into what the meter draws: a bar fraction, a colour, a
 * readout and a text for screen readers. The tests of readings fill a LoudnessMeterInputs, pass it
 * to presentLoudnessMeter and compare the result, with no window or controller involved. Bars and
 * figures are addressed by position: momentary then short-term loudness for the bars, integrated
 * loudness then range for the figures. The last test covers the geometry helpers, which turn
 * fractions into positions for a given width.
 */
#include "ui/view_models/loudness_meter_presentation.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(LoudnessMeterPresentationTest, AReadingIsColouredByItsDistanceFromTheTarget)
{
    // The fraction is (lufs + 60) / 60, held between 0 and 1: -18 gives 42/60, while 0.5 stops at
    // 1.0 but keeps its true value in the readout. Up to 2 LU from the target of -16 is green, up
    // to 4 is yellow and beyond that red, limits included: -20.0 is yellow, -20.1 red. Readings at
    // or below -60, or not finite, count as not measured.
    const struct
    {
        float lufs;
        double fraction;
        ThemeColor colour;
        const char16_t* readout;
    } cases[] = {
        {-kInf, 0.0, ThemeColor::secondaryLabel, u"---"},
        {kInf, 0.0, ThemeColor::secondaryLabel, u"---"},
        {kNaN, 0.0, ThemeColor::secondaryLabel, u"---"},
        {-70.0F, 0.0, ThemeColor::secondaryLabel, u"---"},
        {-60.0F, 0.0, ThemeColor::secondaryLabel, u"---"},
        {-59.9F, 0.1 / 60, ThemeColor::red, u"-59.9"},
        {-20.1F, 39.9 / 60, ThemeColor::red, u"-20.1"},
        {-20.0F, 40.0 / 60, ThemeColor::yellow, u"-20.0"},
        {-18.1F, 41.9 / 60, ThemeColor::yellow, u"-18.1"},
        {-18.0F, 42.0 / 60, ThemeColor::green, u"-18.0"},
        {-16.0F, 44.0 / 60, ThemeColor::green, u"-16.0"},
        {-14.0F, 46.0 / 60, ThemeColor::green, u"-14.0"},
        {-13.9F, 46.1 / 60, ThemeColor::yellow, u"-13.9"},
        {-12.0F, 48.0 / 60, ThemeColor::yellow, u"-12.0"},
        {-11.9F, 48.1 / 60, ThemeColor::red, u"-11.9"},
        {0.5F, 1.0, ThemeColor::red, u"+0.5"},
    };
    for (const auto& c : cases) {
        LoudnessMeterInputs in;
        in.momentaryLufs = c.lufs;
        const LoudnessBarPresentation bar = presentLoudnessMeter(in).bars[0];
        // The tolerance absorbs the float input: -59.9F is not exactly -59.9, so an exact
        // comparison with 0.1 / 60 would fail.
        EXPECT_NEAR(bar.fraction, c.fraction, 1e-6) << c.lufs;
        EXPECT_EQ(bar.colour, c.colour) << c.lufs;
        EXPECT_EQ(bar.readout, QString::fromUtf16(c.readout)) << c.lufs;
        EXPECT_EQ(bar.accessibleValue, QString::fromUtf16(c.readout) + u" LUFS"_s) << c.lufs;
    }
}

TEST(LoudnessMeterPresentationTest, AtRestNothingIsMeasuredAndTheRangeReadsZero)
{
    const LoudnessMeterPresentation rest = presentLoudnessMeter(LoudnessMeterInputs{});
    // Binding two names compiles only while there are exactly two bars; the figures below are
    // bound the same way.
    const auto& [momentary, shortTerm] = rest.bars;
    EXPECT_EQ(momentary.label, u"M"_s);
    EXPECT_EQ(momentary.accessibleLabel, u"Momentary loudness"_s);
    EXPECT_EQ(shortTerm.label, u"S"_s);
    EXPECT_EQ(shortTerm.accessibleLabel, u"Short-term loudness"_s);
    for (const LoudnessBarPresentation& bar : rest.bars) {
        EXPECT_EQ(bar.fraction, 0.0);
        EXPECT_EQ(bar.colour, ThemeColor::secondaryLabel);
        EXPECT_EQ(bar.readout, u"---"_s);
        EXPECT_EQ(bar.accessibleValue, u"--- LUFS"_s);
    }
    const auto& [integrated, range] = rest.figures;
    EXPECT_EQ(integrated.caption, u"INTEGRATED"_s);
    EXPECT_EQ(integrated.value, u"---"_s);
    EXPECT_EQ(integrated.unit, u"LUFS"_s);
    EXPECT_EQ(integrated.valueColour, ThemeColor::secondaryLabel);
    EXPECT_EQ(integrated.accessibleLabel, u"Integrated loudness"_s);
    EXPECT_EQ(integrated.accessibleValue, u"--- LUFS"_s);
    EXPECT_EQ(range.caption, u"LRA"_s);
    EXPECT_EQ(range.value, u"+0.0"_s);
    EXPECT_EQ(range.unit, u"LU"_s);
    EXPECT_EQ(range.valueColour, ThemeColor::label);
    EXPECT_EQ(range.accessibleLabel, u"Loudness range"_s);
    EXPECT_EQ(range.accessibleValue, u"+0.0 LU"_s);
    EXPECT_FALSE(rest.normalizeOn);
}

TEST(LoudnessMeterPresentationTest, EachFigureTakesItsOwnReading)
{
    // The three loudness values lie 6, 1 and 3 LU from the target, so they get three different
    // colours and a mix-up between readings shows in the colour as well as in the text.
    LoudnessMeterInputs in;
    in.momentaryLufs = -10.0F;
    in.shortTermLufs = -17.0F;
    in.integratedLufs = -19.0F;
    in.loudnessRange = 4.3F;
    in.normalize = true;
    LoudnessMeterPresentation out;
    presentLoudnessMeter(in, out);
    EXPECT_EQ(out.bars[0].readout, u"-10.0"_s);
    EXPECT_EQ(out.bars[0].colour, ThemeColor::red);
    EXPECT_EQ(out.bars[1].readout, u"-17.0"_s);
    EXPECT_EQ(out.bars[1].colour, ThemeColor::green);
    EXPECT_EQ(out.figures[0].value, u"-19.0"_s);
    EXPECT_EQ(out.figures[0].valueColour, ThemeColor::yellow);
    EXPECT_EQ(out.figures[0].accessibleValue, u"-19.0 LUFS"_s);
    EXPECT_EQ(out.figures[1].value, u"+4.3"_s);
    EXPECT_EQ(out.figures[1].valueColour, ThemeColor::label) << "the range has no target";
    EXPECT_EQ(out.figures[1].accessibleValue, u"+4.3 LU"_s);
    EXPECT_TRUE(out.normalizeOn);

    // A range that is not finite follows the loudness rule, in the label colour still.
    in.loudnessRange = kNaN;
    // The same output object is filled a second time, so the +4.3 left by the first call has to be
    // overwritten.
    presentLoudnessMeter(in, out);
    EXPECT_EQ(out.figures[1].value, u"---"_s);
    EXPECT_EQ(out.figures[1].valueColour, ThemeColor::label);
}

TEST(LoudnessMeterPresentationTest, TheTargetMarkAndTheScaleStandOnTheBars)
{
    // The target (-16 of -60…0) stands at 44/60 of the track; the 1.5-wide mark is centred there.
    EXPECT_DOUBLE_EQ(loudnessTargetMarkX(300.0), 220.0 - 0.75);
    EXPECT_DOUBLE_EQ(loudnessMeterCard().targetFraction, 44.0 / 60.0);
    EXPECT_DOUBLE_EQ(loudnessBarWidth(0.5, 300.0), 150.0);
    // A negative track width counts as zero, so the result is 0 and not -0.5.
    EXPECT_DOUBLE_EQ(loudnessBarWidth(0.5, -1.0), 0.0);

    // A scale row 278 wide leaves 200 under the bars, after the 20 of the label column; only
    // the target's mark stands out.
    for (const ScaleMark& mark : loudnessMeterCard().scaleMarks) {
        EXPECT_EQ(mark.text, QString::number(mark.value));
        EXPECT_EQ(mark.emphasised, mark.value == -16) << mark.value;
        // Start of the bars, plus the mark's share of their 200, less 8: -16 gives 20 + 146.67 - 8
        // = 158.67. The remaining 58 of the 278 lie to the right of the bars.
        const double expected = 20.0 + (mark.value + 60) / 60.0 * 200.0 - 8.0;
        EXPECT_NEAR(loudnessScaleMarkX(mark.fraction, 278.0), expected, 1e-9) << mark.value;
    }
}

} // namespace
} // namespace zelvor::ui
