#include "measurement/correction.h"

#include "measurement/analysis.h"
#include "util/check.h"
#include "util/real_fft.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>

namespace zelvor_dsp {

std::vector<float> compute_correction_fir(std::span<const float> impulse_response,
                                          std::size_t target_length,
                                          float regularization)
{
    require(!impulse_response.empty(), "IR must not be empty");
    require(target_length > 0, "target_length must be > 0");
    require(regularization >= 0.0f, "regularization must be >= 0");

    RealFft fft(std::bit_ceil(2 * std::max(impulse_response.size(), target_length)));
    std::ranges::fill(fft.real(), 0.0f);
    std::ranges::copy(impulse_response, fft.real().begin());
    fft.forward();
    for (std::complex<float>& bin : fft.bins()) {
        const float denominator =
            bin.real() * bin.real() + bin.imag() * bin.imag() + regularization;
        // A bin the response does not pass, with no regularisation, has nothing to invert: it
        // stays silent rather than dividing by zero and filling every tap with NaN.
        bin = denominator > 0.0f ? std::conj(bin) / denominator : std::complex<float>{};
    }
    fft.inverse();

    const std::size_t n = fft.length();
    const float scale = 1.0f / static_cast<float>(n);
    const std::size_t centre = target_length / 2;
    std::vector<float> taps(target_length);
    for (std::size_t j = 0; j < target_length; ++j) {
        taps[j] = fft.real()[(j + n - centre) % n] * scale;
    }
    // A window of one tap is its centre, of full weight (the general formula divides by zero).
    if (target_length > 1) {
        const double span = static_cast<double>(target_length - 1);
        for (std::size_t m = 0; m < target_length; ++m) {
            const double weight =
                0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(m) / span));
            taps[m] = static_cast<float>(taps[m] * weight);
        }
    }
    return taps;
}

std::vector<EqBand> compute_correction_peq(std::span<const float> frequencies,
                                           std::span<const float> magnitudes_db,
                                           std::size_t max_bands,
                                           float sample_rate)
{
    require(frequencies.size() == magnitudes_db.size(),
            "frequencies and magnitudes must have the same length");
    if (frequencies.empty() || max_bands == 0) {
        return {};
    }
    const std::vector<float> smoothed =
        smooth_octave(frequencies, magnitudes_db, 3.0f).magnitudes_db;
    const float nyquist = sample_rate / 2.0f;
    const auto in_range = [&](std::size_t i) {
        return frequencies[i] >= 20.0f && frequencies[i] <= nyquist;
    };

    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < smoothed.size(); ++i) {
        if (in_range(i)) {
            sum += smoothed[i];
            ++count;
        }
    }
    if (count == 0) {
        return {};
    }
    const double mean = sum / static_cast<double>(count);

    struct Candidate
    {
        std::size_t index;
        double excess;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 1; i + 1 < smoothed.size(); ++i) {
        const double excess = smoothed[i] - mean;
        // An excess that is not a number (minus infinity against a mean of minus infinity) is
        // not at least 2 dB, so it never becomes a candidate.
        if (in_range(i) && excess >= 2.0 && smoothed[i] >= smoothed[i - 1] &&
            smoothed[i] >= smoothed[i + 1]) {
            candidates.push_back({i, excess});
        }
    }
    // Largest excess first, equal ones in frequency order; an excess that is not a number would
    // sort last, keeping the order strict.
    std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
        return !std::isnan(a.excess) && (std::isnan(b.excess) || a.excess > b.excess);
    });

    std::vector<EqBand> bands;
    for (std::size_t c = 0; c < std::min(candidates.size(), max_bands); ++c) {
        bands.push_back({.freq = frequencies[candidates[c].index],
                         .q = 4.0f,
                         .gain = static_cast<float>(-candidates[c].excess),
                         .type = FilterType::peaking});
    }
    return bands;
}

} // namespace zelvor_dsp
