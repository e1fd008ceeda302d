/*
 * Checks the figures, texts and colours a panel of audio processing controls shows. Settings go
 * through presentProcessingPanel, which yields slider rows, the chosen preset and user preset
 * rows, while meter readings go through activityFrom and then presentActivity, which yields
 * lights, levels and bars. The slider test covers the conversion between whole-number positions
 * and real values in both directions. Most tests run a table of inputs with expected results, and
 * no state is shared between tests.
 */
#include "ui/view_models/processing_panel_presentation.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using processing_panel::Slider;

TEST(ProcessingPanelPresentationTest, SlidersStepOntoExactValuesAndKeepInsideTheirRange)
{
    // The rows imply a step for each slider: position 3 is 0.3 ms of attack (0.1 a step), 20 is
    // 200 ms of release (10 a step), -7 is -3.5 dB of gain (0.5 a step).
    const struct
    {
        Slider slider;
        double minimum;
        double maximum;
        int position;
        double value; // what `position` stands for
    } cases[] = {
        {Slider::gateThreshold, -80.0, -20.0, -40, -40.0},
        {Slider::compressorThreshold, -60.0, 0.0, -25, -25.0},
        {Slider::compressorAttack, 0.1, 100.0, 3, 0.3},
        {Slider::compressorRelease, 10.0, 1000.0, 20, 200.0},
        {Slider::limiterCeiling, -6.0, 0.0, -10, -1.0},
        {Slider::limiterCeiling, -6.0, 0.0, -5, -0.5},
        {Slider::eqLowGain, -12.0, 12.0, -7, -3.5},
        {Slider::eqMidGain, -12.0, 12.0, 4, 2.0},
        {Slider::eqMidFreq, 200.0, 8000.0, 101, 1010.0},
        {Slider::eqHighGain, -12.0, 12.0, 24, 12.0},
    };
    for (const auto& c : cases) {
        const auto scale = processing_panel::sliderScale(c.slider);
        // EXPECT_EQ compares doubles bit for bit in effect, so the way a value is computed
        // matters: 3 / 10.0 gives 0.3, but 3 * 0.1 gives 0.30000000000000004 and would fail.
        EXPECT_EQ(processing_panel::sliderValue(c.slider, scale.minimumPosition), c.minimum);
        EXPECT_EQ(processing_panel::sliderValue(c.slider, scale.maximumPosition), c.maximum);
        EXPECT_EQ(processing_panel::sliderValue(c.slider, c.position), c.value);
        EXPECT_EQ(processing_panel::sliderPosition(c.slider, c.value), c.position);
        // Values from elsewhere (a stored preset, the processor) show at the nearest end.
        EXPECT_EQ(processing_panel::sliderPosition(c.slider, c.maximum + 1000.0),
                  scale.maximumPosition);
        EXPECT_EQ(processing_panel::sliderPosition(c.slider, c.minimum - 1000.0),
                  scale.minimumPosition);
        // NaN compares false with everything, so an ordinary clamp may let it through to an
        // integer conversion that has no defined result. The minimum position is the required
        // answer.
        EXPECT_EQ(
            processing_panel::sliderPosition(c.slider, std::numeric_limits<double>::quiet_NaN()),
            scale.minimumPosition);
        // Clamping works in this direction too: a position past the end gives the end value, not
        // an extrapolated one.
        EXPECT_EQ(processing_panel::sliderValue(c.slider, scale.maximumPosition + 5), c.maximum);
    }
    // The processor's 5 ms, read back through single precision, is still the 5 ms step.
    EXPECT_EQ(processing_panel::sliderPosition(Slider::compressorAttack, double(0.005F) * 1000.0),
              50);
}

