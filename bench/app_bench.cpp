// The application as a user runs it: the Release executable on the peers' X server (with its
// window manager), the PulseAudio and icecast2 peers and the test run's keyring, with a home and
// XDG folders of its own. Its settings hold three destinations, MP3, AAC and Opus at 128 kbit/s,
// each to a mount of its own on the icecast2 peer (their stream keys in the keyring, as the
// settings window stores them), the first-run wizard done and no update check. Every processing
// stage and loudness normalisation are switched on through the control API (127.0.0.1:19876),
// which the benchmark also uses to start and stop the broadcast and to read its status. The
// process is only looked at from outside, through /proc, while it runs.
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

#include "account/keychain_store.h"
#include "broadcast/internal/destination_storage.h"
#include "broadcast_codecs.h"
#include "common/settings_store.h"
#include "model/server_destination.h"
#include "model/stream_config.h"
#include "programme_audio.h"
#include "support/blocking_secret_store.h"
#include "support/control_api_request.h"
#include "support/icecast_status.h"
#include "support/private_home.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using zelvor::model::StreamConfig;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint16_t kApiPort = zelvor::test::kControlApiPort;
constexpr auto kWait = 60s;
constexpr std::int64_t kBitrate = 128'000;
// How long the application is left alone after a broadcast before its resident set is read, and
// how long the second broadcast runs.
constexpr auto kAfterStop = 15s;
constexpr auto kSecondBroadcast = 30s;
// The main window's height at which every card shows without scrolling, the spectrum's included.
constexpr int kEveryCardShows = 1900;

// ---- Peers and spans --------------------------------------------------------------------------

struct Peers
{
    QString sink;
    QString icecastHost;
    std::uint16_t icecastPort = 0;
    QString sourcePassword; // a secret of the test run: never printed
};

/// The peers of scripts/test.sh --with-peers: the sound server, icecast2, the X server and the
/// keyring's session.
std::optional<Peers> peers()
{
    Peers p;
    p.sink = qEnvironmentVariable("ZELVOR_TEST_PULSE_SINK");
    p.icecastHost = qEnvironmentVariable("ZELVOR_TEST_ICECAST_HOST");
    bool ok = false;
    const uint port = qEnvironmentVariable("ZELVOR_TEST_ICECAST_PORT").toUInt(&ok);
    p.sourcePassword = qEnvironmentVariable("ZELVOR_TEST_ICECAST_SOURCE_PASSWORD");
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || p.sink.isEmpty() ||
        p.icecastHost.isEmpty() || !ok || port == 0 || port > 65535 || p.sourcePassword.isEmpty() ||
        qEnvironmentVariableIsEmpty("DISPLAY") ||
        qEnvironmentVariable("ZELVOR_TEST_KEYRING") != u"1"_s) {
        return std::nullopt;
    }
    p.icecastPort = static_cast<std::uint16_t>(port);
    return p;
}

/// A span in whole seconds from the environment, or `fallback`.
std::chrono::seconds spanFromEnvironment(const char* name, std::chrono::seconds fallback)
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue(name, &ok);
    return ok && seconds > 0 ? std::chrono::seconds(seconds) : fallback;
}

// ---- The process seen from outside ------------------------------------------------------------

/// The fields of a /proc/<pid>[/task/<tid>]/stat line after the command's name, starting with
/// the state (field 3), and the name; empty when it cannot be read.
std::pair<QByteArrayList, QByteArray> statFields(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray line = file.readAll();
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open) {
        return {};
    }
    return {line.mid(close + 2).split(' '), line.mid(open + 1, close - open - 1)};
}

/// utime + stime of a stat line's fields, in seconds; 0 when they are missing.
double cpuSecondsOf(const QByteArrayList& fields)
{
    // utime and stime are fields 14 and 15 of the line: 11 and 12 counted from the state.
    if (fields.size() < 13) {
        return 0;
    }
    static const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticksPerSecond;
}

/// A "Name:  value ..." line's number from a /proc status file; -1 when it is missing.
double statusNumber(const QString& path, const QByteArray& name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = name + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble();
        }
    }
    return -1;
}

/// One thread at one moment.
struct ThreadSample
{
    QByteArray name;
    double cpuSeconds = 0;
    std::int64_t voluntarySwitches = 0;
};

/// The threads alive at one moment, by thread id.
using Threads = QMap<QByteArray, ThreadSample>;

/// What /proc tells of one running process.
class ProcessProbe
{
public:
    explicit ProcessProbe(qint64 pid) : m_proc(u"/proc/%1"_s.arg(pid)) {}

    /// CPU seconds of the whole process so far (every thread, those that ended too).
    double cpuSeconds() const { return cpuSecondsOf(statFields(m_proc + u"/stat"_s).first); }

