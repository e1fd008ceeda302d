// The whole broadcast, as the application runs it: BroadcasterState with real dependencies (the
// system clock, a network thread, the PulseAudio peer, a temporary recordings folder) captures
// what plays on the sound server's output, processes and meters it (every processing stage and
// meter on, loudness normalisation too) and streams MP3, AAC and Opus, 128 kbit/s each, to three
// mounts of the icecast2 peer. The audio is a minute of programme, written to a WAV file and
// played into the output by pacat, a client of its own; ffmpeg encodes the same file to the same
// three formats at the same settings, in one process, for reference.
//
// wholeBroadcast: the programme is already playing when startBroadcasting() is called; the
// measured span runs from that call to the programme's end (the stop is left out).
// - "cpu_per_audio_s": CPU seconds of this process (every thread: the sound server's client,
//   capture, processing, the three encoders, the network thread, the main thread) per second of
//   audio over that span, less the CPU of the benchmark's own listener threads.
// - "thread_cpu_<name>", "thread_vcsw_<name>": the same, and the voluntary context switches per
//   audio-second, per thread name (the three encoders share "zelvor-encode"; "zelvor_broadcas" is
//   the main thread); "vcsw_per_audio_s", "ivcsw_per_audio_s": voluntary
//   and involuntary context switches of the process, the listeners' left out, per audio-second.
// - "ffmpeg_cpu_per_audio_s": ffmpeg's CPU seconds for the same file (a child process, the median
//   of three runs), per second of audio; "ours_over_ffmpeg": our figure divided by it.
// - "ffmpeg_realtime_cpu_per_audio_s": the same for one run of ffmpeg reading the file at the
//   audio's own pace (-re), so that it encodes the minute in small steps as the audio comes in,
//   as a live broadcast must; "ours_over_ffmpeg_realtime": our figure divided by it. The same
//   libraries cost a good deal more this way (their caches go cold between steps), so this is the
//   floor a live encoder can reach.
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
//   "ffmpeg_<codec>_kbit_s": the sizes of ffmpeg's files: both sides coded alike.
// - "dropped_frames": from the broadcast's summary; "connected_at_the_end": 1 when every
//   destination was still connected at the programme's end.
//
// serverRestart: one broadcast of the three codecs to an icecast2 of the benchmark's own, with
// the programme playing; the server is stopped (SIGTERM) and started again while the broadcast
// runs, and the connections come back by themselves (after their back-off).
// - "server_start_ms": from the new server's launch to its answering HTTP (its own share).
// - "restart_to_connected_ms": from that launch until the controller reports every destination
//   connected again.
// - "restart_to_audio_<codec>_ms", "restart_to_audio_all_ms": from that launch to audio at the
//   listener of each mount, and of the last.
// - "outage_ms": from the SIGTERM to audio at every mount again.
//
// The wall-clock figures are what they are on this machine at this moment: reported, not judged.
// Needs the PulseAudio and icecast2 peers and a Release build:
//     cmake --preset release && cmake --build --preset release -j4
//     scripts/test.sh --with-peers build/release/bench/zelvor_broadcast_bench

#include "audio/audio_processor.h"
#include "audio/pulse_audio_backend.h"
#include "audio/spectrum_analyzer.h"
#include "broadcast/broadcaster_dependencies.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast_codecs.h"
#include "common/clock.h"
#include "common/in_memory_secret_store.h"
#include "common/keyring_session.h"
#include "common/settings_store.h"
#include "common/testing/fake_keyring.h"
#include "model/audio_source.h"
#include "model/connection_status.h"
#include "model/server_destination.h"
#include "model/stream_config.h"
#include "programme_audio.h"
#include "streaming/network_path_source.h"
#include "streaming/send_pacer.h"
#include "support/private_icecast.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using zelvor::broadcast::BroadcasterDependencies;
using zelvor::broadcast::BroadcasterState;
using zelvor::model::ConnectionStatus;
using zelvor::model::ServerDestination;
using zelvor::model::StreamConfig;
using SteadyClock = std::chrono::steady_clock;

constexpr int kProgrammeSeconds = 60;
constexpr std::int64_t kBitrate = 128'000;

// ---- Peers ------------------------------------------------------------------------------------

struct Peers
{
    QString pulseServer;
    QString sink;
    QString icecastHost;
    std::uint16_t icecastPort = 0;
    QString sourcePassword; // a secret of the test run: never printed
    QString icecastBinary;
};

