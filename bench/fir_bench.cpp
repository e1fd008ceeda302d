// Cost of the DSP library's FIR convolver per stereo frame: one convolver per channel at the
// engine's block size, for 1024, 8192 and 65536 taps, against a direct (time-domain) stereo FIR of
// 1024 taps in the same run. Each iteration processes one block of the convolver's block size;
// the "per_frame" counter is the figure.

#include "engine/dsp_engine.h"
#include "filters/fir_conv.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t kBlock = zelvor_dsp::DspEngine::kFirBlockSize;

std::vector<float> noise(std::size_t count, float amplitude, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> samples(count);
    for (float& sample : samples) {
        sample = distribution(random);
    }
    return samples;
}

void setPerFrame(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
    // CPU seconds per stereo frame (printed with an "n" suffix: nanoseconds).
    state.counters["per_frame"] = benchmark::Counter(
        kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void firConvolver(benchmark::State& state)
{
    const auto tapCount = static_cast<std::size_t>(state.range(0));
    const std::vector<float> taps = noise(tapCount, 1.0f / 64.0f, 1);
    zelvor_dsp::FirConvolver left(taps, kBlock);
    zelvor_dsp::FirConvolver right(taps, kBlock);
    const std::vector<float> input = noise(kBlock, 0.5f, 2);
    std::vector<float> blockLeft(kBlock);
    std::vector<float> blockRight(kBlock);
    for ([[maybe_unused]] auto _ : state) {
        // Fresh input each time, so that the output never feeds back into itself.
        std::ranges::copy(input, blockLeft.begin());
        std::ranges::copy(input, blockRight.begin());
        left.process(blockLeft);
        right.process(blockRight);
        benchmark::DoNotOptimize(blockLeft.data());
        benchmark::DoNotOptimize(blockRight.data());
        benchmark::ClobberMemory();
    }
    setPerFrame(state);
}

// The plain sum over the taps for every output sample, on a history of the last taps - 1 inputs.
class DirectFir
{
public:
    explicit DirectFir(std::vector<float> taps)
        : m_taps(std::move(taps)), m_history(m_taps.size() - 1 + kBlock, 0.0f)
    {}

    void process(std::span<float> samples) noexcept
    {
        const std::size_t keep = m_taps.size() - 1;
        std::copy(m_history.end() - static_cast<std::ptrdiff_t>(keep),
                  m_history.end(),
                  m_history.begin());
        std::ranges::copy(samples, m_history.begin() + static_cast<std::ptrdiff_t>(keep));
        for (std::size_t n = 0; n < samples.size(); ++n) {
            const float* newest = m_history.data() + keep + n;
            float sum = 0.0f;
            for (std::size_t j = 0; j < m_taps.size(); ++j) {
                sum += m_taps[j] * newest[-static_cast<std::ptrdiff_t>(j)];
            }
            samples[n] = sum;
        }
    }

private:
    std::vector<float> m_taps;
    std::vector<float> m_history;
};

void directFir(benchmark::State& state)
{
    const auto tapCount = static_cast<std::size_t>(state.range(0));
    const std::vector<float> taps = noise(tapCount, 1.0f / 64.0f, 1);
    DirectFir left(taps);
    DirectFir right(taps);
    const std::vector<float> input = noise(kBlock, 0.5f, 2);
    std::vector<float> blockLeft(kBlock);
    std::vector<float> blockRight(kBlock);
    for ([[maybe_unused]] auto _ : state) {
        std::ranges::copy(input, blockLeft.begin());
        std::ranges::copy(input, blockRight.begin());
        left.process(blockLeft);
        right.process(blockRight);
        benchmark::DoNotOptimize(blockLeft.data());
        benchmark::DoNotOptimize(blockRight.data());
        benchmark::ClobberMemory();
    }
    setPerFrame(state);
}

BENCHMARK(firConvolver)->Arg(1024)->Arg(8192)->Arg(65536);
BENCHMARK(directFir)->Arg(1024);

} // namespace
