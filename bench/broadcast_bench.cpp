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
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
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
// The recorder's writer: the benchmark records the processed audio for ffmpeg, which a broadcast
// does not need, so its thread counts only for itself.
constexpr const char* kRecorderThreadName = "zelvor-record";

/// Figures by name, published to the benchmark's counters once chosen.
using Figures = std::map<std::string, double>;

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
/// without the benchmark's listeners and the recorder's writer ("vcsw_per_audio_s",
/// "ivcsw_per_audio_s").
void reportThreads(Figures& figures,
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
        figures["thread_cpu_" + key] = (end.cpuSeconds - begin.cpuSeconds) / audioSeconds;
        figures["thread_vcsw_" + key] =
            static_cast<double>(end.voluntarySwitches - begin.voluntarySwitches) / audioSeconds;
        if (name == kRecorderThreadName) {
            continue;
        }
        voluntary += end.voluntarySwitches - begin.voluntarySwitches;
        involuntary += end.involuntarySwitches - begin.involuntarySwitches;
    }
    figures["vcsw_per_audio_s"] = static_cast<double>(voluntary) / audioSeconds;
    figures["ivcsw_per_audio_s"] = static_cast<double>(involuntary) / audioSeconds;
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

/// ffmpeg's arguments for one output of the codec, at our encoders' settings, taking the
/// filter graph's output `label`.
QStringList ffmpegOutput(const Codec& codec, const QString& label, const QString& path)
{
    QStringList args{u"-map"_s, label, u"-threads"_s, u"1"_s, u"-b:a"_s, u"128k"_s};
    switch (codec.type) {
    case StreamConfig::ContentType::mp3:
        // LAME's quality 2, as our MP3 encoder sets it (ffmpeg passes its level through).
        args << u"-c:a"_s << u"libmp3lame"_s << u"-compression_level"_s << u"2"_s << u"-f"_s
             << u"mp3"_s;
        break;
    case StreamConfig::ContentType::aac:
        args << u"-c:a"_s << u"aac"_s << u"-f"_s << u"adts"_s;
        break;
    case StreamConfig::ContentType::opus:
        args << u"-c:a"_s << u"libopus"_s << u"-compression_level"_s << u"10"_s << u"-application"_s
             << u"audio"_s << u"-f"_s << u"ogg"_s;
        break;
    }
    return args << u"-y"_s << path;
}

/// The filter graph's output each codec takes: MP3 and AAC the one conversion to 44100 Hz (soxr
/// at its default precision, the quality of our resampler), Opus the audio as it comes.
QString ffmpegLabel(const Codec& codec)
{
    return codec.type == StreamConfig::ContentType::opus
               ? u"[opus]"_s
               : u"[at44k_"_s + QLatin1StringView(codec.name) + u"]"_s;
}

struct FfmpegRun
{
    double cpuSeconds = -1; // the child's user and system time
    std::array<qint64, kCodecs.size()> bytes{};
};

/// How ffmpeg gets its input: the file as fast as it can read it, or through a pipe at the audio's
/// own pace, 2048 frames every 42.7 ms, as the capture feeds our encoders.
enum class FfmpegPace
{
    asFastAsItCan,
    realTime,
};

constexpr int kDeliveryFrames = 2048;
constexpr std::size_t kBytesPerFrame = 2 * sizeof(float);

/// Writes the raw audio to `fd` in deliveries of kDeliveryFrames on the audio's own schedule, then
/// closes it.
void feedInRealTime(int fd, const QByteArray& audio)
{
    // A reader that is gone makes the write fail rather than end the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    constexpr auto kDeliveryBytes =
        static_cast<qsizetype>(kDeliveryFrames) * qsizetype{kBytesPerFrame};
    const SteadyClock::time_point start = SteadyClock::now();
    for (qsizetype at = 0, delivery = 0; at < audio.size(); at += kDeliveryBytes, ++delivery) {
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
                        static_cast<double>(delivery * kDeliveryFrames) / 48000.0)));
        const qsizetype size = std::min(kDeliveryBytes, audio.size() - at);
        for (qsizetype written = 0; written < size;) {
            const ssize_t n = ::write(
                fd, audio.constData() + at + written, static_cast<std::size_t>(size - written));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ::close(fd);
                return;
            }
            written += n;
        }
    }
    ::close(fd);
}

