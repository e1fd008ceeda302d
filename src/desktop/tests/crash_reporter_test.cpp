/*
 * Tests crash reporting on three levels. The CrashReportText tests call the text functions
 * directly with fixed times, system data and a written-out memory map. The CrashReporter tests run
 * a reporter on a temporary folder inside this process and do not call install(). The
 * CrashReporterChild tests start a separate program that installs the reporter and dies, because a
 * fatal signal here would end the test run; the parent waits for it and then reads the files it
 * left. Expected system blocks come from SystemInfo::current() where a report describes the real
 * machine.
 */
#include "desktop/crash_reporter.h"
#include "desktop/internal/crash_report_text.h"
#include "desktop/internal/module_map.h"
#include "support/manual_clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// Readable failure messages for texts and lists of texts.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace zelvor::desktop {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Built from a 64-bit one, because multiples such as 16 * kGiB do not fit in 32 bits.
constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

// Fixed values, so that the expected texts can be written out in full and do not depend on the
// machine. Tests that need another value change their own copy.
SystemInfo sampleSystem()
{
    SystemInfo info;
    info.appVersion = u"2.1.0"_s;
    info.build = u"417"_s;
    info.operatingSystem = u"Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64"_s;
    info.physicalMemoryBytes = 16 * kGiB;
    info.activeProcessors = 8;
    return info;
}

// Returns void because ASSERT_TRUE needs that; a failure leaves this function but not the calling
// test. The file is flushed and closed when QFile goes out of scope, so the content is on disk
// when the caller goes on.
void writeFile(const QString& path, const QByteArray& content = "report")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// Drops the folder, whose temporary name differs from run to run, and keeps the order, so that
// callers can also check the sorting.
QStringList fileNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths) {
        names.append(QFileInfo(path).fileName());
    }
    return names;
}

// Every entry of a folder, hidden ones and subfolders included.
QStringList folderEntries(const QString& path)
{
    // Sorted by name, which the exception test counts on: exception_ comes before signal_. A
    // folder that does not exist gives an empty list, so a child that wrote nothing shows up as a
    // wrong count.
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(CrashReportText, TimesAreUtcInternetDateTimes)
{
    const std::int64_t cases[] = {
        0,
        1772384709,  // 2026-03-01T17:05:09Z
        1709251199,  // 2024-02-29T23:59:59Z, a leap day
        951782400,   // 2000-02-29T00:00:00Z, leap day of a year divisible by 400
        4107542400,  // 2100-03-01T00:00:00Z, after a century that is no leap year
        -1,          // 1969-12-31T23:59:59Z
        253402300799 // 9999-12-31T23:59:59Z
    };
    for (const std::int64_t seconds : cases) {
        const internal::ReportTime time = internal::formatReportTime(seconds, ':');
        // Qt works out the same instant on its own as the expected value. The whole array is taken
        // as text, so its size must be exactly the 20 characters of a time such as
        // 2026-03-01T17:05:09Z, with no closing zero counted.
        EXPECT_EQ(QLatin1String(time.data(), qsizetype(time.size())),
                  QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate))
            << seconds;
    }
    // In a file name the time has hyphens where the report text has colons; expectReport() turns
    // them back to compare the two.
    EXPECT_EQ(internal::reportFileName(u"signal", 1772384709),
              u"signal_2026-03-01T17-05-09Z.log"_s);
}

TEST(CrashReportText, SignalsAreNamedByTheirLinuxNumbers)
{
    // Written as plain numbers and not as the SIG macros, so that the names are held to fixed
    // values. A number without a name of its own falls back to SIG and the number, as 15 does.
    const std::pair<int, QString> cases[] = {
        {4, u"SIGILL"_s},
        {5, u"SIGTRAP"_s},
        {6, u"SIGABRT"_s},
        {7, u"SIGBUS"_s},
        {8, u"SIGFPE"_s},
        {11, u"SIGSEGV"_s},
        {10, u"SIG10"_s}, // SIGUSR1 here, not SIGBUS
        {15, u"SIG15"_s},
    };
    for (const auto& [number, name] : cases) {
        EXPECT_EQ(internal::signalName(number), name) << number;
    }
}