std::optional<Peers> peers()
{
    Peers p;
    p.pulseServer = qEnvironmentVariable("PULSE_SERVER");
    p.sink = qEnvironmentVariable("ZELVOR_TEST_PULSE_SINK");
    p.icecastHost = qEnvironmentVariable("ZELVOR_TEST_ICECAST_HOST");
    bool ok = false;
    const uint port = qEnvironmentVariable("ZELVOR_TEST_ICECAST_PORT").toUInt(&ok);
    p.sourcePassword = qEnvironmentVariable("ZELVOR_TEST_ICECAST_SOURCE_PASSWORD");
    p.icecastBinary = qEnvironmentVariable("ZELVOR_TEST_ICECAST_BIN");
    if (p.pulseServer.isEmpty() || p.sink.isEmpty() || p.icecastHost.isEmpty() || !ok ||
        port == 0 || port > 65535 || p.sourcePassword.isEmpty() || p.icecastBinary.isEmpty()) {
        return std::nullopt;
    }
    p.icecastPort = static_cast<std::uint16_t>(port);
    return p;
}

// ---- CPU time and memory ----------------------------------------------------------------------

double seconds(const timespec& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return seconds(now);
}

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto toSeconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
    };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

double millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

/// A "VmRSS"/"VmHWM"-style line of /proc/self/status in MiB; -1 when it cannot be read.
double statusMiB(const QByteArray& field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = field + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            const QByteArray kib = line.mid(prefix.size()).trimmed().split(' ').value(0);
            return kib.toDouble() / 1024.0;
        }
    }
    return -1;
}

/// Starts the peak resident set (VmHWM) anew from the present one.
bool resetPeakResidentSet()
{
    QFile clearRefs(u"/proc/self/clear_refs"_s);
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// ---- Per-thread CPU time and context switches --------------------------------------------------

constexpr const char* kListenerThreadName = "bench-listener";

/// What the threads of one name (all three encoders share theirs) used so far.
struct ThreadUse
{
    double cpuSeconds = 0;
    std::int64_t voluntarySwitches = 0;
    std::int64_t involuntarySwitches = 0;
};

/// The first line of a /proc file, or empty.
QByteArray firstLine(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray();
}

/// Every live thread of this process by name: CPU time from schedstat (nanoseconds, unlike the
/// clock ticks of stat) and the context switches from status. Threads that ended in between are
/// missing from both snapshots, so a difference covers the threads that live at its end.
std::map<std::string, ThreadUse> threadUse()
{
    std::map<std::string, ThreadUse> use;
    for (const QString& tid :
         QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = u"/proc/self/task/"_s + tid;
        ThreadUse& entry = use[firstLine(folder + u"/comm"_s).toStdString()];
        entry.cpuSeconds +=
            firstLine(folder + u"/schedstat"_s).split(' ').value(0).toDouble() * 1e-9;
        QFile status(folder + u"/status"_s);
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.value(0) == "voluntary_ctxt_switches:") {
                entry.voluntarySwitches += parts.value(1).toLongLong();
            } else if (parts.value(0) == "nonvoluntary_ctxt_switches:") {
                entry.involuntarySwitches += parts.value(1).toLongLong();
            }
        }
    }
    return use;
}

/// Per audio-second, from `before` to `after`: each thread name's CPU ("thread_cpu_<name>") and
/// voluntary context switches ("thread_vcsw_<name>"), and the context switches of the process
/// without the benchmark's listeners ("vcsw_per_audio_s", "ivcsw_per_audio_s").
void reportThreads(benchmark::State& state,
                   const std::map<std::string, ThreadUse>& before,
                   const std::map<std::string, ThreadUse>& after,
                   double audioSeconds)
{
    std::int64_t voluntary = 0;
    std::int64_t involuntary = 0;
    for (const auto& [name, end] : after) {
        if (name == kListenerThreadName) {
            continue;
        }
        const auto start = before.find(name);
        const ThreadUse begin = start != before.end() ? start->second : ThreadUse{};
        std::string key = name;
        std::replace(key.begin(), key.end(), ' ', '_');
        state.counters["thread_cpu_" + key] = (end.cpuSeconds - begin.cpuSeconds) / audioSeconds;
        state.counters["thread_vcsw_" + key] =
            static_cast<double>(end.voluntarySwitches - begin.voluntarySwitches) / audioSeconds;
        voluntary += end.voluntarySwitches - begin.voluntarySwitches;
        involuntary += end.involuntarySwitches - begin.involuntarySwitches;
    }
    state.counters["vcsw_per_audio_s"] = static_cast<double>(voluntary) / audioSeconds;
    state.counters["ivcsw_per_audio_s"] = static_cast<double>(involuntary) / audioSeconds;
}

