#pragma once

#include "engine/eq_band.h"

#include <cstddef>
#include <span>
#include <vector>

namespace zelvor_dsp {

/// target_length FIR taps that undo impulse_response: its regularised inverse (each bin
/// conj(X) / (|X|^2 + regularization), a bin with neither magnitude nor regularisation giving 0),
/// with time 0 moved to tap target_length / 2 and a Hann window over the taps (a single tap
/// keeps its full weight). impulse_response not empty, target_length > 0 and
/// regularization >= 0; anything else ends the process.
std::vector<float> compute_correction_fir(std::span<const float> impulse_response,
                                          std::size_t target_length,
                                          float regularization);

/// At most max_bands peaking cuts (q 4) that flatten the peaks of a magnitude response: the
/// magnitudes are smoothed over third octaves, and every local maximum between 20 Hz and
/// sample_rate / 2 at least 2 dB above the mean of that range is cut by its excess, largest
/// excess first. The lists have the same length; anything else ends the process.
std::vector<EqBand> compute_correction_peq(std::span<const float> frequencies,
                                           std::span<const float> magnitudes_db,
                                           std::size_t max_bands,
                                           float sample_rate);

} // namespace zelvor_dsp
