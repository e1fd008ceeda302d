/*
 * Builds a complete sound stack out of child processes that live in one temporary folder. start()
 * first writes the configuration and the environment, then launches the bus, the media daemon, the
 * session manager and the PulseAudio service in that order, since the later ones connect to the
 * earlier. launch() appends to m_processes, whose last entry is the one a readiness wait looks at
 * and which the destructor walks backwards. pactl() serves both as the probe for the service and
 * as the tool that creates the sink and makes it the default.
 */
#include "support/private_pipewire.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <thread>

using namespace Qt::StringLiterals;

namespace zelvor::test {

namespace {

// True only when every byte was accepted: write() gives -1 on an error, which never equals the
// size. WriteOnly truncates, so an existing file is replaced. The file is closed on return, before
// any program is launched to read it.
bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

/// Waits until ready() holds while process runs; false at the deadline or when it has ended.
template <typename Ready>
bool waitWhileRunning(const QProcess& process, const QDeadlineTimer& deadline, Ready ready)
{
    while (!deadline.hasExpired()) {
        if (ready()) {
            return true;
        }
        if (process.state() != QProcess::Running) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look, so that a condition met during the final sleep still counts, and a deadline
    // of zero gets one check.
    return ready();
}

} // namespace

PrivatePipeWire::PrivatePipeWire() : m_folder(std::make_unique<QTemporaryDir>()) {}

PrivatePipeWire::~PrivatePipeWire()
{
    // The clients end before the servers they are connected to: pipewire-pulse, wireplumber,
    // pipewire, then dbus-daemon. Each has 5 seconds to obey SIGTERM and up to 5 more after
    // SIGKILL. The folder is a member, so it is removed only after this loop, when nothing here
    // should still write to it.
    for (auto process = m_processes.rbegin(); process != m_processes.rend(); ++process) {
        if ((*process)->state() != QProcess::NotRunning) {
            (*process)->terminate();
            if (!(*process)->waitForFinished(5000)) {
                (*process)->kill();
                (*process)->waitForFinished(5000);
            }
        }
    }
}

bool PrivatePipeWire::available()
{
    // pactl is on the list because start() itself needs it to make the sink.
    for (const QString& program :
         {u"pipewire"_s, u"pipewire-pulse"_s, u"wireplumber"_s, u"dbus-daemon"_s, u"pactl"_s}) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            return false;
        }
    }
    return true;
}

QString PrivatePipeWire::server() const
{
    // pipewire-pulse puts its socket at pulse/native below XDG_RUNTIME_DIR, which start() sets to
    // the folder's "run"; the two must stay in step.
    return u"unix:"_s + m_folder->filePath(u"run/pulse/native"_s);
}

QProcessEnvironment PrivatePipeWire::clientEnvironment() const
{
    // Clients keep the caller's environment and only have the server replaced, unlike the servers,
    // which get the bare m_environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PULSE_SERVER"_s, server());
    return environment;
}

bool PrivatePipeWire::launch(const QString& program, const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(m_environment);
    // Output goes to a file named after the program, such as pipewire.log, and not to a pipe that
    // somebody would have to drain.
    process->setStandardOutputFile(m_folder->filePath(program + u".log"_s));
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments);
    if (!process->waitForStarted()) {
        m_error = program + u" did not start: "_s + process->errorString();
        return false;
    }
    // Only a process that started is kept, so after a successful launch() the last entry is the
    // newest program.
    m_processes.push_back(std::move(process));
    return true;
}

bool PrivatePipeWire::pactl(const QStringList& arguments, QString* output) const
{
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.start(u"pactl"_s, arguments);
    // A pactl that cannot start or hangs for 5 seconds counts as a failure like a non-zero exit;
    // QProcess ends one that still runs when it is destroyed. The output is then left untouched.
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return false;
    }
    if (output) {
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    return true;
}

