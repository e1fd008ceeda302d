/*
 * Convolves two signals by multiplying their spectra. One RealFft serves both: it first transforms
 * the filter, whose bins are copied out, then the recording, whose bins are multiplied in place by
 * that copy and transformed back.
 */
#include "measurement/deconvolve.h"

#include "util/check.h"
#include "util/real_fft.h"

#include <algorithm>
#include <bit>
#include <complex>
#include <cstddef>

namespace zelvor_dsp {

std::vector<float> deconvolve(std::span<const float> recording,
                              std::span<const float> inverse_filter)
{
    require(!recording.empty(), "recording must not be empty");
    require(!inverse_filter.empty(), "inverse_filter must not be empty");

    // 5 samples and 3 taps give 7, so the transform has 8 points; one shorter than this would wrap
    // the tail onto the start.
    const std::size_t length = recording.size() + inverse_filter.size() - 1;
    // The transform needs at least two points; a longer one changes nothing in the first length
    // samples.
    RealFft fft(std::max<std::size_t>(2, std::bit_ceil(length)));
    const std::span<float> real = fft.real();
    const std::span<std::complex<float>> bins = fft.bins();

    std::ranges::fill(real, 0.0f);
    std::ranges::copy(inverse_filter, real.begin());
    fft.forward();
    // A copy, since bins is a view of the buffer that the second forward() overwrites.
    const std::vector<std::complex<float>> filter_bins(bins.begin(), bins.end());

    std::ranges::fill(real, 0.0f);
    std::ranges::copy(recording, real.begin());
    fft.forward();
    for (std::size_t k = 0; k < bins.size(); ++k) {
        bins[k] *= filter_bins[k];
    }
    fft.inverse();

    const float scale = 1.0f / static_cast<float>(fft.length());
    std::vector<float> result(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(length));
    for (float& sample : result) {
        sample *= scale;
    }
    return result;
}

} // namespace zelvor_dsp
