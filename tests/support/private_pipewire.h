#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <vector>

namespace zelvor::test {

/// A PipeWire of one test's own, as Debian 12 sets it up for a desktop: the daemon, WirePlumber
/// and the PulseAudio service (pipewire-pulse), with the distribution's configuration, in a
/// folder of its own (runtime folder, home, a private D-Bus session that starts no services), and
/// a null sink at 48000 Hz stereo as the default output. WirePlumber takes none of the machine's
/// devices. For tests whose judgement needs an output no other test plays to, or a server whose
/// clients the test alone chooses.
///
/// Thread: the thread that made it (it owns QProcesses). Every wait is bounded.
class PrivatePipeWire
{
public:
    static constexpr const char* kSink = "private_sink";

    PrivatePipeWire();
    /// Stops every process it started (newest first) and removes its folder.
    ~PrivatePipeWire();

    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    /// Whether the programs it needs are installed.
    static bool available();

    /// Starts everything and waits until the sink is the default; false, with errorText(), when
    /// something does not come up.
    bool start(std::chrono::milliseconds deadline = std::chrono::seconds(30));

    /// The PulseAudio service's address for libpulse ("unix:/…/native").
    QString server() const;
    /// The environment a PulseAudio client program (pactl, pacat, parec) talks to it with.
    QProcessEnvironment clientEnvironment() const;
    QString errorText() const { return m_error; }

private:
    bool launch(const QString& program, const QStringList& arguments);
    bool pactl(const QStringList& arguments, QString* output = nullptr) const;

    std::unique_ptr<QTemporaryDir> m_folder;
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QString m_error;
};

} // namespace zelvor::test