// ---- The programme ----------------------------------------------------------------------------

/// Writes the programme as a 32-bit float WAV file at 48000 Hz stereo, piece by piece, so the
/// benchmark's own memory stays out of the figures.
bool writeProgramme(const QString& path, int seconds)
{
    constexpr int kRate = zelvor::bench::ProgrammeAudio::kRate;
    constexpr int kChannels = zelvor::bench::ProgrammeAudio::kChannels;
    constexpr std::uint32_t kBytesPerFrame = kChannels * sizeof(float);
    const auto dataBytes = static_cast<std::uint32_t>(seconds) * kRate * kBytesPerFrame;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QByteArray header;
    const auto append32 = [&header](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            header.append(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    const auto append16 = [&header](std::uint16_t value) {
        header.append(static_cast<char>(value & 0xFF));
        header.append(static_cast<char>(value >> 8));
    };
    header.append("RIFF");
    append32(36 + dataBytes);
    header.append("WAVEfmt ");
    append32(16);
    append16(3); // IEEE float
    append16(kChannels);
    append32(kRate);
    append32(kRate * kBytesPerFrame);
    append16(kBytesPerFrame);
    append16(32);
    header.append("data");
    append32(dataBytes);
    if (file.write(header) != header.size()) {
        return false;
    }
    zelvor::bench::ProgrammeAudio programme;
    std::vector<float> piece(static_cast<std::size_t>(kRate / 10) * kChannels);
    for (int i = 0; i < seconds * 10; ++i) {
        programme.next(piece.data(), kRate / 10);
        const auto bytes = static_cast<qint64>(piece.size()) * qint64{sizeof(float)};
        if (file.write(reinterpret_cast<const char*>(piece.data()), bytes) != bytes) {
            return false;
        }
    }
    return true;
}

/// The programme's file, written at the first call; empty when it cannot be written.
QString programmeFile()
{
    static const QTemporaryDir folder;
    static const QString path = [] {
        const QString file = folder.filePath(u"programme.wav"_s);
        return folder.isValid() && writeProgramme(file, kProgrammeSeconds) ? file : QString();
    }();
    return path;
}

/// What both benchmarks need: the peers and the programme file.
struct Inputs
{
    Peers peer;
    QString wav;
};

/// The inputs, or none when either is missing (the benchmark is skipped).
std::optional<Inputs> prepare(benchmark::State& state)
{
    auto peer = peers();
    if (!peer) {
        state.SkipWithError("the sound server and icecast2 peers are missing: run under "
                            "scripts/test.sh --with-peers");
        return std::nullopt;
    }
    QString wav = programmeFile();
    if (wav.isEmpty()) {
        state.SkipWithError("cannot write the programme");
        return std::nullopt;
    }
    return Inputs{std::move(*peer), std::move(wav)};
}

// ---- The codecs -------------------------------------------------------------------------------

using Codec = zelvor::bench::BroadcastCodec;
constexpr auto& kCodecs = zelvor::bench::kBroadcastCodecs;

/// ffmpeg's arguments for one output of the codec, at our encoders' settings.
QStringList ffmpegOutput(const Codec& codec, const QString& path)
{
    QStringList args{u"-map"_s, u"0:a"_s, u"-threads"_s, u"1"_s, u"-b:a"_s, u"128k"_s};
    switch (codec.type) {
    case StreamConfig::ContentType::mp3:
        // LAME's quality 2, as our MP3 encoder sets it (ffmpeg passes its level through).
        args << u"-ar"_s << u"44100"_s << u"-c:a"_s << u"libmp3lame"_s << u"-compression_level"_s
             << u"2"_s << u"-f"_s << u"mp3"_s;
        break;
    case StreamConfig::ContentType::aac:
        args << u"-ar"_s << u"44100"_s << u"-c:a"_s << u"aac"_s << u"-f"_s << u"adts"_s;
        break;
    case StreamConfig::ContentType::opus:
        args << u"-ar"_s << u"48000"_s << u"-c:a"_s << u"libopus"_s << u"-compression_level"_s
             << u"10"_s << u"-application"_s << u"audio"_s << u"-f"_s << u"ogg"_s;
        break;
    }
    return args << u"-y"_s << path;
}

struct FfmpegRun
{
    double cpuSeconds = -1;
    std::array<qint64, kCodecs.size()> bytes{};
};

/// How ffmpeg reads its input: as fast as it can, or at the audio's own pace.
enum class FfmpegPace
{
    asFastAsItCan,
    realTime,
};

/// ffmpeg encoding the WAV file to the three formats in one process.
FfmpegRun runFfmpeg(const QString& wav, FfmpegPace pace)
{
    const QTemporaryDir folder;
    QStringList args{u"-v"_s, u"error"_s, u"-nostdin"_s};
    if (pace == FfmpegPace::realTime) {
        args << u"-re"_s;
    }
    args << u"-i"_s << wav;
    for (const Codec& codec : kCodecs) {
        args << ffmpegOutput(codec, folder.filePath(u"ffmpeg."_s + QLatin1StringView(codec.name)));
    }
    FfmpegRun run;
    const double before = childrenCpuSeconds();
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, args);
    if (!ffmpeg.waitForFinished(300'000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        return run;
    }
    run.cpuSeconds = childrenCpuSeconds() - before;
    for (std::size_t i = 0; i < kCodecs.size(); ++i) {
        run.bytes[i] =
            QFile(folder.filePath(u"ffmpeg."_s + QLatin1StringView(kCodecs[i].name))).size();
    }
    return run;
}

// ---- Listeners --------------------------------------------------------------------------------

/// A listener of one mount on a thread of its own, with plain blocking sockets so that it owes
/// nothing to the event loops it measures: it asks for the mount until the server answers with
/// audio, notes when the first byte of the body came, counts what follows, and asks again when
/// the server ends the connection (a missing mount, a restarted server). Its thread's CPU time is
/// read from outside, to leave it out of the broadcast's figure.
class MountListener
{
public:
    MountListener(const QString& host, std::uint16_t port, const QString& mount)
        : m_request("GET " + mount.toStdString() + " HTTP/1.0\r\nHost: " + host.toStdString() +
                    "\r\nUser-Agent: zelvor-bench\r\n\r\n"),
          m_host(host.toStdString()), m_port(port)
    {
        m_thread = std::thread([this] { run(); });
    }

    ~MountListener()
    {
        m_stop = true;
        m_thread.join();
    }

    MountListener(const MountListener&) = delete;
    MountListener& operator=(const MountListener&) = delete;

    /// When the first body byte of the first connection that brought audio at or after `time`
    /// came.
    std::optional<SteadyClock::time_point> firstAudioSince(SteadyClock::time_point time) const
    {
        const std::lock_guard lock(m_mutex);
        for (const SteadyClock::time_point first : m_firstBytes) {
            if (first >= time) {
                return first;
            }
        }
        return std::nullopt;
    }

    std::int64_t bodyBytes() const { return m_bodyBytes.load(); }

    /// CPU seconds of the listener's thread so far.
    double cpuSeconds()
    {
        clockid_t clock{};
        timespec now{};
        if (pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0 ||
            clock_gettime(clock, &now) != 0) {
            return 0;
        }
        return seconds(now);
    }

private:
    void run()
    {
        // Named, so that the per-thread figures can leave the benchmark's own threads out.
        pthread_setname_np(pthread_self(), kListenerThreadName);
        while (!m_stop) {
            listenOnce();
            if (!m_stop) {
                std::this_thread::sleep_for(5ms);
            }
        }
    }

    void listenOnce()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return;
        }
        // Reads time out now and then, so that a stop is seen.
        const timeval timeout{0, 200'000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        if (::inet_pton(AF_INET, m_host.c_str(), &address.sin_addr) != 1 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, m_request.data(), m_request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(m_request.size())) {
            ::close(fd);
            return;
        }
        std::string head;
        bool inBody = false;
        std::array<char, 16384> buffer{};
        while (!m_stop) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            std::size_t body = static_cast<std::size_t>(got);
            if (!inBody) {
                head.append(buffer.data(), static_cast<std::size_t>(got));
                const std::size_t end = head.find("\r\n\r\n");
                if (end == std::string::npos) {
                    continue;
                }
                // "HTTP/1.0 200 OK": anything else (a missing mount) is asked again.
                if (head.size() < 13 || head.compare(8, 5, " 200 ") != 0) {
                    break;
                }
                inBody = true;
                body = head.size() - end - 4;
            }
            if (body > 0) {
                if (!m_receiving) {
                    m_receiving = true;
                    const std::lock_guard lock(m_mutex);
                    m_firstBytes.push_back(SteadyClock::now());
                }
                m_bodyBytes += static_cast<std::int64_t>(body);
            }
        }
        m_receiving = false;
        ::close(fd);
    }

    const std::string m_request;
    const std::string m_host;
    const std::uint16_t m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_bodyBytes{0};
    bool m_receiving = false; // the thread's
    mutable std::mutex m_mutex;
    std::vector<SteadyClock::time_point> m_firstBytes; // m_mutex
    std::thread m_thread;
};