// A signal report names each frame by module and offset from a map read beforehand; a
// symbolizer takes the offset from the file's start in memory.
TEST(CrashReportText, FramesAreNamedByTheModuleMapWithOffsetsFromTheFilesStart)
{
    // Laid out like /proc/self/maps: address range, permissions, offset in the file, device, inode
    // and path. One path contains a space, one line is no mapping, and the last line has no
    // newline, all of which the parser has to cope with.
    const std::string_view maps =
        "55d0c0000000-55d0c0002000 r--p 00000000 08:01 100        /usr/bin/zelvor-broadcaster\n"
        "55d0c0002000-55d0c0010000 r-xp 00002000 08:01 100        /usr/bin/zelvor-broadcaster\n"
        "55d0c0010000-55d0c0014000 r--p 00010000 08:01 100        /usr/bin/zelvor-broadcaster\n"
        "7f0000000000-7f0000001000 rwxp 00000000 00:00 0 \n"
        "7f1000000000-7f1000028000 r--p 00000000 08:01 200        /usr/lib/libc.so.6\n"
        "7f1000028000-7f10001bd000 r-xp 00028000 08:01 200        /usr/lib/libc.so.6\n"
        "7f2000000000-7f2000004000 r-xp 00004000 08:01 300        /opt/odd lib/a.so (deleted)\n"
        "not a mapping\n"
        "7ffc00000000-7ffc00002000 r-xp 00000000 00:00 0          [vdso]";
    auto modules = std::make_unique<internal::ModuleMap>();
    modules->parse(maps);
    // One module for each named file with executable code: the program, libc, a.so and [vdso]. The
    // read-only mappings, the nameless rwxp one and the broken line add none.
    EXPECT_EQ(modules->size(), 4U);

    // appendStackEntry() needs no more of its target than this append(), so a plain string can
    // collect the text here.
    struct Sink
    {
        std::string text;
        void append(std::string_view more) { text.append(more); }
    };
    // The offset counts from where the file's start lies in memory, not from the executable
    // mapping. 0x55d0c0002345 minus 0x55d0c0000000 gives 0x2345. For a.so the mapping begins at
    // file offset 0x4000, so 0x7f2000000100 is 0x100 into the mapping and 0x4100 into the file.
    const std::pair<std::uintptr_t, std::string> cases[] = {
        {0x55d0c0002345, "/usr/bin/zelvor-broadcaster(+0x2345) [0x55d0c0002345]"},
        {0x7f1000030000, "/usr/lib/libc.so.6(+0x30000) [0x7f1000030000]"},
        // Without the mapping at the file's start, the base is worked out from the offset.
        {0x7f2000000100, "/opt/odd lib/a.so (deleted)(+0x4100) [0x7f2000000100]"},
        {0x7ffc00000010, "[vdso](+0x10) [0x7ffc00000010]"},
        // Data, code of no file, the end of a mapping, nothing: the address alone.
        {0x55d0c0001000, "[0x55d0c0001000]"},
        {0x7f0000000010, "[0x7f0000000010]"},
        {0x7ffc00002000, "[0x7ffc00002000]"},
        {0x1, "[0x1]"},
    };
    for (const auto& [address, entry] : cases) {
        // A new sink for each address, since append() adds to what is already there.
        Sink sink;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): an address of the map above, never read
        internal::appendStackEntry(sink, reinterpret_cast<const void*>(address), modules.get());
        EXPECT_EQ(sink.text, entry);
    }
    Sink noMap;
    // Without a map the entry still has to carry the address.
    internal::appendStackEntry(noMap, reinterpret_cast<const void*>(0x2a), nullptr);
    EXPECT_EQ(noMap.text, "[0x2a]");
}

TEST(CrashReportText, SystemBlock)
{
    EXPECT_EQ(internal::systemInfoBlock(sampleSystem()),
              u"System Info:\n"
              "  App Version: 2.1.0\n"
              "  Build: 417\n"
              "  OS: Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64\n"
              "  Physical Memory: 16 GB\n"
              "  Active Processors: 8"_s);

    // Empty texts, as when the application has set no version, must appear as Unknown and not as a
    // bare label.
    SystemInfo unknown = sampleSystem();
    unknown.appVersion.clear();
    unknown.build.clear();
    const QString text = internal::systemInfoBlock(unknown);
    EXPECT_TRUE(text.contains(u"\n  App Version: Unknown\n  Build: Unknown\n"_s))
        << text.toStdString();

    // Whole GiB, the fraction dropped.
    const std::pair<std::uint64_t, QString> memory[] = {
        {16 * kGiB, u"16"_s},
        {12 * kGiB + kGiB / 2, u"12"_s},
        {kGiB - 1, u"0"_s},
        {kGiB, u"1"_s},
    };
    for (const auto& [bytes, gigabytes] : memory) {
        SystemInfo info = sampleSystem();
        info.physicalMemoryBytes = bytes;
        // Label and unit are part of the searched text, so that 1 cannot match inside 16. 12.5 GiB
        // must show as 12, and one byte less than a GiB as 0.
        EXPECT_TRUE(internal::systemInfoBlock(info).contains(u"  Physical Memory: "_s + gigabytes +
                                                             u" GB\n"_s))
            << bytes;
    }
}

