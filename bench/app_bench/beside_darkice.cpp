// The application beside DarkIce (Debian's darkice package), the program it is measured against:
// both on the same capture and codecs, to the same icecast2, one at a time in interleaved rounds.
// It runs as the other benchmarks of this program do (see idle_and_window.cpp): in a network
// namespace of its own, under scripts/test.sh --with-peers, on a Release build:
//     unshare -n sh -c 'ip link set lo up;
//         scripts/test.sh --with-peers build/release/bench/zelvor_app_bench
//         --benchmark_filter=besideDarkice'

#include "app_bench/application.h"
#include "app_bench/process_probe.h"
#include "harness/programme_players.h"
#include "support/icecast_status.h"

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvor::bench::app {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

/// One run of Debian's DarkIce, the peer the application is measured against: it captures the
/// monitor of the sound server's output through PulseAudio (16-bit stereo at 48000 Hz) and
/// streams Opus (abr 128 kbit/s, 48000 Hz) and MP3 (cbr 128 kbit/s, 44100 Hz, LAME quality 0.75)
/// to two mounts of the icecast2 peer. Its configuration (which holds the source password) and
/// its output are kept in a temporary folder of its own.
class DarkIce
{
public:
    explicit DarkIce(const Peers& peer) : m_peer(peer)
    {
        const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_mounts = {u"/darkice-%1.ogg"_s.arg(run), u"/darkice-%1.mp3"_s.arg(run)};
    }

    /// Writes the configuration and starts DarkIce; whether it runs.
    bool start()
    {
        if (!m_folder.isValid()) {
            return false;
        }
        const auto output =
            [&](int index, const char* format, const char* mode, int rate, const QString& mount) {
                return u"[icecast2-%1]\nformat = %2\nbitrateMode = %3\nbitrate = 128\n"
                       "quality = 0.75\nsampleRate = %4\nchannel = 2\nserver = %5\nport = %6\n"
                       "password = %7\nmountPoint = %8\nname = DarkIce\npublic = no\n\n"_s
                           .arg(index)
                           .arg(QLatin1StringView(format), QLatin1StringView(mode))
                           .arg(rate)
                           .arg(m_peer.icecastHost)
                           .arg(m_peer.icecastPort)
                           .arg(m_peer.sourcePassword, mount.mid(1));
            };
        const QString configuration =
            u"[general]\nduration = 0\nbufferSecs = 2\nreconnect = yes\nrealtime = no\n\n"
            "[input]\ndevice = pulseaudio\nsampleRate = 48000\nbitsPerSample = 16\nchannel = 2\n"
            "paSourceName = %1.monitor\n\n"_s.arg(m_peer.sink) +
            output(0, "opus", "abr", 48000, m_mounts[0]) +
            output(1, "mp3", "cbr", 44100, m_mounts[1]);
        QFile file(m_folder.filePath(u"darkice.cfg"_s));
        if (!file.open(QIODevice::WriteOnly) ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            file.write(configuration.toUtf8()) < 0) {
            return false;
        }
        file.close();
        return m_process.start(u"darkice"_s, {u"-v"_s, u"1"_s, u"-c"_s, file.fileName()});
    }

    /// Whether both mounts are on the server, each with a source.
    bool streaming() const
    {
        return std::all_of(m_mounts.begin(), m_mounts.end(), [&](const QString& mount) {
            return zelvor::test::mountStatus(m_peer.icecastHost, m_peer.icecastPort, mount)
                .has_value();
        });
    }

    bool running() const { return m_process.running(); }
    qint64 pid() const { return m_process.pid(); }

    /// Ends it with SIGTERM, a bounded wait, then SIGKILL.
    void terminate()
    {
        if (!m_process.terminate(kWait)) {
            m_process.kill();
        }
    }

    std::string logTail() const { return m_process.logTail(); }

private:
    Peers m_peer;
    std::array<QString, 2> m_mounts;
    QTemporaryDir m_folder;
    LoggedProcess m_process{m_folder.filePath(u"darkice.log"_s)};
};

/// The machine's load averages (/proc/loadavg's first three fields).
std::string machineLoad()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return "?";
    }
    const QByteArrayList fields = file.readAll().split(' ');
    return fields.mid(0, 3).join(' ').toStdString();
}