/// ffmpeg encoding the raw processed audio (32-bit float, 48000 Hz stereo) to the three formats in
/// one process, as our three encoders do: one conversion to 44100 Hz for MP3 and AAC, Opus at
/// 48000 Hz.
FfmpegRun runFfmpeg(const QString& raw, FfmpegPace pace)
{
    FfmpegRun run;
    QFile input(raw);
    if (!input.open(QIODevice::ReadOnly)) {
        return run;
    }
    const QTemporaryDir folder;
    QStringList args{
        u"-v"_s, u"error"_s, u"-f"_s, u"f32le"_s, u"-ar"_s, u"48000"_s, u"-ac"_s, u"2"_s, u"-i"_s};
    args << (pace == FfmpegPace::realTime ? u"pipe:0"_s : raw);
    QString graph = u"[0:a]asplit=2[opus][toconvert];[toconvert]aresample=44100:resampler=soxr,"
                    u"asplit=2"_s;
    for (const Codec& codec : kCodecs) {
        if (codec.type != StreamConfig::ContentType::opus) {
            graph += ffmpegLabel(codec);
        }
    }
    args << u"-filter_complex"_s << graph;
    for (const Codec& codec : kCodecs) {
        args << ffmpegOutput(codec,
                             ffmpegLabel(codec),
                             folder.filePath(u"ffmpeg."_s + QLatin1StringView(codec.name)));
    }

    std::vector<QByteArray> storage;
    storage.reserve(static_cast<std::size_t>(args.size()) + 1);
    std::vector<char*> argv;
    argv.reserve(static_cast<std::size_t>(args.size()) + 2);
    storage.push_back("ffmpeg");
    for (const QString& arg : args) {
        storage.push_back(arg.toLocal8Bit());
    }
    for (QByteArray& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pace == FfmpegPace::realTime) {
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return run;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::thread feeder;
    if (pace == FfmpegPace::realTime) {
        ::close(pipeEnds[0]);
        if (spawned == 0) {
            const QByteArray audio = input.readAll();
            feeder = std::thread([fd = pipeEnds[1], audio] { feedInRealTime(fd, audio); });
        } else {
            ::close(pipeEnds[1]);
        }
    }
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    const pid_t waited = ::wait4(pid, &status, 0, &usage);
    if (feeder.joinable()) {
        feeder.join();
    }
    if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return run;
    }
    const auto toSeconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
    };
    run.cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
    for (std::size_t i = 0; i < kCodecs.size(); ++i) {
        run.bytes[i] =
            QFile(folder.filePath(u"ffmpeg."_s + QLatin1StringView(kCodecs[i].name))).size();
    }
    return run;
}

/// The processed audio of a recording (a CAF file of 32-bit float) as raw samples in `raw`;
/// false when ffmpeg cannot convert it.
bool convertToRaw(const QString& recording, const QString& raw)
{
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s,
                 {u"-v"_s,
                  u"error"_s,
                  u"-nostdin"_s,
                  u"-i"_s,
                  recording,
                  u"-f"_s,
                  u"f32le"_s,
                  u"-ac"_s,
                  u"2"_s,
                  u"-ar"_s,
                  u"48000"_s,
                  u"-y"_s,
                  raw});
    return ffmpeg.waitForFinished(300'000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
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
void reportArrivals(Figures& figures,
                    const std::string& prefix,
                    const Listeners& listeners,
                    SteadyClock::time_point since)
{
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        const auto first = listeners[i]->firstAudioSince(since);
        figures[prefix + "_" + kCodecs[i].name + "_ms"] =
            first ? millisecondsBetween(since, *first) : -1;
    }
    const auto all = audioEverywhere(listeners, since);
    figures[prefix + "_all_ms"] = all ? millisecondsBetween(since, *all) : -1;
}

void publish(benchmark::State& state, const Figures& figures)
{
    for (const auto& [name, value] : figures) {
        state.counters[name] = value;
    }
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
        Figures arrivals;
        reportArrivals(arrivals, "restart_to_audio", listeners, server.launched());
        publish(state, arrivals);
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
