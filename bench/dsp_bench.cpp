// Cost of the DSP library's process call per stereo frame at 48000 Hz, through the exported C
// interface: no filters, the processing panel's three-band equaliser, and ten bands. Each
// iteration processes one 1024-frame interleaved block; the "per_frame" counter is the figure.

#include "zelvor_dsp/zelvor_dsp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kFrames = 1024;

const char* const kNoBands = "[]";
const char* const kThreeBands =
    "[\n    {\"type\":\"low_shelf\",\"freq\":200,\"q\":0.7,\"gain\":3}"
    ",\n    {\"type\":\"peaking\",\"freq\":1000,\"q\":1.5,\"gain\":-4}"
    ",\n    {\"type\":\"high_shelf\",\"freq\":8000,\"q\":0.7,\"gain\":2}"
    "\n]";

std::string tenBands()
{
    const char* types[] = {"high_pass",
                           "low_shelf",
                           "peaking",
                           "peaking",
                           "peaking",
                           "peaking",
                           "peaking",
                           "notch",
                           "high_shelf",
                           "low_pass"};
    const int freqs[] = {30, 120, 250, 500, 1000, 2000, 4000, 6000, 10000, 18000};
    std::string text = "[";
    for (int i = 0; i < 10; ++i) {
        text += std::string(i == 0 ? "" : ",") + "{\"type\":\"" + types[i] +
                "\",\"freq\":" + std::to_string(freqs[i]) +
                ",\"q\":1.2,\"gain\":" + std::to_string(i % 2 == 0 ? 2 : -3) + "}";
    }
    return text + "]";
}

void processBlocks(benchmark::State& state, const std::string& bands)
{
    zelvor_dsp_engine* engine = zelvor_dsp_create(2, 48000.0);
    zelvor_dsp_load_peq(engine, bands.c_str());
    std::vector<float> input(std::size_t{kFrames} * 2);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (float& sample : input) {
        sample = noise(random);
    }
    std::vector<float> block = input;
    for ([[maybe_unused]] auto _ : state) {
        // A fresh copy each time (about 0.1 ns per frame), so that the equaliser never runs on
        // its own output over and over into huge or subnormal values.
        std::copy(input.begin(), input.end(), block.begin());
        zelvor_dsp_process(engine, block.data(), kFrames, 2);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
    // CPU seconds per stereo frame (printed with an "n" suffix: nanoseconds).
    state.counters["per_frame"] = benchmark::Counter(
        kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    zelvor_dsp_destroy(engine);
}

void noFilters(benchmark::State& state)
{
    processBlocks(state, kNoBands);
}
void threeBandEqualiser(benchmark::State& state)
{
    processBlocks(state, kThreeBands);
}
void tenBandEqualiser(benchmark::State& state)
{
    processBlocks(state, tenBands());
}

BENCHMARK(noFilters);
BENCHMARK(threeBandEqualiser);
BENCHMARK(tenBandEqualiser);

} // namespace
