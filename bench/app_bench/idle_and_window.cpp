// The application as a user runs it: the Release executable on the peers' X server (with its
// window manager), the PulseAudio and icecast2 peers and the test run's keyring, with a home and
// XDG folders of its own. Its settings hold three destinations, MP3, AAC and Opus at 128 kbit/s,
// each to a mount of its own on the icecast2 peer (their stream keys in the keyring, as the
// settings window stores them), the first-run wizard done and no update check. Every processing
// stage and loudness normalisation are switched on through the control API (127.0.0.1:19876),
// which the benchmark also uses to start and stop the broadcast and to read its status. The
// process is only looked at from outside, through /proc, while it runs.
//
// This file holds the application's own figures (idleAndBroadcasting, windowShownAndHidden);
// beside_darkice.cpp its comparison with DarkIce; application.h the launch and the control
// API; process_probe.h what /proc tells of the process.
//
// idleAndBroadcasting: the main window is shown and nothing plays. After the start has settled,
// - "idle_cpu_percent": the process's CPU (utime + stime of /proc/<pid>/stat, every thread) over
//   the idle span, in percent of one core;
// - "idle_switches_per_s": voluntary context switches per second of the whole process over that
//   span (the sum over /proc/<pid>/task/*/status; a thread that ends takes its count with it);
// - "rss_idle_MiB": the resident set (VmRSS) at the idle span's end; "threads_idle": its threads.
// Then the programme plays into the sound server's output (pacat, fed in real time) and the
// broadcast starts; from the moment every destination is connected, for the broadcast span, with
// the window visible and its meters moving:
// - "broadcast_cpu_per_audio_s": the process's CPU seconds per second of that span;
// - "broadcast_switches_per_s": voluntary context switches per second, as above;
// - "rss_start_MiB", "rss_end_MiB", "rss_max_MiB": the resident set sampled each second: the
//   first sample, the last, the highest; "rss_slope_MiB_per_min": the least-squares slope of the
//   samples of the span's second half; "threads_broadcasting": the threads at the end;
// - "connected_at_the_end": 1 when the status still says connected after the span.
// Then the broadcast stops; 15 s later, "rss_after_stop_MiB". A second broadcast runs for 30 s
// and stops; 15 s later, "rss_after_second_stop_MiB": what an idle application keeps of the
// broadcasts it has made.
// Each span's CPU seconds and voluntary context switches per second by thread name go to the
// standard error, to show where they went.
//
// The spans (seconds) come from the environment: ZELVOR_APP_BENCH_SETTLE_S (default 20),
// ZELVOR_APP_BENCH_IDLE_S (60) and ZELVOR_APP_BENCH_BROADCAST_S (600; e.g. 60 for a quick run).
// windowShownAndHidden (described above it) measures what the main window adds to a broadcast.
// ZELVOR_APP_BENCH_APPLICATION names another build of the application to run instead, to compare
// two builds on the same machine. The application's log is kept in the benchmark's temporary folder
// and shown when it fails.
//
// The control API's port is fixed, so the benchmark runs in a network namespace of its own with
// the peers inside it, on a Release build:
//     cmake --preset release && cmake --build --preset release -j4
//     unshare -n sh -c 'ip link set lo up;
//         scripts/test.sh --with-peers build/release/bench/zelvor_app_bench'

#include "app_bench/application.h"
#include "app_bench/process_probe.h"
#include "harness/programme_players.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvor::bench::app {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
constexpr auto& kCodecs = kBroadcastCodecs;

// How long the application is left alone after a broadcast before its resident set is read, and
// how long the second broadcast runs.
constexpr auto kAfterStop = 15s;
constexpr auto kSecondBroadcast = 30s;