using Listeners = std::vector<std::unique_ptr<MountListener>>;

/// When every listener has had audio at or after `since`: the last of their first bytes.
std::optional<SteadyClock::time_point> audioEverywhere(const Listeners& listeners,
                                                       SteadyClock::time_point since)
{
    SteadyClock::time_point last = since;
    for (const auto& listener : listeners) {
        const auto first = listener->firstAudioSince(since);
        if (!first) {
            return std::nullopt;
        }
        last = std::max(last, *first);
    }
    return last;
}

// ---- The main thread --------------------------------------------------------------------------

/// Runs the main thread's event loop, as the application does, until done() holds (checked every
/// `every`) or the deadline passes; answers done().
bool runEventsUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds deadline,
                    std::chrono::milliseconds every = 20ms)
{
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    check.start(every);
    QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// ---- The broadcaster --------------------------------------------------------------------------

/// A controller with the application's real dependencies, on this (the main) thread.
class Broadcaster
{
public:
    explicit Broadcaster(std::shared_ptr<zelvor::audio::AudioBackend> backend)
        : m_settings(m_folder.filePath(u"settings.ini"_s))
    {
        QDir().mkpath(m_folder.filePath(u"recordings"_s));
        m_networkThread.setObjectName(u"network"_s);
        m_networkThread.start();
        BroadcasterDependencies dependencies;
        dependencies.audioBackend = std::move(backend);
        dependencies.clock = &m_clock;
        dependencies.settings = &m_settings;
        dependencies.keyring = &m_keyring;
        dependencies.networkPathSource = &m_networkPath;
        dependencies.recordingsDirectory = m_folder.filePath(u"recordings"_s);
        dependencies.networkThread = &m_networkThread;
        dependencies.icecastOptions.pacer =
            zelvor::streaming::SendPacer::create(m_clock, &m_networkThread);
        // No process or device scans and no control API: the broadcast itself is what counts.
        dependencies.isTestRun = true;
        m_state = std::make_unique<BroadcasterState>(std::move(dependencies));
        // Every moment at which the destinations became all connected, as the controller tells.
        const auto note = [this] {
            const bool connected = allConnected();
            if (connected && !m_wasAllConnected) {
                m_allConnected.push_back(SteadyClock::now());
            }
            m_wasAllConnected = connected;
        };
        QObject::connect(m_state.get(), &BroadcasterState::connectionStatusChanged, note);
        QObject::connect(m_state.get(), &BroadcasterState::destinationsChanged, note);
    }

    ~Broadcaster()
    {
        m_state.reset();
        m_networkThread.quit();
        m_networkThread.wait();
    }

    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;

    BroadcasterState& state() { return *m_state; }

    /// Every processing stage and meter on.
    void processEverything()
    {
        zelvor::audio::AudioProcessor& processor = m_state->audioProcessor();
        processor.setEnabled(true);
        processor.setGateEnabled(true);
        processor.setCompressorEnabled(true);
        processor.setLimiterEnabled(true);
        processor.setEqEnabled(true);
        processor.setEqLowGain(3.0F);
        processor.setEqMidGain(-2.0F);
        processor.setEqHighGain(2.0F);
        m_state->spectrumAnalyzer().setEnabled(true);
        m_state->setNormalizeLoudness(true);
    }

    /// One destination per codec on the server, each at a mount of its own; answers the mounts.
    QStringList streamTo(const QString& host, std::uint16_t port, const QString& password)
    {
        zelvor::model::ServerDestinationList destinations;
        QStringList mounts;
        const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
        for (const Codec& codec : kCodecs) {
            StreamConfig config;
            config.serverURL = host;
            config.port = port;
            config.mountpoint =
                u"/zelvor-bench-%1.%2"_s.arg(run, QLatin1StringView(codec.extension));
            config.username = u"source"_s;
            config.streamKey = password;
            config.contentType = codec.type;
            config.bitrate = kBitrate;
            mounts << config.mountpoint;
            destinations.append(std::make_shared<ServerDestination>(
                QUuid::createUuid(), config, QLatin1StringView(codec.name), true));
        }
        m_state->setDestinations(destinations);
        return mounts;
    }

    bool allConnected() const
    {
        const auto& destinations = m_state->destinations();
        return !destinations.isEmpty() &&
               std::all_of(destinations.begin(), destinations.end(), [](const auto& destination) {
                   return destination->connectionStatus().kind == ConnectionStatus::Kind::connected;
               });
    }

    /// The first moment at or after `since` at which every destination was connected.
    std::optional<SteadyClock::time_point> allConnectedSince(SteadyClock::time_point since) const
    {
        for (const SteadyClock::time_point at : m_allConnected) {
            if (at >= since) {
                return at;
            }
        }
        return std::nullopt;
    }

    /// Stops the broadcast and waits (bounded) until every connection has closed.
    void stop()
    {
        m_state->stopBroadcasting();
        runEventsUntil([this] { return !m_state->isStreaming(); }, 30s);
    }

private:
    QTemporaryDir m_folder;
    zelvor::common::SystemClock m_clock;
    zelvor::common::SettingsStore m_settings;
    zelvor::common::InMemorySecretStore m_secrets;
    zelvor::common::testing::FakeKeyring m_keyringJobs{m_secrets};
    zelvor::common::KeyringSession m_keyring{m_keyringJobs, m_clock};
    zelvor::streaming::SystemNetworkPathSource m_networkPath;
    QThread m_networkThread;
    std::unique_ptr<BroadcasterState> m_state;
    bool m_wasAllConnected = false;
    std::vector<SteadyClock::time_point> m_allConnected;
};

std::shared_ptr<zelvor::audio::AudioBackend> connectSoundServer(const Peers& peers,
                                                                const QString& name)
{
    auto backend = zelvor::audio::PulseAudioBackend::connect(name, peers.pulseServer);
    if (!backend) {
        return nullptr;
    }
    return *backend;
}

Listeners listen(const QString& host, std::uint16_t port, const QStringList& mounts)
{
    Listeners listeners;
    for (const QString& mount : mounts) {
        listeners.push_back(std::make_unique<MountListener>(host, port, mount));
    }
    return listeners;
}

double listenersCpuSeconds(const Listeners& listeners)
{
    double total = 0;
    for (const auto& listener : listeners) {
        total += listener->cpuSeconds();
    }
    return total;
}

/// The programme played into the sound server's output by pacat, a client of its own.
class ProgrammePlayer
{
public:
    ProgrammePlayer(const QString& sink, const QString& wav)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(u"pacat"_s,
                        {u"--playback"_s,
                         u"--device="_s + sink,
                         u"--client-name=Programme"_s,
                         u"--file-format=wav"_s,
                         wav});
    }

    ~ProgrammePlayer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    ProgrammePlayer(const ProgrammePlayer&) = delete;
    ProgrammePlayer& operator=(const ProgrammePlayer&) = delete;

    QProcess& process() { return m_process; }
    bool playedToTheEnd() const
    {
        return m_process.state() == QProcess::NotRunning &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
};

/// Milliseconds from `since` to each listener's first audio after it (-1: none), and to the last
/// of them.
void reportArrivals(benchmark::State& state,
                    const std::string& prefix,
                    const Listeners& listeners,
                    SteadyClock::time_point since)
{
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        const auto first = listeners[i]->firstAudioSince(since);
        state.counters[prefix + "_" + kCodecs[i].name + "_ms"] =
            first ? millisecondsBetween(since, *first) : -1;
    }
    const auto all = audioEverywhere(listeners, since);
    state.counters[prefix + "_all_ms"] = all ? millisecondsBetween(since, *all) : -1;
}

