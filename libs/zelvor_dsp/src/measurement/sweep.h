#pragma once

#include <vector>

namespace zelvor_dsp {

/// An exponential sine sweep and the filter that, convolved with it, leaves an impulse.
struct LogSweep
{
    std::vector<float> sweep;
    std::vector<float> inverse_filter;
};

/// An exponential sweep from f1 to f2 Hz over duration seconds at sample_rate, and its inverse
/// filter (the sweep time-reversed, attenuated by 6 dB per octave so that every frequency carries
/// the same energy, and scaled by the sample count over the sweep's energy). Both hold
/// duration x sample_rate samples (computed in float, truncated). f1 > 0, f2 > f1, duration > 0 and
/// sample_rate > 0; anything else ends the process.
LogSweep generate_log_sweep(float f1, float f2, float duration, float sample_rate);

/// A linear sine sweep from f1 to f2 Hz over duration seconds at sample_rate, duration x
/// sample_rate samples (computed in float, truncated; none when that is not positive).
std::vector<float> generate_linear_sweep(float f1, float f2, float duration, float sample_rate);

} // namespace zelvor_dsp
