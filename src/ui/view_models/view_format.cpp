#include "ui/view_models/view_format.h"

#include <cmath>
#include <limits>

namespace zelvor::ui::format {

long long wholeSeconds(double seconds)
{
    if (!std::isfinite(seconds)) {
        return 0;
    }
    constexpr auto kMax = double(std::numeric_limits<long long>::max());
    if (std::abs(seconds) >= kMax) {
        return seconds > 0 ? std::numeric_limits<long long>::max()
                           : std::numeric_limits<long long>::min();
    }
    return static_cast<long long>(std::trunc(seconds));
}

} // namespace zelvor::ui::format
