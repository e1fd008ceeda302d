/*
 * Keeps the state behind a recordings window and turns it into what the window draws. Changes to
 * what is drawn go into one inputs struct and are announced by changed(); presentRecordingHistory
 * then builds the whole presentation from that struct. Scans and exports run through the runner on
 * copies of what they need and post their results back through the hop, so the jobs never touch
 * the shared state themselves. Deleting, and replacing a file, take two steps: the request parks
 * its subject in the inputs, and confirm or cancel takes it out. Row numbers hold only for the
 * current list, so whatever must outlast a scan is kept as a path or a copy.
 */
#include "ui/view_models/recording_history_view_model.h"

#include "desktop/desktop_services.h"
#include "ui/view_models/view_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace zelvor::ui {

using namespace Qt::StringLiterals;
using recordings::ExportFormat;
using recordings::RecordingItem;

namespace recording_history {

// The switch has no default, so a value outside the two formats falls through to a null string.
QString saveFilter(ExportFormat format)
{
    switch (format) {
    case ExportFormat::wav:
        return u"WAV audio (*.wav)"_s;
    case ExportFormat::m4a:
        return u"M4A audio (*.m4a)"_s;
    }
    return {};
}

QString exportDestination(const QString& chosenPath, ExportFormat format)
{
    // An empty path must stay empty rather than turn into a bare ".wav". Any suffix counts as an
    // extension: "take" gets one added, while "take.1" is kept as typed.
    if (chosenPath.isEmpty() || !QFileInfo(chosenPath).suffix().isEmpty()) {
        return chosenPath;
    }
    return chosenPath + u'.' + recordings::fileExtension(format);
}

} // namespace recording_history

