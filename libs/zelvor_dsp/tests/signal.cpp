/*
 * Makes sample blocks for the DSP tests and measures what an engine does to them. A gain is found
 * by passing a sine through a new engine and fitting a sine of the same frequency to the output.
 * Generator and fit must use the same rate, or the fit looks for the wrong frequency.
 */
#include "signal.h"

#include "zelvor_dsp/zelvor_dsp.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace zelvor_dsp::test {

std::vector<float> sine(double freq, double amplitude, std::size_t frames, std::size_t channels)
{
    std::vector<float> block(frames * channels);
    for (std::size_t k = 0; k < frames; ++k) {
        const auto value = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(k) / kRate));
        for (std::size_t c = 0; c < channels; ++c) {
            block[k * channels + c] = value;
        }
    }
    return block;
}

std::vector<float> noise(std::size_t samples, float amplitude, unsigned seed)
{
    // The same seed repeats the same block with one standard library; the mapping of the
    // distribution may differ between libraries.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> block(samples);
    for (float& sample : block) {
        sample = distribution(generator);
    }
    return block;
}

double fitted_amplitude(std::span<const float> block,
                        std::size_t channel,
                        std::size_t channels,
                        double freq,
                        std::size_t firstFrame)
{
    // Normal equations of y ~ a sin + b cos.
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t k = firstFrame; k < block.size() / channels; ++k) {
        const double phase = 2.0 * std::numbers::pi * freq * static_cast<double>(k) / kRate;
        const double s = std::sin(phase), c = std::cos(phase);
        const double y = block[k * channels + channel];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y * s;
        yc += y * c;
    }
    // Zero when sine and cosine cannot be told apart, as at 0 Hz or with no frames to fit, so freq
    // must lie between 0 and half the rate.
    const double determinant = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / determinant;
    const double b = (yc * ss - ys * sc) / determinant;
    return std::hypot(a, b);
}

double measured_gain_db(const std::string& bands, double freq)
{
    // One second of signal; the fit uses the second half, so transients have 24000 frames to fade.
    constexpr std::size_t kFrames = 48000;
    constexpr double kAmplitude = 0.25;
    zelvor_dsp_engine* engine = zelvor_dsp_create(2, kRate);
    zelvor_dsp_load_peq(engine, bands.c_str());
    std::vector<float> block = sine(freq, kAmplitude, kFrames, 2);
    zelvor_dsp_process(engine, block.data(), kFrames, 2);
    zelvor_dsp_destroy(engine);
    return 20.0 * std::log10(fitted_amplitude(block, 0, 2, freq, kFrames / 2) / kAmplitude);
}

bool bit_identical(std::span<const float> a, std::span<const float> b)
{
    // Comparing sizes first keeps the byte comparison within both runs.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

} // namespace zelvor_dsp::test