/// A controller on the sound server with all system audio selected; none (the benchmark skipped)
/// when the sound server does not answer.
std::unique_ptr<Broadcaster>
makeBroadcaster(benchmark::State& state, const Peers& peer, const QString& name)
{
    const auto backend = connectSoundServer(peer, name);
    if (!backend) {
        state.SkipWithError("cannot connect to the sound server");
        return nullptr;
    }
    auto broadcaster = std::make_unique<Broadcaster>(backend);
    broadcaster->processEverything();
    broadcaster->state().setSelectedSource(zelvor::model::AudioSource::systemWide());
    return broadcaster;
}

// ---- The whole broadcast ------------------------------------------------------------------------

void wholeBroadcast(benchmark::State& state)
{
    const std::optional<Inputs> inputs = prepare(state);
    if (!inputs) {
        return;
    }
    const auto& [peer, wav] = *inputs;

    for ([[maybe_unused]] auto _ : state) {
        // The reference first, while nothing else runs: the median of three runs, as one run
        // of a few seconds varies by some 15 % on a shared machine.
        std::array<FfmpegRun, 3> runs;
        for (FfmpegRun& run : runs) {
            run = runFfmpeg(wav, FfmpegPace::asFastAsItCan);
        }
        std::sort(runs.begin(), runs.end(), [](const FfmpegRun& a, const FfmpegRun& b) {
            return a.cpuSeconds < b.cpuSeconds;
        });
        const FfmpegRun& ffmpeg = runs[1];
        const FfmpegRun live = runFfmpeg(wav, FfmpegPace::realTime);
        if (runs.front().cpuSeconds < 0 || live.cpuSeconds < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }

        const auto broadcaster = makeBroadcaster(state, peer, u"Broadcast Benchmark"_s);
        if (!broadcaster) {
            return;
        }
        BroadcasterState& controller = broadcaster->state();
        const QStringList mounts =
            broadcaster->streamTo(peer.icecastHost, peer.icecastPort, peer.sourcePassword);
        if (!controller.canStartStreaming()) {
            state.SkipWithError("the controller cannot start");
            return;
        }
        const Listeners listeners = listen(peer.icecastHost, peer.icecastPort, mounts);

        // The programme is playing when the broadcast starts, as it would be for a listener.
        ProgrammePlayer player(peer.sink, wav);
        runEventsUntil([] { return false; }, 500ms, 500ms);
        if (player.process().state() != QProcess::Running) {
            state.SkipWithError("pacat does not play");
            return;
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
        loop.exec();
        const double cpuAfter = processCpuSeconds();
        const SteadyClock::time_point ended = SteadyClock::now();
        const auto threadsAfter = threadUse();
        const double listenersAfter = listenersCpuSeconds(listeners);
        sampler.stop();
        const bool connectedAtTheEnd = broadcaster->allConnected();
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
            return;
        }

        const double audioSeconds = std::chrono::duration<double>(ended - started).count();
        const double ours = (cpuAfter - cpuBefore) - (listenersAfter - listenersBefore);
        const double theirs = ffmpeg.cpuSeconds / kProgrammeSeconds;
        state.counters["audio_s"] = audioSeconds;
        state.counters["cpu_per_audio_s"] = ours / audioSeconds;
        state.counters["ffmpeg_cpu_per_audio_s"] = theirs;
        state.counters["ours_over_ffmpeg"] = (ours / audioSeconds) / theirs;
        const double theirsLive = live.cpuSeconds / kProgrammeSeconds;
        state.counters["ffmpeg_realtime_cpu_per_audio_s"] = theirsLive;
        state.counters["ours_over_ffmpeg_realtime"] = (ours / audioSeconds) / theirsLive;
        reportThreads(state, threadsBefore, threadsAfter, audioSeconds);
        // The kernel brings the peak up to date lazily; the samples may have seen more.
        const double sampledPeak =
            residentSet.empty() ? -1 : *std::max_element(residentSet.begin(), residentSet.end());
        state.counters["rss_peak_MiB"] = peakReset ? std::max(peak, sampledPeak) : -1;
        std::vector<double> secondHalf(residentSet.begin() +
                                           static_cast<std::ptrdiff_t>(residentSet.size() / 2),
                                       residentSet.end());
        std::sort(secondHalf.begin(), secondHalf.end());
        state.counters["rss_steady_MiB"] =
            secondHalf.empty() ? -1 : secondHalf[secondHalf.size() / 2];
        reportArrivals(state, "start_to_audio", listeners, started);
        const auto connected = broadcaster->allConnectedSince(started);
        state.counters["start_to_connected_ms"] =
            connected ? millisecondsBetween(started, *connected) : -1;
        for (std::size_t i = 0; i < kCodecs.size(); ++i) {
            const std::string name = kCodecs[i].name;
            // What the listener heard from its first byte on: near the whole broadcast.
            state.counters[name + "_kbit_s"] =
                static_cast<double>(received[i]) * 8 / 1000 /
                std::chrono::duration<double>(ended - *listeners[i]->firstAudioSince(started))
                    .count();
            state.counters["ffmpeg_" + name + "_kbit_s"] =
                static_cast<double>(ffmpeg.bytes[i]) * 8 / 1000 / kProgrammeSeconds;
        }
        const auto& summary = controller.lastStreamSummary();
        state.counters["dropped_frames"] = summary ? summary->droppedFrames : -1;
        state.counters["connected_at_the_end"] = connectedAtTheEnd ? 1 : 0;
    }
}
BENCHMARK(wholeBroadcast)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- A server restart -------------------------------------------------------------------------

