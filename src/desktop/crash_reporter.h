#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace zelvor::common {
class Clock;
} // namespace zelvor::common

namespace zelvor::desktop {

/// A non-fatal error as an error report describes it.
struct ReportedError
{
    /// What went wrong, as the user would read it ("Error: " line).
    QString description;
    /// The area the code belongs to, such as "Recording" ("Domain: " line).
    QString domain;
    /// The area's number for the error ("Code: " line).
    std::int64_t code = 0;
    /// The description of the error that caused this one, when there is one ("Underlying: ").
    std::optional<QString> underlying;
};

/// The machine and build a report was written on: the last block of every report.
struct SystemInfo
{
    /// Empty when unknown (the block then says "Unknown").
    QString appVersion;
    /// Empty when unknown; the application has no build number apart from its version.
    QString build;
    QString operatingSystem;
    std::uint64_t physicalMemoryBytes = 0;
    long activeProcessors = 0;

    /// This process: QCoreApplication's version, the distribution and kernel, the installed
    /// memory and the processors online.
    static SystemInfo current();
};

/// Leaves a plain-text report file behind when the process dies of an uncaught C++ exception or
/// one of the fatal signals SIGABRT, SIGBUS, SIGSEGV, SIGFPE, SIGILL and SIGTRAP, and on request
/// for a non-fatal error. The settings window's diagnostics list, show and delete the reports
/// through this class.
///
/// Reports live in one folder (logDirectory()), named "<kind>_<time>.log": the kind is
/// "exception", "signal" or "error", the time is UTC in the internet date-time form with every
/// ':' replaced by '-' (signal_2026-03-01T17-05-09Z.log). A report is UTF-8, its lines end in a
/// line feed except the last, and it holds only its kind, time, the exception's or error's own
/// texts, the call stack and the system block (version, build, operating system, memory,
/// processors): never the environment, the command line, settings or any secret. A report is
/// either complete or absent: it is written under a hidden temporary name and renamed. At each
/// install() only the 20 newest reports are kept. Files in the folder that are hidden or do not
/// end in ".log" are never listed, pruned or deleted.
///
/// The application installs the one process-wide reporter right after its QApplication exists:
///
///     QApplication app(argc, argv);
///     QCoreApplication::setApplicationVersion(...);   // before, so that reports carry it
///     zelvor::desktop::CrashReporter::shared().install();
///
/// A fatal signal is reported from signal context with system calls only (the path, the texts
/// and the system block are prepared by install()); the handler then restores the signal's
/// default action and raises it again, so the process still ends by that signal (and dumps core
/// where the system would). Its call stack names each frame by module and offset,
/// "module(+0xoffset) [0xaddress]", from a map of the process's code that install() reads from
/// /proc/self/maps and the main thread's event loop reads anew every 10 seconds (so a library
/// loaded since is named); the handler never asks the dynamic loader, whose lock a crash inside
/// dlopen() on another thread would leave held. Exception and error reports, written outside
/// signal context, also name the exported symbol where there is one. An uncaught exception reaches
/// std::terminate: its report names the exception's type and what() and carries the stack at the
/// throw; std::abort() then follows, so a "signal" report of SIGABRT comes with it. A thread's
/// stack overflow is reported only on the thread that called install(), the one with an alternate
/// signal stack; elsewhere the kernel ends the process without a report.
///
/// Every file-system failure is swallowed: the consequence is a missing report, never an error
/// shown to the user or a second fault.
///
/// Thread: install() on the main thread; listing, reading and deleting on the main thread;
/// logError() on any thread.
class CrashReporter final
{
public:
    /// The name of the report folder inside the user's state folder.
    static constexpr char kLogDirectoryName[] = "ZelvorBroadcaster";
    /// The number of reports kept at each launch.
    static constexpr int kMaxLogFiles = 20;

    /// The process's reporter, made on first use (safely from any thread), writing to
    /// defaultLogDirectory() as it was at that moment.
    static CrashReporter& shared();

    /// "$XDG_STATE_HOME/ZelvorBroadcaster", or "~/.local/state/ZelvorBroadcaster" when
    /// XDG_STATE_HOME is unset, empty or not an absolute path.
    static QString defaultLogDirectory();
    /// The same rule for given values of XDG_STATE_HOME and the home folder.
    static QString logDirectoryFor(const QString& xdgStateHome, const QString& homePath);

    /// A reporter writing to logDirectory with the wall time of clock, which must outlive it.
    /// The application uses shared(); tests make their own on a temporary folder.
    CrashReporter(const QString& logDirectory, const common::Clock& clock);

    /// Creates the report folder, installs the exception and signal handlers and trims the
    /// folder to the 20 newest reports. Called once by the application; the handlers stay for
    /// the life of the process and keep the folder and system block of the first install(),
    /// also after this object is gone (a later install() only creates the folder and prunes).
    void install();

    /// The report folder (the viewer's "Open Log Folder").
    const QString& logDirectory() const { return m_logDirectory; }

    /// The absolute paths of the reports, newest first by creation time (the modification time
    /// where the file system keeps no creation time); a file whose time cannot be read sorts
    /// last. Only regular, non-hidden files ending in ".log", not in subfolders. Empty when the
    /// folder cannot be read.
    QStringList listLogs() const;
    /// A report's text; nothing when it cannot be read or is not valid UTF-8.
    std::optional<QString> readLog(const QString& path) const;
    /// Deletes every report listLogs() gives.
    void deleteAllLogs() const;
    /// Deletes path when it is one of the reports listLogs() gives; anything else is left alone.
    void deleteLog(const QString& path) const;
    /// Whether a crash report ("exception_…" or "signal_…") is present; error reports do not
    /// count.
    bool hasPendingCrashLogs() const;

    /// Writes an error report ("ZELVOR BROADCASTER ERROR REPORT") for error, with context as
    /// its "Context: " line when not empty and the first 20 entries of the caller's call stack,
    /// and logs the error. The texts go into the report as given: callers pass no secrets.
    void logError(const ReportedError& error, const QString& context = {}) const;

    /// Deletes every report after the 20 newest. install() calls it, once per launch.
    void pruneOldLogs() const;

private:
    bool isReport(const QString& path) const;

    QString m_logDirectory;
    const common::Clock& m_clock;
};

} // namespace zelvor::desktop
