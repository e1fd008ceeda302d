#include "desktop/crash_reporter.h"

#include "common/clock.h"
#include "common/logging.h"
#include "desktop/internal/crash_report_text.h"
#include "desktop/internal/module_map.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTimer>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace zelvor::desktop {

using namespace Qt::StringLiterals;

ZELVOR_LOGGING_CATEGORY(lcCrashReporter, "CrashReporter")

namespace {

// In this order.
constexpr std::array kFatalSignals = {SIGABRT, SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP};

// Entries of a crash report's call stack; a deeper stack (a runaway recursion) is cut there.
constexpr int kMaxCrashStackEntries = 255;

// What the crash handlers need, prepared by the first install() and never freed: a handler may
// still run while static objects are being destroyed at exit.
struct InstalledHandlers
{
    QString directory;
    QString systemBlock;
    // The same for signal context: the folder's path in the file system's encoding with a final
    // '/', and the report's end ("\n" and the system block) in UTF-8.
    std::string directoryBytes;
    std::string reportTailBytes;
};

std::atomic<const InstalledHandlers*> g_installed{nullptr};
// Set by the first fatal signal that writes a report; a second one (another thread, or a fault
// inside the writer) ends the process at once instead of waiting for it.
std::atomic<bool> g_signalReportStarted{false};

// Where the code lies, for the signal report's call stack: two maps, one that the handler may be
// reading and one that a refresh fills before it takes the other's place.
internal::ModuleMap g_moduleMaps[2];
std::atomic<const internal::ModuleMap*> g_activeModules{nullptr};
// How often the module map is read anew, so that libraries loaded since (plugins) are named.
constexpr auto kModuleMapRefreshInterval = std::chrono::seconds(10);

// Stack for the signal handler, so that it can run when a stack overflow caused the SIGSEGV.
constexpr std::size_t kSignalStackSize = std::size_t(128) * 1024;
alignas(16) char g_signalStack[kSignalStackSize];

// Text of bounded length built in signal context; too long a text is marked as failed.
template <std::size_t Capacity>
class FixedText
{
public:
    void append(std::string_view text) noexcept
    {
        if (text.size() >= Capacity - m_length) {
            m_failed = true;
            return;
        }
        for (const char c : text) {
            m_text[m_length++] = c;
        }
        m_text[m_length] = '\0';
    }
    bool failed() const noexcept { return m_failed; }
    const char* text() const noexcept { return m_text.data(); }

private:
    std::array<char, Capacity> m_text{};
    std::size_t m_length = 0;
    bool m_failed = false;
};

// Buffered write(2) to a file descriptor, for signal context.
class DescriptorWriter
{
public:
    explicit DescriptorWriter(int descriptor) noexcept : m_descriptor(descriptor) {}

    void append(std::string_view text) noexcept
    {
        while (!text.empty() && m_ok) {
            if (m_used == m_buffer.size()) {
                flush();
            }
            const std::size_t count = std::min(text.size(), m_buffer.size() - m_used);
            for (std::size_t i = 0; i < count; ++i) {
                m_buffer[m_used + i] = text[i];
            }
            m_used += count;
            text.remove_prefix(count);
        }
    }

    // Whether every byte reached the file.
    bool flush() noexcept
    {
        std::size_t written = 0;
        while (m_ok && written < m_used) {
            const ssize_t result =
                ::write(m_descriptor, m_buffer.data() + written, m_used - written);
            if (result > 0) {
                written += std::size_t(result);
            } else if (result < 0 && errno == EINTR) {
                continue;
            } else {
                m_ok = false;
            }
        }
        m_used = 0;
        return m_ok;
    }

private:
    int m_descriptor;
    std::array<char, 4096> m_buffer{};
    std::size_t m_used = 0;
    bool m_ok = true;
};

// Writes "signal_<time>.log" with system calls only: no allocation, no lock of ours, no locale.
void writeSignalReport(const InstalledHandlers& handlers, int signalNumber) noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const internal::ReportTime nameTime = internal::formatReportTime(now.tv_sec, '-');
    const internal::ReportTime dateTime = internal::formatReportTime(now.tv_sec, ':');
    const std::string_view nameTimeText(nameTime.data(), nameTime.size());
    internal::DigitBuffer digits{};

    FixedText<PATH_MAX> finalPath;
    finalPath.append(handlers.directoryBytes);
    finalPath.append("signal_");
    finalPath.append(nameTimeText);
    finalPath.append(".log");
    // Hidden and without ".log", so no reader lists it; the process id keeps two processes
    // crashing in the same second apart.
    FixedText<PATH_MAX> temporaryPath;
    temporaryPath.append(handlers.directoryBytes);
    temporaryPath.append(".signal_");
    temporaryPath.append(nameTimeText);
    temporaryPath.append(".");
    temporaryPath.append(internal::decimalDigits(std::uint64_t(::getpid()), digits));
    temporaryPath.append(".tmp");
    if (finalPath.failed() || temporaryPath.failed()) {
        return;
    }