/// The 1-minute load average.
double machineLoad1()
{
    bool ok = false;
    const double load = QByteArray::fromStdString(machineLoad()).split(' ').value(0).toDouble(&ok);
    return ok ? load : 0;
}

/// Every thread's CPU seconds per second of `seconds`, largest first, those below 0.0005 left
/// out, as one line ("name 0.0123, ...").
std::string eachThread(const Threads& threads, double seconds)
{
    std::vector<ThreadSample> sorted(threads.begin(), threads.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.cpuSeconds > b.cpuSeconds;
    });
    std::string line;
    for (const ThreadSample& thread : sorted) {
        if (thread.cpuSeconds / seconds < 0.0005) {
            continue;
        }
        char figure[32];
        std::snprintf(figure, sizeof figure, " %.4f", thread.cpuSeconds / seconds);
        line += (line.empty() ? "" : ", ") + thread.name.toStdString() + figure;
    }
    return line;
}

/// One span of one program: its CPU seconds per second, the split by thread, and the load.
struct Span
{
    double cpuPerAudioSecond = 0;
    std::string threads;
    std::string loadBefore;
    std::string loadAfter;
    double load1 = 0;
};

/// Measures the process `pid` for `span` from now.
Span measureSpan(qint64 pid, std::chrono::seconds span)
{
    const ProcessProbe probe(pid);
    Span result;
    result.loadBefore = machineLoad();
    const double loadBefore = machineLoad1();
    const Threads before = probe.threadSamples();
    const double cpuBefore = probe.cpuSeconds();
    const SteadyClock::time_point start = SteadyClock::now();
    std::this_thread::sleep_for(span);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    result.cpuPerAudioSecond = (probe.cpuSeconds() - cpuBefore) / seconds;
    result.threads = eachThread(threadsBetween(before, probe.threadSamples()), seconds);
    result.loadAfter = machineLoad();
    result.load1 = (loadBefore + machineLoad1()) / 2;
    return result;
}

/// The span of median CPU among `spans` (three or any odd number; the upper middle otherwise).
const Span& medianSpan(const std::vector<Span>& spans)
{
    std::vector<const Span*> sorted;
    sorted.reserve(spans.size());
    for (const Span& span : spans) {
        sorted.push_back(&span);
    }
    std::sort(sorted.begin(), sorted.end(), [](const Span* a, const Span* b) {
        return a->cpuPerAudioSecond < b->cpuPerAudioSecond;
    });
    return *sorted[sorted.size() / 2];
}

