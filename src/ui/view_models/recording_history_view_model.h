#pragma once

#include "common/main_thread_hop.h"
#include "recordings/recording_export.h"
#include "recordings/recording_item.h"
#include "ui/view_models/theme_color.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace zelvor::desktop {
class DesktopServices;
} // namespace zelvor::desktop

namespace zelvor::ui {

// The recordings window: the recordings in the recordings folder, newest first, with their
// dates, durations and sizes; per recording, showing it in the file manager, exporting it as
// WAV or M4A (with the export's progress and its failure), and deleting it after a confirmation.

namespace recording_history {

inline constexpr char16_t kWindowTitle[] = u"Recordings";
inline constexpr char16_t kTitle[] = u"Recordings";
inline constexpr char16_t kRefreshSymbol[] = u"arrow.clockwise";
inline constexpr char16_t kRefreshLabel[] = u"Refresh";
inline constexpr char16_t kRefreshHelp[] = u"Refresh recordings list";
inline constexpr char16_t kFolderSymbol[] = u"folder";
inline constexpr char16_t kFolderLabel[] = u"Open Recordings Folder";
inline constexpr char16_t kFolderHelp[] = u"Open recordings folder in the file manager";
inline constexpr char16_t kLoadingText[] = u"Scanning recordings...";
inline constexpr char16_t kEmptySymbol[] = u"waveform.circle";
inline constexpr char16_t kEmptyTitle[] = u"No Recordings Yet";
inline constexpr char16_t kEmptyMessage[] =
    u"Start a broadcast and use Record Locally\nto save a copy of your audio.";

inline constexpr char16_t kRowSymbol[] = u"waveform";
/// The row of the file the recorder is writing: its symbol and status, in place of the export
/// and delete buttons.
inline constexpr char16_t kRecordingSymbol[] = u"record.circle";
inline constexpr char16_t kRecordingText[] = u"Recording...";
inline constexpr char16_t kRecordingHelp[] =
    u"Being recorded: it can be exported or deleted once the recording stops";
inline constexpr char16_t kDateSymbol[] = u"calendar";
inline constexpr char16_t kDurationSymbol[] = u"clock";
inline constexpr char16_t kSizeSymbol[] = u"doc";
inline constexpr char16_t kExportSymbol[] = u"square.and.arrow.up";
inline constexpr char16_t kExportLabel[] = u"Export";
inline constexpr char16_t kExportHelp[] = u"Export recording";
inline constexpr char16_t kExportWavText[] = u"Export as WAV...";
inline constexpr char16_t kExportM4aText[] = u"Export as M4A (AAC)...";
inline constexpr char16_t kSaveDialogTitle[] = u"Export Recording";
inline constexpr char16_t kRevealSymbol[] = u"folder";
inline constexpr char16_t kRevealText[] = u"Reveal in File Manager";
inline constexpr char16_t kRevealHelp[] = u"Reveal in File Manager";
inline constexpr char16_t kDeleteSymbol[] = u"trash";
inline constexpr char16_t kDeleteText[] = u"Delete";
inline constexpr char16_t kDeleteHelp[] = u"Delete recording";

inline constexpr char16_t kDeleteTitle[] = u"Delete Recording?";
inline constexpr char16_t kCancelText[] = u"Cancel";

inline constexpr char16_t kExportingText[] = u"Exporting...";
inline constexpr char16_t kExportErrorTitle[] = u"Export Error";
/// Asked when the name the export completes with its extension names a file already there.
inline constexpr char16_t kReplaceTitle[] = u"Replace Existing File?";
inline constexpr char16_t kReplaceText[] = u"Replace";
inline constexpr char16_t kOkText[] = u"OK";

/// The save dialog's filter of a format: "WAV audio (*.wav)", "M4A audio (*.m4a)".
QString saveFilter(recordings::ExportFormat format);

/// The file an export goes to: the path chosen in the save dialog, with the format's extension
/// added when the chosen name has none (some desktop dialogs do not add it).
QString exportDestination(const QString& chosenPath, recordings::ExportFormat format);

} // namespace recording_history

/// What the window shows in place of its list.
enum class RecordingHistoryContent
{
    loading,
    empty,
    list,
};

/// An export as it is handed to the work off the main thread.
struct PendingExport
{
    QString source;
    QString destination;
    recordings::ExportFormat format = recordings::ExportFormat::wav;

    friend bool operator==(const PendingExport&, const PendingExport&) = default;
};

/// The window's state, as the view model holds it.
struct RecordingHistoryInputs
{
    std::vector<recordings::RecordingItem> recordings;
    bool isLoading = true;
    /// The files the recorder has open: the one a recording writes, and one whose recording has
    /// stopped until the writer has closed it.
    QStringList filesBeingWritten;
    std::int64_t totalSize = 0;
    std::optional<recordings::RecordingItem> recordingToDelete;
    bool showDeleteConfirmation = false;
    /// An export waiting for the answer to whether it may replace the file at its destination.
    std::optional<PendingExport> exportToConfirm;
    bool isExporting = false;
    /// How far the running export has come, 0 to 1.
    double exportProgress = 0.0;
    std::optional<QString> exportError;
    /// Reveals handed to the desktop that it has not dealt with yet.
    int revealsPending = 0;
};

/// One row of the list.
struct RecordingRow
{
    QString filename;
    QString dateText;
    QString durationText;
    QString sizeText;
    QString symbol;
    ThemeColor symbolColour = ThemeColor::accent;
    /// A file the recorder is writing: marked with `statusText`, and neither exported nor
    /// deleted (the recorder would go on writing into a deleted file) until the writer has closed
    /// it. Its length and size grow meanwhile: they show once it is closed.
    bool isBeingRecorded = false;
    QString statusText;
    QString statusHelp;
    bool offersExport = true;
    bool offersDelete = true;
    /// What a screen reader says of the row.
    QString accessibleLabel;

