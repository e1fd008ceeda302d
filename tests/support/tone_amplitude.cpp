/*
 * Measures one frequency with a two-value recurrence over the samples, so no spectrum is stored.
 */
#include "support/tone_amplitude.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvor::test {

double toneAmplitude(std::span<const float> samples, double frequency, double sampleRate)
{
    const double omega = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double coefficient = 2.0 * std::cos(omega);
    double s1 = 0.0;
    double s2 = 0.0;
    for (const float sample : samples) {
        const double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // A sine of amplitude 0.08 over 48000 samples has magnitude 0.08 * 48000 / 2 = 1920, which the
    // return scales back. Rounding can push a tiny power below zero.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
}

} // namespace zelvor::test
