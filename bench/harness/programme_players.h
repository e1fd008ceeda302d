#pragma once

// The programme played into the sound server's output by pacat, a client of its own, as a
// listener's music would be: either fed in real time from memory for as long as it lives
// (ProgrammeFeed) or played from a WAV file (ProgrammePlayer).

#include <QProcess>
#include <QString>

#include <sys/types.h>

#include <atomic>
#include <thread>

namespace zelvor::bench {

/// The programme played into the sound server's output by pacat, a client of its own, for as long
/// as the feed lives: a thread of the benchmark writes it to pacat's input, which takes it as the
/// server plays it, so it never has to sit in a file. Its CPU is the benchmark's, not the
/// application's. A write to pacat after it has gone raises SIGPIPE: the benchmark ignores it.
class ProgrammeFeed
{
public:
    explicit ProgrammeFeed(const QString& sink);
    ~ProgrammeFeed();

    ProgrammeFeed(const ProgrammeFeed&) = delete;
    ProgrammeFeed& operator=(const ProgrammeFeed&) = delete;

    /// Whether pacat runs and takes the programme.
    bool playing() const;

private:
    void feed();

    pid_t m_pid = -1;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_broken{false};
    std::thread m_thread;
};

/// The programme played into the sound server's output by pacat, a client of its own.
class ProgrammePlayer
{
public:
    ProgrammePlayer(const QString& sink, const QString& wav);
    ~ProgrammePlayer();

    ProgrammePlayer(const ProgrammePlayer&) = delete;
    ProgrammePlayer& operator=(const ProgrammePlayer&) = delete;

    QProcess& process() { return m_process; }
    bool playedToTheEnd() const;

private:
    QProcess m_process;
};

} // namespace zelvor::bench
