#include "measurement/sweep.h"

#include "util/check.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace zelvor_dsp {

namespace {

constexpr float kTwoPi = 6.2831855f;

// duration x sample_rate in float, truncated. A product that is not a number or not positive
// gives no samples, and one too large for a size is clamped to a size the allocation refuses,
// since converting either to an integer directly would be undefined.
std::size_t sample_count(float duration, float sample_rate) noexcept
{
    const float count = duration * sample_rate;
    if (!(count >= 1.0f)) {
        return 0;
    }
    constexpr float kLargest = static_cast<float>(std::numeric_limits<std::size_t>::max()) / 2.0f;
    return count >= kLargest ? static_cast<std::size_t>(kLargest) : static_cast<std::size_t>(count);
}

} // namespace

LogSweep generate_log_sweep(float f1, float f2, float duration, float sample_rate)
{
    require(f1 > 0.0f, "f1 must be positive");
    require(f2 > f1, "f2 must be greater than f1");
    require(duration > 0.0f, "duration must be positive");
    require(sample_rate > 0.0f, "sample_rate must be positive");

    const float k = std::log(f2 / f1);
    const std::size_t count = sample_count(duration, sample_rate);
    LogSweep result;
    result.sweep.resize(count);
    result.inverse_filter.resize(count);
    double energy = 0.0;
    for (std::size_t n = 0; n < count; ++n) {
        const float t = static_cast<float>(n) / sample_rate;
        const float x =
            std::sin(kTwoPi * f1 * (duration / k) * (std::exp(k * t / duration) - 1.0f));
        result.sweep[n] = x;
        energy += double{x} * double{x};
    }
    // The sweep dwells longer on low frequencies (its energy falls 3 dB per octave), so the
    // inverse filter, the sweep time-reversed, starts at the top and decays 6 dB per octave along
    // its own time axis: the product of the two spectra is then flat. Weighting the sweep before
    // reversing it would tilt the result by 12 dB per octave instead.
    for (std::size_t n = 0; n < count; ++n) {
        const float t = static_cast<float>(n) / sample_rate;
        result.inverse_filter[n] = result.sweep[count - 1 - n] * std::exp(-k * t / duration);
    }
    const float scale =
        energy > 0.0 ? static_cast<float>(static_cast<double>(count) / energy) : 1.0f;
    for (float& sample : result.inverse_filter) {
        sample *= scale;
    }
    return result;
}

std::vector<float> generate_linear_sweep(float f1, float f2, float duration, float sample_rate)
{
    std::vector<float> sweep(sample_count(duration, sample_rate));
    for (std::size_t n = 0; n < sweep.size(); ++n) {
        const float t = static_cast<float>(n) / sample_rate;
        sweep[n] = std::sin(kTwoPi * (f1 * t + ((f2 - f1) / 2.0f) * t * (t / duration)));
    }
    return sweep;
}

} // namespace zelvor_dsp