    friend bool operator==(const RecordingRow&, const RecordingRow&) = default;
};

struct RecordingHistoryPresentation
{
    RecordingHistoryContent content = RecordingHistoryContent::loading;
    /// "3 files — 12.5 MB", shown while the list is not empty.
    bool showsCount = false;
    QString countText;
    std::vector<RecordingRow> rows;

    bool showsDeleteConfirmation = false;
    QString deleteMessage;

    /// The question before an export replaces an existing file.
    bool showsReplaceConfirmation = false;
    QString replaceMessage;

    /// The overlay over the whole window while an export runs, with its progress (0 to 100).
    bool showsExportOverlay = false;
    int exportPercent = 0;
    QString exportText;

    bool showsExportError = false;
    QString exportErrorMessage;

    /// The window shows the busy pointer while the desktop deals with a reveal (starting a file
    /// manager, or finding none, may take seconds before the file or a warning shows).
    bool showsBusy = false;

    friend bool operator==(const RecordingHistoryPresentation&,
                           const RecordingHistoryPresentation&) = default;
};

RecordingHistoryPresentation presentRecordingHistory(const RecordingHistoryInputs& in,
                                                     const QLocale& locale = QLocale());

/// The recordings window without its widgets: it scans the recordings folder and exports off
/// the main thread, deletes on it, asks the desktop to show files and the folder, and holds the
/// window's state.
///
/// Scans are not merged: each finished scan replaces the list. The list is not rescanned after
/// a delete or an export. One export runs at a time; another is ignored until it ends.
///
/// Thread: main. Work handed to the runner reports back through the main thread's event loop,
/// and only while the view model exists.
class RecordingHistoryViewModel final : public QObject
{
    Q_OBJECT
public:
    /// Work off the main thread; an export ends early, as cancelled, once `stop` is requested.
    using Job = std::function<void(std::stop_token stop)>;
    /// Runs a job off the main thread: the application's job pool, which stops its jobs when
    /// the application quits.
    using Runner = std::function<void(Job job)>;

    /// `recordingsDirectory` is where the recorder writes; `desktop` outlives the view model.
    RecordingHistoryViewModel(QString recordingsDirectory,
                              desktop::DesktopServices& desktop,
                              Runner runner,
                              QObject* parent = nullptr);

    const RecordingHistoryInputs& inputs() const { return m_inputs; }
    RecordingHistoryPresentation presentation() const { return presentRecordingHistory(m_inputs); }
    const QString& recordingsDirectory() const { return m_directory; }

    /// Starts a scan of the folder: the loading state until it ends.
    void loadRecordings();

    /// The files the recorder has open (absolute paths): a recording's file from its start until
    /// the writer has closed it. A change lists the folder anew: a recording that starts adds a
    /// file, one whose file is closed has its final length and size.
    void setFilesBeingWritten(const QStringList& paths);

    /// The list's selection: a row, or -1 for none. It stays on the same file across scans.
    void select(int row);
    int selectedRow() const;

    /// The row's file; empty for no such row.
    QString pathAt(int row) const;
    /// The row of the file `path`; -1 when it is not listed.
    int rowOf(const QString& path) const;

    /// Shows the row's file selected in the file manager; busy until the desktop has dealt with it.
    void reveal(int row);
    /// Opens the recordings folder in the file manager.
    void openFolder();

    /// Asks to delete the row's recording: the confirmation shows. Ignored for the recording
    /// being written.
    void requestDelete(int row);
    /// The confirmation's "Delete": removes the file (a file already gone counts as removed)
    /// and its row.
    void confirmDelete();
    /// The confirmation's "Cancel", or its dismissal.
    void cancelDelete();

    /// The name the save dialog suggests for the row's export.
    QString suggestedExportName(int row, recordings::ExportFormat format) const;
    /// Exports the recording of the file `sourcePath` to the path chosen in the save dialog;
    /// ignored while an export runs, for a file no longer listed and for a file being written. Ends
    /// by showing the new file in the file manager, or in the error alert. The save dialog asks
    /// nothing about existing files: when the name (with the format's extension added where it had
    /// none) exists, the replace question shows first.
    void exportRecording(const QString& sourcePath,
                         recordings::ExportFormat format,
                         const QString& chosenPath);
    /// The replace question's "Replace": the export goes ahead.
    void confirmReplace();
    /// The replace question's "Cancel", or its dismissal: nothing is exported.
    void cancelReplace();
    /// The error alert's "OK", or its dismissal.
    void dismissExportError();

Q_SIGNALS:
    /// Something the window shows has changed.
    void changed();

private:
    const recordings::RecordingItem* itemAt(int row) const;
    bool isBeingRecorded(const recordings::RecordingItem& item) const;
    void finishScan(std::vector<recordings::RecordingItem> items);
    void startExport(const PendingExport& work);
    void showExportProgress(double fraction);
    void finishExport(const QString& destination,
                      const common::Expected<void, recordings::ExportError>& result);

    const QString m_directory;
    desktop::DesktopServices& m_desktop;
    Runner m_runner;
    RecordingHistoryInputs m_inputs;
    /// The selected file's path.
    std::optional<QString> m_selectedPath;
    common::MainThreadHop m_hop;
};

} // namespace zelvor::ui
