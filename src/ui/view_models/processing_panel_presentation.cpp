/*
 * Turns processing settings and live activity figures into what the panel draws: slider positions,
 * texts, bar fractions and colours. Both slider directions, position from value and value from
 * position, read the same table in sliderScale, so they agree on range and step.
 * presentProcessingPanel builds each slider through the row helper. Live figures take a separate
 * path: activityFrom bundles them and decides the peak warning, then presentActivity words and
 * colours the bundle. No state is kept between calls; each result depends on its arguments alone.
 */
#include "ui/view_models/processing_panel_presentation.h"

#include "audio/audio_processor.h"
#include "ui/view_models/view_format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace processing_panel {

// The fields are minimum position, maximum position, multiplier and divisor. The limits count
// positions, not units: the ceiling's -60 with divisor 10 stands for -6.0 dBFS, and the release's
// 100 with multiplier 10 for 1000 ms. Changing a multiplier or divisor therefore moves the range
// too, unless the limits are rescaled with it.
SliderScale sliderScale(Slider slider)
{
    switch (slider) {
    case Slider::gateThreshold:
        return {-80, -20, 1, 1};
    case Slider::compressorThreshold:
        return {-60, 0, 1, 1};
    case Slider::compressorAttack:
        return {1, 1000, 1, 10};
    case Slider::compressorRelease:
        return {1, 100, 10, 1};
    case Slider::limiterCeiling:
        return {-60, 0, 1, 10};
    case Slider::eqLowGain:
    case Slider::eqMidGain:
    case Slider::eqHighGain:
        return {-24, 24, 1, 2};
    case Slider::eqMidFreq:
        return {20, 800, 10, 1};
    }
    // Reached only by a value that is no enumerator. The ones keep the divisions in sliderPosition
    // and sliderValue defined, and the empty range pins both results to 0.
    return {0, 0, 1, 1};
}

int sliderPosition(Slider slider, double value)
{
    const SliderScale scale = sliderScale(slider);
    // NaN would pass through std::clamp unchanged, and converting it to int is undefined.
    if (std::isnan(value)) {
        return scale.minimumPosition;
    }
    // A mid frequency of 1234 Hz gives 1234 × 1 / 10 = 123.4, so position 123. Halves round away
    // from zero: a gain of 0.25 dB gives 0.5 and lands on position 1, which is 0.5 dB.
    const double steps = std::round(value * scale.divisor / scale.multiplier);
    // The clamp comes before the conversion because a huge or infinite value does not fit an int;
    // here it ends at the nearer limit.
    return int(std::clamp(steps, double(scale.minimumPosition), double(scale.maximumPosition)));
}

double sliderValue(Slider slider, int position)
{
    const SliderScale scale = sliderScale(slider);
    // Clamping first also bounds the integer product below: the largest is 800 × 10 = 8000, so it
    // cannot overflow whatever position comes in.
    const int kept = std::clamp(position, scale.minimumPosition, scale.maximumPosition);
    // One multiplication of whole numbers and one correctly rounded division: 3 / 10 is the
    // double nearest 0.3, as the literal is.
    return double(kept * scale.multiplier) / double(scale.divisor);
}

QString sliderHelp(Slider slider)
{
    switch (slider) {
    case Slider::gateThreshold:
        return u"Audio below this level is silenced to remove background noise"_s;
    case Slider::compressorThreshold:
        return u"Audio above this level is compressed to reduce dynamic range"_s;
    case Slider::compressorAttack:
    case Slider::compressorRelease:
        return u"How fast the compressor responds to level changes"_s;
    case Slider::limiterCeiling:
        return u"Hard ceiling that prevents audio from exceeding this level"_s;
    case Slider::eqLowGain:
        return u"Low shelf gain \u2014 boost or cut frequencies below 200 Hz"_s;
    case Slider::eqMidGain:
        return u"Mid band gain \u2014 boost or cut around the center frequency"_s;
    case Slider::eqMidFreq:
        return u"Sweep the mid band center frequency (200 Hz - 8 kHz)"_s;
    case Slider::eqHighGain:
        return u"High shelf gain \u2014 boost or cut frequencies above 8 kHz"_s;
    }
    return {};
}