// besideDarkice: the application and DarkIce (the Debian package), one at a time, in interleaved
// rounds on the same machine, on the same capture and to the same icecast2: the programme plays
// into the sound server's output and each program captures its monitor, streaming Opus 128 kbit/s
// at 48000 Hz and MP3 128 kbit/s at 44100 Hz to two mounts of its own. The application streams
// with its MP3 destination first (the primary), its main window shown and tall enough for every
// card (its meters moving). Each of ZELVOR_APP_BENCH_ROUNDS rounds (default 3) measures, one
// after the other (the programs' order moving on by one each round), for ZELVOR_APP_BENCH_ROUND_S
// seconds each (default 60), a few seconds after the streams are up:
// - "darkice": DarkIce, from the moment both its mounts are on the server;
// - "app": the application (launched for the round and ended after it) broadcasting, every
//   processing stage and the loudness normalisation off;
// - "app_minimised": the same with the main window minimised, so that no meter is drawn;
// - "app_spectrum": the window shown again, with the spectrum analyser;
// - "app_processing": the spectrum hidden again, the processing as it is by default (gate,
//   compressor and limiter on, equaliser and normalisation off);
// - "before": when ZELVOR_APP_BENCH_BEFORE names another build of the application, that build
//   as in "app", to compare two builds with DarkIce in one run.
// CPU is utime + stime of every thread of the program's own process, per second of the span.
// "<span>_cpu_per_audio_s" is the median over the rounds; "<span>_over_darkice" the span's median
// over DarkIce's; "load_1min" the mean 1-minute load average of the machine over the spans.
// Each span's CPU by thread (CPU seconds per second) and the machine's load before and after it
// go to the standard error, and the median round's split of each span at the end.
void besideDarkice(benchmark::State& state)
{
    const std::optional<Peers> peer = peersForTheApplication(state);
    if (!peer) {
        return;
    }
    if (QStandardPaths::findExecutable(u"darkice"_s).isEmpty()) {
        state.SkipWithError("darkice is missing: apt-get install darkice");
        return;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const auto span = spanFromEnvironment("ZELVOR_APP_BENCH_ROUND_S", 60s);
    bool roundsGiven = false;
    const int roundsAsked = qEnvironmentVariableIntValue("ZELVOR_APP_BENCH_ROUNDS", &roundsGiven);
    const int rounds = roundsGiven && roundsAsked > 0 ? roundsAsked : 3;
    const QString before = qEnvironmentVariable("ZELVOR_APP_BENCH_BEFORE");
    constexpr auto kSettle = 5s;
    // MP3 first: the primary, at 44100 Hz; Opus the secondary, at 48000 Hz.
    const std::array codecs{kBroadcastCodecs[0], kBroadcastCodecs[2]};

    for ([[maybe_unused]] auto _ : state) {
        const ProgrammeFeed feed(peer->sink);
        std::this_thread::sleep_for(500ms);
        if (!feed.playing()) {
            state.SkipWithError("pacat does not play");
            return;
        }

        std::map<std::string, std::vector<Span>> spans;
        const auto record = [&](const std::string& name, int round, Span measured) {
            std::fprintf(stderr,
                         "round %d %s: %.4f CPU-s per audio-s (load %s -> %s); by thread: %s\n",
                         round,
                         name.c_str(),
                         measured.cpuPerAudioSecond,
                         measured.loadBefore.c_str(),
                         measured.loadAfter.c_str(),
                         measured.threads.c_str());
            spans[name].push_back(std::move(measured));
        };
        const auto processing = [](bool on) {
            const QByteArray flag = on ? "true" : "false";
            return zelvor::test::controlApiRequest(
                       "POST",
                       "/processor",
                       R"({"gateEnabled": )" + flag + R"(, "compressorEnabled": )" + flag +
                           R"(, "limiterEnabled": )" + flag + R"(, "eqEnabled": false})")
                           .status == 200 &&
                   zelvor::test::controlApiRequest("POST", "/normalize", R"({"enabled": false})")
                           .status == 200;
        };

        // One launch of `program` (empty: this build's), its window tall and shown, broadcasting
        // for its spans of `round`: all three, or only the first, named `name`. Empty when it
        // went well, else why not.
        const auto applicationRound =
            [&](const QString& program, int round, bool allSpans, const std::string& name) {
                Application application;
                const std::optional<QList<QUuid>> ids = application.prepare(*peer, codecs);
                if (!ids) {
                    return std::string("cannot store the destinations and their keys");
                }
                application.start(program);
                const auto failure = [&](const std::string& why) {
                    return why + "; the application wrote:\n" + application.logTail();
                };
                if (!pollUntil([&] { return !application.running() || answersWithKeys(*ids); }) ||
                    !application.running()) {
                    return failure("the application did not answer with its destinations");
                }
                if (!pollUntil([&] { return !application.running() || mainWindowShown(); }) ||
                    !application.running()) {
                    return failure("the main window did not come");
                }
                const QString window = mainWindowId();
                if (window.isEmpty() || !xdotool({u"windowsize"_s,
                                                  u"--sync"_s,
                                                  window,
                                                  u"480"_s,
                                                  QString::number(kEveryCardShows)})) {
                    return failure("the main window could not be made tall enough");
                }
                const auto toggleSpectrum = [&] {
                    return xdotool({u"windowactivate"_s, u"--sync"_s, window}) &&
                           xdotool({u"key"_s, u"ctrl+shift+s"_s});
                };
                if (!processing(false)) {
                    return failure("the processing could not be switched off");
                }
                if (!startBroadcast()) {
                    return failure("the broadcast did not start and connect");
                }
                std::this_thread::sleep_for(kSettle);
                record(name, round, measureSpan(application.pid(), span));
                if (allSpans) {
                    // What the window's meters cost beside everything else: the same broadcast
                    // with the window minimised.
                    if (!xdotool({u"windowminimize"_s, u"--sync"_s, window})) {
                        return failure("the main window could not be minimised");
                    }
                    std::this_thread::sleep_for(kSettle);
                    record(name + "_minimised", round, measureSpan(application.pid(), span));
                    if (!toggleSpectrum()) {
                        return failure("the spectrum could not be shown");
                    }
                    std::this_thread::sleep_for(kSettle);
                    record(name + "_spectrum", round, measureSpan(application.pid(), span));
                    if (!toggleSpectrum() || !processing(true)) {
                        return failure("the spectrum could not be hidden, or the processing on");
                    }
                    std::this_thread::sleep_for(kSettle);
                    record(name + "_processing", round, measureSpan(application.pid(), span));
                }
                const bool connected = zelvor::test::controlApiRequest("GET", "/status")
                                           .body[u"connectionStatus"_s]
                                           .toString() == u"connected"_s;
                if (!connected || !stopBroadcast()) {
                    return failure("the broadcast was not connected to the end, or did not stop");
                }
                if (!application.terminate()) {
                    return failure("the application did not end cleanly on SIGTERM");
                }
                return std::string();
            };

        // One program's spans of a round; empty when it went well, else why not.
        const auto darkiceRound = [&](int round) {
            DarkIce darkice(*peer);
            if (!darkice.start() ||
                !pollUntil([&] { return !darkice.running() || darkice.streaming(); }) ||
                !darkice.running()) {
                return "darkice did not stream; it wrote:\n" + darkice.logTail();
            }
            std::this_thread::sleep_for(kSettle);
            record("darkice", round, measureSpan(darkice.pid(), span));
            const bool streamedToTheEnd = darkice.running() && darkice.streaming();
            darkice.terminate();
            if (!streamedToTheEnd) {
                return "darkice stopped streaming; it wrote:\n" + darkice.logTail();
            }
            return std::string();
        };
        std::vector<std::function<std::string(int)>> programs{
            darkiceRound,
            [&](int round) { return applicationRound({}, round, true, "app"); },
        };
        if (!before.isEmpty()) {
            programs.emplace_back([&](int round) {
                const std::string why = applicationRound(before, round, false, "before");
                return why.empty() ? why : "the build before: " + why;
            });
        }

        for (int round = 1; round <= rounds; ++round) {
            // Whatever drifts over a run (the machine's load, its caches, the server's mounts)
            // falls on each program in turn: the order moves on by one every round.
            for (std::size_t i = 0; i < programs.size(); ++i) {
                const auto& program = programs[(i + std::size_t(round - 1)) % programs.size()];
                if (const std::string why = program(round); !why.empty()) {
                    state.SkipWithError(why.c_str());
                    return;
                }
            }
        }
        if (!feed.playing()) {
            state.SkipWithError("pacat stopped playing");
            return;
        }

        double load = 0;
        int spanCount = 0;
        for (const auto& [name, measured] : spans) {
            const Span& median = medianSpan(measured);
            state.counters[name + "_cpu_per_audio_s"] = median.cpuPerAudioSecond;
            std::fprintf(stderr,
                         "median %s: %.4f CPU-s per audio-s; by thread: %s\n",
                         name.c_str(),
                         median.cpuPerAudioSecond,
                         median.threads.c_str());
            for (const Span& one : measured) {
                load += one.load1;
                ++spanCount;
            }
        }
        const double darkice = medianSpan(spans["darkice"]).cpuPerAudioSecond;
        for (const auto& [name, measured] : spans) {
            if (name != "darkice" && darkice > 0) {
                state.counters[name + "_over_darkice"] =
                    medianSpan(measured).cpuPerAudioSecond / darkice;
            }
        }
        state.counters["load_1min"] = spanCount > 0 ? load / spanCount : 0;
    }
}
BENCHMARK(besideDarkice)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace zelvor::bench::app