/// An icecast2 of the benchmark's own on a thread of its own (it owns a process and waits for
/// it), so that the main thread's event loop, which the controller needs, keeps running while
/// the server stops and starts.
class RestartableServer
{
public:
    explicit RestartableServer(const QString& binary)
    {
        m_thread.reset(QThread::create([this, binary] {
            zelvor::test::PrivateIcecast server(binary);
            m_up = server.start();
            if (m_up) {
                m_port = server.port();
                m_password = server.sourcePassword();
            }
            m_ready = true;
            if (!m_up) {
                return;
            }
            waitFor(m_restartWanted);
            m_terminated = SteadyClock::now();
            const bool stopped = server.terminate();
            m_launched = SteadyClock::now();
            m_up = stopped && server.start();
            m_answering = SteadyClock::now();
            m_restarted = true;
            waitFor(m_finishWanted);
        }));
        m_thread->start();
    }

    ~RestartableServer()
    {
        m_restartWanted = true;
        m_finishWanted = true;
        m_thread->wait();
    }

    RestartableServer(const RestartableServer&) = delete;
    RestartableServer& operator=(const RestartableServer&) = delete;

    /// Waits (bounded) until the first start is over; true when the server runs.
    bool waitUntilUp()
    {
        runEventsUntil([this] { return m_ready.load(); }, 60s);
        return m_ready && m_up;
    }
    std::uint16_t port() const { return m_port; }
    QString password() const { return m_password; }

