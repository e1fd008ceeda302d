#pragma once

// How the views write figures: one place for every number and duration that a window shows, so
// the same figure reads the same everywhere.

namespace zelvor::ui::format {

/// Seconds as a whole number, truncated toward zero (12.9 → 12); 0 for what is not finite.
long long wholeSeconds(double seconds);

} // namespace zelvor::ui::format
