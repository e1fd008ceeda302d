#pragma once

// Test signals and measurements for the DSP library's tests.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace zelvor_dsp::test {

constexpr double kRate = 48000.0;

/// frames x channels interleaved samples of a sine of the given amplitude, the same on every
/// channel.
std::vector<float> sine(double freq, double amplitude, std::size_t frames, std::size_t channels);

/// Deterministic noise in [-amplitude, amplitude), interleaved.
std::vector<float> noise(std::size_t samples, float amplitude, unsigned seed);

/// The amplitude of the sine at freq in one channel of an interleaved block, fitted by least
/// squares over the frames from firstFrame on (exact for a pure sine of any phase).
double fitted_amplitude(std::span<const float> block,
                        std::size_t channel,
                        std::size_t channels,
                        double freq,
                        std::size_t firstFrame);

/// The gain (dB) a stereo engine at 48000 Hz with the band list measurably applies to a steady
/// sine at freq, on channel 0 after the transient has died away.
double measured_gain_db(const std::string& bands, double freq);

/// Bitwise equality of two sample runs (so that NaN and -0 count as themselves).
bool bit_identical(std::span<const float> a, std::span<const float> b);

} // namespace zelvor_dsp::test
