#pragma once

// The texts of the crash and error reports. The pieces marked "signal-safe" are also used while
// a fatal signal is handled: they allocate nothing, take no lock of their own and read no locale
// or time-zone data.

#include "desktop/crash_reporter.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <dlfcn.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelvor::desktop::internal {

/// "2026-03-01T17:05:09Z": the length of a report time.
inline constexpr std::size_t kReportTimeLength = 20;
using ReportTime = std::array<char, kReportTimeLength>;

/// The time in UTC as "YYYY-MM-DDThh:mm:ssZ", with separator between hours, minutes and
/// seconds (':' in the "Date: " line, '-' in file names). For the years 0 to 9999.
/// Signal-safe.
ReportTime formatReportTime(std::int64_t secondsSinceEpoch, char separator) noexcept;

/// "SIGABRT" and the like for the signals handled here, by their Linux numbers; nullptr for any
/// other. Signal-safe.
const char* knownSignalName(int signalNumber) noexcept;
/// knownSignalName(), or "SIG<number>" for any other signal.
QString signalName(int signalNumber);

/// Decimal and hexadecimal (lower case, no prefix) digits of a number; the digits fill the end
/// of the buffer and the view points at them. Signal-safe.
using DigitBuffer = std::array<char, 24>;
std::string_view decimalDigits(std::uint64_t value, DigitBuffer& buffer) noexcept;
std::string_view hexDigits(std::uint64_t value, DigitBuffer& buffer) noexcept;

/// Appends one call-stack entry for a return address: "module(symbol+0xoffset) [0xaddress]",
/// "module(+0xoffset-in-module) [0xaddress]" when the symbol is not exported, "[0xaddress]"
/// when no module holds it. Sink has append(std::string_view). Not for a signal handler:
/// dladdr() takes the dynamic loader's lock (the handler uses the ModuleMap form instead).
template <typename Sink>
void appendStackEntry(Sink& sink, const void* address)
{
    DigitBuffer digits{};
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    Dl_info info{};
    if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
        sink.append(info.dli_fname);
        sink.append("(");
        if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
            sink.append(info.dli_sname);
            sink.append("+0x");
            sink.append(
                hexDigits(value - reinterpret_cast<std::uintptr_t>(info.dli_saddr), digits));
        } else {
            sink.append("+0x");
            sink.append(
                hexDigits(value - reinterpret_cast<std::uintptr_t>(info.dli_fbase), digits));
        }
        sink.append(") ");
    }
    sink.append("[0x");
    sink.append(hexDigits(value, digits));
    sink.append("]");
}

/// The calling thread's call stack, innermost first, this function left out: at most
/// maxEntries entries.
QStringList currentCallStack(int maxEntries);

/// The last block of every report, without a final line feed:
/// "System Info:", "  App Version: …", "  Build: …", "  OS: …", "  Physical Memory: N GB"
/// (whole GiB, rounded down), "  Active Processors: N".
QString systemInfoBlock(const SystemInfo& info);

/// The report of an uncaught exception. An empty reason reads "Unknown".
QString exceptionReport(const QString& time,
                        const QString& name,
                        const QString& reason,
                        const QStringList& callStack,
                        const QString& systemBlock);
/// The report of a non-fatal error: the "Context: " line only for a non-empty context, the
/// "Underlying: " line only when the error has one, at most 20 call-stack entries.
QString errorReport(const QString& time,
                    const ReportedError& error,
                    const QString& context,
                    const QStringList& callStack,
                    const QString& systemBlock);

/// "<prefix>_<time with '-' for ':'>.log".
QString reportFileName(QStringView prefix, std::int64_t secondsSinceEpoch);

/// A report file and its creation time, when that could be read.
struct LogFile
{
    QString path;
    std::optional<QDateTime> created;
};
/// The paths newest first; files without a time come last. Equal times (the file system keeps
/// them only to a few milliseconds) are ordered by the time of writing in the names, the later
/// first, then by the whole names.
QStringList newestFirst(std::vector<LogFile> files);

} // namespace zelvor::desktop::internal
