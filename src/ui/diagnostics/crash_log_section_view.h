#pragma once

#include "ui/diagnostics/log_detail_view.h"
#include "ui/view_models/report_list_view_model.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace zelvor::common {
class Clock;
} // namespace zelvor::common

namespace zelvor::desktop {
class CrashReporter;
class DesktopServices;
} // namespace zelvor::desktop

namespace zelvor::ui {

class Clipboard;

/// The whole content of the settings' "Diagnostics" section: "N log files", "Open Log Folder",
/// "Clear All" (red, while there are reports), the reports newest first (a red triangle for a
/// crash, a yellow sign for an error report, the file name and its age; 36 pixels a row, at most
/// 150, then it scrolls) with "View Selected", or "No crash or error logs recorded." without
/// reports. A double click (or Return) on a report, or "View Selected", opens it in a
/// LogDetailView sheet.
///
/// The reports are read each time the section comes on screen and after "Clear All", at no
/// other time; the ages stay current while it is on screen.
///
/// Thread: main. The reporter, the desktop services, the clipboard and the clock outlive the
/// view.
class CrashLogSectionView final : public QWidget
{
    Q_OBJECT
public:
    CrashLogSectionView(const desktop::CrashReporter& reporter,
                        desktop::DesktopServices& desktop,
                        Clipboard& clipboard,
                        const common::Clock& clock,
                        QWidget* parent = nullptr);

    ReportListViewModel& model() { return m_model; }
    const ReportListPresentation& presentation() const { return m_shown; }
    /// The report sheet on screen; null when none is open.
    LogDetailView* detailSheet() const { return m_detail; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void rebuildRows();
    QWidget* makeRow(const ReportRow& row);
    void showDetail();
    void renderColours();

    ReportListViewModel m_model;
    Clipboard& m_clipboard;
    ReportListPresentation m_shown;
    bool m_everShown = false;
    /// Keeps the ages current.
    QTimer m_ageTimer;
    QLabel* m_count;
    QPushButton* m_openFolder;
    QPushButton* m_clearAll;
    QListWidget* m_list;
    QWidget* m_viewSelectedRow;
    QPushButton* m_viewSelected;
    QLabel* m_empty;
    QPointer<LogDetailView> m_detail;
};

} // namespace zelvor::ui
