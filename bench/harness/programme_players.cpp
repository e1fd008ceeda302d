/*
 * Plays audio through pacat in two ways. ProgrammeFeed makes a pipe, spawns pacat with the read
 * end as its standard input and starts a thread that writes generated samples into the other end;
 * a full pipe blocks that thread, which keeps it at playback pace. ProgrammePlayer leaves reading
 * a WAV file to pacat and only watches the process.
 */
#include "harness/programme_players.h"

#include "harness/programme_audio.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

namespace zelvor::bench {

using namespace Qt::StringLiterals;

ProgrammeFeed::ProgrammeFeed(const QString& sink)
{
    std::array<int, 2> pipe{-1, -1};
    // Close-on-exec keeps the write end out of pacat; the copy made on standard input below does
    // not carry the flag, so it stays open.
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
        // A failed spawn leaves the pid unspecified; -1 makes playing() false and the destructor
        // skip its signal and wait.
        m_pid = -1;
        return;
    }
    // Set before the thread starts, because feed() uses it without a lock.
    m_fd = pipe[1];
    m_thread = std::thread([this] { feed(); });
}

ProgrammeFeed::~ProgrammeFeed()
{
    m_stop = true;
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM); // a write blocked on the pipe then fails and the thread ends
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // Closed only after the join, as the thread may be writing to it until then.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (m_pid > 0) {
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool ProgrammeFeed::playing() const
{
    // With WNOHANG, 0 means the child has not ended yet.
    return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0 && !m_broken;
}

void ProgrammeFeed::feed()
{
    // A twentieth of a second: 2400 frames, so 4800 floats or 19200 bytes a piece.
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
            // A write may take only part of the piece; the rest goes out on the next round.
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
    }
}

ProgrammePlayer::ProgrammePlayer(const QString& sink, const QString& wav)
{
    // Errors from pacat appear on the benchmark's own standard error.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(u"pacat"_s,
                    {u"--playback"_s,
                     u"--device="_s + sink,
                     u"--client-name=Programme"_s,
                     u"--file-format=wav"_s,
                     wav});
}

ProgrammePlayer::~ProgrammePlayer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // Waits at most five seconds for the killed process to be gone.
        m_process.waitForFinished(5000);
    }
}

bool ProgrammePlayer::playedToTheEnd() const
{
    return m_process.state() == QProcess::NotRunning &&
           m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

} // namespace zelvor::bench