void idleAndBroadcasting(benchmark::State& state)
{
    const std::optional<Peers> peer = peersForTheApplication(state);
    if (!peer) {
        return;
    }
    // A write to pacat after it has gone must fail, not end the benchmark.
    ::signal(SIGPIPE, SIG_IGN);
    const auto settle = spanFromEnvironment("ZELVOR_APP_BENCH_SETTLE_S", 20s);
    const auto idle = spanFromEnvironment("ZELVOR_APP_BENCH_IDLE_S", 60s);
    const auto broadcast = spanFromEnvironment("ZELVOR_APP_BENCH_BROADCAST_S", 600s);

    for ([[maybe_unused]] auto _ : state) {
        Application application;
        const std::optional<QList<QUuid>> ids = application.prepare(*peer, kCodecs);
        if (!ids) {
            state.SkipWithError("cannot store the destinations and their keys");
            return;
        }
        application.start();
        const auto fail = [&](const std::string& why) {
            state.SkipWithError(
                (why + "; the application wrote:\n" + application.logTail()).c_str());
        };
        if (!pollUntil([&] { return !application.running() || answersWithKeys(*ids); }) ||
            !application.running()) {
            fail("the application did not answer with its destinations and their keys");
            return;
        }
        if (!pollUntil([&] { return !application.running() || mainWindowShown(); }) ||
            !application.running()) {
            fail("the main window did not come");
            return;
        }
        // Every processing stage and the loudness normalisation on, as for a broadcast.
        const Answer processor = zelvor::test::controlApiRequest(
            "POST",
            "/processor",
            R"({"gateEnabled": true, "compressorEnabled": true, "limiterEnabled": true,
                        "eqEnabled": true, "eqLowGain": 3, "eqMidGain": -2, "eqHighGain": 2})");
        const Answer normalize =
            zelvor::test::controlApiRequest("POST", "/normalize", R"({"enabled": true})");
        if (processor.status != 200 || normalize.status != 200) {
            fail("the processing could not be switched on");
            return;
        }
        const ProcessProbe probe(application.pid());

        // Idle, the window shown: nothing touches the application.
        std::this_thread::sleep_for(settle);
        const Threads idleThreadsBefore = probe.threadSamples();
        const double idleCpuBefore = probe.cpuSeconds();
        const SteadyClock::time_point idleStart = SteadyClock::now();
        std::this_thread::sleep_for(idle);
        const double idleSeconds =
            std::chrono::duration<double>(SteadyClock::now() - idleStart).count();
        const double idleCpu = probe.cpuSeconds() - idleCpuBefore;
        const Threads idleThreads = threadsBetween(idleThreadsBefore, probe.threadSamples());
        state.counters["idle_cpu_percent"] = 100.0 * idleCpu / idleSeconds;
        state.counters["idle_switches_per_s"] =
            static_cast<double>(voluntarySwitches(idleThreads)) / idleSeconds;
        state.counters["rss_idle_MiB"] = probe.residentMiB();
        state.counters["threads_idle"] = probe.threads();
        std::fprintf(
            stderr, "idle CPU by thread: %s\n", byThreadName(idleThreads, idleSeconds).c_str());

        // The programme plays, then the broadcast starts.
        const ProgrammeFeed feed(peer->sink);
        std::this_thread::sleep_for(500ms);
        if (!feed.playing()) {
            fail("pacat does not play");
            return;
        }
        if (!startBroadcast()) {
            fail("the broadcast did not start and connect");
            return;
        }

        // Live: the resident set each second, nothing else touches the application.
        const Threads liveThreadsBefore = probe.threadSamples();
        const double liveCpuBefore = probe.cpuSeconds();
        const SteadyClock::time_point liveStart = SteadyClock::now();
        std::vector<std::pair<double, double>> residentSet; // (minutes, MiB)
        for (SteadyClock::time_point next = liveStart; next <= liveStart + broadcast; next += 1s) {
            std::this_thread::sleep_until(next);
            const double minutes =
                std::chrono::duration<double, std::ratio<60>>(SteadyClock::now() - liveStart)
                    .count();
            residentSet.emplace_back(minutes, probe.residentMiB());
        }
        const double liveSeconds =
            std::chrono::duration<double>(SteadyClock::now() - liveStart).count();
        const double liveCpu = probe.cpuSeconds() - liveCpuBefore;
        const Threads liveThreads = threadsBetween(liveThreadsBefore, probe.threadSamples());
        const int threadsLive = probe.threads();
        const Answer status = zelvor::test::controlApiRequest("GET", "/status");
        const bool stillPlaying = feed.playing();
        const bool windowShown = mainWindowShown();

        // Idle again after the broadcast, and after a second, short one: what the broadcasts
        // leave behind.
        if (!stopBroadcast()) {
            fail("the broadcast did not stop");
            return;
        }
        std::this_thread::sleep_for(kAfterStop);
        state.counters["rss_after_stop_MiB"] = probe.residentMiB();
        if (!startBroadcast()) {
            fail("the second broadcast did not start and connect");
            return;
        }
        std::this_thread::sleep_for(kSecondBroadcast);
        if (!stopBroadcast()) {
            fail("the second broadcast did not stop");
            return;
        }
        std::this_thread::sleep_for(kAfterStop);
        state.counters["rss_after_second_stop_MiB"] = probe.residentMiB();

        if (!application.terminate()) {
            fail("the application did not end cleanly on SIGTERM");
            return;
        }
        if (!stillPlaying || !windowShown) {
            fail(stillPlaying ? "the main window was gone at the end" : "pacat stopped playing");
            return;
        }

        std::fprintf(stderr,
                     "broadcast CPU by thread: %s\n",
                     byThreadName(liveThreads, liveSeconds).c_str());
        state.counters["broadcast_s"] = liveSeconds;
        state.counters["broadcast_cpu_per_audio_s"] = liveCpu / liveSeconds;
        state.counters["broadcast_switches_per_s"] =
            static_cast<double>(voluntarySwitches(liveThreads)) / liveSeconds;
        state.counters["rss_start_MiB"] = residentSet.front().second;
        state.counters["rss_end_MiB"] = residentSet.back().second;
        state.counters["rss_max_MiB"] =
            std::max_element(residentSet.begin(),
                             residentSet.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; })
                ->second;
        const std::vector<std::pair<double, double>> secondHalf(
            residentSet.begin() + static_cast<std::ptrdiff_t>(residentSet.size() / 2),
            residentSet.end());
        state.counters["rss_slope_MiB_per_min"] = slope(secondHalf);
        state.counters["threads_broadcasting"] = threadsLive;
        state.counters["connected_at_the_end"] =
            status.body[u"connectionStatus"_s].toString() == u"connected"_s ? 1 : 0;
    }
}
BENCHMARK(idleAndBroadcasting)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// windowShownAndHidden: the application streams Opus and MP3 at 128 kbit/s (Opus the primary)
// with every processing stage and the loudness normalisation off, and the programme playing. The
// main window is made tall enough for every card to show without scrolling (the level, loudness
// and health cards among them; the test display is only 800 pixels high, so part of the window is
// below its edge, which Qt paints all the same). From the moment both destinations are connected
// and the window has settled, four spans of
// ZELVOR_APP_BENCH_BROADCAST_S each, one after the other in the same run:
// - "shown": the main window on screen, its level, loudness and health cards moving;
// - "hidden": the window minimised (the broadcast unchanged);
// - "spectrum_shown": the window back, the spectrum analyser switched on (its shortcut);
// - "spectrum_hidden": minimised again, the analyser still on.
// For each, "<span>_cpu_per_audio_s" (the whole process's CPU seconds per second) and
// "<span>_main_cpu_per_audio_s" (the main thread's); "window_adds_cpu_per_audio_s" is shown minus
// hidden, "window_adds_with_spectrum_cpu_per_audio_s" spectrum_shown minus spectrum_hidden. Each
// span's CPU by thread name goes to the standard error.
void windowShownAndHidden(benchmark::State& state)
{
    const std::optional<Peers> peer = peersForTheApplication(state);
    if (!peer) {
        return;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const auto settle = spanFromEnvironment("ZELVOR_APP_BENCH_SETTLE_S", 20s);
    const auto span = spanFromEnvironment("ZELVOR_APP_BENCH_BROADCAST_S", 600s);
    // Opus first: the primary, at 48 kHz.
    const std::array codecs{kCodecs[2], kCodecs[0]};

    for ([[maybe_unused]] auto _ : state) {
        Application application;
        const std::optional<QList<QUuid>> ids = application.prepare(*peer, codecs);
        if (!ids) {
            state.SkipWithError("cannot store the destinations and their keys");
            return;
        }
        application.start();
        const auto fail = [&](const std::string& why) {
            state.SkipWithError(
                (why + "; the application wrote:\n" + application.logTail()).c_str());
        };
        if (!pollUntil([&] { return !application.running() || answersWithKeys(*ids); }) ||
            !application.running()) {
            fail("the application did not answer with its destinations and their keys");
            return;
        }
        if (!pollUntil([&] { return !application.running() || mainWindowShown(); }) ||
            !application.running()) {
            fail("the main window did not come");
            return;
        }
        const QString window = mainWindowId();
        if (window.isEmpty() || !xdotool({u"windowsize"_s,
                                          u"--sync"_s,
                                          window,
                                          u"480"_s,
                                          QString::number(kEveryCardShows)})) {
            fail("the main window could not be made tall enough for every card");
            return;
        }
        const Answer processor = zelvor::test::controlApiRequest(
            "POST",
            "/processor",
            R"({"gateEnabled": false, "compressorEnabled": false, "limiterEnabled": false,
                "eqEnabled": false})");
        const Answer normalize =
            zelvor::test::controlApiRequest("POST", "/normalize", R"({"enabled": false})");
        if (window.isEmpty() || processor.status != 200 || normalize.status != 200) {
            fail("the processing could not be switched off");
            return;
        }
        const ProcessProbe probe(application.pid());
        const QByteArray mainThread = QByteArray::number(application.pid());

        const ProgrammeFeed feed(peer->sink);
        std::this_thread::sleep_for(500ms);
        if (!feed.playing()) {
            fail("pacat does not play");
            return;
        }
        if (!startBroadcast()) {
            fail("the broadcast did not start and connect");
            return;
        }
        std::this_thread::sleep_for(settle);

        const auto measure = [&](const char* name) {
            const Threads before = probe.threadSamples();
            const double cpuBefore = probe.cpuSeconds();
            const SteadyClock::time_point start = SteadyClock::now();
            std::this_thread::sleep_for(span);
            const double seconds =
                std::chrono::duration<double>(SteadyClock::now() - start).count();
            const double cpu = (probe.cpuSeconds() - cpuBefore) / seconds;
            const Threads threads = threadsBetween(before, probe.threadSamples());
            state.counters[std::string(name) + "_cpu_per_audio_s"] = cpu;
            state.counters[std::string(name) + "_main_cpu_per_audio_s"] =
                threads.value(mainThread).cpuSeconds / seconds;
            std::fprintf(
                stderr, "%s CPU by thread: %s\n", name, byThreadName(threads, seconds).c_str());
            return cpu;
        };
        // Minimising waits until the window is off the screen; showing it again, until it is
        // back and has the focus, which the spectrum's shortcut needs.
        const auto hide = [&] {
            return xdotool({u"windowminimize"_s, u"--sync"_s, window});
        };
        const auto show = [&] {
            return xdotool({u"windowactivate"_s, u"--sync"_s, window});
        };
        const auto pause = [] {
            std::this_thread::sleep_for(3s);
        };

        const double shown = measure("shown");
        if (!hide()) {
            fail("the window could not be minimised");
            return;
        }
        pause();
        const double hidden = measure("hidden");
        if (!show() || !xdotool({u"key"_s, u"ctrl+shift+s"_s})) {
            fail("the window could not be shown with its spectrum");
            return;
        }
        pause();
        const double spectrumShown = measure("spectrum_shown");
        if (!hide()) {
            fail("the window could not be minimised");
            return;
        }
        pause();
        const double spectrumHidden = measure("spectrum_hidden");
        state.counters["window_adds_cpu_per_audio_s"] = shown - hidden;
        state.counters["window_adds_with_spectrum_cpu_per_audio_s"] =
            spectrumShown - spectrumHidden;

        const bool connected = zelvor::test::controlApiRequest("GET", "/status")
                                   .body[u"connectionStatus"_s]
                                   .toString() == u"connected"_s;
        const bool stillPlaying = feed.playing();
        if (!stopBroadcast() || !application.terminate()) {
            fail("the broadcast did not stop, or the application did not end cleanly");
            return;
        }
        if (!connected || !stillPlaying) {
            fail(connected ? "pacat stopped playing"
                           : "the broadcast was not connected at the end");
            return;
        }
    }
}
BENCHMARK(windowShownAndHidden)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace zelvor::bench::app
