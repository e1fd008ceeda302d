// The whole broadcast, as the application runs it: BroadcasterState with real dependencies (the
// system clock, a network thread, the PulseAudio peer, a temporary recordings folder) captures
// what plays on the sound server's output, processes and meters it (every processing stage and
// meter on, loudness normalisation too) and streams MP3, AAC and Opus, 128 kbit/s each, to three
// mounts of the icecast2 peer. The audio is a minute of programme, written to a WAV file and
// played into the output by pacat, a client of its own. The broadcast also records its processed
// audio, which ffmpeg then encodes to the same three formats at the same settings, in one
// process, for reference.
//
// wholeBroadcast: three rounds, each a broadcast and then ffmpeg on what it encoded, live and in a
// batch; the figures are the medians (the other figures are those of the median broadcast). In a
// broadcast the programme is already playing when startBroadcasting() is called; the measured
// span runs from that call to the programme's end (the stop is left out).
// - "cpu_per_audio_s": CPU seconds of this process (every thread: the sound server's client,
//   capture, processing, the three encoders, the network thread, the main thread) per second of
//   audio over that span, less the CPU of the benchmark's own listener threads and of the
//   recorder's writer (the recording is the benchmark's, for ffmpeg's input); "_min", "_max": the
//   other two rounds.
// - "thread_cpu_<name>", "thread_vcsw_<name>": the same, and the voluntary context switches per
//   audio-second, per thread name (the three encoders share "zelvor-encode"; "zelvor_broadcas" is
//   the main thread; "zelvor-record" is the recorder's writer); "vcsw_per_audio_s",
//   "ivcsw_per_audio_s": voluntary and involuntary context switches of the process, the listeners'
//   and the recorder's writer's left out, per audio-second.
// - "ffmpeg_live_cpu_per_audio_s": ffmpeg's user and system time (a child process) per second of
//   audio, fed as our encoders are fed: the processed audio of the round's broadcast, raw 32-bit
//   float through a pipe, 2048 frames every 42.7 ms; one conversion to 44100 Hz with soxr (the
//   resampler and precision of ours) shared by MP3 and AAC, Opus at 48000 Hz; "_min", "_max": the
//   other two rounds. "ours_over_ffmpeg_live": our figure divided by it.
// - "ffmpeg_cpu_per_audio_s": the same ffmpeg reading the same audio from a file as fast as it
//   can, a batch encoder's cost; "ours_over_ffmpeg": our figure divided by it.
// - "load_1min_max": the machine's highest one-minute load average at the start of a round: the
//   figures are CPU time, but a busy machine still bends them.
// - "rss_peak_MiB": the process's peak resident set from just before the start to after the stop
//   (VmHWM, reset before the start, or a higher sample); "rss_steady_MiB": the median resident
//   set (VmRSS) sampled each second over the span's second half.
// - "start_to_connected_ms": wall time from startBroadcasting() until the controller reports every
//   destination connected (the server has accepted each source).
// - "start_to_audio_<codec>_ms", "start_to_audio_all_ms": wall time from startBroadcasting() to
//   the first body byte that a listener of the mount receives, and to the last of the three. A
//   listener asks every 5 ms; icecast2 itself answers a new mount's listeners only after a while,
//   whoever the source is.
// - "<codec>_kbit_s": what the listeners received from their first byte to the programme's end;
//   "ffmpeg_<codec>_kbit_s": the sizes of ffmpeg's batch files: both sides coded alike.
// - "dropped_frames": from the broadcast's summary; "connected_at_the_end": 1 when every
//   destination was still connected at the programme's end.
//
// serverRestart (server_restart.cpp) is this program's other benchmark. The controller and
// its dependencies are in broadcast_setup.h, the listeners in mount_listener.h, the reference
// encoding in ffmpeg_reference.h, the CPU and memory figures in process_usage.h.
//
// The wall-clock figures are what they are on this machine at this moment: reported, not judged.
// Needs the PulseAudio and icecast2 peers and a Release build:
//     cmake --preset release && cmake --build --preset release -j4
//     scripts/test.sh --with-peers build/release/bench/zelvor_broadcast_bench

#include "broadcast_bench/broadcast_setup.h"
#include "broadcast_bench/ffmpeg_reference.h"
#include "broadcast_bench/mount_listener.h"
#include "broadcast_bench/process_usage.h"
#include "harness/broadcast_codecs.h"
#include "harness/programme_players.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvor::bench::broadcast {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
constexpr auto& kCodecs = kBroadcastCodecs;

/// The figures of one broadcast of the programme, and the processed audio it encoded.
struct OurRun
{
    Figures figures;
    double cpuPerAudioSecond = -1;
    QString processedAudio; // raw 32-bit float, 48000 Hz stereo
    double processedSeconds = 0;
};