TEST(CrashReportText, ExceptionReport)
{
    const QString system = internal::systemInfoBlock(sampleSystem());
    EXPECT_EQ(internal::exceptionReport(u"2026-03-01T17:05:09Z"_s,
                                        u"std::out_of_range"_s,
                                        u"vector::_M_range_check"_s,
                                        {u"a(+0x10) [0x1]"_s, u"b(main+0x20) [0x2]"_s},
                                        system),
              u"ZELVOR BROADCASTER CRASH REPORT\n"
              "Type: Uncaught C++ Exception\n"
              "Date: 2026-03-01T17:05:09Z\n"
              "Name: std::out_of_range\n"
              "Reason: vector::_M_range_check\n"
              "\n"
              "Call Stack:\n"
              "  a(+0x10) [0x1]\n"
              "  b(main+0x20) [0x2]\n"
              "\n"_s +
                  system);

    // An empty reason becomes Unknown. An empty stack keeps its heading, followed directly by the
    // blank line that comes before the system block.
    const QString noReason =
        internal::exceptionReport(u"2026-03-01T17:05:09Z"_s, u"int"_s, {}, {}, system);
    EXPECT_TRUE(
        noReason.contains(u"\nName: int\nReason: Unknown\n\nCall Stack:\n\nSystem Info:\n"_s))
        << noReason.toStdString();
}

TEST(CrashReportText, ErrorReport)
{
    const QString system = internal::systemInfoBlock(sampleSystem());
    QStringList stack;
    // Five more than a report takes, so that the second half of the test can see the cut.
    for (int i = 0; i < 25; ++i) {
        stack.append(u"frame "_s + QString::number(i));
    }
    ReportedError error{u"The disk is full"_s, u"Recording"_s, -28, u"No space left on device"_s};

    // The complete form: with a context, an underlying error and a stack short enough to be
    // written out whole.
    const QString full = internal::errorReport(
        u"2026-03-01T17:05:09Z"_s, error, u"Saving the recording"_s, stack.mid(0, 2), system);
    EXPECT_EQ(full,
              u"ZELVOR BROADCASTER ERROR REPORT\n"
              "Type: Non-Fatal Error\n"
              "Date: 2026-03-01T17:05:09Z\n"
              "Context: Saving the recording\n"
              "Error: The disk is full\n"
              "Domain: Recording\n"
              "Code: -28\n"
              "Underlying: No space left on device\n"
              "\n"
              "Call Stack:\n"
              "  frame 0\n"
              "  frame 1\n"
              "\n"_s +
                  system);

    // No context, no underlying error, a deep stack: no "Context:" or "Underlying:" line and
    // only the first 20 entries.
    error.underlying.reset();
    const QString lean = internal::errorReport(u"2026-03-01T17:05:09Z"_s, error, {}, stack, system);
    EXPECT_FALSE(lean.contains(u"Context:"_s));
    EXPECT_FALSE(lean.contains(u"Underlying:"_s));
    // The error line follows the date directly, so leaving out the context leaves no blank line
    // behind.
    EXPECT_TRUE(lean.contains(u"Date: 2026-03-01T17:05:09Z\nError: The disk is full\n"_s));
    EXPECT_TRUE(lean.contains(u"Code: -28\n\nCall Stack:\n  frame 0\n"_s));
    // Counting starts at 0, so frame 19 is the twentieth entry and must be the last before the
    // system block.
    EXPECT_TRUE(lean.contains(u"  frame 19\n\nSystem Info:\n"_s)) << lean.toStdString();
    EXPECT_FALSE(lean.contains(u"frame 20"_s));
}

