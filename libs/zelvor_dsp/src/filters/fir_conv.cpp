#include "filters/fir_conv.h"

#include "util/check.h"

#include <algorithm>

namespace zelvor_dsp {

namespace {

std::uint32_t checked_block_size(std::uint32_t block_size)
{
    require(block_size > 0, "block_size must be > 0");
    return block_size;
}

} // namespace

FirConvolver::FirConvolver(std::span<const float> taps, std::uint32_t block_size)
    : m_blockSize(checked_block_size(block_size)), m_binCount(block_size + 1),
      m_partitionCount(static_cast<std::uint32_t>((taps.size() + block_size - 1) / block_size)),
      m_fft(std::size_t{2} * block_size),
      m_partitionSpectra(std::size_t{m_partitionCount} * m_binCount),
      m_delayLine(std::size_t{m_partitionCount} * m_binCount), m_accumulator(m_binCount),
      m_inputBlock(block_size, 0.0f), m_outputBlock(block_size, 0.0f),
      m_previousBlock(block_size, 0.0f), m_outputPosition(block_size)
{
    require(!taps.empty(), "coefficients must not be empty");
    const std::span<float> segment = m_fft.real();
    for (std::uint32_t p = 0; p < m_partitionCount; ++p) {
        const auto first = taps.begin() + std::ptrdiff_t{p} * block_size;
        const auto last = first + std::min<std::ptrdiff_t>(block_size, taps.end() - first);
        std::fill(segment.begin(), segment.end(), 0.0f);
        std::copy(first, last, segment.begin());
        m_fft.forward();
        std::ranges::copy(m_fft.bins(), partition_spectrum(p).begin());
    }
    std::fill(segment.begin(), segment.end(), 0.0f);
}

std::span<FirConvolver::Bins> FirConvolver::partition_spectrum(std::uint32_t p) noexcept
{
    return std::span(m_partitionSpectra).subspan(std::size_t{p} * m_binCount, m_binCount);
}

std::span<FirConvolver::Bins> FirConvolver::delay_line_slot(std::uint32_t slot) noexcept
{
    return std::span(m_delayLine).subspan(std::size_t{slot} * m_binCount, m_binCount);
}

void FirConvolver::process(std::span<float> samples) noexcept
{
    // Runs up to the next block boundary at a time: each sample goes into the input block and
    // the output block's sample at the same position comes out (0 before the first block).
    while (!samples.empty()) {
        const std::uint32_t count = static_cast<std::uint32_t>(
            std::min<std::size_t>(samples.size(), m_blockSize - m_inputPosition));
        const std::span<float> run = samples.first(count);
        std::ranges::copy(run, m_inputBlock.begin() + m_inputPosition);
        m_inputPosition += count;
        const std::uint32_t ready = std::min(count, m_blockSize - m_outputPosition);
        const auto from = m_outputBlock.begin() + m_outputPosition;
        std::copy(from, from + ready, run.begin());
        std::fill(run.begin() + ready, run.end(), 0.0f);
        m_outputPosition += ready;
        if (m_inputPosition == m_blockSize) {
            process_block();
        }
        samples = samples.subspan(count);
    }
}

void FirConvolver::process_block() noexcept
{
    // The window is the previous block followed by the current one; of its circular
    // convolution with a segment padded to twice the block size, the second half equals the
    // linear convolution.
    const std::span<float> window = m_fft.real();
    std::ranges::copy(m_previousBlock, window.begin());
    std::ranges::copy(m_inputBlock, window.begin() + m_blockSize);
    std::ranges::copy(m_inputBlock, m_previousBlock.begin());
    m_fft.forward();
    std::ranges::copy(m_fft.bins(), delay_line_slot(m_delayLineIndex).begin());

    // Partition p meets the window p blocks older than the newest. Written out rather than with
    // std::complex's operator*, which takes a slow path for infinities and NaN.
    std::fill(m_accumulator.begin(), m_accumulator.end(), Bins{});
    std::uint32_t slot = m_delayLineIndex;
    for (std::uint32_t p = 0; p < m_partitionCount; ++p) {
        const std::span<const Bins> x = delay_line_slot(slot);
        const std::span<const Bins> h = partition_spectrum(p);
        for (std::uint32_t k = 0; k < m_binCount; ++k) {
            const float re = x[k].real() * h[k].real() - x[k].imag() * h[k].imag();
            const float im = x[k].real() * h[k].imag() + x[k].imag() * h[k].real();
            m_accumulator[k] += Bins(re, im);
        }
        slot = slot == 0 ? m_partitionCount - 1 : slot - 1;
    }

    std::ranges::copy(m_accumulator, m_fft.bins().begin());
    m_fft.inverse();
    // The transforms do not scale: undo the factor 2B of the round trip (exact, a power of two).
    const float scale = 1.0f / static_cast<float>(window.size());
    for (std::uint32_t m = 0; m < m_blockSize; ++m) {
        m_outputBlock[m] = window[m_blockSize + m] * scale;
    }

    m_delayLineIndex = (m_delayLineIndex + 1) % m_partitionCount;
    m_inputPosition = 0;
    m_outputPosition = 0;
}

void FirConvolver::reset() noexcept
{
    std::fill(m_delayLine.begin(), m_delayLine.end(), Bins{});
    std::fill(m_previousBlock.begin(), m_previousBlock.end(), 0.0f);
    std::fill(m_inputBlock.begin(), m_inputBlock.end(), 0.0f);
    std::fill(m_outputBlock.begin(), m_outputBlock.end(), 0.0f);
    m_inputPosition = 0;
    m_outputPosition = m_blockSize;
    m_delayLineIndex = 0;
}

} // namespace zelvor_dsp