    const int descriptor =
        ::open(temporaryPath.text(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return;
    }
    DescriptorWriter out(descriptor);
    const char* name = internal::knownSignalName(signalNumber);
    out.append("ZELVOR BROADCASTER CRASH REPORT\nType: Signal ");
    if (name != nullptr) {
        out.append(name);
    } else {
        out.append("SIG");
        out.append(internal::decimalDigits(std::uint64_t(signalNumber), digits));
    }
    out.append(" (");
    out.append(internal::decimalDigits(std::uint64_t(signalNumber), digits));
    out.append(")\nDate: ");
    out.append(std::string_view(dateTime.data(), dateTime.size()));
    out.append("\n\nCall Stack:\n");
    // backtrace() unwinds with libgcc, which finds a frame's unwind data through
    // _dl_find_object(), without the loader's lock; the frames are then named from the module map
    // read beforehand, never by asking the loader (dladdr()).
    std::array<void*, kMaxCrashStackEntries> frames{};
    const int frameCount = ::backtrace(frames.data(), int(frames.size()));
    const internal::ModuleMap* modules = g_activeModules.load(std::memory_order_acquire);
    for (int i = 0; i < frameCount; ++i) {
        out.append("  ");
        internal::appendStackEntry(out, frames[std::size_t(i)], modules);
        out.append("\n");
    }
    out.append(handlers.reportTailBytes);
    const bool complete = out.flush();
    const bool closed = ::close(descriptor) == 0;
    if (complete && closed) {
        ::rename(temporaryPath.text(), finalPath.text());
    } else {
        ::unlink(temporaryPath.text());
    }
}

void onFatalSignal(int signalNumber)
{
    const InstalledHandlers* handlers = g_installed.load(std::memory_order_acquire);
    if (handlers != nullptr && !g_signalReportStarted.exchange(true)) {
        writeSignalReport(*handlers, signalNumber);
    }
    // The handler was reset to the default action on entry; the signal, blocked while the
    // handler runs, is delivered again when it returns and ends the process.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// Writes a report atomically: complete under its name, or not at all.
void writeReport(const QString& directory,
                 QStringView prefix,
                 std::int64_t secondsSinceEpoch,
                 const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) {
        return;
    }
    QSaveFile file(directory + u'/' + internal::reportFileName(prefix, secondsSinceEpoch));
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) {
        file.commit();
    }
}

QString demangled(const char* mangledName)
{
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangledName, nullptr, nullptr, &status), &std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : mangledName);
}

void writeExceptionReport()
{
    const InstalledHandlers* handlers = g_installed.load(std::memory_order_acquire);
    const std::exception_ptr exception = std::current_exception();
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (handlers == nullptr || !exception || type == nullptr) {
        return; // std::terminate without an exception: the SIGABRT report tells of it
    }
    QString reason;
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& caught) {
        reason = QString::fromUtf8(caught.what());
    } catch (...) {
        // Not a std::exception: there is no reason to tell.
    }
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const internal::ReportTime date = internal::formatReportTime(now, ':');
    writeReport(handlers->directory,
                u"exception",
                now,
                internal::exceptionReport(QLatin1String(date.data(), qsizetype(date.size())),
                                          demangled(type->name()),
                                          reason,
                                          internal::currentCallStack(kMaxCrashStackEntries),
                                          handlers->systemBlock));
}

[[noreturn]] void onTerminate() noexcept
{
    try {
        writeExceptionReport();
    } catch (...) {
        // Out of memory while writing: end without the report.
    }
    std::abort();
}

// Reads /proc/self/maps into the module map the signal handler does not read, then hands that
// one to the handler. Not once a report has begun: the handler may still be reading the other.
void refreshModuleMap()
{
    std::string maps;
    const int descriptor = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) {
        std::array<char, 16384> chunk{};
        for (;;) {
            const ssize_t count = ::read(descriptor, chunk.data(), chunk.size());
            if (count > 0) {
                maps.append(chunk.data(), std::size_t(count));
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        ::close(descriptor);
    }
    if (g_signalReportStarted.load()) {
        return;
    }
    internal::ModuleMap* next = g_activeModules.load(std::memory_order_acquire) == &g_moduleMaps[0]
                                    ? &g_moduleMaps[1]
                                    : &g_moduleMaps[0];
    next->parse(maps);
    g_activeModules.store(next, std::memory_order_release);
}

// Refreshes the module map now and then on the main thread's event loop, for the application
// object's life.
void startModuleMapRefresh()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    auto* timer = new QTimer(application);
    timer->setInterval(kModuleMapRefreshInterval);
    QObject::connect(timer, &QTimer::timeout, &refreshModuleMap);
    timer->start();
}

void installSignalStack()
{
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
        current.ss_size >= kSignalStackSize) {
        return; // a large enough one is there already
    }
    stack_t stack{};
    stack.ss_sp = g_signalStack;
    stack.ss_size = kSignalStackSize;
    ::sigaltstack(&stack, nullptr);
}

