/*
 * Builds the texts of crash and error reports and orders the report files. The time, signal-name
 * and digit functions work on fixed arrays and string literals, without Qt strings, so that a
 * signal handler can call them. The two report functions take the time, call stack and system
 * block ready-made and write a head, the stack and then that block. reportFileName() puts the time
 * into the name, and newestFirst() relies on its fixed width to order names as text.
 */
#include "desktop/internal/crash_report_text.h"

#include <QFileInfo>

#include <execinfo.h>

#include <algorithm>
#include <csignal>

namespace zelvor::desktop::internal {

using namespace Qt::StringLiterals;

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Writes exactly two characters and no terminator. The value must lie in 0 to 99: 7 gives "07",
// but 123 would put a character past '9' in the first place.
void putTwoDigits(char* out, std::int64_t value) noexcept
{
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

QString orUnknown(const QString& text)
{
    return text.isEmpty() ? u"Unknown"_s : text;
}

void appendCallStack(QString& report, const QStringList& callStack, qsizetype maxEntries)
{
    report += u"Call Stack:\n"_s;
    for (qsizetype i = 0; i < std::min(callStack.size(), maxEntries); ++i) {
        report += u"  "_s + callStack.at(i) + u'\n';
    }
    report += u'\n';
}

// Collects a call-stack entry as bytes, for the reports written outside signal context.
struct ByteSink
{
    QByteArray bytes;
    // The length goes along because a view, such as the one from hexDigits(), need not end in a
    // null byte.
    void append(std::string_view text) { bytes.append(text.data(), qsizetype(text.size())); }
};

} // namespace

ReportTime formatReportTime(std::int64_t secondsSinceEpoch, char separator) noexcept
{
    // Days since 1970-01-01 to a civil date in the proleptic Gregorian calendar, counted in
    // 400-year eras that start on 1 March (after Howard Hinnant's days-to-civil algorithm).
    std::int64_t days = secondsSinceEpoch / kSecondsPerDay;
    std::int64_t secondOfDay = secondsSinceEpoch % kSecondsPerDay;
    // Division truncates towards zero, so a time before 1970 leaves a negative remainder: -1 gives
    // day 0 and second -1, which becomes day -1 and second 86399, or 1969-12-31T23:59:59Z.
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
        --days;
    }
    // Day 0 (1970-01-01) traced: shifted is 719468, era 4, dayOfEra 135080, yearOfEra 369 and
    // dayOfYear 306; monthFromMarch is then 10 and day 1, giving January of 369 + 1600 + 1 = 1970.
    const std::int64_t shifted = days + 719468;
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const std::int64_t dayOfEra = shifted - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const std::int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    // The array has no terminating null, so readers must go by its size.
    ReportTime out{};
    putTwoDigits(out.data(), year / 100);
    putTwoDigits(out.data() + 2, year % 100);
    out[4] = '-';
    putTwoDigits(out.data() + 5, month);
    out[7] = '-';
    putTwoDigits(out.data() + 8, day);
    out[10] = 'T';
    putTwoDigits(out.data() + 11, secondOfDay / 3600);
    out[13] = separator;
    putTwoDigits(out.data() + 14, secondOfDay / 60 % 60);
    out[16] = separator;
    putTwoDigits(out.data() + 17, secondOfDay % 60);
    out[19] = 'Z';
    return out;
}

const char* knownSignalName(int signalNumber) noexcept
{
    switch (signalNumber) {
    case SIGILL:
        return "SIGILL";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGSEGV:
        return "SIGSEGV";
    default:
        return nullptr;
    }
}

// Allocates, unlike knownSignalName(); 15, for instance, gives "SIG15".
QString signalName(int signalNumber)
{
    const char* known = knownSignalName(signalNumber);
    return known != nullptr ? QString::fromLatin1(known) : u"SIG"_s + QString::number(signalNumber);
}