bool PrivatePipeWire::start(std::chrono::milliseconds deadline)
{
    if (!m_folder->isValid()) {
        m_error = u"no temporary folder"_s;
        return false;
    }
    const QString runtime = m_folder->filePath(u"run"_s);
    const QString home = m_folder->filePath(u"home"_s);
    const QString wireplumber = home + u"/.config/wireplumber"_s;
    QDir().mkpath(runtime);
    QDir().mkpath(wireplumber + u"/main.lua.d"_s);
    QDir().mkpath(wireplumber + u"/bluetooth.lua.d"_s);
    // A runtime folder is expected to be open to its owner alone.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The machine's sound cards, cameras and Bluetooth devices belong to its own sound server.
    const QString bus = m_folder->filePath(u"bus"_s);
    if (!writeFile(wireplumber + u"/main.lua.d/51-private.lua"_s,
                   "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
                   "libcamera_monitor.enabled = false\n") ||
        !writeFile(wireplumber + u"/bluetooth.lua.d/51-private.lua"_s,
                   "bluez_monitor.enabled = false\n") ||
        !writeFile(m_folder->filePath(u"bus.conf"_s),
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:path=" +
                       bus.toUtf8() +
                       "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
                       "eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")) {
        m_error = u"could not write the configuration"_s;
        return false;
    }
    // Begins empty, so that nothing of the calling session leaks in. Without XDG_CONFIG_HOME the
    // configuration is looked up below HOME, which is where the WirePlumber files were written.
    m_environment = QProcessEnvironment();
    m_environment.insert(u"PATH"_s, qEnvironmentVariable("PATH"));
    m_environment.insert(u"LANG"_s, u"C.UTF-8"_s);
    m_environment.insert(u"HOME"_s, home);
    m_environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    m_environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + bus);

    // One timer covers all the readiness waits: if D-Bus takes 2 of 30 seconds, the rest share 28.
    // The limits inside launch() and pactl() are separate and can add to it.
    const QDeadlineTimer timer(deadline);
    const auto up = [&](const QString& what, auto ready) {
        // Looks at the newest process, so up() has to follow the launch() of the program it waits
        // for.
        if (!waitWhileRunning(*m_processes.back(), timer, ready)) {
            m_error = what + u" did not come up"_s;
            return false;
        }
        return true;
    };
    if (!launch(u"dbus-daemon"_s,
                {u"--nofork"_s,
                 u"--nopidfile"_s,
                 u"--config-file="_s + m_folder->filePath(u"bus.conf"_s)}) ||
        !up(u"D-Bus"_s, [&] { return QFileInfo::exists(bus); })) {
        return false;
    }
    if (!launch(u"pipewire"_s, {}) ||
        !up(u"PipeWire"_s, [&] { return QFileInfo::exists(runtime + u"/pipewire-0"_s); })) {
        return false;
    }
    // WirePlumber has no wait of its own here; the last step, which needs it to act, shows whether
    // it works.
    if (!launch(u"wireplumber"_s, {}) || !launch(u"pipewire-pulse"_s, {}) ||
        !up(u"pipewire-pulse"_s, [&] { return pactl({u"info"_s}); })) {
        return false;
    }
    const QString sink = QString::fromLatin1(kSink);
    if (!pactl({u"load-module"_s,
                u"module-null-sink"_s,
                u"sink_name="_s + sink,
                u"rate=48000"_s,
                u"channels=2"_s})) {
        m_error = u"could not make the null sink"_s;
        return false;
    }
    // WirePlumber decides the default, a moment after it is asked (and not before it runs).
    return up(u"WirePlumber"_s, [&] {
        QString current;
        // Asks again in each round and reads the answer back, because an accepted request does not
        // yet mean the default has changed. pactl() trims the newline, so the name can be compared
        // exactly.
        return pactl({u"set-default-sink"_s, sink}) && pactl({u"get-default-sink"_s}, &current) &&
               current == sink;
    });
}

} // namespace zelvor::test