namespace {

QString countText(std::size_t count, std::int64_t totalSize)
{
    // Only a count of exactly one drops the "s": "1 file", "2 files".
    return QString::number(count) + u" file"_s + (count == 1 ? u""_s : u"s"_s) + u" \u2014 "_s +
           format::byteCount(totalSize);
}

/// Whether two absolute paths name one file: the scan and the recorder build theirs from the same
/// folder, so their clean forms match.
bool isSameFile(const QString& a, const QString& b)
{
    // The comparison is textual: "/rec//a.wav" and "/rec/./a.wav" both clean to "/rec/a.wav" and
    // match, but symbolic links are not resolved and the disk is not read.
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

/// Progress steps the overlay shows: whole percents.
constexpr double kPercent = 100.0;

} // namespace

// Works from its arguments alone and changes nothing, so it can be called again after each change.
// Rows keep the order of the recordings, which is what lets a row number index the view model's
// list.
RecordingHistoryPresentation presentRecordingHistory(const RecordingHistoryInputs& in,
                                                     const QLocale& locale)
{
    RecordingHistoryPresentation out;
    // Loading wins over the list. During a rescan of three known files the content is `loading`,
    // yet the count and the three rows below are still filled in from the previous scan.
    if (in.isLoading) {
        out.content = RecordingHistoryContent::loading;
    } else if (in.recordings.empty()) {
        out.content = RecordingHistoryContent::empty;
    } else {
        out.content = RecordingHistoryContent::list;
    }
    out.showsCount = !in.recordings.empty();
    if (out.showsCount) {
        out.countText = countText(in.recordings.size(), in.totalSize);
    }
    out.rows.reserve(in.recordings.size());
    for (const RecordingItem& item : in.recordings) {
        RecordingRow row;
        row.filename = item.filename;
        row.dateText = format::abbreviatedDateTime(item.date, locale);
        row.isBeingRecorded =
            std::any_of(in.filesBeingWritten.begin(),
                        in.filesBeingWritten.end(),
                        [&item](const QString& path) { return isSameFile(item.path, path); });
        // A file being written grows: what the scan read of it would be stale at once.
        if (!row.isBeingRecorded) {
            row.durationText = format::unpaddedDuration(item.duration);
            row.sizeText = format::byteCount(item.fileSize);
        }
        row.accessibleLabel = item.filename + u", "_s + row.dateText;
        // The file being recorded has both figures empty at this point; skipping them avoids stray
        // commas, and its label ends with the status text instead.
        for (const QString& figure : {row.durationText, row.sizeText}) {
            if (!figure.isEmpty()) {
                row.accessibleLabel += u", "_s + figure;
            }
        }
        if (row.isBeingRecorded) {
            row.symbol = QString::fromUtf16(recording_history::kRecordingSymbol);
            row.symbolColour = ThemeColor::red;
            row.statusText = QString::fromUtf16(recording_history::kRecordingText);
            row.statusHelp = QString::fromUtf16(recording_history::kRecordingHelp);
            row.offersExport = false;
            row.offersDelete = false;
            row.accessibleLabel += u", "_s + row.statusText;
        } else {
            row.symbol = QString::fromUtf16(recording_history::kRowSymbol);
            row.symbolColour = ThemeColor::accent;
        }
        out.rows.push_back(std::move(row));
    }

    out.showsDeleteConfirmation = in.showDeleteConfirmation;
    // The text depends on the stored item and the visibility on the flag. requestDelete sets the
    // two together, and confirming or cancelling clears both.
    if (in.recordingToDelete) {
        out.deleteMessage = u"Are you sure you want to delete \""_s +
                            in.recordingToDelete->filename + u"\"? This cannot be undone."_s;
    }

    out.showsReplaceConfirmation = in.exportToConfirm.has_value();
    if (in.exportToConfirm) {
        // Only the last folder is named: for "/home/me/Music/take.wav" the question mentions
        // "take.wav" and "Music".
        const QFileInfo destination(in.exportToConfirm->destination);
        out.replaceMessage = u"A file named \""_s + destination.fileName() +
                             u"\" already exists in \""_s + destination.dir().dirName() +
                             u"\". Replacing it overwrites its contents."_s;
    }

    out.showsExportOverlay = in.isExporting;
    if (in.isExporting) {
        // Rounding down keeps 100 for a finished export: 0.427 shows 42 and 0.999 shows 99. The
        // clamp comes before the cast, so a fraction outside 0 to 1 still gives a percentage
        // within 0 to 100.
        out.exportPercent =
            static_cast<int>(std::clamp(std::floor(in.exportProgress * kPercent), 0.0, kPercent));
        out.exportText = QString::fromUtf16(recording_history::kExportingText);
    }
    out.showsExportError = in.exportError.has_value();
    out.exportErrorMessage = in.exportError.value_or(QString());
    out.showsBusy = in.revealsPending > 0;
    return out;
}

RecordingHistoryViewModel::RecordingHistoryViewModel(QString recordingsDirectory,
                                                     desktop::DesktopServices& desktop,
                                                     Runner runner,
                                                     QObject* parent)
    : QObject(parent), m_directory(std::move(recordingsDirectory)), m_desktop(desktop),
      m_runner(std::move(runner))
{}

void RecordingHistoryViewModel::loadRecordings()
{
    m_inputs.isLoading = true;
    Q_EMIT changed();
    // The hop runs what it carries only while this view model exists.
    m_runner([this, folder = m_directory, hop = m_hop.handle()](const std::stop_token& /*stop*/) {
        // The job works on its own copy of the folder path and uses `this` only inside the posted
        // call. The shared pointer lets copies of that call refer to one vector; finishScan moves
        // the items out, so the call is good for a single run.
        auto items =
            std::make_shared<std::vector<RecordingItem>>(recordings::scanRecordingsFolder(folder));
        hop.post([this, items] { finishScan(std::move(*items)); });
    });
}

void RecordingHistoryViewModel::setFilesBeingWritten(const QStringList& paths)
{
    // The lists are compared in order, and an unchanged one returns early, which spares a rescan
    // when the same paths are reported again.
    if (paths == m_inputs.filesBeingWritten) {
        return;
    }
    m_inputs.filesBeingWritten = paths;
    // A question about the file that has just started being written no longer applies.
    if (m_inputs.recordingToDelete && isBeingRecorded(*m_inputs.recordingToDelete)) {
        cancelDelete();
    }
    Q_EMIT changed();
    loadRecordings();
}

bool RecordingHistoryViewModel::isBeingRecorded(const RecordingItem& item) const
{
    const QStringList& open = m_inputs.filesBeingWritten;
    return std::any_of(open.begin(), open.end(), [&item](const QString& path) {
        return isSameFile(item.path, path);
    });
}

// Second half of loadRecordings. Replacing the vector invalidates pointers obtained from itemAt
// and may shift rows; the selection and a pending delete survive because they hold a path and a
// copy.
void RecordingHistoryViewModel::finishScan(std::vector<RecordingItem> items)
{
    recordings::sortNewestFirst(items);
    m_inputs.recordings = std::move(items);
    m_inputs.totalSize = recordings::totalSize(m_inputs.recordings);
    m_inputs.isLoading = false;
    Q_EMIT changed();
}

// Returns a pointer into the list, valid only until the list next changes. With three recordings,
// rows 0 to 2 give an item, while -1 and 3 give null; the methods that take a row rely on this
// check.
const RecordingItem* RecordingHistoryViewModel::itemAt(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_inputs.recordings.size()) {
        return nullptr;
    }
    return &m_inputs.recordings[static_cast<std::size_t>(row)];
}