/// One broadcast of the programme, from the start to the programme's end; none (the benchmark
/// skipped) when it could not run. The processed audio is recorded on the way (the recorder's own
/// thread is left out of the figures, as the listeners are) and kept as raw samples in `folder`.
std::optional<OurRun>
broadcastOnce(benchmark::State& state, const Peers& peer, const QString& wav, const QString& folder)
{
    const auto broadcaster = makeBroadcaster(state, peer, u"Broadcast Benchmark"_s);
    if (!broadcaster) {
        return std::nullopt;
    }
    BroadcasterState& controller = broadcaster->state();
    const QStringList mounts =
        broadcaster->streamTo(peer.icecastHost, peer.icecastPort, peer.sourcePassword);
    if (!controller.canStartStreaming()) {
        state.SkipWithError("the controller cannot start");
        return std::nullopt;
    }
    const Listeners listeners = listen(peer.icecastHost, peer.icecastPort, mounts);

    // The programme is playing when the broadcast starts, as it would be for a listener.
    ProgrammePlayer player(peer.sink, wav);
    runEventsUntil([] { return false; }, 500ms, 500ms);
    if (player.process().state() != QProcess::Running) {
        state.SkipWithError("pacat does not play");
        return std::nullopt;
    }

    // From the start to the end of the programme: the whole broadcast but its stop.
    std::vector<double> residentSet;
    QEventLoop loop;
    QObject::connect(&player.process(), &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &loop, [&residentSet] {
        residentSet.push_back(statusMiB("VmRSS"));
    });
    QTimer::singleShot(std::chrono::seconds(kProgrammeSeconds * 2), &loop, &QEventLoop::quit);
    sampler.start(1s);
    const bool peakReset = resetPeakResidentSet();
    const double listenersBefore = listenersCpuSeconds(listeners);
    const auto threadsBefore = threadUse();
    const double cpuBefore = processCpuSeconds();
    const SteadyClock::time_point started = SteadyClock::now();
    controller.startBroadcasting();
    controller.startRecording();
    loop.exec();
    const double cpuAfter = processCpuSeconds();
    const SteadyClock::time_point ended = SteadyClock::now();
    const auto threadsAfter = threadUse();
    const double listenersAfter = listenersCpuSeconds(listeners);
    sampler.stop();
    const bool connectedAtTheEnd = broadcaster->allConnected();
    const bool recording = controller.isRecording();
    const auto audioAtEveryMount = audioEverywhere(listeners, started);
    std::vector<std::int64_t> received;
    for (const auto& listener : listeners) {
        received.push_back(listener->bodyBytes());
    }
    broadcaster->stop();
    const double peak = statusMiB("VmHWM");
    if (!player.playedToTheEnd() || !audioAtEveryMount) {
        state.SkipWithError(audioAtEveryMount ? "pacat did not play the programme"
                                              : "no audio reached every mount");
        return std::nullopt;
    }
    const std::optional<QUrl> recorded = controller.streamRecorder().currentFileURL();
    OurRun run;
    run.processedAudio = QDir(folder).filePath(u"processed.f32"_s);
    if (!recording || !recorded || !convertToRaw(recorded->toLocalFile(), run.processedAudio)) {
        state.SkipWithError("the processed audio was not recorded");
        return std::nullopt;
    }
    run.processedSeconds =
        static_cast<double>(QFileInfo(run.processedAudio).size()) / kBytesPerFrame / 48000;

    const double audioSeconds = std::chrono::duration<double>(ended - started).count();
    const auto threadCpu = [&](const std::string& name) {
        const auto after = threadsAfter.find(name);
        const auto before = threadsBefore.find(name);
        return (after != threadsAfter.end() ? after->second.cpuSeconds : 0.0) -
               (before != threadsBefore.end() ? before->second.cpuSeconds : 0.0);
    };
    const double ours = (cpuAfter - cpuBefore) - (listenersAfter - listenersBefore) -
                        threadCpu(kRecorderThreadName);
    auto& counters = run.figures;
    run.cpuPerAudioSecond = ours / audioSeconds;
    counters["audio_s"] = audioSeconds;
    reportThreads(counters, threadsBefore, threadsAfter, audioSeconds);
    // The kernel brings the peak up to date lazily; the samples may have seen more.
    const double sampledPeak =
        residentSet.empty() ? -1 : *std::max_element(residentSet.begin(), residentSet.end());
    counters["rss_peak_MiB"] = peakReset ? std::max(peak, sampledPeak) : -1;
    std::vector<double> secondHalf(residentSet.begin() +
                                       static_cast<std::ptrdiff_t>(residentSet.size() / 2),
                                   residentSet.end());
    std::sort(secondHalf.begin(), secondHalf.end());
    counters["rss_steady_MiB"] = secondHalf.empty() ? -1 : secondHalf[secondHalf.size() / 2];
    reportArrivals(counters, "start_to_audio", listeners, started);
    const auto connected = broadcaster->allConnectedSince(started);
    counters["start_to_connected_ms"] = connected ? millisecondsBetween(started, *connected) : -1;
    for (std::size_t i = 0; i < kCodecs.size(); ++i) {
        // What the listener heard from its first byte on: near the whole broadcast.
        counters[std::string(kCodecs[i].name) + "_kbit_s"] =
            static_cast<double>(received[i]) * 8 / 1000 /
            std::chrono::duration<double>(ended - *listeners[i]->firstAudioSince(started)).count();
    }
    const auto& summary = controller.lastStreamSummary();
    counters["dropped_frames"] = summary ? summary->droppedFrames : -1;
    counters["connected_at_the_end"] = connectedAtTheEnd ? 1 : 0;
    return run;
}

