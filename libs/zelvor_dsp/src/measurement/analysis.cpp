/*
 * Computes the magnitude response of an impulse response by a zero-padded FFT, and smooths such a
 * response over a fraction of an octave. Both return points in ascending index order with
 * frequency and level paired, so the first result can feed the second.
 */
#include "measurement/analysis.h"

#include "util/check.h"
#include "util/real_fft.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>

namespace zelvor_dsp {

FrequencyResponse compute_frequency_response(std::span<const float> impulse_response,
                                             float sample_rate)
{
    require(!impulse_response.empty(), "IR must not be empty");

    RealFft fft(std::max<std::size_t>(1024, std::bit_ceil(impulse_response.size())));
    std::ranges::fill(fft.real(), 0.0f);
    std::ranges::copy(impulse_response, fft.real().begin());
    fft.forward();

    // For 300 samples at 48000 Hz the length is 1024, which gives 513 bins spaced 46.875 Hz apart.
    const float spacing = sample_rate / static_cast<float>(fft.length());
    FrequencyResponse response;
    response.frequencies.reserve(fft.bin_count());
    response.magnitudes_db.reserve(fft.bin_count());
    for (std::size_t k = 0; k < fft.bin_count(); ++k) {
        response.frequencies.push_back(spacing * static_cast<float>(k));
        const std::complex<float> bin = fft.bins()[k];
        const float magnitude = std::sqrt(bin.real() * bin.real() + bin.imag() * bin.imag());
        // The floor avoids the logarithm of zero and meets the formula at its limit, as 20 *
        // log10(1e-20) is -400.
        response.magnitudes_db.push_back(magnitude > 1e-20f ? 20.0f * std::log10(magnitude)
                                                            : -400.0f);
    }
    return response;
}

FrequencyResponse smooth_octave(std::span<const float> frequencies,
                                std::span<const float> magnitudes_db,
                                float fraction)
{
    require(frequencies.size() == magnitudes_db.size(),
            "frequencies and magnitudes must have the same length");
    require(fraction > 0.0f, "fraction must be positive");

    // A frequency ratio, not a width in Hz: fraction 3 gives about 1.122, so 1000 Hz averages
    // roughly 891 to 1122 Hz.
    const double half_band = std::pow(2.0, 1.0 / (2.0 * double{fraction}));
    FrequencyResponse smoothed;
    smoothed.frequencies.assign(frequencies.begin(), frequencies.end());
    smoothed.magnitudes_db.assign(magnitudes_db.begin(), magnitudes_db.end());
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        const double f = frequencies[i];
        if (f <= 0.0) {
            continue;
        }
        const double low = f / half_band;
        const double high = f * half_band;
        double power = 0.0;
        std::size_t count = 0;
        for (std::size_t j = 0; j < frequencies.size(); ++j) {
            if (frequencies[j] >= low && frequencies[j] <= high) {
                // Reads the input, not smoothed, so earlier results do not feed later ones.
                // Averaging power turns 0 and 10 dB into about 7.4 dB, not 5.
                power += std::pow(10.0, double{magnitudes_db[j]} / 10.0);
                ++count;
            }
        }
        // A NaN frequency matches no point, not even itself, and keeps its magnitude.
        if (count > 0) {
            smoothed.magnitudes_db[i] =
                static_cast<float>(10.0 * std::log10(power / static_cast<double>(count)));
        }
    }
    return smoothed;
}

} // namespace zelvor_dsp
