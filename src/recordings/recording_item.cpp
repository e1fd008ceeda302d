/*
 * Turns a folder of CAF files into RecordingItem values and sorts or sums such lists. The scan
 * dates each file from its name through a table of prefixes and date formats, else from its
 * modification time, else with a fixed date far in the past. It opens each file with
 * SoundFileReader for the duration.
 */
#include "recordings/recording_item.h"

#include "recordings/internal/sound_file_reader.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <numeric>

namespace zelvor::recordings {

using namespace Qt::StringLiterals;

namespace {

struct NamePattern
{
    QString prefix;
    QString dateFormat;
};

} // namespace

std::optional<QDateTime> parseDateFromRecordingFilename(const QString& filename)
{
    static const NamePattern patterns[] = {
        {u"Recording_"_s, u"yyyy-MM-dd_HH-mm-ss"_s},
        {u"Broadcast-"_s, u"yyyy-MM-dd-HHmmss"_s},
    };
    // The name without its last extension.
    const qsizetype dot = filename.lastIndexOf(u'.');
    // Only the last extension goes, so "Recording_2025-03-04_21-07-05.caf" leaves a stem that fits
    // the first pattern whole.
    const QString stem = dot < 0 ? filename : filename.left(dot);
    for (const NamePattern& pattern : patterns) {
        if (!stem.startsWith(pattern.prefix)) {
            continue;
        }
        // QDateTime reads the digits the same in every locale and takes the whole text or
        // nothing; the result is local time.
        const QDateTime date =
            QDateTime::fromString(stem.mid(pattern.prefix.size()), pattern.dateFormat);
        // A matching prefix with an impossible date, such as month 13, falls through to the next
        // pattern and in the end to nullopt.
        if (date.isValid()) {
            return date;
        }
    }
    return std::nullopt;
}

QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

std::vector<RecordingItem> scanRecordingsFolder(const QString& folder)
{
    std::vector<RecordingItem> items;
    if (folder.isEmpty()) {
        return items;
    }
    // Hidden files are left out unless asked for.
    const QFileInfoList entries =
        QDir(folder).entryInfoList({}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix().compare(u"caf"_s, Qt::CaseInsensitive) != 0) {
            continue;
        }
        RecordingItem item;
        item.id = QUuid::createUuid();
        item.path = entry.absoluteFilePath();
        item.filename = entry.fileName();
        item.fileSize = entry.size();
        const QDateTime modified = entry.lastModified();
        item.date = parseDateFromRecordingFilename(item.filename)
                        .value_or(modified.isValid() ? modified : distantPast());
        // A file that cannot be read as audio is still listed, with its duration left at 0.
        if (auto reader = internal::SoundFileReader::open(item.path)) {
            item.duration = (*reader)->duration();
        }
        items.push_back(std::move(item));
    }
    return items;
}

void sortNewestFirst(std::vector<RecordingItem>& items)
{
    std::stable_sort(
        items.begin(), items.end(), [](const RecordingItem& a, const RecordingItem& b) {
            // Strictly greater: the sort needs equal dates to compare false both ways.
            return a.date > b.date;
        });
}

std::int64_t totalSize(const std::vector<RecordingItem>& items)
{
    // The 64-bit start value sets the type of the running sum; a plain 0 would keep it in an int,
    // too small for 2 GiB and more.
    return std::accumulate(
        items.begin(),
        items.end(),
        std::int64_t{0},
        [](std::int64_t sum, const RecordingItem& item) { return sum + item.fileSize; });
}

} // namespace zelvor::recordings