    /// Stops the server and starts it again; restarted() tells when that is over.
    void restart() { m_restartWanted = true; }
    bool restarted() const { return m_restarted; }
    bool isUp() const { return m_up; }
    SteadyClock::time_point terminated() const { return m_terminated; }
    SteadyClock::time_point launched() const { return m_launched; }
    SteadyClock::time_point answering() const { return m_answering; }

private:
    static void waitFor(const std::atomic<bool>& flag)
    {
        while (!flag) {
            std::this_thread::sleep_for(10ms);
        }
    }

    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_up{false};
    std::atomic<bool> m_restartWanted{false};
    std::atomic<bool> m_restarted{false};
    std::atomic<bool> m_finishWanted{false};
    // Written by the server's thread before the flag that publishes them.
    std::uint16_t m_port = 0;
    QString m_password;
    SteadyClock::time_point m_terminated;
    SteadyClock::time_point m_launched;
    SteadyClock::time_point m_answering;
};

void serverRestart(benchmark::State& state)
{
    const std::optional<Inputs> inputs = prepare(state);
    if (!inputs) {
        return;
    }
    const auto& [peer, wav] = *inputs;
    for ([[maybe_unused]] auto _ : state) {
        RestartableServer server(peer.icecastBinary);
        if (!server.waitUntilUp()) {
            state.SkipWithError("the private icecast2 did not start");
            return;
        }
        const auto broadcaster = makeBroadcaster(state, peer, u"Restart Benchmark"_s);
        if (!broadcaster) {
            return;
        }
        BroadcasterState& controller = broadcaster->state();
        const QString host = u"127.0.0.1"_s;
        const QStringList mounts = broadcaster->streamTo(host, server.port(), server.password());
        const Listeners listeners = listen(host, server.port(), mounts);
        const ProgrammePlayer player(peer.sink, wav);
        const SteadyClock::time_point started = SteadyClock::now();
        controller.startBroadcasting();
        if (!runEventsUntil([&] { return audioEverywhere(listeners, started).has_value(); }, 30s)) {
            broadcaster->stop();
            state.SkipWithError("no audio reached every mount");
            return;
        }
        // A few seconds of steady streaming before the server goes.
        runEventsUntil([] { return false; }, 3s, 1s);

        server.restart();
        runEventsUntil([&] { return server.restarted(); }, 90s);
        if (!server.restarted() || !server.isUp()) {
            broadcaster->stop();
            state.SkipWithError("the private icecast2 did not come back");
            return;
        }
        // The back-off after a lost connection grows to 30 s; this leaves room for a round.
        runEventsUntil([&] { return audioEverywhere(listeners, server.launched()).has_value(); },
                       60s);
        broadcaster->stop();
        const auto all = audioEverywhere(listeners, server.launched());
        if (!all) {
            state.SkipWithError("audio did not come back to every mount");
            return;
        }
        reportArrivals(state, "restart_to_audio", listeners, server.launched());
        const auto connected = broadcaster->allConnectedSince(server.launched());
        state.counters["restart_to_connected_ms"] =
            connected ? millisecondsBetween(server.launched(), *connected) : -1;
        state.counters["server_start_ms"] =
            millisecondsBetween(server.launched(), server.answering());
        state.counters["outage_ms"] = millisecondsBetween(server.terminated(), *all);
    }
}
BENCHMARK(serverRestart)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
