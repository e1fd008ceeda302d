// What capture costs and how late it delivers.
//
// captureCycles (no peer): the capture cycle itself on the in-memory sound server: the
// output's monitor (or two applications' streams for a composite) and a microphone go in,
// mixed and ducked buffers come out. Counter cpu_us_per_audio_second: CPU time of the thread
// running the cycles per second of audio.
//
// microphoneBridge (no peer): the microphone's way to the cycle on its own: 480-frame pieces
// from a microphone whose clock runs `ppm` off the output's, resampled into 512-frame stereo
// cycles. One iteration is one cycle (with the pieces that arrive meanwhile). The resampler takes
// another path for ratios above and below 1, so both signs are measured.
//
// clickToBuffer (needs the PulseAudio peer): a client of its own plays silence through a
// playback stream of 20 ms target latency and, once per iteration, a click; the capture of all
// system audio (or of that one client) runs on its own thread. The iteration time is from the
// moment the click is handed to the server to the moment the capture hands over the buffer that
// holds it. Counter capture_thread_cpu_us_per_audio_second: CPU time of the capture thread per
// second of captured audio, read on that thread.
//
//     scripts/test.sh --with-peers build/release/bench/zelvor_audio_capture_bench

#include "audio/audio_capture_manager.h"
#include "audio/internal/clock_bridge.h"
#include "audio/pulse_audio_backend.h"
#include "audio/testing/fake_audio_backend.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using namespace zelvor::audio;

constexpr int kCycle = ProcessTapManager::kCycleFrames;

std::int64_t threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- The cycle on the in-memory server ---------------------------------------------------------

void captureCycles(benchmark::State& state)
{
    const bool composite = state.range(0) != 0;
    auto backend = std::make_shared<testing::FakeAudioBackend>();
    backend->clientList = {ClientInfo{3, u"A"_s, {}, u"a"_s, 3},
                           ClientInfo{4, u"B"_s, {}, u"b"_s, 4}};
    backend->sourceList = {SourceInfo{1, u"microphone"_s, u"Microphone"_s, 1, false}};
    const std::uint32_t a = backend->addSinkInput(3);
    const std::uint32_t b = backend->addSinkInput(4);

    AudioCaptureManager capture(backend, CycleDriver::caller);
    std::int64_t delivered = 0;
    capture.setOnAudioBuffer([&delivered](const zelvor::common::AudioBuffer& buffer) {
        delivered += buffer.frameCount();
        benchmark::DoNotOptimize(buffer.channel(0)[0]);
    });
    capture.setDuckingEnabled(true);
    capture.setMicFadeImmediate(1.0F);
    zelvor::model::AudioSource source = zelvor::model::AudioSource::systemWide();
    if (composite) {
        zelvor::model::AudioSource first;
        first.id = 4;
        zelvor::model::AudioSource second;
        second.id = 5;
        source = zelvor::model::AudioSource::composite(u"A + B"_s, {first, second});
    }
    capture.startCapture(source, true);
    const auto clock = backend->recordStream(u"speakers.monitor"_s, std::nullopt);
    const auto mic = backend->recordStream(u"microphone"_s);
    const auto streamA = backend->recordStream(u"speakers.monitor"_s, a);
    const auto streamB = backend->recordStream(u"speakers.monitor"_s, b);

    // 10 ms pieces, as the server hands them over.
    constexpr std::size_t kPiece = 480;
    std::vector<float> piece(kPiece * 2);
    for (std::size_t i = 0; i < piece.size(); ++i) {
        piece[i] = 0.25F * float((i * 7919) % 1000) / 1000.0F;
    }
    const std::int64_t cpuStart = threadCpuNanoseconds();
    for ([[maybe_unused]] auto _ : state) {
        for (int i = 0; i < 100; ++i) { // one second of audio
            backend->deliver(*clock, piece.data(), kPiece);
            backend->deliver(*mic, piece.data(), kPiece);
            if (composite) {
                backend->deliver(*streamA, piece.data(), kPiece);
                backend->deliver(*streamB, piece.data(), kPiece);
            }
            capture.processPendingCycles();
        }
    }
    const std::int64_t cpu = threadCpuNanoseconds() - cpuStart;
    capture.stopCapture();
    const double seconds = double(delivered) / 48000.0;
    state.counters["cpu_us_per_audio_second"] = seconds > 0 ? double(cpu) / 1000.0 / seconds : 0;
}
BENCHMARK(captureCycles)->Arg(0)->Arg(1)->ArgNames({"composite"})->Unit(benchmark::kMillisecond);

// ---- The microphone's bridge between the two clocks -------------------------------------------