/// The middle one of the values, which it sorts by `key`.
template <typename T, typename Key>
const T& median(std::vector<T>& values, Key key)
{
    std::sort(
        values.begin(), values.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    return values[values.size() / 2];
}

void wholeBroadcast(benchmark::State& state)
{
    const std::optional<Inputs> inputs = prepare(state);
    if (!inputs) {
        return;
    }
    const auto& [peer, wav] = *inputs;

    for ([[maybe_unused]] auto _ : state) {
        // Three rounds, each a broadcast and then ffmpeg encoding what it encoded, live and in a
        // batch; the medians are reported, as a run of a minute varies by several percent on a
        // shared machine, and interleaving spreads a change of the machine's load over both.
        constexpr int kRounds = 3;
        std::vector<OurRun> ours;
        std::vector<FfmpegRun> live;
        std::vector<FfmpegRun> batch;
        double loadMax = 0;
        for (int round = 0; round < kRounds; ++round) {
            double load[1] = {0};
            if (getloadavg(load, 1) == 1) {
                loadMax = std::max(loadMax, load[0]);
            }
            const QTemporaryDir folder;
            std::optional<OurRun> run = broadcastOnce(state, peer, wav, folder.path());
            if (!run) {
                return;
            }
            live.push_back(runFfmpeg(run->processedAudio, FfmpegPace::realTime));
            batch.push_back(runFfmpeg(run->processedAudio, FfmpegPace::asFastAsItCan));
            if (live.back().cpuSeconds < 0 || batch.back().cpuSeconds < 0) {
                state.SkipWithError("ffmpeg failed");
                return;
            }
            // Per second of the audio it encoded.
            live.back().cpuSeconds /= run->processedSeconds;
            batch.back().cpuSeconds /= run->processedSeconds;
            ours.push_back(std::move(*run));
        }
        const auto cpuOf = [](const FfmpegRun& run) {
            return run.cpuSeconds;
        };
        const OurRun& middle =
            median(ours, [](const OurRun& run) { return run.cpuPerAudioSecond; });
        publish(state, middle.figures);
        const double oursPerSecond = middle.cpuPerAudioSecond;
        const FfmpegRun& theirsLive = median(live, cpuOf);
        const FfmpegRun& theirsBatch = median(batch, cpuOf);
        state.counters["cpu_per_audio_s"] = oursPerSecond;
        state.counters["cpu_per_audio_s_min"] = ours.front().cpuPerAudioSecond;
        state.counters["cpu_per_audio_s_max"] = ours.back().cpuPerAudioSecond;
        state.counters["ffmpeg_live_cpu_per_audio_s"] = theirsLive.cpuSeconds;
        state.counters["ffmpeg_live_cpu_per_audio_s_min"] = live.front().cpuSeconds;
        state.counters["ffmpeg_live_cpu_per_audio_s_max"] = live.back().cpuSeconds;
        state.counters["ours_over_ffmpeg_live"] = oursPerSecond / theirsLive.cpuSeconds;
        state.counters["ffmpeg_cpu_per_audio_s"] = theirsBatch.cpuSeconds;
        state.counters["ours_over_ffmpeg"] = oursPerSecond / theirsBatch.cpuSeconds;
        state.counters["load_1min_max"] = loadMax;
        for (std::size_t i = 0; i < kCodecs.size(); ++i) {
            state.counters["ffmpeg_" + std::string(kCodecs[i].name) + "_kbit_s"] =
                static_cast<double>(theirsBatch.bytes[i]) * 8 / 1000 / middle.processedSeconds;
        }
    }
}
BENCHMARK(wholeBroadcast)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace zelvor::bench::broadcast
