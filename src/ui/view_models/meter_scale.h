#pragma once

#include "ui/view_models/theme_color.h"

#include <QString>

namespace zelvor::ui {

// What the level, loudness and spectrum meters share: where a reading stands on a bar, the colour
// stops of their gradients, and the marks of their scale rows.

/// Where `value` stands between `lowest` (0, an empty bar) and `highest` (1, a full bar): clamped
/// to that range, so anything below reads 0 and anything above 1. What is not a number reads 0.
/// Computed in double precision, so that a whole-number reading lands exactly on its fraction
/// (-12 of -60…0 is exactly 0.8), which the colour rules compare against.
double meterFraction(float value, float lowest, float highest);

/// One stop of a meter's gradient: at `location` (0 to 1 along the bar) the colour `colour`.
struct GradientStop
{
    double location = 0.0;
    ThemeColor colour = ThemeColor::green;

    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

/// One mark of a meter's scale row: its value written as a whole number, where it stands on the
/// bar, and whether it is drawn stronger than the others (primary colour, bold) to single out a
/// target.
struct ScaleMark
{
    int value = 0;
    QString text;
    double fraction = 0.0;
    bool emphasised = false;
};

/// The x of a scale mark's text in a scale row `rowWidth` wide, from the row's leading edge. The
/// row leaves `leadingColumn` free under the meters' labels and `trailingColumn` under their
/// read-outs; the mark's text starts 8 before its place on the bars between, so that a short
/// number stands roughly centred on it.
double scaleMarkX(double fraction, double rowWidth, double leadingColumn, double trailingColumn);

} // namespace zelvor::ui