void installHandlers(const QString& directory)
{
    if (g_installed.load(std::memory_order_acquire) != nullptr) {
        return;
    }
    auto* handlers = new InstalledHandlers;
    handlers->directory = directory;
    handlers->systemBlock = internal::systemInfoBlock(SystemInfo::current());
    handlers->directoryBytes = QFile::encodeName(directory).toStdString() + '/';
    handlers->reportTailBytes = '\n' + handlers->systemBlock.toUtf8().toStdString();
    g_installed.store(handlers, std::memory_order_release);

    // backtrace() loads the unwinder on its first call, which allocates: do that here.
    std::array<void*, 4> warmUp{};
    ::backtrace(warmUp.data(), int(warmUp.size()));
    refreshModuleMap();
    startModuleMapRefresh();
    installSignalStack();

    std::set_terminate(&onTerminate);
    using SignalAction = struct sigaction;
    SignalAction action{};
    action.sa_handler = &onFatalSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (const int signalNumber : kFatalSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

std::optional<QDateTime> creationTime(const QFileInfo& file)
{
    QDateTime created = file.birthTime();
    if (!created.isValid()) {
        created = file.lastModified();
    }
    return created.isValid() ? std::optional(created) : std::nullopt;
}

} // namespace

SystemInfo SystemInfo::current()
{
    SystemInfo info;
    info.appVersion = QCoreApplication::applicationVersion();
    info.operatingSystem =
        QSysInfo::prettyProductName() + u", Linux "_s + QSysInfo::kernelVersion();
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        info.physicalMemoryBytes = std::uint64_t(pages) * std::uint64_t(pageSize);
    }
    info.activeProcessors = std::max(::sysconf(_SC_NPROCESSORS_ONLN), 0L);
    return info;
}

CrashReporter& CrashReporter::shared()
{
    static const common::SystemClock clock;
    static CrashReporter reporter(defaultLogDirectory(), clock);
    return reporter;
}

QString CrashReporter::defaultLogDirectory()
{
    return logDirectoryFor(qEnvironmentVariable("XDG_STATE_HOME"), QDir::homePath());
}

QString CrashReporter::logDirectoryFor(const QString& xdgStateHome, const QString& homePath)
{
    // A relative path in an XDG variable is ignored, as the desktop's folder rules say.
    const QString base = !xdgStateHome.isEmpty() && QDir::isAbsolutePath(xdgStateHome)
                             ? xdgStateHome
                             : homePath + u"/.local/state"_s;
    return QDir::cleanPath(base + u'/' + QLatin1String(kLogDirectoryName));
}

CrashReporter::CrashReporter(const QString& logDirectory, const common::Clock& clock)
    : m_logDirectory(QDir::cleanPath(logDirectory)), m_clock(clock)
{}

void CrashReporter::install()
{
    QDir().mkpath(m_logDirectory);
    installHandlers(m_logDirectory);
    qCInfo(lcCrashReporter,
           "Crash reporter installed. Log directory: %s",
           qUtf8Printable(m_logDirectory));
    pruneOldLogs();
}

QStringList CrashReporter::listLogs() const
{
    const QFileInfoList entries =
        QDir(m_logDirectory).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    std::vector<internal::LogFile> files;
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() == u"log") {
            files.push_back({entry.absoluteFilePath(), creationTime(entry)});
        }
    }
    return internal::newestFirst(std::move(files));
}

std::optional<QString> CrashReporter::readLog(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(file.readAll());
    if (decoder.hasError() || file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return text;
}

void CrashReporter::deleteAllLogs() const
{
    for (const QString& path : listLogs()) {
        QFile::remove(path);
    }
}

void CrashReporter::deleteLog(const QString& path) const
{
    if (isReport(path)) {
        QFile::remove(path);
    }
}

bool CrashReporter::hasPendingCrashLogs() const
{
    const QStringList logs = listLogs();
    return std::any_of(logs.begin(), logs.end(), [](const QString& path) {
        const QString name = QFileInfo(path).fileName();
        return name.startsWith(u"exception_") || name.startsWith(u"signal_");
    });
}

void CrashReporter::logError(const ReportedError& error, const QString& context) const
{
    constexpr int kMaxErrorStackEntries = 20;
    const std::int64_t now = m_clock.wallNow().toSecsSinceEpoch();
    const internal::ReportTime date = internal::formatReportTime(now, ':');
    writeReport(m_logDirectory,
                u"error",
                now,
                internal::errorReport(QLatin1String(date.data(), qsizetype(date.size())),
                                      error,
                                      context,
                                      internal::currentCallStack(kMaxErrorStackEntries),
                                      internal::systemInfoBlock(SystemInfo::current())));
    qCCritical(lcCrashReporter,
               "Error logged: %s - %s",
               qUtf8Printable(context),
               qUtf8Printable(error.description));
}

void CrashReporter::pruneOldLogs() const
{
    const QStringList logs = listLogs();
    for (qsizetype i = kMaxLogFiles; i < logs.size(); ++i) {
        QFile::remove(logs.at(i));
    }
}

bool CrashReporter::isReport(const QString& path) const
{
    const QFileInfo file(QDir::cleanPath(QDir(m_logDirectory).absoluteFilePath(path)));
    return file.absolutePath() == QDir(m_logDirectory).absolutePath() && file.isFile() &&
           !file.isHidden() && file.suffix() == u"log";
}

} // namespace zelvor::desktop
