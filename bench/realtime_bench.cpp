// Throughput of the real-time primitives: the ring buffer that carries captured audio to an
// encoding worker, and the latest-value slot that carries meter read-outs to the display tick.

#include "common/realtime/latest_value.h"
#include "common/realtime/spsc_ring_buffer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <thread>
#include <vector>

namespace {

using zelvor::common::LatestValue;
using zelvor::common::SpscRingBuffer;

constexpr std::size_t kFrames = 512;
constexpr std::size_t kChannels = 2;
constexpr std::size_t kBlockSamples = kFrames * kChannels; // one interleaved stereo block
constexpr std::size_t kRingBlocks = 8;

// One thread writes a 512-frame stereo block and reads it back: the cost of the copies and
// index updates without any cross-core traffic.
void ringBufferSameThread(benchmark::State& state)
{
    SpscRingBuffer<float> ring(kBlockSamples * kRingBlocks);
    std::vector<float> in(kBlockSamples, 0.25f);
    std::vector<float> out(kBlockSamples);
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(ring.write(in.data(), in.size()));
        benchmark::DoNotOptimize(ring.read(out.data(), out.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlockSamples) *
                            static_cast<std::int64_t>(sizeof(float)));
}
BENCHMARK(ringBufferSameThread);

// A producer thread and a consumer thread move 512-frame stereo blocks through the ring, each
// retrying while the ring is full or empty: the throughput across cores. Items are frames.
void ringBufferProducerConsumer(benchmark::State& state)
{
    static SpscRingBuffer<float> ring(kBlockSamples * kRingBlocks);
    const bool producer = state.thread_index() == 0;
    std::vector<float> block(kBlockSamples, 0.25f);
    for ([[maybe_unused]] auto _ : state) {
        std::size_t done = 0;
        while (done < kBlockSamples) {
            const std::size_t n = producer ? ring.write(block.data() + done, kBlockSamples - done)
                                           : ring.read(block.data() + done, kBlockSamples - done);
            done += n;
            if (n == 0) {
                std::this_thread::yield();
            }
        }
    }
    // Both threads run the same number of blocks, so the ring is empty again at the end.
    if (!producer) {
        state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlockSamples) *
                                static_cast<std::int64_t>(sizeof(float)));
    }
}
BENCHMARK(ringBufferProducerConsumer)->Threads(2)->UseRealTime();

// What a level meter publishes per buffer.
struct MeterReadout
{
    std::array<float, kChannels> peak;
    std::array<float, kChannels> rms;
    std::array<float, kChannels> peakHold;
    std::array<bool, kChannels> clipped;
};

// One write by the audio side and one read by the display side, on one thread.
void latestValueWriteRead(benchmark::State& state)
{
    LatestValue<MeterReadout> latest;
    MeterReadout readout{{0.5f, 0.4f}, {0.2f, 0.1f}, {0.6f, 0.6f}, {false, false}};
    for ([[maybe_unused]] auto _ : state) {
        readout.peak[0] += 1e-9f;
        latest.write(readout);
        benchmark::DoNotOptimize(latest.read());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(latestValueWriteRead);

// The writer's cost alone, as the real-time thread pays it.
void latestValueWrite(benchmark::State& state)
{
    LatestValue<MeterReadout> latest;
    MeterReadout readout{{0.5f, 0.4f}, {0.2f, 0.1f}, {0.6f, 0.6f}, {false, false}};
    for ([[maybe_unused]] auto _ : state) {
        readout.peak[0] += 1e-9f;
        latest.write(readout);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(latestValueWrite);

} // namespace
