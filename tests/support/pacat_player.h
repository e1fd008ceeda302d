#pragma once

// A player of a steady sine as a program of its own (pacat), so that the sound server sees a
// separate application with its own playback stream, as a real player would be.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace zelvor::test {

/// Thread: the test's thread.
class PacatPlayer
{
public:
    /// Plays `frequency` Hz at `amplitude` (the same in both channels, 48000 Hz float32 stereo)
    /// into `sink` for forty seconds, longer than any test runs, as client `name`. The tone is
    /// written as a raw file into `directory` first. pacat runs in `environment` (its
    /// PULSE_SERVER names the sound server).
    PacatPlayer(const QString& directory,
                const QString& sink,
                const QString& name,
                double frequency,
                double amplitude,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~PacatPlayer();
    PacatPlayer(const PacatPlayer&) = delete;
    PacatPlayer& operator=(const PacatPlayer&) = delete;

    qint64 pid() const { return m_process.processId(); }
    /// Stops the player where it stands (SIGSTOP): its stream stays, but no audio comes.
    void pause() const;
    /// Ends the player (and continues it first, should it be paused).
    void stop();

private:
    QProcess m_process;
};

} // namespace zelvor::test