long long wholeHertz(double hertz)
{
    if (!std::isfinite(hertz)) {
        return 0;
    }
    // The largest long long, 2^63 - 1, has no exact double and becomes 2^63. The test below must
    // therefore be >=, since 2^63 itself no longer fits the cast.
    constexpr auto kLimit = double(std::numeric_limits<long long>::max());
    if (std::abs(hertz) >= kLimit) {
        return hertz > 0 ? std::numeric_limits<long long>::max()
                         : std::numeric_limits<long long>::min();
    }
    return static_cast<long long>(std::trunc(hertz));
}

QString deletePresetHelp(const QString& name)
{
    return u"Delete \""_s + name + u'"';
}

} // namespace processing_panel

namespace {

using processing_panel::Slider;

// The position is clamped to the slider but the shown text comes ready-made from the caller. A
// gate threshold of -90 rests the slider at -80 while the text is still made from -90.
ProcessingSliderRow row(Slider slider, double value, QString label, QString shown)
{
    const processing_panel::SliderScale scale = processing_panel::sliderScale(slider);
    ProcessingSliderRow r;
    r.slider = slider;
    r.position = processing_panel::sliderPosition(slider, value);
    r.minimum = scale.minimumPosition;
    r.maximum = scale.maximumPosition;
    r.label = std::move(label);
    r.value = std::move(shown);
    r.help = processing_panel::sliderHelp(slider);
    return r;
}

// Takes finished text so that the caller picks the decimals: none for the thresholds, one for the
// ceiling and the true peak.
QString dbfs(const QString& figure)
{
    return figure + u" dBFS"_s;
}

QString gain(double db)
{
    return format::signedOneDecimal(db) + u" dB"_s;
}

// A value missing from the list gives N, not -1. The preset and ratio lists hold every enumerator
// of their types, so the callers here get a valid index.
template <typename T, std::size_t N>
int indexOf(const std::array<T, N>& list, T value)
{
    return int(std::find(list.begin(), list.end(), value) - list.begin());
}

// The text keeps the sign of the reduction, while bar and colour go by its size. With a scale of
// 30 and limits of 10 and 20, -15 dB fills 15 / 30 = 0.5 of the bar in orange.
GainReductionMeterPresentation
meter(QString label, double value, double scale, double orangeAbove, double redAbove)
{
    GainReductionMeterPresentation m;
    m.label = std::move(label);
    m.value = format::oneDecimal(value) + u" dB"_s;
    // Without this, NaN would pass through std::min into the fraction.
    const double magnitude = std::isnan(value) ? 0.0 : std::abs(value);
    m.fraction = std::min(magnitude / scale, 1.0);
    // Red is tested first because a size above the red limit is above the orange one as well. Both
    // tests are strict, so a size exactly on a limit keeps the milder colour.
    m.colour = magnitude > redAbove      ? ThemeColor::red
               : magnitude > orangeAbove ? ThemeColor::orange
                                         : ThemeColor::yellow;
    return m;
}

} // namespace

ProcessingPanelPresentation presentProcessingPanel(const ProcessingSettings& s,
                                                   std::optional<ProcessorPreset> selected,
                                                   const QList<CustomPreset>& userPresets)
{
    ProcessingPanelPresentation p;
    // With no selection the defaults of the presentation stand: index -1 and an empty sentence.
    if (selected) {
        p.selectedPreset = indexOf(kProcessorPresets, *selected);
        p.presetDescription = presetDescription(*selected);
    }
    for (const CustomPreset& preset : userPresets) {
        p.userPresets.push_back(
            {preset.id, preset.name, processing_panel::deletePresetHelp(preset.name)});
    }

    // The rows of every stage are filled whether it is on or off, so switching one on needs no
    // other source for its sliders.
    p.gateEnabled = s.gateEnabled;
    p.gateThreshold = row(Slider::gateThreshold,
                          s.gateThreshold,
                          u"Threshold"_s,
                          dbfs(format::noDecimals(s.gateThreshold)));

    p.compressorEnabled = s.compressorEnabled;
    p.compressorThreshold = row(Slider::compressorThreshold,
                                s.compressorThreshold,
                                u"Threshold"_s,
                                dbfs(format::noDecimals(s.compressorThreshold)));
    p.ratio = indexOf(kCompressorRatios, s.compressorRatio);
    p.compressorAttack = row(Slider::compressorAttack,
                             s.compressorAttack,
                             u"Attack"_s,
                             format::noDecimals(s.compressorAttack) + u" ms"_s);
    p.compressorRelease = row(Slider::compressorRelease,
                              s.compressorRelease,
                              u"Release"_s,
                              format::noDecimals(s.compressorRelease) + u" ms"_s);

    p.limiterEnabled = s.limiterEnabled;
    p.limiterCeiling = row(Slider::limiterCeiling,
                           s.limiterCeiling,
                           u"Ceiling"_s,
                           dbfs(format::oneDecimal(s.limiterCeiling)));

    p.eqEnabled = s.eqEnabled;
    // One text serves the mid gain's label, the frequency's value and its spoken value, so the
    // three cannot disagree. It drops the fraction while the slider rounds to 10 Hz: 1999.9 reads
    // 1999 with the slider at position 200, which is 2000 Hz.
    const QString hertz = QString::number(processing_panel::wholeHertz(s.eqMidFreq));
    p.eqLowGain = row(Slider::eqLowGain, s.eqLowGain, u"Low (200 Hz)"_s, gain(s.eqLowGain));
    p.eqMidGain =
        row(Slider::eqMidGain, s.eqMidGain, u"Mid ("_s + hertz + u" Hz)"_s, gain(s.eqMidGain));
    p.eqMidFreq = row(Slider::eqMidFreq, s.eqMidFreq, u"Frequency"_s, hertz + u" Hz"_s);
    p.eqMidFreqAccessibleValue = hertz + u" Hz"_s;
    p.eqHighGain = row(Slider::eqHighGain, s.eqHighGain, u"High (8 kHz)"_s, gain(s.eqHighGain));
    return p;
}

