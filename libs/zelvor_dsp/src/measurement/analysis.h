#pragma once

#include <span>
#include <vector>

namespace zelvor_dsp {

/// A magnitude response: frequencies (Hz) and magnitudes (dB) at the same indices.
struct FrequencyResponse
{
    std::vector<float> frequencies;
    std::vector<float> magnitudes_db;
};

/// The magnitude response of impulse_response (not empty; empty ends the process) at
/// sample_rate, over n/2 + 1 evenly spaced frequencies from 0 to sample_rate / 2, where n is
/// the larger of 1024 and the smallest power of two not below the response's length. A bin of
/// no magnitude (1e-20 or below) reads -400 dB.
FrequencyResponse compute_frequency_response(std::span<const float> impulse_response,
                                             float sample_rate);

/// Smooths magnitudes_db over 1/fraction octave: each point becomes the power average of every
/// point whose frequency lies within half that band on either side of its own (its own included).
/// A point at 0 Hz or below keeps its value. The lists have the same length and fraction > 0;
/// anything else ends the process. The cost is quadratic in the number of points.
FrequencyResponse smooth_octave(std::span<const float> frequencies,
                                std::span<const float> magnitudes_db,
                                float fraction);

} // namespace zelvor_dsp
