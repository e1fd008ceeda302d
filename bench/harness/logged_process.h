#pragma once

// A program the benchmark runs beside it (the application, a peer to compare with), its output
// kept in a log file.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <string>

namespace zelvor::bench {

/// A program started with its output (standard output and error) in a log file, killed if it
/// still runs when this goes.
class LoggedProcess
{
public:
    explicit LoggedProcess(QString logPath);
    ~LoggedProcess();

    LoggedProcess(const LoggedProcess&) = delete;
    LoggedProcess& operator=(const LoggedProcess&) = delete;

    /// Starts `program` with `arguments` in `environment`; whether it started. A file, not a
    /// pipe: nobody reads a pipe while the figures are taken.
    bool start(const QString& program,
               const QStringList& arguments = {},
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }

    /// Sends SIGTERM; whether it ended within `wait`.
    bool terminate(std::chrono::milliseconds wait);
    /// Whether it ended by itself with status 0.
    bool endedWell() const;
    void kill();

    /// The end of its log, for a failure's message.
    std::string logTail() const;

private:
    QString m_logPath;
    QProcess m_process;
};

} // namespace zelvor::bench