TEST(CrashReportText, NewestFirstWithUnreadableTimesLast)
{
    const QDateTime noon(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // Given out of order, with two times missing, so that the result cannot come from the order of
    // the input.
    std::vector<internal::LogFile> files = {
        {u"/logs/error_b.log"_s, noon},
        {u"/logs/signal_unknown.log"_s, std::nullopt},
        {u"/logs/signal_b.log"_s, noon.addSecs(60)},
        {u"/logs/error_unknown.log"_s, std::nullopt},
        {u"/logs/error_c.log"_s, noon.addSecs(-60)},
        // Same time as error_b: the later time of writing in the name first.
        {u"/logs/signal_a.log"_s, noon},
    };
    // For the two files of noon, the part after the underscore decides: b sorts after a, so
    // error_b comes first, although signal_a would win by its whole name.
    EXPECT_EQ(internal::newestFirst(files),
              (QStringList{u"/logs/signal_b.log"_s,
                           u"/logs/error_b.log"_s,
                           u"/logs/signal_a.log"_s,
                           u"/logs/error_c.log"_s,
                           u"/logs/signal_unknown.log"_s,
                           u"/logs/error_unknown.log"_s}));
}

TEST(CrashReporter, FolderIsUnderTheXdgStateHomeElseUnderHome)
{
    struct Case
    {
        QString xdgStateHome;
        QString expected;
    };
    // Both folders are passed in, so the test need not change its own environment. A slash at the
    // end of the state home must not give a double slash in the result.
    const Case cases[] = {
        {u"/run/state"_s, u"/run/state/ZelvorBroadcaster"_s},
        {u"/run/state/"_s, u"/run/state/ZelvorBroadcaster"_s},
        {{}, u"/home/dj/.local/state/ZelvorBroadcaster"_s},
        // Only absolute paths count; a relative one is ignored like an unset variable.
        {u"state"_s, u"/home/dj/.local/state/ZelvorBroadcaster"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CrashReporter::logDirectoryFor(c.xdgStateHome, u"/home/dj"_s), c.expected)
            << c.xdgStateHome.toStdString();
    }
}

class CrashReporterFolder : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_folder.filePath(name); }
    // Report names that sort in the order they are made, the first the oldest.
    static QString reportName(const QString& kind, int index)
    {
        // One second per index from 17:05:09 on, so index 24 is named 17-05-33 and the names
        // within a kind sort by index.
        return internal::reportFileName(kind, 1772384709 + index);
    }

    // The reporter is built from the folder and the clock, so both are declared before it: they
    // then exist when it is constructed and outlive it on destruction.
    QTemporaryDir m_folder;
    test::ManualClock m_clock;
    CrashReporter m_reporter{m_folder.path(), m_clock};
};

TEST_F(CrashReporterFolder, PruningKeepsTheTwentyNewestReportsAndNothingElseIsTouched)
{
    // None of these counts as a report: a hidden file, another suffix, the suffix in capitals, and
    // a folder whose name merely ends in .log.
    const QStringList others = {u".hidden.log"_s, u"notes.txt"_s, u"UPPER.LOG"_s, u"folder.log"_s};
    // Counts around the limit of 20: none, one, exactly full, one too many and several too many.
    for (const int count : {0, 1, 20, 21, 25}) {
        SCOPED_TRACE(count);
        // A new folder for each count, so that files left from the previous round do not add to
        // this one.
        QTemporaryDir folder;
        writeFile(folder.filePath(u".hidden.log"_s));
        writeFile(folder.filePath(u"notes.txt"_s));
        writeFile(folder.filePath(u"UPPER.LOG"_s));
        ASSERT_TRUE(QDir(folder.path()).mkdir(u"folder.log"_s));
        writeFile(folder.filePath(u"folder.log/inner.log"_s));
        QStringList made;
        // Written oldest first, so that the times of the files and the times in their names agree
        // on the order. The kinds alternate, because the limit applies to all reports together and
        // not to each kind.
        for (int i = 0; i < count; ++i) {
            made.append(reportName(i % 2 == 0 ? u"signal"_s : u"error"_s, i));
            writeFile(folder.filePath(made.last()));
        }

        CrashReporter reporter(folder.path(), m_clock);
        reporter.pruneOldLogs();

        // With 25 files the list is taken from position 5, so indices 5 to 24 stay. With fewer
        // than 20 the difference is negative, and max() makes it 0, so all stay.
        const QStringList kept = made.mid(std::max(qsizetype(0), made.size() - 20));
        QStringList newestFirst(kept.rbegin(), kept.rend());
        EXPECT_EQ(fileNames(reporter.listLogs()), newestFirst);
        for (const QString& other : others) {
            EXPECT_TRUE(QFileInfo::exists(folder.filePath(other))) << other.toStdString();
        }
        // The folder has to keep its content too, although the inner file has the name of a
        // report.
        EXPECT_TRUE(QFileInfo::exists(folder.filePath(u"folder.log/inner.log"_s)));
    }
}

