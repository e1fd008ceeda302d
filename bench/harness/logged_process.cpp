/*
 * Runs a child program through QProcess with its output going to a log file: start() sets
 * everything up before launching, terminate() or kill() ends it, and endedWell() and logTail()
 * tell how it went.
 */
#include "harness/logged_process.h"

#include <QFile>

#include <utility>

namespace zelvor::bench {

LoggedProcess::LoggedProcess(QString logPath) : m_logPath(std::move(logPath)) {}

LoggedProcess::~LoggedProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool LoggedProcess::start(const QString& program,
                          const QStringList& arguments,
                          const QProcessEnvironment& environment)
{
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // With the channels merged, this one file takes standard error too.
    m_process.setStandardOutputFile(m_logPath);
    m_process.start(program, arguments);
    return m_process.waitForStarted();
}

bool LoggedProcess::terminate(std::chrono::milliseconds wait)
{
    m_process.terminate();
    return m_process.waitForFinished(int(wait.count()));
}

bool LoggedProcess::endedWell() const
{
    // The exit code means something only after a normal exit; a crash counts as failure.
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void LoggedProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished();
}

std::string LoggedProcess::logTail() const
{
    QFile log(m_logPath);
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Counted in bytes; a shorter log comes back whole.
    return log.readAll().right(2000).toStdString();
}

} // namespace zelvor::bench
