// CPU per second of 48000 Hz stereo audio for the audio processor (every stage on), the loudness
// meter and the spectrum analyser, fed in 512-frame buffers as the capture clock delivers them.
// One iteration is one second of audio, so the time per iteration is the figure; the reference
// loudness library (libebur128, momentary, short-term, integrated and range) measures the same
// audio in the same way, and ours / reference is the ratio to quote.
//
// The processor runs with denormal numbers kept (ftz:0) and flushed to zero (ftz:1, as the
// encoding worker runs it), on programme audio and on the digital silence that follows it, once
// its envelopes and filter states have settled there.

#include "audio/audio_processor.h"
#include "audio/loudness_meter.h"
#include "audio/spectrum_analyzer.h"
#include "common/realtime/denormals.h"

#include <benchmark/benchmark.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kBufferFrames = 512;

// One second of programme-like stereo: tones and noise under a changing envelope.
struct Programme
{
    Programme()
    {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        interleaved.resize(2 * static_cast<std::size_t>(kRate));
        for (int i = 0; i < kRate; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double envelope =
                0.05 + 0.45 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 2 * t));
            const double music = 0.5 * std::sin(2 * std::numbers::pi * 110 * t) +
                                 0.3 * std::sin(2 * std::numbers::pi * 1750 * t);
            interleaved[2 * static_cast<std::size_t>(i)] =
                static_cast<float>(envelope * (music + 0.3 * unit(random)));
            interleaved[2 * static_cast<std::size_t>(i) + 1] =
                static_cast<float>(envelope * (music + 0.3 * unit(random)));
        }
        for (int from = 0; from < kRate; from += kBufferFrames) {
            const int frames = std::min(kBufferFrames, kRate - from);
            zelvor::common::AudioBuffer buffer(2, frames, kRate);
            for (int i = 0; i < frames; ++i) {
                const auto k = 2 * static_cast<std::size_t>(from + i);
                buffer.channel(0)[static_cast<std::size_t>(i)] = interleaved[k];
                buffer.channel(1)[static_cast<std::size_t>(i)] = interleaved[k + 1];
            }
            planar.push_back(std::move(buffer));
        }
    }

    std::vector<float> interleaved;
    std::vector<zelvor::common::AudioBuffer> planar;
};

const Programme& programme()
{
    static const Programme audio;
    return audio;
}

// The processor as the bench runs it: every stage on, the equaliser shaping.
std::unique_ptr<zelvor::audio::AudioProcessor> makeProcessor()
{
    auto processor = std::make_unique<zelvor::audio::AudioProcessor>();
    processor->setEqEnabled(true);
    processor->setEqLowGain(3.0f);
    processor->setEqMidGain(-2.0f);
    processor->setEqHighGain(2.0f);
    return processor;
}

// One second of interleaved audio through the processor in capture-sized buffers.
void processSecond(zelvor::audio::AudioProcessor& processor, std::vector<float>& work)
{
    for (int from = 0; from < kRate; from += kBufferFrames) {
        const int frames = std::min(kBufferFrames, kRate - from);
        processor.process(std::span(work).subspan(2 * static_cast<std::size_t>(from),
                                                  2 * static_cast<std::size_t>(frames)),
                          frames);
    }
}

void processor(benchmark::State& state)
{
    std::optional<zelvor::common::ScopedDenormalFlush> flush;
    if (state.range(0) != 0) {
        flush.emplace();
    }
    const auto processor = makeProcessor();
    std::vector<float> work = programme().interleaved;
    for ([[maybe_unused]] auto _ : state) {
        std::copy(programme().interleaved.begin(), programme().interleaved.end(), work.begin());
        processSecond(*processor, work);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * kRate);
}
BENCHMARK(processor)->ArgName("ftz")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Silence after sound: two seconds of programme, then a minute of silence before the timing
// starts, so that the gate, the compressor and the equaliser have decayed as far as they go.
void processorSilenceAfterSound(benchmark::State& state)
{
    constexpr int kSettlingSeconds = 60;
    std::optional<zelvor::common::ScopedDenormalFlush> flush;
    if (state.range(0) != 0) {
        flush.emplace();
    }
    const auto processor = makeProcessor();
    std::vector<float> work = programme().interleaved;
    for (int second = 0; second < 2; ++second) {
        std::copy(programme().interleaved.begin(), programme().interleaved.end(), work.begin());
        processSecond(*processor, work);
    }
    for (int second = 0; second < kSettlingSeconds; ++second) {
        std::fill(work.begin(), work.end(), 0.0f);
        processSecond(*processor, work);
    }
    for ([[maybe_unused]] auto _ : state) {
        std::fill(work.begin(), work.end(), 0.0f);
        processSecond(*processor, work);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * kRate);
}
BENCHMARK(processorSilenceAfterSound)
    ->ArgName("ftz")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

void loudnessMeter(benchmark::State& state)
{
    zelvor::audio::LoudnessMeter meter;
    for ([[maybe_unused]] auto _ : state) {
        for (const auto& buffer : programme().planar) {
            meter.process(buffer);
        }
        benchmark::DoNotOptimize(meter.readings());
    }
    state.SetItemsProcessed(state.iterations() * kRate);
}
BENCHMARK(loudnessMeter)->Unit(benchmark::kMicrosecond);

// The reference adds the same frames and is asked for its four readings once per second; the
// meter above updates all four at every 100 ms block.
void loudnessReference(benchmark::State& state)
{
    ebur128_state* reference =
        ebur128_init(2, kRate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
    const auto& audio = programme().interleaved;
    double value = 0.0;
    for ([[maybe_unused]] auto _ : state) {
        for (int from = 0; from < kRate; from += kBufferFrames) {
            const int frames = std::min(kBufferFrames, kRate - from);
            ebur128_add_frames_float(
                reference, audio.data() + 2 * static_cast<std::size_t>(from), frames);
        }
        ebur128_loudness_momentary(reference, &value);
        ebur128_loudness_shortterm(reference, &value);
        ebur128_loudness_global(reference, &value);
        ebur128_loudness_range(reference, &value);
        benchmark::DoNotOptimize(value);
    }
    ebur128_destroy(&reference);
    state.SetItemsProcessed(state.iterations() * kRate);
}
BENCHMARK(loudnessReference)->Unit(benchmark::kMicrosecond);

// The analyser makes its analyses when its bands are read, one for every buffer since the
// previous reading: read after every buffer, and after every sixth, as the controller reads it
// for the main window (15 times a second). Both come to the same work.
void spectrumAnalyzer(benchmark::State& state)
{
    const auto buffersPerReading = static_cast<std::size_t>(state.range(0));
    zelvor::audio::SpectrumAnalyzer analyser;
    analyser.setEnabled(true);
    std::size_t buffers = 0;
    for ([[maybe_unused]] auto _ : state) {
        for (const auto& buffer : programme().planar) {
            analyser.process(buffer);
            if (++buffers % buffersPerReading == 0) {
                benchmark::DoNotOptimize(analyser.bands());
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRate);
}
BENCHMARK(spectrumAnalyzer)
    ->ArgName("buffersPerReading")
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMicrosecond);

} // namespace