TEST(ProcessingPanelPresentationTest, ValueRowsShowThePanelsFigures)
{
    ProcessingSettings s;
    s.gateThreshold = -50.0;
    s.compressorThreshold = -20.0;
    // This and the release time show rounding to whole milliseconds: 0.1 becomes "0 ms" and 99.9
    // becomes "100 ms".
    s.compressorAttack = 0.1;
    s.compressorRelease = 99.9;
    s.limiterCeiling = -0.5;
    s.eqLowGain = -3.5;
    s.eqMidGain = 2.0;
    s.eqMidFreq = 1010.0;
    s.eqHighGain = 0.0;
    s.compressorRatio = CompressorRatio::ratio3;

    // The settings differ from Music (ratio 3:1, ceiling -0.5), yet Music must be shown as
    // selected: the selection follows the preset argument and is not worked out from the settings.
    const ProcessingPanelPresentation p =
        presentProcessingPanel(s, ProcessorPreset::music, QList<CustomPreset>());
    EXPECT_EQ(p.selectedPreset, 2);
    EXPECT_EQ(p.presetDescription,
              u"Light compression (2:1, -20 dB) + limiter at -1 dBFS. Clean music broadcast."_s);
    // An index, not the ratio itself: 3:1 is third after 1.5:1 and 2:1, counting from zero.
    EXPECT_EQ(p.ratio, 2);

    const struct
    {
        const ProcessingSliderRow& row;
        const char16_t* label;
        const char16_t* value;
    } rows[] = {
        {p.gateThreshold, u"Threshold", u"-50 dBFS"},
        {p.compressorThreshold, u"Threshold", u"-20 dBFS"},
        {p.compressorAttack, u"Attack", u"0 ms"},
        {p.compressorRelease, u"Release", u"100 ms"},
        {p.limiterCeiling, u"Ceiling", u"-0.5 dBFS"},
        {p.eqLowGain, u"Low (200 Hz)", u"-3.5 dB"},
        {p.eqMidGain, u"Mid (1010 Hz)", u"+2.0 dB"},
        {p.eqMidFreq, u"Frequency", u"1010 Hz"},
        {p.eqHighGain, u"High (8 kHz)", u"+0.0 dB"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.row.label, QString::fromUtf16(r.label));
        EXPECT_EQ(r.row.value, QString::fromUtf16(r.value)) << r.row.label.toStdString();
        EXPECT_FALSE(r.row.help.isEmpty());
    }
    EXPECT_EQ(p.eqMidFreqAccessibleValue, u"1010 Hz"_s);

    // The mid frequency drops its fraction; values from elsewhere stay readable.
    s.eqMidFreq = 1234.9;
    // 1234.9 must show as 1234, not 1235, and the frequency appears in the label of the mid gain
    // row, so that label changes with another slider's value.
    EXPECT_EQ(presentProcessingPanel(s, ProcessorPreset::off, {}).eqMidGain.label,
              u"Mid (1234 Hz)"_s);
    // Converting a double that does not fit an integer type is undefined in C++, so these inputs
    // need explicit answers: infinity gives 0, while a finite but huge number stops at the largest
    // long long.
    EXPECT_EQ(processing_panel::wholeHertz(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(processing_panel::wholeHertz(1e300), std::numeric_limits<long long>::max());
}

TEST(ProcessingPanelPresentationTest, UserPresetRowsCarryTheirDeleteHelp)
{
    CustomPreset preset;
    preset.id = QUuid::createUuid();
    // Quotes inside the name are expected unescaped in the help text, within the pair that
    // surrounds the name.
    preset.name = u"Late \"Show\""_s;
    const auto p = presentProcessingPanel({}, ProcessorPreset::off, {preset});
    // ASSERT ends the test here, so the indexing below never reads an empty list.
    ASSERT_EQ(p.userPresets.size(), 1U);
    EXPECT_EQ(p.userPresets[0].id, preset.id);
    EXPECT_EQ(p.userPresets[0].deleteHelp, u"Delete \"Late \"Show\"\""_s);
}

TEST(ProcessingPanelPresentationTest, ThePeakWarningIsStrictlyAboveMinusOneDBFS)
{
    // Levels are 20 * log10 of the louder channel: 0.9 gives about -0.92, shown as -0.9. The first
    // two rows swap the channels, as either one alone must raise the warning. 0.8912509 is about
    // 10^(-1/20), the limit itself, and must not raise it. Silence has no finite level and reads
    // "-inf".
    const struct
    {
        float left;
        float right;
        bool exceeded;
        const char16_t* level;
    } cases[] = {
        {0.9F, 0.5F, true, u"-0.9 dBFS"},
        {0.5F, 0.9F, true, u"-0.9 dBFS"},
        {0.8912509F, 0.0F, false, u"-1.0 dBFS"},
        {0.0F, 0.0F, false, u"-inf dBFS"},
        {1.0F, 1.0F, true, u"0.0 dBFS"},
        {0.1F, 0.0F, false, u"-20.0 dBFS"},
    };
    for (const auto& c : cases) {
        const ProcessingActivity a = activityFrom(false, 0.0F, 0.0F, c.left, c.right);
        EXPECT_EQ(a.truePeakExceeded, c.exceeded) << c.left << " " << c.right;
        const ActivityPresentation p = presentActivity(a);
        EXPECT_EQ(p.peakLevel, QString::fromUtf16(c.level));
        EXPECT_EQ(p.peakLight, c.exceeded ? ThemeColor::red : ThemeColor::green);
        EXPECT_EQ(p.peakText, c.exceeded ? u"True Peak Exceeded"_s : u"True Peak OK"_s);
        EXPECT_EQ(p.peakTextColour, c.exceeded ? ThemeColor::label : ThemeColor::secondaryLabel);
        EXPECT_EQ(p.peakLevelColour, c.exceeded ? ThemeColor::red : ThemeColor::secondaryLabel);
    }
}

TEST(ProcessingPanelPresentationTest, GainReductionBarsFillFromTheirScaleAndChangeColour)
{
    // The compressor bar is full at 30 dB and the limiter bar at 12 dB; larger reductions stay at
    // 1.0. Colour follows the decibels of each meter, not the fill: at one third full the
    // compressor is yellow (-10 dB) but the limiter is orange (-4 dB).
    const struct
    {
        bool limiter;
        float value;
        double fraction;
        ThemeColor colour;
        const char16_t* text;
    } cases[] = {
        {false, -35.0F, 1.0, ThemeColor::red, u"-35.0 dB"},
        {false, -20.5F, 20.5 / 30.0, ThemeColor::red, u"-20.5 dB"},
        {false, -20.0F, 20.0 / 30.0, ThemeColor::orange, u"-20.0 dB"},
        {false, -15.0F, 0.5, ThemeColor::orange, u"-15.0 dB"},
        {false, -10.0F, 1.0 / 3.0, ThemeColor::yellow, u"-10.0 dB"}, // 10 is not above 10
        {false, -4.2F, double(4.2F) / 30.0, ThemeColor::yellow, u"-4.2 dB"},
        {false, 0.0F, 0.0, ThemeColor::yellow, u"0.0 dB"},
        {true, -4.0F, 1.0 / 3.0, ThemeColor::orange, u"-4.0 dB"},
        {true, -3.0F, 0.25, ThemeColor::yellow, u"-3.0 dB"},
        {true, -6.0F, 0.5, ThemeColor::orange, u"-6.0 dB"},
        {true, -12.0F, 1.0, ThemeColor::red, u"-12.0 dB"},
        {true, -40.0F, 1.0, ThemeColor::red, u"-40.0 dB"},
    };
    for (const auto& c : cases) {
        // The other meter gets 0, so a row passes only if its value reaches the right meter.
        const ProcessingActivity a = c.limiter ? activityFrom(false, 0.0F, c.value, 0.0F, 0.0F)
                                               : activityFrom(false, c.value, 0.0F, 0.0F, 0.0F);
        const ActivityPresentation p = presentActivity(a);
        const GainReductionMeterPresentation& m = c.limiter ? p.limiter : p.compressor;
        // Thirds have no exact binary form, so this comparison allows a few units of rounding
        // error. The -4.2 row widens the float first because the reading arrives in single
        // precision.
        EXPECT_DOUBLE_EQ(m.fraction, c.fraction) << c.value;
        EXPECT_EQ(m.colour, c.colour) << c.value;
        EXPECT_EQ(m.value, QString::fromUtf16(c.text));
        EXPECT_EQ(m.label, c.limiter ? u"Limiter GR"_s : u"Gain Reduction"_s);
    }
}

TEST(ProcessingPanelPresentationTest, TheGateLightIsGreenWhileOpen)
{
    const ActivityPresentation open = presentActivity(activityFrom(true, 0, 0, 0, 0));
    EXPECT_EQ(open.gateLight, ThemeColor::green);
    EXPECT_EQ(open.gateLightOpacity, 1.0);
    EXPECT_EQ(open.gateText, u"Gate Open"_s);
    // A closed gate is told apart by colour, opacity and text together, so all three must change
    // with the flag.
    const ActivityPresentation closed = presentActivity(activityFrom(false, 0, 0, 0, 0));
    EXPECT_EQ(closed.gateLight, ThemeColor::grey);
    EXPECT_EQ(closed.gateLightOpacity, 0.5);
    EXPECT_EQ(closed.gateText, u"Gate Closed"_s);
}

} // namespace
} // namespace zelvor::ui
