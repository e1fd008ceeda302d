#pragma once

#include "recordings/recording_export.h"
#include "ui/view_models/recording_history_view_model.h"

#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QListWidget;
class QStackedWidget;
class QToolButton;

namespace zelvor::desktop {
class DesktopServices;
} // namespace zelvor::desktop

namespace zelvor::ui {

class ElidedLabel;
class ExportOverlay;

/// The recordings window's content: the header with the count, refresh and folder buttons, then
/// the scan's progress, the empty state or the list of recordings, each row with its export
/// menu, reveal and delete buttons and the same actions in its context menu. An export covers
/// the window with its progress; its failure shows in the "Export Error" alert; a delete asks
/// first.
///
/// The folder is scanned each time the view is shown and on "Refresh"; the scan and the export
/// run off the main thread.
///
/// Thread: main. The desktop services outlive the view.
class RecordingHistoryView final : public QWidget
{
    Q_OBJECT
public:
    /// Hands the save dialog's answer back: the chosen path, or empty when it was cancelled.
    using SaveAnswer = std::function<void(const QString& chosenPath)>;
    /// Asks where an export goes, window-modal to `parent` and without waiting for the answer:
    /// `answer` is called once the dialog has one (never, when the dialog is gone without one).
    using SaveDialog = std::function<void(QWidget* parent,
                                          const QString& suggestedPath,
                                          recordings::ExportFormat format,
                                          SaveAnswer answer)>;

    /// Lists the recordings in `recordingsDirectory` (the recorder's folder), shows files
    /// through `desktop` and scans and exports through `runner`.
    RecordingHistoryView(const QString& recordingsDirectory,
                         desktop::DesktopServices& desktop,
                         RecordingHistoryViewModel::Runner runner,
                         QWidget* parent = nullptr);
    /// Over a view model of the caller's (for a runner of its own); the view takes it over.
    explicit RecordingHistoryView(RecordingHistoryViewModel* model, QWidget* parent = nullptr);

    RecordingHistoryViewModel& model() { return *m_model; }
    /// Replaces the save dialog (tests answer without one).
    void setSaveDialog(SaveDialog dialog) { m_saveDialog = std::move(dialog); }

    /// Starts the export of the row's recording: opens the save dialog, modal to this window
    /// only, and once it answers exports that recording (its file, whatever the list has become
    /// meanwhile) there; nothing when the recording is gone or being written by then.
    void exportRow(int row, recordings::ExportFormat format);

    /// The menu of a row (its export button's or its context menu), while open.
    QMenu* rowMenu() const { return m_rowMenu; }
    /// The delete confirmation, the replace question and the export error alert, while shown.
    QMessageBox* deleteConfirmation() const { return m_deleteConfirmation; }
    QMessageBox* replaceConfirmation() const { return m_replaceConfirmation; }
    QMessageBox* exportErrorAlert() const { return m_exportError; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildHeader(QWidget* header);
    QWidget* buildLoadingPage();
    QWidget* buildEmptyPage();
    void render();
    void renderRows(const std::vector<RecordingRow>& rows);
    void renderDialogs(const RecordingHistoryPresentation& shown);
    void renderColours();
    void showContextMenu(const QPoint& position);
    /// The row's actions as a menu of this window, opened at `globalPosition` without waiting:
    /// a reload of the list meanwhile deletes the row, never the menu. Each action acts on the
    /// recording's file.
    enum class RowMenu
    {
        exportOnly, ///< the export button's: the two formats
        all,        ///< the row's context menu: reveal, the exports and delete
    };
    void popUpRowMenu(int row, RowMenu entries, const QPoint& globalPosition);
    void exportFile(const QString& path, recordings::ExportFormat format);
    QWidget* makeRowWidget(int row, const RecordingRow& texts);
    /// The rows' colours: the selected row's parts in the selection's text colour.
    void renderSelection();

    RecordingHistoryViewModel* m_model;
    SaveDialog m_saveDialog;
    RecordingHistoryPresentation m_shown;
    bool m_rendered = false;

    QWidget* m_content = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_count = nullptr;
    QToolButton* m_refresh = nullptr;
    QToolButton* m_folder = nullptr;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_loadingText = nullptr;
    QLabel* m_emptyIcon = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyMessage = nullptr;
    QListWidget* m_list = nullptr;
    ExportOverlay* m_overlay = nullptr;
    QPointer<QMessageBox> m_deleteConfirmation;
    QPointer<QMessageBox> m_replaceConfirmation;
    QPointer<QMessageBox> m_exportError;
    QPointer<QMenu> m_rowMenu;

    /// What renderSelection() colours in each row, in the list's order.
    struct RowParts
    {
        QLabel* icon = nullptr;
        ElidedLabel* name = nullptr;
        std::vector<QLabel*> figures;
        QLabel* status = nullptr; // the row being recorded only
        QString symbol;
        ThemeColor symbolColour = ThemeColor::accent;
    };
    std::vector<RowParts> m_rowParts;
};

} // namespace zelvor::ui
