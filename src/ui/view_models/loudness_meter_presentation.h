#pragma once

#include "ui/view_models/meter_scale.h"
#include "ui/view_models/theme_color.h"

#include <QString>

#include <array>
#include <limits>

namespace zelvor::ui {

// The "Loudness" card: bars for the momentary and the short-term loudness against the -16 LUFS
// target, figure cells for the integrated loudness and the loudness range, a LUFS scale, and the
// loudness-normalisation switch in its header (the one value the card writes).

/// Loudness shown as an empty and as a full bar, and the target the colours are measured from.
inline constexpr float kLoudnessMinLufs = -60.0F;
inline constexpr float kLoudnessMaxLufs = 0.0F;
inline constexpr float kLoudnessTargetLufs = -16.0F;

// Layout of a bar row: the label's column, the read-out's column, the space between.
inline constexpr double kLoudnessLabelWidth = 14.0;
inline constexpr double kLoudnessReadoutWidth = 52.0;
inline constexpr double kLoudnessRowSpacing = 6.0;
inline constexpr double kLoudnessBarHeight = 12.0;
inline constexpr double kLoudnessTargetMarkWidth = 1.5;
/// The target mark is drawn in the label colour at this opacity.
inline constexpr double kLoudnessTargetMarkOpacity = 0.5;
/// How long a bar glides to a new reading (evenly).
inline constexpr double kLoudnessBarGlideSeconds = 0.05;

/// The readings the card shows: loudness in LUFS (minus infinity before the first measurement),
/// the range in LU (0 at rest), and the normalisation switch.
struct LoudnessMeterInputs
{
    float momentaryLufs = -std::numeric_limits<float>::infinity();
    float shortTermLufs = -std::numeric_limits<float>::infinity();
    float integratedLufs = -std::numeric_limits<float>::infinity();
    float loudnessRange = 0.0F;
    bool normalize = false;
};

/// One bar row (momentary or short-term).
struct LoudnessBarPresentation
{
    /// "M" or "S".
    QString label;
    /// The bar's length as a share of the track (0 to 1).
    double fraction = 0.0;
    /// The bar's one colour, which the read-out shares.
    ThemeColor colour = ThemeColor::secondaryLabel;
    /// "---" before a measurement, else "-16.2", "+0.5".
    QString readout;
    /// "Momentary loudness" or "Short-term loudness".
    QString accessibleLabel;
    /// The read-out followed by " LUFS".
    QString accessibleValue;

    friend bool operator==(const LoudnessBarPresentation&,
                           const LoudnessBarPresentation&) = default;
};

/// One figure cell (integrated loudness or loudness range).
struct LoudnessFigurePresentation
{
    /// Shown as given, in upper case: "INTEGRATED", "LRA".
    QString caption;
    QString value;
    /// "LUFS" or "LU".
    QString unit;
    /// The integrated loudness by the loudness colours; the range always in the label colour.
    ThemeColor valueColour = ThemeColor::label;
    QString accessibleLabel;
    /// The value followed by " LUFS" or " LU".
    QString accessibleValue;

    friend bool operator==(const LoudnessFigurePresentation&,
                           const LoudnessFigurePresentation&) = default;
};

struct LoudnessMeterPresentation
{
    /// Momentary, then short-term.
    std::array<LoudnessBarPresentation, 2> bars;
    /// Integrated, then range.
    std::array<LoudnessFigurePresentation, 2> figures;
    bool normalizeOn = false;
};

/// The parts of the card that never change.
struct LoudnessMeterCard
{
    QString title;
    QString iconSymbol;
    QString normalizeTitle;
    QString normalizeHelp;
    /// The key that works the same switch from the main window, shown beside it.
    QString normalizeShortcutHint;
    /// Where the target mark stands on every bar (0 to 1).
    double targetFraction = 0.0;
    /// The LUFS marks under the bars, left to right; the target's mark is emphasised.
    std::array<ScaleMark, 7> scaleMarks;
};

const LoudnessMeterCard& loudnessMeterCard();

/// The card for `in`, written into `out` so that a painter can keep one presentation for all its
/// frames.
void presentLoudnessMeter(const LoudnessMeterInputs& in, LoudnessMeterPresentation& out);
LoudnessMeterPresentation presentLoudnessMeter(const LoudnessMeterInputs& in);

/// A reading's colour by its distance from the target: green within 2 LU, yellow within 4, red
/// beyond; the secondary colour while nothing is measured (not finite, or at or below -60).
ThemeColor loudnessColour(float lufs);
/// Where a reading stands on a bar: 0 when it is not finite, else clamped to -60…0 LUFS.
double loudnessFraction(float lufs);

/// The bar's width on a track `trackWidth` wide.
double loudnessBarWidth(double fraction, double trackWidth);
/// The target mark's leading x on a track `trackWidth` wide (centred on the target's place).
double loudnessTargetMarkX(double trackWidth);
/// The leading x of a scale mark's text in the scale row `rowWidth` wide.
double loudnessScaleMarkX(double fraction, double rowWidth);

} // namespace zelvor::ui
