/*
 * Encodes a raw audio file with one ffmpeg child process and measures the cost: the child's CPU
 * seconds and the size of each encoded file. The filter graph and the output options are built
 * from the same codec table and must agree on the labels, because each output maps a pad that the
 * graph defines. In the real-time mode a second thread writes the audio into a pipe while the
 * calling thread waits for the child. A separate function turns a recording into the raw form that
 * the measurement reads.
 */
#include "broadcast_bench/ffmpeg_reference.h"

#include "model/stream_config.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace zelvor::bench::broadcast {

using namespace Qt::StringLiterals;
using zelvor::model::StreamConfig;
using SteadyClock = std::chrono::steady_clock;
using Codec = BroadcastCodec;

namespace {

constexpr auto& kCodecs = kBroadcastCodecs;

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

constexpr int kDeliveryFrames = 2048;

/// Writes the raw audio to `fd` in deliveries of kDeliveryFrames on the audio's own schedule, then
/// closes it.
void feedInRealTime(int fd, const QByteArray& audio)
{
    // A reader that is gone makes the write fail rather than end the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    // The mask belongs to the calling thread alone, so this has to run on the feeder's own thread
    // and leaves the other threads as they were.
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    constexpr auto kDeliveryBytes =
        static_cast<qsizetype>(kDeliveryFrames) * qsizetype{kBytesPerFrame};
    const SteadyClock::time_point start = SteadyClock::now();
    for (qsizetype at = 0, delivery = 0; at < audio.size(); at += kDeliveryBytes, ++delivery) {
        // Each deadline is counted from the start and not from the previous delivery, so a late
        // write does not push back those that follow. Delivery 0 goes out at once and delivery 3
        // is due at 3 * 2048 / 48000 s = 128 ms.
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
                        static_cast<double>(delivery * kDeliveryFrames) / 48000.0)));
        const qsizetype size = std::min(kDeliveryBytes, audio.size() - at);
        // A pipe may take less than it is offered, so the rest is written again from where it
        // stopped. The last delivery is shorter when the audio is not a multiple of 16384 bytes
        // (2048 frames of 8 bytes).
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

} // namespace

FfmpegRun runFfmpeg(const QString& raw, FfmpegPace pace)
{
    FfmpegRun run;
    QFile input(raw);
    if (!input.open(QIODevice::ReadOnly)) {
        // A failed run keeps cpuSeconds at -1, which sets it apart from a measured one.
        return run;
    }
    const QTemporaryDir folder;
    QStringList args{
        u"-v"_s, u"error"_s, u"-f"_s, u"f32le"_s, u"-ar"_s, u"48000"_s, u"-ac"_s, u"2"_s, u"-i"_s};
    args << (pace == FfmpegPace::realTime ? u"pipe:0"_s : raw);
    // Opus takes the first copy at 48000 Hz; the other is resampled once and split again. The 2 of
    // that second asplit has to equal the number of codecs other than Opus, since the loop below
    // adds one label for each.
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
    // argv points into the arrays held by storage, so the pointers are taken after the last
    // push_back, and storage has to outlive the spawn.
    for (QByteArray& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pace == FfmpegPace::realTime) {
        // Close-on-exec keeps the write end out of the child, which would otherwise hold its own
        // input open and never see the end of the audio. The copy that dup2 puts on stdin does not
        // carry the flag.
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
    // The parent gives up its read end: once ffmpeg is gone no reader is left, and the feeder's
    // write fails instead of blocking on a full pipe.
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
    // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would add up earlier
    // children too. The feeder is joined afterwards, because ffmpeg needs it running to reach the
    // end of its input.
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
    // Also false when ffmpeg does not start or takes longer than 300 s.
    return ffmpeg.waitForFinished(300'000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

} // namespace zelvor::bench::broadcast
