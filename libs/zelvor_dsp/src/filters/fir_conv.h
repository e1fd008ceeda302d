#pragma once

#include "filters/filter.h"
#include "util/real_fft.h"

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace zelvor_dsp {

/// Convolves one channel with a fixed set of FIR taps of any length, by uniformly partitioned
/// overlap-save FFT convolution: the taps are cut into segments of block_size taps, each held as
/// the spectrum of a transform of twice the block size, and every complete input block is
/// transformed once and multiplied with all segment spectra through a delay line of past block
/// spectra. The output is the input convolved with the taps and delayed by exactly block_size
/// samples (the first block_size outputs after construction or reset are 0). Blocks are counted
/// in samples, so the result does not depend on how the input is split into runs.
///
/// All buffers and both transform plans are made at construction; process() allocates nothing.
/// Thread: the thread calling the owning engine.
class FirConvolver final : public Filter
{
public:
    /// Copies what it needs from taps (not empty) and keeps no reference to them. block_size is
    /// a power of two; anything else ends the process.
    FirConvolver(std::span<const float> taps, std::uint32_t block_size);

    void process(std::span<float> samples) noexcept override;
    /// Silences the signal state; the taps stay.
    void reset() noexcept override;
    std::uint32_t latency() const noexcept override { return m_blockSize; }
    const char* name() const noexcept override { return "FirConvolver"; }

    std::uint32_t partition_count() const noexcept { return m_partitionCount; }

private:
    using Bins = std::complex<float>;

    void process_block() noexcept;
    std::span<Bins> partition_spectrum(std::uint32_t p) noexcept;
    std::span<Bins> delay_line_slot(std::uint32_t slot) noexcept;

    std::uint32_t m_blockSize;
    std::uint32_t m_binCount;
    std::uint32_t m_partitionCount;
    RealFft m_fft; // its buffers are the transform input and output, spectrum and inverse input
    std::vector<Bins> m_partitionSpectra;
    std::vector<Bins> m_delayLine;
    std::vector<Bins> m_accumulator;
    std::vector<float> m_inputBlock;
    std::vector<float> m_outputBlock;
    std::vector<float> m_previousBlock;
    std::uint32_t m_inputPosition = 0;
    std::uint32_t m_outputPosition;
    std::uint32_t m_delayLineIndex = 0;
};

} // namespace zelvor_dsp
