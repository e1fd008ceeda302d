#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace zelvor::test {

/// A PulseAudio daemon of one test's own, for tests that kill the sound server under the
/// capture: its own folder (runtime folder, home, socket), a null sink at 48000 Hz stereo as the
/// default output, no D-Bus and no autospawn. The shared server that scripts/test.sh starts must
/// never be stopped; use this one instead.
///
/// Thread: the thread that made it (it owns a QProcess). Every wait is bounded.
class PrivatePulseAudio
{
public:
    PrivatePulseAudio();
    /// Kills the daemon if it still runs and removes its folder.
    ~PrivatePulseAudio();

    PrivatePulseAudio(const PrivatePulseAudio&) = delete;
    PrivatePulseAudio& operator=(const PrivatePulseAudio&) = delete;

    /// Starts the daemon and waits until it answers; false, with errorText(), when it does not.
    bool start(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    /// Kills the daemon at once (SIGKILL), as a crash would, and waits until it has gone.
    void kill();

    /// The address for libpulse ("unix:/…/native").
    QString server() const;
    QString errorText() const { return m_error; }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QProcess> m_process;
    QString m_error;
};

} // namespace zelvor::test
