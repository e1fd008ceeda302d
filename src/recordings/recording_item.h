#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace zelvor::recordings {

/// One recording file as a scan of the recordings folder found it.
///
/// Two items are the same recording when they name the same file, whatever else they hold: a
/// rescan gives every file a new `id`, and a selection compares items, so it survives the rescan.
///
/// Thread: any (a value without shared state).
struct RecordingItem
{
    /// New for every item a scan builds: list rows are told apart by it.
    QUuid id;
    /// The file's absolute path.
    QString path;
    /// The file's name, extension included.
    QString filename;
    /// When it was recorded: read from the name the recorder gives its files, else the file's
    /// modification time.
    QDateTime date;
    std::int64_t fileSize = 0;
    /// Seconds of audio; 0 when the file cannot be read as audio.
    double duration = 0.0;

    friend bool operator==(const RecordingItem& a, const RecordingItem& b)
    {
        return a.path == b.path;
    }
};

/// The date in a recording's file name: "Recording_yyyy-MM-dd_HH-mm-ss.caf" (the recorder's
/// names) or "Broadcast-yyyy-MM-dd-HHmmss.caf", as local time. The part after the prefix must
/// match the pattern whole: "Recording_2025-03-04_21-07-05 copy.caf" has no date.
std::optional<QDateTime> parseDateFromRecordingFilename(const QString& filename);

/// The date of files whose modification time cannot be read: they sort last.
QDateTime distantPast();

/// The recordings in `folder`: every file directly in it (not in its subfolders, not hidden)
/// whose extension is "caf" in any case, in the order of their names. Each gets its size, its
/// date and its duration (frames over rate, which opens the file). A folder that is missing or
/// cannot be listed has none.
///
/// Thread: any; it reads the disk, so not the main thread.
std::vector<RecordingItem> scanRecordingsFolder(const QString& folder);

/// Sorts the items newest first; items of the same date keep their order.
void sortNewestFirst(std::vector<RecordingItem>& items);

/// The sum of the items' sizes.
std::int64_t totalSize(const std::vector<RecordingItem>& items);

} // namespace zelvor::recordings