ProcessingActivity activityFrom(bool gateIsOpen,
                                float compressorGainReduction,
                                float limiterGainReduction,
                                float truePeakLeft,
                                float truePeakRight)
{
    ProcessingActivity a;
    a.gateIsOpen = gateIsOpen;
    a.compressorGainReduction = compressorGainReduction;
    a.limiterGainReduction = limiterGainReduction;
    a.truePeakLeft = truePeakLeft;
    a.truePeakRight = truePeakRight;
    // The linear peaks are compared directly, without going through decibels. A peak equal to the
    // warning level does not count as exceeded.
    a.truePeakExceeded = truePeakLeft > audio::AudioProcessor::kPeakWarningLevel ||
                         truePeakRight > audio::AudioProcessor::kPeakWarningLevel;
    return a;
}

float truePeakDBFS(const ProcessingActivity& activity)
{
    const float peak = std::max(activity.truePeakLeft, activity.truePeakRight);
    // The logarithm is taken of positive peaks only. A peak of 1.0 gives 0 dBFS and 0.5 gives
    // about -6.02.
    if (peak > 0.0F) {
        return 20.0F * std::log10(peak);
    }
    return -std::numeric_limits<float>::infinity();
}

ActivityPresentation presentActivity(const ProcessingActivity& activity)
{
    using namespace processing_panel;
    ActivityPresentation p;
    p.gateLight = activity.gateIsOpen ? ThemeColor::green : ThemeColor::grey;
    p.gateLightOpacity = activity.gateIsOpen ? 1.0 : 0.5;
    p.gateText = activity.gateIsOpen ? u"Gate Open"_s : u"Gate Closed"_s;

    // Each scale is the reduction that fills its bar. The same -6 dB fills 6 / 30 = 0.2 of the
    // compressor's bar in yellow, but 6 / 12 = 0.5 of the limiter's in orange.
    constexpr double kCompressorScale = 30.0;
    constexpr double kLimiterScale = 12.0;
    p.compressor = meter(QString::fromUtf16(kGainReductionLabel),
                         activity.compressorGainReduction,
                         kCompressorScale,
                         10.0,
                         20.0);
    p.limiter = meter(QString::fromUtf16(kLimiterReductionLabel),
                      activity.limiterGainReduction,
                      kLimiterScale,
                      3.0,
                      6.0);

    // Light, text and colours follow this stored flag, while the level is worked out from the
    // peaks. An activity built without activityFrom must set the flag to match its peaks.
    const bool exceeded = activity.truePeakExceeded;
    p.peakLight = exceeded ? ThemeColor::red : ThemeColor::green;
    p.peakText = exceeded ? u"True Peak Exceeded"_s : u"True Peak OK"_s;
    p.peakTextColour = exceeded ? ThemeColor::label : ThemeColor::secondaryLabel;
    p.peakLevel = dbfs(format::oneDecimal(truePeakDBFS(activity)));
    p.peakLevelColour = exceeded ? ThemeColor::red : ThemeColor::secondaryLabel;
    return p;
}

} // namespace zelvor::ui
