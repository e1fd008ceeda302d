/*
 * Turns loudness readings into the text, colours and bar lengths of the loudness card, and places
 * them on a track of a given width. One set of readings fans out to two bars and two figures. The
 * bars and the integrated figure take their colour from the same function, so equal loudness gets
 * equal colour. The fixed parts of the card are built once and kept; the readings are presented
 * afresh on each call, with no memory of earlier ones.
 */
#include "ui/view_models/loudness_meter_presentation.h"

#include "ui/view_models/view_format.h"

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

// A bar's track starts after the label and one gap, 14 + 6 = 20, and ends one gap before the
// read-out, 52 + 6 = 58. The scale needs the same insets for its marks to stand under the bars.
constexpr double kScaleLeadingColumn = kLoudnessLabelWidth + kLoudnessRowSpacing;
constexpr double kScaleTrailingColumn = kLoudnessReadoutWidth + kLoudnessRowSpacing;
// Within this many LU of the target a reading is on target; within the second, near it.
constexpr double kOnTargetLu = 2.0;
constexpr double kNearTargetLu = 4.0;

// The comparison is strict, so a reading of exactly -60 counts as unmeasured, as do NaN and both
// infinities.
bool isMeasured(float lufs)
{
    return std::isfinite(lufs) && lufs > kLoudnessMinLufs;
}

// Writes every field of the bar, so a presentation reused from the previous frame keeps nothing
// old.
void presentBar(const QString& label,
                const QString& accessibleLabel,
                float lufs,
                LoudnessBarPresentation& out)
{
    out.label = label;
    out.fraction = loudnessFraction(lufs);
    out.colour = loudnessColour(lufs);
    out.readout = format::loudnessReadout(lufs, kLoudnessMinLufs);
    out.accessibleLabel = accessibleLabel;
    // Built from the finished read-out, so it has to come after it.
    out.accessibleValue = out.readout + u" LUFS"_s;
}

} // namespace

const LoudnessMeterCard& loudnessMeterCard()
{
    // Built on the first call only; the returned reference stays valid until the program's statics
    // are destroyed.
    static const LoudnessMeterCard card = [] {
        LoudnessMeterCard c{u"Loudness"_s,
                            u"waveform.path"_s,
                            u"Normalize"_s,
                            u"Normalize loudness to -16 LUFS (EBU R128 broadcast standard)"_s,
                            u"Ctrl+L"_s,
                            loudnessFraction(kLoudnessTargetLufs),
                            {}};
        // The count has to match the card's array of marks. The steps are uneven because the
        // target, -16, has a mark of its own between -24 and -12.
        constexpr std::array<int, 7> kMarks{-48, -36, -24, -16, -12, -6, 0};
        for (std::size_t i = 0; i < kMarks.size(); ++i) {
            const int lufs = kMarks[i];
            // Whole numbers this small convert to float exactly, so the equality test picks out
            // the -16 mark and no other.
            c.scaleMarks[i] = {lufs,
                               QString::number(lufs),
                               meterFraction(float(lufs), kLoudnessMinLufs, kLoudnessMaxLufs),
                               float(lufs) == kLoudnessTargetLufs};
        }
        return c;
    }();
    return card;
}

void presentLoudnessMeter(const LoudnessMeterInputs& in, LoudnessMeterPresentation& out)
{
    // Assigning a QString shares its data, so handing these out on each call copies no text.
    static const QString kMomentary = u"M"_s;
    static const QString kShortTerm = u"S"_s;
    static const QString kMomentaryLabel = u"Momentary loudness"_s;
    static const QString kShortTermLabel = u"Short-term loudness"_s;
    presentBar(kMomentary, kMomentaryLabel, in.momentaryLufs, out.bars[0]);
    presentBar(kShortTerm, kShortTermLabel, in.shortTermLufs, out.bars[1]);

    static const QString kIntegratedCaption = u"INTEGRATED"_s;
    static const QString kIntegratedLabel = u"Integrated loudness"_s;
    static const QString kLufs = u"LUFS"_s;
    LoudnessFigurePresentation& integrated = out.figures[0];
    integrated.caption = kIntegratedCaption;
    integrated.value = format::loudnessReadout(in.integratedLufs, kLoudnessMinLufs);
    integrated.unit = kLufs;
    integrated.valueColour = loudnessColour(in.integratedLufs);
    integrated.accessibleLabel = kIntegratedLabel;
    integrated.accessibleValue = integrated.value + u" LUFS"_s;

    // The range is a spread in LU, not a level: it has no target to be coloured against. Its text
    // follows the loudness rule all the same, so 0 at rest reads "+0.0".
    static const QString kRangeCaption = u"LRA"_s;
    static const QString kRangeLabel = u"Loudness range"_s;
    static const QString kLu = u"LU"_s;
    LoudnessFigurePresentation& range = out.figures[1];
    range.caption = kRangeCaption;
    range.value = format::loudnessReadout(in.loudnessRange, kLoudnessMinLufs);
    range.unit = kLu;
    range.valueColour = ThemeColor::label;
    range.accessibleLabel = kRangeLabel;
    range.accessibleValue = range.value + u" LU"_s;

    out.normalizeOn = in.normalize;
}

LoudnessMeterPresentation presentLoudnessMeter(const LoudnessMeterInputs& in)
{
    LoudnessMeterPresentation out;
    presentLoudnessMeter(in, out);
    return out;
}

ThemeColor loudnessColour(float lufs)
{
    if (!isMeasured(lufs)) {
        return ThemeColor::secondaryLabel;
    }
    // The distance counts both ways and the limits are inclusive: -18 is 2 away and green, -13 is
    // 3 away and yellow, -11 is 5 away and red. The narrower limit has to be tested first.
    const double distance = std::abs(double(lufs) - kLoudnessTargetLufs);
    if (distance <= kOnTargetLu) {
        return ThemeColor::green;
    }
    if (distance <= kNearTargetLu) {
        return ThemeColor::yellow;
    }
    return ThemeColor::red;
}

double loudnessFraction(float lufs)
{
    // Plus infinity also gives an empty bar, not a full one, which agrees with its unmeasured
    // colour.
    if (!std::isfinite(lufs)) {
        return 0.0;
    }
    return meterFraction(lufs, kLoudnessMinLufs, kLoudnessMaxLufs);
}

double loudnessBarWidth(double fraction, double trackWidth)
{
    // A negative track width, as a cramped layout may give, yields no bar. There is no upper
    // limit: a fraction above 1 would overrun the track.
    return std::max(0.0, trackWidth * fraction);
}

double loudnessTargetMarkX(double trackWidth)
{
    // The result is a left edge, so it lies 0.75 before the target's place; on a track of zero
    // width it is -0.75.
    return trackWidth * loudnessFraction(kLoudnessTargetLufs) - kLoudnessTargetMarkWidth / 2;
}

double loudnessScaleMarkX(double fraction, double rowWidth)
{
    // Takes the width of the whole row, columns included, unlike the two functions above, which
    // take the track alone.
    return scaleMarkX(fraction, rowWidth, kScaleLeadingColumn, kScaleTrailingColumn);
}

} // namespace zelvor::ui