TEST_F(CrashReporterFolder, DeletingTouchesOnlyReports)
{
    writeFile(path(reportName(u"signal"_s, 0)));
    writeFile(path(reportName(u"error"_s, 1)));
    writeFile(path(u".hidden.log"_s));
    writeFile(path(u"notes.txt"_s));
    QTemporaryDir elsewhere;
    writeFile(elsewhere.filePath(u"other.log"_s));

    // One at a time: only a listed report goes.
    for (const QString& other :
         {path(u".hidden.log"_s),
          path(u"notes.txt"_s),
          elsewhere.filePath(u"other.log"_s),
          path(u"../"_s + QFileInfo(elsewhere.path()).fileName() + u"/other.log"_s)}) {
        // The last path starts with the report folder but leaves it through "..", so it names the
        // file elsewhere. Comparing only the beginning of the path would let it be deleted.
        m_reporter.deleteLog(other);
        EXPECT_TRUE(QFileInfo::exists(other)) << other.toStdString();
    }
    m_reporter.deleteLog(path(reportName(u"signal"_s, 0)));
    EXPECT_EQ(fileNames(m_reporter.listLogs()), QStringList{reportName(u"error"_s, 1)});

    writeFile(path(reportName(u"exception"_s, 2)));
    m_reporter.deleteAllLogs();
    EXPECT_TRUE(m_reporter.listLogs().isEmpty());
    // Listed with hidden entries, so this also shows that deleting all reports spared the other
    // two files.
    EXPECT_EQ(folderEntries(m_folder.path()), (QStringList{u".hidden.log"_s, u"notes.txt"_s}));
}

TEST_F(CrashReporterFolder, OnlyExceptionAndSignalReportsArePendingCrashes)
{
    struct Case
    {
        QStringList files;
        bool pending;
    };
    // An error report describes a failure that the application survived, so it does not count as a
    // crash. One signal or exception report is enough, also beside error reports. The kind is
    // compared in exact case.
    const Case cases[] = {
        {{}, false},
        {{reportName(u"error"_s, 0), reportName(u"error"_s, 1)}, false},
        {{u"Signal_2026-03-01T17-05-09Z.log"_s, u"signal_note.txt"_s}, false}, // case and suffix
        {{reportName(u"error"_s, 0), reportName(u"signal"_s, 1)}, true},
        {{reportName(u"exception"_s, 0)}, true},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        for (const QString& name : c.files) {
            writeFile(folder.filePath(name));
        }
        // A reporter of its own for each folder; the fixture's one looks at a different folder.
        EXPECT_EQ(CrashReporter(folder.path(), m_clock).hasPendingCrashLogs(), c.pending)
            << c.files.join(u' ').toStdString();
    }
}

TEST_F(CrashReporterFolder, ReadingGivesOnlyValidUtf8)
{
    // The three escaped bytes are the UTF-8 form of the em dash expected below.
    writeFile(path(u"ok.log"_s), "Date: 2026 \xe2\x80\x94 fine");
    // The bytes 0xff and 0xfe occur nowhere in UTF-8. The whole text must be refused, not returned
    // with replacement characters. A missing file gives the same empty answer.
    writeFile(path(u"bad.log"_s), "broken \xff\xfe text");
    EXPECT_EQ(m_reporter.readLog(path(u"ok.log"_s)), std::optional(u"Date: 2026 — fine"_s));
    EXPECT_EQ(m_reporter.readLog(path(u"bad.log"_s)), std::nullopt);
    EXPECT_EQ(m_reporter.readLog(path(u"missing.log"_s)), std::nullopt);
}

