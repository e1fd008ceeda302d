// scratch: not committed
#include "audio/audio_capture_manager.h"
#include "audio/process_tap_manager.h"
#include "audio/pulse_audio_backend.h"
#include "support/pacat_player.h"
#include <QTemporaryDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <cmath>
#include <mutex>
#include <thread>
#include <numbers>
#include <cstdio>

using namespace Qt::StringLiterals;
namespace zelvor {
// Starts a 440 Hz player and examines how its sound arrives at a capture. Both tests poll until
// the player appears among the audio processes, then find its sink input through the client index.
// This first one taps the process and checks each captured sample against what a pure sine
// predicts; the second opens two record streams and compares how many frames each has delivered
// over time. Environment variables choose the server, the sink and the duration, and the details
// go to standard output.
TEST(Scratch, Glitches)
{
    const QString server = qEnvironmentVariable("PULSE_SERVER");
    const QString sink = qEnvironmentVariable("SCRATCH_SINK", u"zsink"_s);
    // An unset or unreadable variable gives 0, so the run lasts at least 20 seconds.
    const int seconds = std::max(20, qEnvironmentVariableIntValue("SCRATCH_SECONDS"));
    QTemporaryDir dir;
    test::PacatPlayer player(dir.path(), sink, u"scratch-tone"_s, 440.0, 0.08);
    auto backend = audio::PulseAudioBackend::connect(u"Scratch"_s, server);
    ASSERT_TRUE(backend);
    std::optional<model::AudioSource> source;
    // Up to 500 tries with 10 ms between them, so the player has about five seconds to show up.
    for (int i = 0; i < 500 && !source; ++i) {
        for (const auto& c : audio::ProcessTapManager::listAudioProcesses(**backend))
            if ((c.pid && *c.pid == player.pid()) || c.name == qEnvironmentVariable("SCRATCH_CLIENT")) source = c;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(source);
    if (!qEnvironmentVariableIsEmpty("SCRATCH_CLIENT")) player.stop();
    std::optional<std::uint32_t> sinkInput;
    { auto list = (*backend)->sinkInputs(); for (const auto& si : *list) if (si.clientIndex == source->id - 1) sinkInput = si.index; }
    ASSERT_TRUE(sinkInput);
    // Records the same sink input straight to a file, as a reference beside the tapped samples.
    // The process runs until QProcess is destroyed at the end of the test.
    QProcess parec;
    parec.setStandardOutputFile(u"/tmp/scratch/ref.f32"_s);
    parec.start(u"parec"_s, {u"--monitor-stream="_s + QString::number(*sinkInput), u"--raw"_s, u"--format=float32le"_s, u"--rate=48000"_s, u"--channels=2"_s});
    // The buffer callback appends to left while the test polls its size, so both take m. The
    // polling loop sleeps without the lock to let the callback in.
    std::mutex m; std::vector<float> left;
    audio::ProcessTapManager capture(*backend);
    capture.setOnAudioBuffer([&](const common::AudioBuffer& b) { std::lock_guard l(m); auto c = b.channel(0); left.insert(left.end(), c.begin(), c.end()); });
    ASSERT_TRUE(capture.createTap(*source));
    for (;;) { { std::lock_guard l(m); if (left.size() >= size_t(seconds) * 48000) break; } std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
    std::printf("underrun %lu dropped %lu\n", static_cast<unsigned long>(capture.underrunFrames()), static_cast<unsigned long>(capture.droppedFrames())); capture.destroyTap();
    std::lock_guard l(m);
    // find start of tone
    size_t start = 0; while (start < left.size() && std::abs(left[start]) < 0.01) ++start;
    // Skips a tenth of a second, so the start of the tone is not counted as a glitch.
    start += 4800;
    // A sine sampled evenly satisfies x[n] = c * x[n-1] - x[n-2], whatever its amplitude and
    // phase; here c is about 1.9967. The error e below therefore stays near zero until the wave is
    // broken.
    const double c = 2 * std::cos(2 * std::numbers::pi * 440.0 / 48000.0);
    int glitches = 0; size_t last = 0;
    for (size_t n = start + 2; n + 100 < left.size(); ++n) {
        double e = left[n] - c * left[n-1] + left[n-2];
        // Hits no more than 100 samples after the previous one belong to the same glitch, because
        // last moves with each hit. Errors at 5000, 5001 and 5060 count once; the next one counts
        // anew from 5161.
        if (std::abs(e) > 0.002) { if (n > last + 100) { ++glitches; 
            // phase before and after: least squares over 480 samples
            auto phase = [&](size_t a) { double sc = 0, ss = 0; for (size_t k = a; k < a + 480; ++k) { double w = 2 * std::numbers::pi * 440.0 * double(k) / 48000.0; sc += left[k] * std::cos(w); ss += left[k] * std::sin(w); } return std::atan2(sc, ss); };
            // Counts the exact zeros from the break on, up to 4800, which tells inserted silence
            // from a plain jump in the wave.
            size_t zeros = 0; for (size_t k = n; k < std::min(left.size(), n + 4800); ++k) if (left[k] == 0.0f) ++zeros; else break;
            // Both phases are taken clear of the break and against the same absolute index, so
            // their difference is the shift. Too close to either end of the recording, 0 stands in
            // for the phase.
            double before = n > 1000 ? phase(n - 600) : 0, after = n + 6000 < left.size() ? phase(n + 5000) : 0;
            // Wraps the difference to half a cycle either way and converts it to samples: a
            // quarter cycle is about 27.3. A shift by whole periods, about 109 samples each, does
            // not show.
            double jump = std::remainder(after - before, 2 * std::numbers::pi) / (2 * std::numbers::pi) * 48000.0 / 440.0;
            std::printf("glitch at %.3f s (cycle pos %zu) err %.4f zero-run %zu phase jump %.1f samples (mod 109)\n", n / 48000.0, n % 512, e, zeros, jump); } last = n; }
    }
    std::printf("frames %zu start %zu glitches %d\n", left.size(), start, glitches);
    FILE* f = std::fopen("/tmp/scratch/left.f32", "wb"); std::fwrite(left.data(), 4, left.size(), f); std::fclose(f);
    EXPECT_EQ(glitches, 0);
}
}
namespace zelvor {
TEST(Scratch, Deliveries)
{
    const QString server = qEnvironmentVariable("PULSE_SERVER");
    const QString sink = qEnvironmentVariable("SCRATCH_SINK", u"zsink"_s);
    QTemporaryDir dir;
    test::PacatPlayer player(dir.path(), sink, u"scratch-tone2"_s, 440.0, 0.08);
    auto backend = audio::PulseAudioBackend::connect(u"Scratch2"_s, server);
    ASSERT_TRUE(backend);
    std::optional<audio::SinkInputInfo> input;
    std::optional<model::AudioSource> source;
    for (int i = 0; i < 500 && !source; ++i) {
        for (const auto& c : audio::ProcessTapManager::listAudioProcesses(**backend))
            if (c.pid && *c.pid == player.pid()) source = c;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(source);
    // The sink input is looked up separately and may take a moment to be listed, so this too is
    // retried, up to 100 times.
    for (int k = 0; k < 100 && !input; ++k) { auto list = (*backend)->sinkInputs(); for (const auto& si : *list) { if (si.clientIndex == source->id - 1) input = si; } std::this_thread::sleep_for(std::chrono::milliseconds(10)); }
    ASSERT_TRUE(input);
    struct Ev { double t; int frames; int which; };
    // At 16 bytes an entry the log takes 3.2 MB, so it is static rather than on the stack.
    static Ev evs[200000]; static std::atomic<int> n{0};
    auto t0 = std::chrono::steady_clock::now();
    // fetch_add gives each delivery a slot of its own without a lock. Deliveries beyond the array
    // are counted but not stored, and a negative frame count marks one that came without data.
    auto cb = [&](int which) { return [&, which](const float* d, std::size_t f) { int i = n.fetch_add(1); if (i < 200000) evs[i] = {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), d ? int(f) : -int(f), which}; }; };
    audio::RecordStreamRequest clock; clock.streamName = u"clock"_s; clock.sourceName = sink + u".monitor"_s; clock.fragmentFrames = 480;
    audio::RecordStreamRequest app; app.streamName = u"app"_s; app.sourceName = input->sinkMonitorSource; app.sinkInput = input->index; app.fragmentFrames = 480;
    audio::RecordCallbacks c1; c1.onFrames = cb(0);
    audio::RecordCallbacks c2; c2.onFrames = cb(1);
    auto s1 = (*backend)->openRecordStream(clock, c1);
    auto s2 = (*backend)->openRecordStream(app, c2);
    ASSERT_TRUE(s1 && s2);
    std::this_thread::sleep_for(std::chrono::seconds(std::max(3, qEnvironmentVariableIntValue("SCRATCH_SECONDS"))));
    (*backend)->closeStream(*s1); (*backend)->closeStream(*s2);
    long tot[2] = {0, 0}; long maxlead = 0, minlead = 0;
    // n can run past the array, so only the stored events are replayed.
    for (int i = 0; i < std::min(n.load(), 200000); ++i) {
        // Holes count by their length, so that missing data does not look like a stream falling
        // behind.
        tot[evs[i].which] += std::abs(evs[i].frames);
        long lead = tot[0] - tot[1];
        // The first 21 events are left out of the range, as the two streams were not opened at the
        // same moment.
        if (i > 20) { maxlead = std::max(maxlead, lead); minlead = std::min(minlead, lead); }
        // Groups the lead by quarter seconds: an event at 0.30 s falls into group 1. The first
        // event of a new group prints the range so far, its own lead included, and resets it.
        static long wmin = 1 << 30, wmax = -(1 << 30); static int sec = 0; wmin = std::min(wmin, lead); wmax = std::max(wmax, lead); if (evs[i].frames < 0) std::printf("hole %s %d at %.3f\n", evs[i].which ? "app" : "clock", evs[i].frames, evs[i].t); if (int(evs[i].t * 4) != sec) { std::printf("%5.2f s lead [%ld, %ld]\n", evs[i].t, wmin, wmax); sec = int(evs[i].t * 4); wmin = 1 << 30; wmax = -(1 << 30); }
    }
    std::printf("totals clock %ld app %ld  lead clock-app range [%ld, %ld]\n", tot[0], tot[1], minlead, maxlead);
}
}