QString RecordingHistoryViewModel::pathAt(int row) const
{
    const RecordingItem* item = itemAt(row);
    return item != nullptr ? item->path : QString();
}

// The -1 for an unlisted path can go straight into itemAt, which answers it with null;
// exportRecording chains them this way.
int RecordingHistoryViewModel::rowOf(const QString& path) const
{
    const auto& list = m_inputs.recordings;
    const auto found = std::find_if(list.begin(), list.end(), [&path](const RecordingItem& item) {
        return isSameFile(item.path, path);
    });
    return found == list.end() ? -1 : static_cast<int>(found - list.begin());
}

void RecordingHistoryViewModel::select(int row)
{
    const RecordingItem* item = itemAt(row);
    // Copies the path, so no pointer into the list is kept. An invalid row clears the selection,
    // and changed() is not emitted.
    m_selectedPath = item != nullptr ? std::optional(item->path) : std::nullopt;
}

// Searches anew on each call, so the answer follows the file when a scan moves it. If the file is
// gone the result is -1, but the path is kept, and the selection returns should a later scan list
// the file again.
int RecordingHistoryViewModel::selectedRow() const
{
    if (!m_selectedPath) {
        return -1;
    }
    const auto& list = m_inputs.recordings;
    const auto found = std::find_if(list.begin(), list.end(), [this](const RecordingItem& item) {
        return item.path == *m_selectedPath;
    });
    return found == list.end() ? -1 : static_cast<int>(found - list.begin());
}

void RecordingHistoryViewModel::reveal(int row)
{
    const RecordingItem* item = itemAt(row);
    if (item == nullptr) {
        return;
    }
    // A counter rather than a flag: with two reveals open, the first to finish leaves 1 and the
    // window stays busy. Counting before the call means that even a callback that runs at once
    // finds something to subtract.
    ++m_inputs.revealsPending;
    Q_EMIT changed();
    // The desktop may call back after this object is gone; the guarded pointer is then null and
    // nothing happens.
    m_desktop.revealFile(item->path, [model = QPointer(this)] {
        if (model && model->m_inputs.revealsPending > 0) {
            --model->m_inputs.revealsPending;
            Q_EMIT model->changed();
        }
    });
}

void RecordingHistoryViewModel::openFolder()
{
    // A folder that does not exist yet is not made here: the file manager shows nothing.
    m_desktop.openFolder(m_directory);
}

void RecordingHistoryViewModel::requestDelete(int row)
{
    const RecordingItem* item = itemAt(row);
    if (item == nullptr || isBeingRecorded(*item)) {
        return;
    }
    // Stored as a copy, so a scan that reorders the list cannot change which file the question is
    // about. A second request replaces the first.
    m_inputs.recordingToDelete = *item;
    m_inputs.showDeleteConfirmation = true;
    Q_EMIT changed();
}

void RecordingHistoryViewModel::confirmDelete()
{
    // Taking the item out first makes a repeated confirmation find nothing to delete. The flag is
    // cleared below even then, so the question closes in every case.
    const auto item = std::exchange(m_inputs.recordingToDelete, std::nullopt);
    if (item && !isBeingRecorded(*item)) {
        // A file that cannot be removed (already gone, say) still leaves the list; a file that
        // is still there returns with the next scan.
        QFile::remove(item->path);
        // Removes by comparing whole items, not by row, since rows may have shifted while the
        // question was open.
        std::erase(m_inputs.recordings, *item);
        m_inputs.totalSize = recordings::totalSize(m_inputs.recordings);
    }
    m_inputs.showDeleteConfirmation = false;
    Q_EMIT changed();
}