TEST_F(CrashReporterFolder, AnErrorReportIsNamedByItsTimeAndHoldsTheErrorAndTheCallersStack)
{
    // The file name and the Date line both come from this clock, so both can be written out
    // exactly.
    m_clock.setWallTime(QDateTime(QDate(2026, 3, 1), QTime(17, 5, 9), Qt::UTC));
    m_reporter.logError({u"The disk is full"_s, u"Recording"_s, 28, std::nullopt},
                        u"Saving the recording"_s);

    const QString name = u"error_2026-03-01T17-05-09Z.log"_s;
    // Hidden entries are listed too, so this also shows that no temporary file is left beside the
    // report.
    EXPECT_EQ(folderEntries(m_folder.path()), QStringList{name});
    const std::optional<QString> text = m_reporter.readLog(path(name));
    ASSERT_TRUE(text.has_value());
    const QString head = u"ZELVOR BROADCASTER ERROR REPORT\n"
                         "Type: Non-Fatal Error\n"
                         "Date: 2026-03-01T17:05:09Z\n"
                         "Context: Saving the recording\n"
                         "Error: The disk is full\n"
                         "Domain: Recording\n"
                         "Code: 28\n"
                         "\n"
                         "Call Stack:\n"_s;
    // Starts with two newlines: the end of the last stack line and the blank line before the
    // system block. What remains between head and tail is then the stack alone, without an empty
    // line at its end.
    const QString tail = u"\n\n"_s + internal::systemInfoBlock(SystemInfo::current());
    ASSERT_TRUE(text->startsWith(head)) << text->toStdString();
    ASSERT_TRUE(text->endsWith(tail)) << text->toStdString();
    const QStringList stack =
        text->mid(head.size(), text->size() - head.size() - tail.size()).split(u'\n');
    // The frames depend on the build and the machine, so only their number and their form are
    // checked: 1 to 20 lines, indented by two spaces and not empty.
    EXPECT_GE(stack.size(), 1);
    EXPECT_LE(stack.size(), 20);
    for (const QString& entry : stack) {
        EXPECT_TRUE(entry.startsWith(u"  "_s) && entry.size() > 2) << entry.toStdString();
    }
    EXPECT_FALSE(m_reporter.hasPendingCrashLogs());
}

// A child process installs the reporter in a temporary state folder and dies; it must leave
// exactly its complete reports behind and end by the fatal signal.
class CrashReporterChild : public ::testing::Test
{
protected:
    // finished stays false when the child could not be started or had to be killed at the
    // deadline. Tests check it first, since waitStatus says something about the child's own end
    // only when it is true.
    struct Outcome
    {
        int waitStatus = 0;
        bool finished = false;
    };

    // Runs the child with HOME and XDG_STATE_HOME in the temporary folder (XDG_STATE_HOME
    // unset when withXdgStateHome is false) and a stream key in its environment.
    Outcome runChild(const char* mode, bool withXdgStateHome) const
    {
        // Starts from this process's own environment, so that whatever the child needs to run is
        // kept, and then replaces the few variables that matter here.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, m_folder.filePath(u"home"_s));
        // Planted so that expectReport() can check that the environment does not find its way into
        // a report.
        environment.insert(u"ZELVOR_TEST_STREAM_KEY"_s, QString::fromLatin1(kStreamKey));
        if (withXdgStateHome) {
            environment.insert(u"XDG_STATE_HOME"_s, m_folder.filePath(u"state"_s));
        } else {
            environment.remove(u"XDG_STATE_HOME"_s);
        }
        std::vector<std::string> variables;
        for (const QString& variable : environment.toStringList()) {
            variables.push_back(variable.toStdString());
        }
        // Holds pointers into the strings of variables, so that list must be complete before this
        // loop and stay unchanged until the child has been started.
        std::vector<char*> envp;
        envp.reserve(variables.size() + 1);
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        // posix_spawn() finds the end of the list by this null pointer, as it does for argv.
        envp.push_back(nullptr);
        std::string program = ZELVOR_CRASH_REPORTER_CHILD;
        std::string argument = mode;
        char* argv[] = {program.data(), argument.data(), nullptr};

        Outcome outcome;
        pid_t child = 0;
        // posix_spawn() returns the error number itself, not -1, so anything but 0 means that no
        // child was started.
        if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
            return outcome;
        }
        // Bounded, so that a handler that hangs fails the test instead of stalling the run.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            // With WNOHANG the call returns 0 while the child is still running, and the child's id
            // once it has ended and its status has been collected.
            if (::waitpid(child, &outcome.waitStatus, WNOHANG) == child) {
                outcome.finished = true;
                return outcome;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, &outcome.waitStatus, 0);
        // A killed child has also ended by a signal, so finished must stay false here, or a
        // hanging handler would look like a crash. The wait before this keeps the dead child from
        // lingering as a zombie.
        return outcome;
    }

    static constexpr char kStreamKey[] = "hunter2-stream-key";
    QTemporaryDir m_folder;
};

