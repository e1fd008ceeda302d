#pragma once

// A player of a steady sine as a program of its own (pacat), so that the sound server sees a
// separate application with its own playback stream, as a real player would be.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace zelvor::test {

/// What a player plays: `silenceSeconds` of silence, then `toneSeconds` of its tone; at the end
/// pacat lets its stream play out (drains it) and exits.
struct PlayerPlan
{
    double silenceSeconds = 0.0;
    /// Forty seconds: longer than any test runs.
    double toneSeconds = 40.0;
    /// How fast the tone's frequency rises, in Hz per second of the tone (0: a steady tone). Two
    /// moments of a rising tone mixed beat up to twice its amplitude, whatever their phases.
    double riseHzPerSecond = 0.0;
};

/// Thread: the test's thread.
class PacatPlayer
{
public:
    /// Plays `frequency` Hz at `amplitude` (the same in both channels, 48000 Hz float32 stereo)
    /// into `sink` as `plan` says, as client `name`. The sound is written as a raw file into
    /// `directory` first. pacat runs in `environment` (its PULSE_SERVER names the sound server).
    PacatPlayer(const QString& directory,
                const QString& sink,
                const QString& name,
                double frequency,
                double amplitude,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                PlayerPlan plan = {});
    ~PacatPlayer();
    PacatPlayer(const PacatPlayer&) = delete;
    PacatPlayer& operator=(const PacatPlayer&) = delete;

    qint64 pid() const { return m_process.processId(); }
    /// Stops the player where it stands (SIGSTOP): its stream stays, but no audio comes.
    void pause() const;
    /// Ends the player (and continues it first, should it be paused).
    void stop();
    /// Waits until the player has exited of itself, at most `milliseconds`; whether it has.
    bool waitForExit(int milliseconds);

private:
    QProcess m_process;
};

} // namespace zelvor::test
