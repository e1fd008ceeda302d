/*
 * Runs one pulseaudio daemon configured entirely from its command line, with its socket and home
 * in a temporary folder. start() launches it and then repeats a pactl command that both probes the
 * daemon and sets the default sink, until it succeeds, the daemon ends or time runs out. kill()
 * ends the daemon abruptly and is also what the destructor uses, so the process is gone before the
 * folder is removed.
 */
#include "support/private_pulse_audio.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <thread>

using namespace Qt::StringLiterals;

namespace zelvor::test {

PrivatePulseAudio::PrivatePulseAudio() : m_folder(std::make_unique<QTemporaryDir>()) {}

PrivatePulseAudio::~PrivatePulseAudio()
{
    kill();
}

QString PrivatePulseAudio::server() const
{
    return u"unix:"_s + m_folder->filePath(u"native"_s);
}

bool PrivatePulseAudio::start(std::chrono::milliseconds deadline)
{
    if (!m_folder->isValid()) {
        m_error = u"no temporary folder"_s;
        return false;
    }
    const QString runtime = m_folder->filePath(u"run"_s);
    const QString home = m_folder->filePath(u"home"_s);
    QDir().mkpath(runtime);
    QDir().mkpath(home);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The caller's display and sound server must not reach the daemon, and the "disabled:" address
    // below keeps D-Bus libraries from finding or launching a bus.
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"PULSE_SERVER"_s);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"disabled:"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    environment.insert(u"HOME"_s, home);
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // With -n the default startup script is skipped, so only the two modules loaded here are asked
    // for. The idle time of -1 keeps the daemon alive while no client is connected. The socket
    // path must be the one server() returns.
    m_process->start(u"pulseaudio"_s,
                     {u"--daemonize=no"_s,
                      u"--system=no"_s,
                      u"--exit-idle-time=-1"_s,
                      u"-n"_s,
                      u"--use-pid-file=no"_s,
                      u"--realtime=no"_s,
                      u"--high-priority=no"_s,
                      u"--no-cpu-limit=yes"_s,
                      u"--load=module-native-protocol-unix auth-anonymous=1 socket="_s +
                          m_folder->filePath(u"native"_s),
                      u"--load=module-null-sink sink_name=private_sink rate=48000 channels=2"_s});
    if (!m_process->waitForStarted()) {
        m_error = u"pulseaudio did not start: "_s + m_process->errorString();
        return false;
    }
    const QDeadlineTimer timer(deadline);
    while (!timer.hasExpired() && m_process->state() == QProcess::Running) {
        QProcess pactl;
        QProcessEnvironment probe = QProcessEnvironment::systemEnvironment();
        probe.insert(u"PULSE_SERVER"_s, server());
        probe.insert(u"HOME"_s, home);
        pactl.setProcessEnvironment(probe);
        // Success proves two things at once: the daemon answers on its socket, and the null sink
        // exists and is now the default.
        pactl.start(u"pactl"_s, {u"set-default-sink"_s, u"private_sink"_s});
        if (pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit &&
            pactl.exitCode() == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The daemon's output is merged into one pipe, so its own messages end up in the error text.
    m_error = u"pulseaudio did not come up: "_s + QString::fromUtf8(m_process->readAll());
    return false;
}

void PrivatePulseAudio::kill()
{
    // Does nothing before start() or after the daemon has ended, so it may be called repeatedly,
    // and the destructor can follow a test's own kill().
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

} // namespace zelvor::test
