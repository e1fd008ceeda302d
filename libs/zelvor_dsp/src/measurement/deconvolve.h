#pragma once

#include <span>
#include <vector>

namespace zelvor_dsp {

/// The linear convolution of recording with inverse_filter (recording length + filter length - 1
/// samples), computed through one transform of each; for a recorded sweep and the sweep's
/// inverse filter, the impulse response of what the sweep went through. Neither may be empty;
/// an empty one ends the process.
std::vector<float> deconvolve(std::span<const float> recording,
                              std::span<const float> inverse_filter);

} // namespace zelvor_dsp