std::string_view decimalDigits(std::uint64_t value, DigitBuffer& buffer) noexcept
{
    // Digits come out lowest first, so they are written backwards from the end. The loop runs at
    // least once, so 0 gives "0"; the largest 64-bit value needs 20 of the 24 places. The view
    // holds only until the buffer is reused or goes away.
    std::size_t start = buffer.size();
    do {
        buffer[--start] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return {buffer.data() + start, buffer.size() - start};
}

std::string_view hexDigits(std::uint64_t value, DigitBuffer& buffer) noexcept
{
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::size_t start = buffer.size();
    do {
        buffer[--start] = kDigits[value % 16];
        value /= 16;
    } while (value != 0);
    return {buffer.data() + start, buffer.size() - start};
}

[[gnu::noinline]] QStringList currentCallStack(int maxEntries)
{
    constexpr int kMaxFrames = 256;
    std::array<void*, kMaxFrames> frames{};
    // Frame 0 is this function, kept a frame of its own by noinline, so one more than asked for is
    // fetched and the loop starts at 1. The array caps the result at 255 entries whatever
    // maxEntries says.
    const int count = backtrace(frames.data(), std::min(maxEntries + 1, kMaxFrames));
    QStringList entries;
    for (int i = 1; i < count; ++i) {
        ByteSink sink;
        appendStackEntry(sink, frames[std::size_t(i)]);
        entries.append(QString::fromLocal8Bit(sink.bytes));
    }
    return entries;
}

QString systemInfoBlock(const SystemInfo& info)
{
    // Integer division drops the remainder: 16,500,000,000 bytes read as 15 GB.
    constexpr std::uint64_t kBytesPerGiB = std::uint64_t(1) << 30;
    return u"System Info:\n"_s + u"  App Version: "_s + orUnknown(info.appVersion) + u'\n' +
           u"  Build: "_s + orUnknown(info.build) + u'\n' + u"  OS: "_s + info.operatingSystem +
           u'\n' + u"  Physical Memory: "_s +
           QString::number(info.physicalMemoryBytes / kBytesPerGiB) + u" GB\n"_s +
           u"  Active Processors: "_s + QString::number(info.activeProcessors);
}

QString exceptionReport(const QString& time,
                        const QString& name,
                        const QString& reason,
                        const QStringList& callStack,
                        const QString& systemBlock)
{
    QString report = u"ZELVOR BROADCASTER CRASH REPORT\n"_s + u"Type: Uncaught C++ Exception\n"_s +
                     u"Date: "_s + time + u'\n' + u"Name: "_s + name + u'\n' + u"Reason: "_s +
                     orUnknown(reason) + u"\n\n"_s;
    // Passing the list's own size means no entry is cut, unlike in errorReport().
    appendCallStack(report, callStack, callStack.size());
    return report + systemBlock;
}

QString errorReport(const QString& time,
                    const ReportedError& error,
                    const QString& context,
                    const QStringList& callStack,
                    const QString& systemBlock)
{
    constexpr qsizetype kMaxErrorStackEntries = 20;
    QString report = u"ZELVOR BROADCASTER ERROR REPORT\n"_s + u"Type: Non-Fatal Error\n"_s +
                     u"Date: "_s + time + u'\n';
    if (!context.isEmpty()) {
        report += u"Context: "_s + context + u'\n';
    }
    report += u"Error: "_s + error.description + u'\n' + u"Domain: "_s + error.domain + u'\n' +
              u"Code: "_s + QString::number(error.code) + u'\n';
    if (error.underlying) {
        report += u"Underlying: "_s + *error.underlying + u'\n';
    }
    report += u'\n';
    appendCallStack(report, callStack, kMaxErrorStackEntries);
    return report + systemBlock;
}

QString reportFileName(QStringView prefix, std::int64_t secondsSinceEpoch)
{
    const ReportTime time = formatReportTime(secondsSinceEpoch, '-');
    return prefix.toString() + u'_' + QLatin1String(time.data(), qsizetype(time.size())) +
           u".log"_s;
}

QStringList newestFirst(std::vector<LogFile> files)
{
    std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
        // Each test decides only when the two files differ in it, and equal files compare false
        // both ways, as std::sort requires.
        if (a.created.has_value() != b.created.has_value()) {
            return a.created.has_value();
        }
        if (a.created && *a.created != *b.created) {
            return *a.created > *b.created;
        }
        // The time of writing in the names (after the kind), then the whole names.
        const QString nameA = QFileInfo(a.path).fileName();
        const QString nameB = QFileInfo(b.path).fileName();
        // Takes everything after the first '_', so the kind does not count before the time. Text
        // order is time order because the digits are zero-padded; a prefix with a '_' of its own
        // would be compared along with the time.
        const QString writtenA = nameA.section(u'_', 1);
        const QString writtenB = nameB.section(u'_', 1);
        return writtenA != writtenB ? writtenA > writtenB : nameA > nameB;
    });
    QStringList paths;
    paths.reserve(qsizetype(files.size()));
    for (const LogFile& file : files) {
        paths.append(file.path);
    }
    return paths;
}

} // namespace zelvor::desktop::internal
