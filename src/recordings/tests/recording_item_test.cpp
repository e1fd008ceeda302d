/*
 * Checks how recordings are dated, listed, sorted and totalled. The name cases feed the parser
 * directly, while the folder tests write real files into a temporary directory and compare what a
 * scan returns with what was written. Sorting and totals run on items built in memory, so they
 * need no files. The expected date is shared by the parser, scan and sorting tests.
 */
#include "recordings/recording_item.h"
#include "recordings/testing/recording_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvor::recordings {
namespace {

using namespace Qt::StringLiterals;

// Qt takes this as local time, since no zone is given. Month, day, hour, minute and second all
// differ, so a parser that swaps two of them fails.
const QDateTime kMarchFourth(QDate(2025, 3, 4), QTime(21, 7, 5));

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// ReadWrite keeps the contents, where WriteOnly would truncate them. Call it after the last write,
// which would itself move the modification time.
bool setModified(const QString& path, const QDateTime& time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(time, QFileDevice::FileModificationTime);
}

TEST(RecordingItemTest, TheDateComesFromEitherNameFormWhenItMatchesWhole)
{
    // The two forms don't mix: "Recording_" goes with an underscore and a dashed time,
    // "Broadcast-" with a dash and six plain digits. The extension may be missing or in capitals,
    // but the prefix is case-sensitive. Month 13 fits the digit pattern and still gives no date.
    const struct
    {
        const char16_t* name;
        std::optional<QDateTime> date;
    } cases[] = {
        {u"Recording_2025-03-04_21-07-05.caf", kMarchFourth},
        {u"Broadcast-2025-03-04-210705.caf", kMarchFourth},
        {u"Recording_2025-03-04_21-07-05.CAF", kMarchFourth},
        {u"Recording_2025-03-04_21-07-05", kMarchFourth},
        {u"Recording_2025-03-04_21-07-05 copy.caf", std::nullopt},
        {u"Recording_2025-03-04_21-07-05_2.caf", std::nullopt},
        {u"Recording_2025-13-04_21-07-05.caf", std::nullopt},
        {u"Recording_2025-03-04-210705.caf", std::nullopt},
        {u"Broadcast-2025-03-04_21-07-05.caf", std::nullopt},
        {u"recording_2025-03-04_21-07-05.caf", std::nullopt},
        {u"take.caf", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf16(c.name);
        EXPECT_EQ(parseDateFromRecordingFilename(name), c.date) << name.toStdString();
    }
}

TEST(RecordingItemTest, AScanListsTheCafFilesDirectlyInTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString recording = dir.filePath(u"Recording_2025-03-04_21-07-05.caf"_s);
    ASSERT_TRUE(testing::writeToneRecording(recording, 1.5));
    ASSERT_TRUE(setModified(recording, QDateTime::currentDateTime())); // the name decides
    const QString take = dir.filePath(u"take.CAF"_s);
    ASSERT_TRUE(writeBytes(take, "not audio at all"));
    const QDateTime takeTime(QDate(2024, 12, 1), QTime(8, 30));
    ASSERT_TRUE(setModified(take, takeTime));
    // None of the entries from here on may be listed. The hidden and nested files hold real audio,
    // so only their name or place can rule them out.
    ASSERT_TRUE(writeBytes(dir.filePath(u"notes.txt"_s), "notes"));
    ASSERT_TRUE(writeBytes(dir.filePath(u"old.caf.bak"_s), "backup"));
    ASSERT_TRUE(testing::writeToneRecording(dir.filePath(u".hidden.caf"_s), 0.1));
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"sub"_s));
    ASSERT_TRUE(testing::writeToneRecording(dir.filePath(u"sub/inner.caf"_s), 0.1));

    const std::vector<RecordingItem> items = scanRecordingsFolder(dir.path());

    ASSERT_EQ(items.size(), 2U);
    const RecordingItem& first = items[0];
    EXPECT_EQ(first.filename, u"Recording_2025-03-04_21-07-05.caf"_s);
    EXPECT_EQ(first.path, QFileInfo(recording).absoluteFilePath());
    EXPECT_EQ(first.date, kMarchFourth);
    EXPECT_DOUBLE_EQ(first.duration, 1.5);
    EXPECT_EQ(first.fileSize, QFileInfo(recording).size());
    const RecordingItem& second = items[1];
    EXPECT_EQ(second.filename, u"take.CAF"_s);
    EXPECT_EQ(second.date, takeTime) << "no date in the name: the modification time";
    EXPECT_EQ(second.duration, 0.0) << "not audio";
    // The text written to the file is 16 characters long, so a file that can't be decoded still
    // reports its size.
    EXPECT_EQ(second.fileSize, 16);
    EXPECT_NE(first.id, second.id);

    // A rescan gives new identities to the same recordings.
    const std::vector<RecordingItem> again = scanRecordingsFolder(dir.path());
    ASSERT_EQ(again.size(), 2U);
    // Equality holds although the ids differ, so comparing two items must leave the id out.
    EXPECT_EQ(again[0], first);
    EXPECT_NE(again[0].id, first.id);
}

TEST(RecordingItemTest, AMissingFolderHasNoRecordings)
{
    QTemporaryDir dir;
    EXPECT_TRUE(scanRecordingsFolder(dir.filePath(u"missing"_s)).empty());
    // QDir reads an empty path as the current directory; here it must give an empty list instead.
    EXPECT_TRUE(scanRecordingsFolder(QString()).empty());
}

TEST(RecordingItemTest, NewestFirstKeepsTheOrderOfEqualDates)
{
    const auto item = [](const char16_t* name, const QDateTime& date) {
        RecordingItem result;
        result.path = u"/r/"_s + QString::fromUtf16(name);
        result.date = date;
        result.fileSize = 10;
        return result;
    };
    // The items b and d share a date, and b must stay ahead of d, which an unstable sort would not
    // guarantee.
    std::vector<RecordingItem> items{item(u"a", kMarchFourth.addDays(-1)),
                                     item(u"b", kMarchFourth),
                                     item(u"c", distantPast()),
                                     item(u"d", kMarchFourth),
                                     item(u"e", kMarchFourth.addSecs(1))};
    sortNewestFirst(items);
    QStringList order;
    for (const RecordingItem& i : items) {
        // Skips the three characters of "/r/", leaving the one-letter name.
        order << i.path.mid(3);
    }
    EXPECT_EQ(order, (QStringList{u"e"_s, u"b"_s, u"d"_s, u"a"_s, u"c"_s}));
    // Five items of 10 bytes each.
    EXPECT_EQ(totalSize(items), 50);
    EXPECT_EQ(totalSize({}), 0);
}

} // namespace
} // namespace zelvor::recordings