    /// The resident set in MiB; -1 when it cannot be read.
    double residentMiB() const
    {
        const double kib = statusNumber(m_proc + u"/status"_s, "VmRSS");
        return kib < 0 ? -1 : kib / 1024.0;
    }

    int threads() const { return static_cast<int>(statusNumber(m_proc + u"/status"_s, "Threads")); }

    Threads threadSamples() const
    {
        Threads threads;
        const QStringList tids =
            QDir(m_proc + u"/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& tid : tids) {
            const QString task = m_proc + u"/task/"_s + tid;
            const auto [fields, name] = statFields(task + u"/stat"_s);
            const double switches = statusNumber(task + u"/status"_s, "voluntary_ctxt_switches");
            if (!fields.isEmpty() && switches >= 0) {
                threads.insert(tid.toUtf8(),
                               {name, cpuSecondsOf(fields), static_cast<std::int64_t>(switches)});
            }
        }
        return threads;
    }

private:
    QString m_proc;
};

/// What each thread did between two moments: those that came since count from zero, those that
/// ended in between are missing.
Threads threadsBetween(const Threads& before, const Threads& after)
{
    Threads between;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const ThreadSample earlier = before.value(it.key(), ThreadSample{it->name, 0, 0});
        between.insert(it.key(),
                       {it->name,
                        it->cpuSeconds - earlier.cpuSeconds,
                        it->voluntarySwitches - earlier.voluntarySwitches});
    }
    return between;
}

std::int64_t voluntarySwitches(const Threads& threads)
{
    std::int64_t total = 0;
    for (const ThreadSample& thread : threads) {
        total += thread.voluntarySwitches;
    }
    return total;
}

/// The CPU seconds and voluntary context switches per second of each thread name, largest CPU
/// first, as one line.
std::string byThreadName(const Threads& threads, double seconds)
{
    QMap<QByteArray, ThreadSample> byName;
    for (const ThreadSample& thread : threads) {
        ThreadSample& sum = byName[thread.name];
        sum.name = thread.name;
        sum.cpuSeconds += thread.cpuSeconds;
        sum.voluntarySwitches += thread.voluntarySwitches;
    }
    std::vector<ThreadSample> sorted(byName.begin(), byName.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.cpuSeconds > b.cpuSeconds;
    });
    std::string line;
    for (const ThreadSample& thread : sorted) {
        char figures[64];
        std::snprintf(figures,
                      sizeof figures,
                      " %.2f s %.1f/s",
                      thread.cpuSeconds,
                      static_cast<double>(thread.voluntarySwitches) / seconds);
        line += (line.empty() ? "" : ", ") + thread.name.toStdString() + figures;
    }
    return line;
}

/// Least-squares slope of (x, y) pairs; 0 with fewer than two.
double slope(const std::vector<std::pair<double, double>>& points)
{
    if (points.size() < 2) {
        return 0;
    }
    double meanX = 0;
    double meanY = 0;
    for (const auto& [x, y] : points) {
        meanX += x;
        meanY += y;
    }
    meanX /= static_cast<double>(points.size());
    meanY /= static_cast<double>(points.size());
    double covariance = 0;
    double variance = 0;
    for (const auto& [x, y] : points) {
        covariance += (x - meanX) * (y - meanY);
        variance += (x - meanX) * (x - meanX);
    }
    return variance > 0 ? covariance / variance : 0;
}

// ---- The programme ----------------------------------------------------------------------------

/// The programme played into the sound server's output by pacat, a client of its own, for as long
/// as the feed lives: a thread of the benchmark writes it to pacat's input, which takes it as the
/// server plays it, so it never has to sit in a file. Its CPU is the benchmark's, not the
/// application's.
class ProgrammeFeed
{
public:
    explicit ProgrammeFeed(const QString& sink)
    {
        std::array<int, 2> pipe{-1, -1};
        if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
            return;
        }
        const std::string device = "--device=" + sink.toStdString();
        const std::string rate = "--rate=" + std::to_string(zelvor::bench::ProgrammeAudio::kRate);
        const std::string channels =
            "--channels=" + std::to_string(zelvor::bench::ProgrammeAudio::kChannels);
        std::array<const char*, 9> argv{"pacat",
                                        "--playback",
                                        device.c_str(),
                                        "--client-name=Programme",
                                        "--raw",
                                        "--format=float32le",
                                        rate.c_str(),
                                        channels.c_str(),
                                        nullptr};
        posix_spawn_file_actions_t actions{};
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[0], STDIN_FILENO);
        const int spawned = posix_spawnp(
            &m_pid, "pacat", &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[0]);
        if (spawned != 0) {
            ::close(pipe[1]);
            m_pid = -1;
            return;
        }
        m_fd = pipe[1];
        m_thread = std::thread([this] { feed(); });
    }

    ~ProgrammeFeed()
    {
        m_stop = true;
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM); // a write blocked on the pipe then fails and the thread ends
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    ProgrammeFeed(const ProgrammeFeed&) = delete;
    ProgrammeFeed& operator=(const ProgrammeFeed&) = delete;

    /// Whether pacat runs and takes the programme.
    bool playing() const
    {
        return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0 && !m_broken;
    }