// The lines of a report: title and type first, then the date, the mode's own lines, the call
// stack and the system block, which all must be as expected.
void expectReport(const QString& folder,
                  const QString& fileName,
                  const QStringList& firstLines,
                  const QStringList& linesAfterDate)
{
    SCOPED_TRACE(fileName.toStdString());
    QFile file(folder + u'/' + fileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_FALSE(text.contains(u"hunter2"_s));
    EXPECT_FALSE(text.endsWith(u'\n'));

    const QStringList lines = text.split(u'\n');
    // Makes sure of enough lines before they are read by index: the first lines, the date, the
    // lines after it, the stack heading and at least one line more.
    ASSERT_GE(lines.size(), firstLines.size() + 1 + linesAfterDate.size() + 2);
    EXPECT_EQ(lines.mid(0, firstLines.size()), firstLines);
    // The date of the file name, with its colons.
    const QString nameTime = fileName.section(u'_', 1).chopped(4);
    // From signal_2026-03-01T17-05-09Z.log the part 2026-03-01T17-05-09Z is left. Its first 11
    // characters, 2026-03-01T, keep their hyphens; in the rest they become colons, which gives
    // 17:05:09Z.
    EXPECT_EQ(lines.at(firstLines.size()),
              u"Date: "_s + nameTime.left(11) + nameTime.mid(11).replace(u'-', u':'));
    qsizetype at = firstLines.size() + 1;
    EXPECT_EQ(lines.mid(at, linesAfterDate.size()), linesAfterDate);
    at += linesAfterDate.size();
    EXPECT_EQ(lines.at(at++), u"Call Stack:"_s);
    const qsizetype stackStart = at;
    bool childSeen = false;
    // Stack lines are indented by two spaces, so the blank line after them ends the loop. The
    // lines of the system block are indented too, but come after that blank line.
    while (at < lines.size() && lines.at(at).startsWith(u"  "_s)) {
        childSeen = childSeen || lines.at(at).contains(u"zelvor_crash_reporter_child"_s);
        ++at;
    }
    EXPECT_GT(at, stackStart);
    // A stack overflow leaves far more frames than this, so the report has to cut the stack.
    EXPECT_LE(at - stackStart, 255);
    EXPECT_TRUE(childSeen) << "the stack names the crashing program";

    // The child runs on the same machine, so its system block must equal the one made here, apart
    // from the version that it sets for itself.
    SystemInfo expectedSystem = SystemInfo::current();
    expectedSystem.appVersion = u"9.8.7"_s;
    // The remaining lines begin with the blank one, which the joined text shows as a newline in
    // front of the block. Comparing to the end also rules out anything written after it.
    EXPECT_EQ(lines.mid(at).join(u'\n'), u'\n' + internal::systemInfoBlock(expectedSystem));
}

// A signal report's call stack, named without asking the dynamic loader: every frame by its
// module and the offset in it.
void expectFramesNamedByModule(const QString& folder, const QString& fileName)
{
    SCOPED_TRACE(fileName.toStdString());
    QFile file(folder + u'/' + fileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Takes what follows the heading and cuts it at the first blank line, so the system block is
    // not taken for frames.
    const QStringList stack =
        text.section(u"\nCall Stack:\n"_s, 1).section(u"\n\n"_s, 0, 0).split(u'\n');
    // Matches a line such as "  /usr/lib/libc.so.6(+0x30000) [0x7f1000030000]". A bare address
    // fails, and so does a function name inside the parentheses.
    const QRegularExpression frame(u"^  \\S.*\\(\\+0x[0-9a-f]+\\) \\[0x[0-9a-f]+\\]$"_s);
    ASSERT_FALSE(stack.isEmpty());
    for (const QString& line : stack) {
        EXPECT_TRUE(frame.match(line).hasMatch()) << line.toStdString();
    }
}

TEST_F(CrashReporterChild, AFatalSignalLeavesOneCompleteReportAndEndsTheProcessByThatSignal)
{
    struct Case
    {
        const char* mode;
        int signal;
        const char* type;
        bool withXdgStateHome;
    };
    const Case cases[] = {
        {"protected-write", SIGSEGV, "Type: Signal SIGSEGV (11)", true},
        {"stack-overflow", SIGSEGV, "Type: Signal SIGSEGV (11)", true},
        // Without XDG_STATE_HOME the reports go under the home folder.
        {"raise-bus", SIGBUS, "Type: Signal SIGBUS (7)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each case starts from an empty folder, so that the single report found below is its own.
        QDir(m_folder.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_folder.path()));

        const Outcome outcome = runChild(c.mode, c.withXdgStateHome);
        ASSERT_TRUE(outcome.finished);
        // The child returns 1 from main when nothing has ended it, so a signal that was swallowed,
        // or a handler that exits by itself, fails here.
        ASSERT_TRUE(WIFSIGNALED(outcome.waitStatus)) << outcome.waitStatus;
        EXPECT_EQ(WTERMSIG(outcome.waitStatus), c.signal);

        const QString folder = c.withXdgStateHome
                                   ? m_folder.filePath(u"state/ZelvorBroadcaster"_s)
                                   : m_folder.filePath(u"home/.local/state/ZelvorBroadcaster"_s);
        const QStringList entries = folderEntries(folder);
        // Also rules out a second report from a repeated signal and any unfinished file left
        // beside the first.
        ASSERT_EQ(entries.size(), 1) << entries.join(u' ').toStdString();
        EXPECT_TRUE(
            QRegularExpression(u"^signal_\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ\\.log$"_s)
                .match(entries.first())
                .hasMatch())
            << entries.first().toStdString();
        // A signal report has no lines of its own after the date, only the blank one before the
        // stack heading.
        expectReport(folder,
                     entries.first(),
                     {u"ZELVOR BROADCASTER CRASH REPORT"_s, QString::fromLatin1(c.type)},
                     {u""_s});
        expectFramesNamedByModule(folder, entries.first());
    }
}

TEST_F(CrashReporterChild, AnUncaughtExceptionIsReportedBeforeTheAbortThatFollows)
{
    struct Case
    {
        const char* mode;
        QString name;
        QString reason;
    };
    // Only exceptions derived from std::exception bring a what() text. A thrown int has a type
    // name but no text, so its reason is Unknown.
    const Case cases[] = {
        {"throw", u"std::runtime_error"_s, u"something broke"_s},
        {"throw-int", u"int"_s, u"Unknown"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        QDir(m_folder.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_folder.path()));

        const Outcome outcome = runChild(c.mode, true);
        ASSERT_TRUE(outcome.finished);
        ASSERT_TRUE(WIFSIGNALED(outcome.waitStatus)) << outcome.waitStatus;
        // An uncaught exception ends in std::terminate() and from there in abort(), so the process
        // still has to die by SIGABRT after the exception has been reported.
        EXPECT_EQ(WTERMSIG(outcome.waitStatus), SIGABRT);

        const QString folder = m_folder.filePath(u"state/ZelvorBroadcaster"_s);
        const QStringList entries = folderEntries(folder);
        // Two reports from one death: the first from the exception, the second from the abort
        // signal that follows it. The list is sorted by name, so the exception comes first
        // whatever the times are.
        ASSERT_EQ(entries.size(), 2) << entries.join(u' ').toStdString();
        ASSERT_TRUE(entries.at(0).startsWith(u"exception_"_s));
        ASSERT_TRUE(entries.at(1).startsWith(u"signal_"_s));
        expectReport(folder,
                     entries.at(0),
                     {u"ZELVOR BROADCASTER CRASH REPORT"_s, u"Type: Uncaught C++ Exception"_s},
                     {u"Name: "_s + c.name, u"Reason: "_s + c.reason, u""_s});
        expectReport(folder,
                     entries.at(1),
                     {u"ZELVOR BROADCASTER CRASH REPORT"_s, u"Type: Signal SIGABRT (6)"_s},
                     {u""_s});
        // Only the signal report is held to frames given as module and offset; the stack of the
        // exception report has been checked by expectReport() alone.
        expectFramesNamedByModule(folder, entries.at(1));
    }
}

} // namespace
} // namespace zelvor::desktop
