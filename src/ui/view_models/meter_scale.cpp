/*
 * Turns a meter reading into a fraction of its bar, and such a fraction into the x of a mark's
 * text.
 */
#include "ui/view_models/meter_scale.h"

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

double meterFraction(float value, float lowest, float highest)
{
    // Caught first, since NaN would pass through the min and max below.
    if (std::isnan(value)) {
        return 0.0;
    }
    const double clamped = std::max<double>(std::min(value, highest), lowest);
    return (clamped - lowest) / (double(highest) - lowest);
}

double scaleMarkX(double fraction, double rowWidth, double leadingColumn, double trailingColumn)
{
    constexpr double kHalfLabel = 8.0;
    const double barsWidth = rowWidth - leadingColumn - trailingColumn;
    return leadingColumn + fraction * barsWidth - kHalfLabel;
}

} // namespace zelvor::ui