void RecordingHistoryViewModel::cancelDelete()
{
    m_inputs.recordingToDelete.reset();
    m_inputs.showDeleteConfirmation = false;
    Q_EMIT changed();
}

QString RecordingHistoryViewModel::suggestedExportName(int row, ExportFormat format) const
{
    const RecordingItem* item = itemAt(row);
    return item != nullptr ? recordings::suggestedExportName(item->filename, format) : QString();
}

void RecordingHistoryViewModel::exportRecording(const QString& sourcePath,
                                                ExportFormat format,
                                                const QString& chosenPath)
{
    // The source is looked up by path because a scan may have moved its row since the save dialog
    // opened.
    const RecordingItem* item = itemAt(rowOf(sourcePath));
    // An unanswered replace question blocks a new export just as a running one does, so the
    // waiting export cannot be overwritten by another.
    if (item == nullptr || isBeingRecorded(*item) || chosenPath.isEmpty() || m_inputs.isExporting ||
        m_inputs.exportToConfirm) {
        return;
    }
    const PendingExport work{
        item->path, recording_history::exportDestination(chosenPath, format), format};
    // The save dialog does not ask about an existing file: this question does, in every case.
    if (QFileInfo::exists(work.destination)) {
        m_inputs.exportToConfirm = work;
        Q_EMIT changed();
        return;
    }
    startExport(work);
}

void RecordingHistoryViewModel::confirmReplace()
{
    // The question is emptied before the export starts, so the first changed() from startExport
    // shows the overlay with the question already gone. Without a waiting export nothing happens.
    if (const std::optional<PendingExport> work = std::exchange(m_inputs.exportToConfirm, {})) {
        startExport(*work);
    }
}

void RecordingHistoryViewModel::cancelReplace()
{
    m_inputs.exportToConfirm.reset();
    Q_EMIT changed();
}

// Does not check for a running export itself: exportRecording refuses while one runs or waits, and
// confirmReplace only starts the one that waited. A new caller must keep to that.
void RecordingHistoryViewModel::startExport(const PendingExport& work)
{
    // Set before the job is handed over, so further requests are refused from this moment.
    m_inputs.isExporting = true;
    m_inputs.exportProgress = 0.0;
    m_inputs.exportError.reset();
    Q_EMIT changed();
    m_runner([this,
              source = work.source,
              destination = work.destination,
              format = work.format,
              hop = m_hop.handle()](const std::stop_token& stop) {
        // Only whole percents reach the window, so the main thread gets at most a hundred.
        int shown = 0;
        // The progress callback refers to `shown` and `hop` on this job's stack, so it may only be
        // called until exportRecording returns.
        const auto result = recordings::exportRecording(
            source,
            destination,
            format,
            [this, &shown, &hop](double fraction) {
                const auto percent = static_cast<int>(std::floor(fraction * kPercent));
                // Compares with the last percent posted: 0.123 posts 12, 0.127 is still 12 and is
                // dropped, 0.131 posts 13. Starting from 0, the first post comes at one percent.
                if (percent > shown) {
                    shown = percent;
                    hop.post([this, fraction] { showExportProgress(fraction); });
                }
            },
            stop);
        hop.post([this, destination, result] { finishExport(destination, result); });
    });
}

void RecordingHistoryViewModel::showExportProgress(double fraction)
{
    // Progress that arrives when no export is running is dropped, so it cannot undo the reset in
    // finishExport.
    if (!m_inputs.isExporting) {
        return;
    }
    m_inputs.exportProgress = fraction;
    Q_EMIT changed();
}

void RecordingHistoryViewModel::finishExport(
    const QString& destination, const common::Expected<void, recordings::ExportError>& result)
{
    m_inputs.isExporting = false;
    m_inputs.exportProgress = 0.0;
    if (result) {
        // No callback is passed, so this reveal is not counted as pending and the window does not
        // turn busy for it.
        m_desktop.revealFile(destination);
    } else {
        m_inputs.exportError = result.error().description;
    }
    Q_EMIT changed();
}

void RecordingHistoryViewModel::dismissExportError()
{
    // With no error to clear there is nothing to redraw, so changed() is not emitted.
    if (!m_inputs.exportError) {
        return;
    }
    m_inputs.exportError.reset();
    Q_EMIT changed();
}

} // namespace zelvor::ui