void microphoneBridge(benchmark::State& state)
{
    const double ppm = double(state.range(0));
    internal::ClockBridge bridge(internal::ClockBridge::Settings{});
    // One second of 440 Hz, which loops without a seam, handed over in 480-frame pieces.
    constexpr std::size_t kPiece = 480;
    std::vector<float> tone(std::size_t{48000} * 2);
    for (std::size_t i = 0; i < 48000; ++i) {
        tone[2 * i] = tone[2 * i + 1] =
            0.25F * float(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 48000.0));
    }
    std::size_t position = 0;
    double written = 0.0; // microphone frames, on the output's time scale
    std::int64_t cycles = 0;
    zelvor::common::AudioBuffer cycle(2, kCycle, 48000);
    const auto runCycle = [&] {
        while (written <= double(cycles + 1) * kCycle) {
            bridge.write(tone.data() + 2 * position, kPiece);
            position = (position + kPiece) % 48000;
            written += double(kPiece) / (1.0 + ppm * 1e-6);
        }
        bridge.read(cycle);
        ++cycles;
    };
    for (int i = 0; i < 3000; ++i) { // past priming and the loop's first reaction
        runCycle();
    }
    for ([[maybe_unused]] auto _ : state) {
        runCycle();
        benchmark::DoNotOptimize(cycle.channel(0)[0]);
    }
    state.counters["ratio"] = bridge.ratio();
    state.counters["underrun_frames"] = double(bridge.underrunFrames());
}
BENCHMARK(microphoneBridge)->Arg(100)->Arg(-100)->ArgNames({"ppm"})->Unit(benchmark::kMicrosecond);

// ---- Click to buffer on the real daemon --------------------------------------------------------

void clickToBuffer(benchmark::State& state)
{
    const bool oneApplication = state.range(0) != 0;
    const QByteArray server = qgetenv("PULSE_SERVER");
    if (server.isEmpty()) {
        state.SkipWithError("PULSE_SERVER is not set: run under scripts/test.sh --with-peers");
        return;
    }
    auto captureBackend =
        PulseAudioBackend::connect(u"Latency Capture"_s, QString::fromUtf8(server));
    auto playerBackend = PulseAudioBackend::connect(u"Latency Player"_s, QString::fromUtf8(server));
    if (!captureBackend || !playerBackend) {
        state.SkipWithError("cannot connect to PulseAudio");
        return;
    }

    // The player: silence, and a click of 0.9 when asked for.
    std::atomic<bool> clickWanted{false};
    std::atomic<std::int64_t> clickWritten{0};
    PlaybackCallbacks playback;
    playback.onNeedFrames = [&](float* out, std::size_t frames) {
        std::fill(out, out + frames * 2, 0.0F);
        if (clickWanted.exchange(false)) {
            out[0] = out[1] = 0.9F;
            clickWritten.store(steadyNanoseconds());
        }
        return frames;
    };
    PlaybackStreamRequest request;
    request.streamName = u"click"_s;
    request.targetLatencyFrames = 960;
    const auto player = (*playerBackend)->openPlaybackStream(request, std::move(playback));
    if (!player) {
        state.SkipWithError("cannot open the player's stream");
        return;
    }

    // The capture, on its own thread.
    std::atomic<std::int64_t> clickCaptured{0};
    std::atomic<std::int64_t> capturedFrames{0};
    std::atomic<std::int64_t> cpuFirst{-1};
    std::atomic<std::int64_t> cpuLast{0};
    std::atomic<std::int64_t> framesAtFirst{0};
    AudioCaptureManager capture(*captureBackend);
    capture.setOnAudioBuffer([&](const zelvor::common::AudioBuffer& buffer) {
        const std::int64_t cpu = threadCpuNanoseconds();
        if (cpuFirst.load(std::memory_order_relaxed) < 0) {
            cpuFirst.store(cpu, std::memory_order_relaxed);
            framesAtFirst.store(capturedFrames.load());
        }
        cpuLast.store(cpu, std::memory_order_relaxed);
        capturedFrames.fetch_add(buffer.frameCount());
        for (const float sample : buffer.channel(0)) {
            if (std::abs(sample) > 0.45F) { // either polarity: the output may be 16-bit
                clickCaptured.store(steadyNanoseconds());
                break;
            }
        }
    });
    zelvor::model::AudioSource source = zelvor::model::AudioSource::systemWide();
    if (oneApplication) {
        for (const auto& candidate : ProcessTapManager::listAudioProcesses(**captureBackend)) {
            if (candidate.name == u"Latency Player"_s) {
                source = candidate;
            }
        }
        if (source.isSystemWide) {
            state.SkipWithError("the player is not listed");
            return;
        }
    }
    capture.startCapture(source, false);
    if (!capture.isCapturing()) {
        state.SkipWithError("capture did not start");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let both streams settle

    for ([[maybe_unused]] auto _ : state) {
        clickCaptured.store(0);
        clickWritten.store(0);
        clickWanted.store(true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (clickCaptured.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const std::int64_t written = clickWritten.load();
        const std::int64_t captured = clickCaptured.load();
        if (captured == 0 || written == 0 || captured < written) {
            state.SkipWithError("the click was not captured");
            break;
        }
        state.SetIterationTime(double(captured - written) / 1e9);
        // Let the click leave the jitter buffers before the next one.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    capture.stopCapture();
    (*playerBackend)->closeStream(*player);

    const double seconds = double(capturedFrames.load() - framesAtFirst.load()) / 48000.0;
    const double cpu = double(cpuLast.load() - cpuFirst.load());
    state.counters["capture_thread_cpu_us_per_audio_second"] =
        seconds > 0 ? cpu / 1000.0 / seconds : 0;
}
BENCHMARK(clickToBuffer)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"one_application"})
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