private:
    void feed()
    {
        constexpr std::size_t kFrames = zelvor::bench::ProgrammeAudio::kRate / 20;
        zelvor::bench::ProgrammeAudio programme;
        std::vector<float> piece(kFrames * zelvor::bench::ProgrammeAudio::kChannels);
        while (!m_stop) {
            programme.next(piece.data(), kFrames);
            const auto* bytes = reinterpret_cast<const char*>(piece.data());
            std::size_t left = piece.size() * sizeof(float);
            while (left > 0 && !m_stop) {
                const ssize_t written = ::write(m_fd, bytes, left);
                if (written < 0 && errno == EINTR) {
                    continue;
                }
                if (written <= 0) {
                    m_broken = true;
                    return;
                }
                bytes += written;
                left -= static_cast<std::size_t>(written);
            }
        }
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_broken{false};
    std::thread m_thread;
};

// ---- The control API --------------------------------------------------------------------------

using Answer = zelvor::test::ControlApiAnswer;

/// Polls (bounded) until done() holds; a poll every `every`, not a flood.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds every = 250ms)
{
    const SteadyClock::time_point end = SteadyClock::now() + kWait;
    while (!done()) {
        if (SteadyClock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(every);
    }
    return true;
}

/// Starts the broadcast and waits (bounded) until the status says connected.
bool startBroadcast()
{
    return zelvor::test::controlApiRequest("POST", "/broadcast/start").status == 200 &&
           pollUntil([] {
               return zelvor::test::controlApiRequest("GET", "/status")
                          .body[u"connectionStatus"_s]
                          .toString() == u"connected"_s;
           });
}

/// Stops the broadcast and waits (bounded) until the status says it has stopped.
bool stopBroadcast()
{
    return zelvor::test::controlApiRequest("POST", "/broadcast/stop").status == 200 &&
           pollUntil([] {
               return !zelvor::test::controlApiRequest("GET", "/status")
                           .body[u"isStreaming"_s]
                           .toBool();
           });
}

/// Whether the main window is on the X server.
bool mainWindowShown()
{
    QProcess search;
    search.start(u"xdotool"_s,
                 {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Zelvor Broadcaster$"_s});
    search.waitForFinished();
    return search.exitCode() == 0 && !search.readAllStandardOutput().trimmed().isEmpty();
}

/// The main window's X window id, or empty when it is not on the X server.
QString mainWindowId()
{
    QProcess search;
    search.start(u"xdotool"_s,
                 {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Zelvor Broadcaster$"_s});
    search.waitForFinished();
    return search.exitCode() == 0
               ? QString::fromUtf8(search.readAllStandardOutput().trimmed()).section(u'\n', 0, 0)
               : QString();
}

/// Runs xdotool with `arguments`; whether it succeeded.
bool xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(u"xdotool"_s, arguments);
    return tool.waitForFinished() && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// ---- The application --------------------------------------------------------------------------

using Codec = zelvor::bench::BroadcastCodec;
constexpr auto& kCodecs = zelvor::bench::kBroadcastCodecs;

/// A program started with its output (standard output and error) in a log file, killed if it
/// still runs when this goes.
class LoggedProcess
{
public:
    explicit LoggedProcess(QString logPath) : m_logPath(std::move(logPath)) {}
    ~LoggedProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    LoggedProcess(const LoggedProcess&) = delete;
    LoggedProcess& operator=(const LoggedProcess&) = delete;

    /// Starts `program` with `arguments` in `environment`; whether it started. A file, not a
    /// pipe: nobody reads a pipe while the figures are taken.
    bool start(const QString& program,
               const QStringList& arguments = {},
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_logPath);
        m_process.start(program, arguments);
        return m_process.waitForStarted();
    }

    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }

    /// Sends SIGTERM; whether it ended within `wait`.
    bool terminate(std::chrono::milliseconds wait)
    {
        m_process.terminate();
        return m_process.waitForFinished(int(wait.count()));
    }
    /// Whether it ended by itself with status 0.
    bool endedWell() const
    {
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    /// The end of its log, for a failure's message.
    std::string logTail() const
    {
        QFile log(m_logPath);
        if (!log.open(QIODevice::ReadOnly)) {
            return {};
        }
        return log.readAll().right(2000).toStdString();
    }

private:
    QString m_logPath;
    QProcess m_process;
};

/// One run of the Release application with folders of its own, its output in a log file there.
class Application
{
public:
    /// Stores the settings of the launch: the wizard done, no update check, and a destination
    /// for each of `codecs` with its stream key in the keyring. Answers their ids; none on
    /// failure.
    std::optional<QList<QUuid>> prepare(const Peers& peer, std::span<const Codec> codecs)
    {
        if (!m_home.isValid()) {
            return std::nullopt;
        }
        QDir(m_home.path()).mkpath(u"config/Zelvor"_s);
        zelvor::common::SettingsStore settings(settingsPath());
        settings.setValue(u"UpdateChecker.autoCheckOnStartup"_s, false);
        settings.setValue(u"hasCompletedOnboarding"_s, true);
        zelvor::model::ServerDestinationList destinations;
        QList<QUuid> ids;
        const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
        for (const Codec& codec : codecs) {
            StreamConfig config;
            config.serverURL = peer.icecastHost;
            config.port = peer.icecastPort;
            config.mountpoint =
                u"/zelvor-app-bench-%1.%2"_s.arg(run, QLatin1StringView(codec.extension));
            config.username = u"source"_s;
            config.streamKey = peer.sourcePassword;
            config.contentType = codec.type;
            config.bitrate = kBitrate;
            ids.append(QUuid::createUuid());
            destinations.append(std::make_shared<zelvor::model::ServerDestination>(
                ids.last(), config, QLatin1StringView(codec.name), true));
        }
        zelvor::account::KeychainStore keychain;
        zelvor::test::BlockingSecretStore keyring(keychain);
        const auto saved =
            zelvor::broadcast::internal::DestinationStorage(settings, keyring).save(destinations);
        if (!saved ||
            saved->progress != zelvor::broadcast::internal::ServerDestinationSave::stored) {
            return std::nullopt;
        }
        return ids;
    }

    /// Starts `program`; by default this build's application, or the one
    /// ZELVOR_APP_BENCH_APPLICATION names.
    void start(const QString& program = {})
    {
        QProcessEnvironment environment = zelvor::test::privateHomeEnvironment(m_home);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        const QString other = qEnvironmentVariable("ZELVOR_APP_BENCH_APPLICATION");
        m_process.start(!program.isEmpty() ? program
                        : other.isEmpty()  ? QString::fromUtf8(ZELVOR_APPLICATION)
                                           : other,
                        {},
                        environment);
    }

    bool running() const { return m_process.running(); }
    qint64 pid() const { return m_process.pid(); }

    /// Ends it with SIGTERM; whether it ended by itself with status 0.
    bool terminate() { return m_process.terminate(kWait) && m_process.endedWell(); }

    /// The end of its log, for a failure's message.
    std::string logTail() const { return m_process.logTail(); }

private:
    QString settingsPath() const
    {
        return m_home.filePath(u"config/Zelvor/ZelvorBroadcaster.conf"_s);
    }

    QTemporaryDir m_home;
    LoggedProcess m_process{m_home.filePath(u"application.log"_s)};
};

/// Whether the API answers with exactly these destinations, each with its stream key (which comes
/// from the keyring after the start): then it is this launch that answers.
bool answersWithKeys(const QList<QUuid>& ids)
{
    const QJsonArray listed =
        zelvor::test::controlApiRequest("GET", "/destinations").body[u"destinations"_s].toArray();
    return listed.size() == ids.size() &&
           std::all_of(listed.begin(), listed.end(), [&](const QJsonValue& destination) {
               return ids.contains(QUuid(destination[u"id"_s].toString())) &&
                      destination[u"hasCredentials"_s].toBool();
           });
}

// ---- The benchmark ----------------------------------------------------------------------------

/// The peers, when they are all there and the control API's port is free; else skips `state`.
std::optional<Peers> peersForTheApplication(benchmark::State& state)
{
    std::optional<Peers> peer = peers();
    if (!peer) {
        state.SkipWithError("the peers are missing: run under scripts/test.sh --with-peers (with "
                            "the X server, the sound server, icecast2 and the keyring)");
        return std::nullopt;
    }
    if (QTcpServer probe; !probe.listen(QHostAddress::LocalHost, kApiPort)) {
        state.SkipWithError("127.0.0.1:19876 is taken: run in a network namespace of its own "
                            "(unshare -n)");
        return std::nullopt;
    }
    return peer;
}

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

// ---- Beside DarkIce ---------------------------------------------------------------------------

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
    const std::array codecs{kCodecs[0], kCodecs[2]};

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
