#pragma once

#include "ui/view_models/theme_color.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zelvor::common {
class Clock;
} // namespace zelvor::common

namespace zelvor::desktop {
class CrashReporter;
class DesktopServices;
} // namespace zelvor::desktop

namespace zelvor::ui {

// The diagnostics section of the settings: how many crash and error reports there are, a short
// list of them (an icon by kind and each file's age), buttons that open the report folder and
// delete every report, and a sheet in which one report is read and copied.

namespace report_list {

/// The settings section that holds the list.
inline constexpr char16_t kSectionTitle[] = u"Diagnostics";

inline constexpr char16_t kOpenFolderText[] = u"Open Log Folder";
inline constexpr char16_t kOpenFolderHelp[] = u"Show the report folder in the file manager";
inline constexpr char16_t kClearAllText[] = u"Clear All";
inline constexpr char16_t kClearAllHelp[] = u"Delete every crash and error report";
inline constexpr char16_t kViewSelectedText[] = u"View Selected";
inline constexpr char16_t kViewSelectedHelp[] =
    u"Read the selected report (a double click on a report also opens it)";
inline constexpr char16_t kListHelp[] = u"Crash and error reports, newest first";
inline constexpr char16_t kEmptyText[] = u"No crash or error logs recorded.";

/// Each report takes one row of this height; the list grows with them up to kMaxListHeight and
/// then scrolls.
inline constexpr int kRowHeight = 36;
inline constexpr int kMaxListHeight = 150;

inline constexpr char16_t kCopyText[] = u"Copy";
inline constexpr char16_t kCopyHelp[] = u"Copy the whole report to the clipboard";
inline constexpr char16_t kCloseText[] = u"Close";
inline constexpr char16_t kCloseHelp[] = u"Close the report (Esc)";
inline constexpr char16_t kUnreadableText[] =
    u"The report could not be read. It may have been deleted or changed outside the application.";
/// The report sheet's size.
inline constexpr int kDetailWidth = 600;
inline constexpr int kDetailHeight = 400;

} // namespace report_list

/// One report file: its absolute path and when it was created (none when the file system does
/// not say).
struct ReportFile
{
    QString path;
    std::optional<QDateTime> created;

    friend bool operator==(const ReportFile&, const ReportFile&) = default;
};

/// A report's symbol and colour, chosen by its file name: a crash ("signal_…" or "exception_…")
/// shows a red warning triangle, anything else (the error reports) a yellow information sign.
struct ReportIcon
{
    QString symbol;
    ThemeColor colour = ThemeColor::yellow;

    friend bool operator==(const ReportIcon&, const ReportIcon&) = default;
};

ReportIcon reportIcon(const QString& fileName);

struct ReportListInputs
{
    /// Newest first, as the reporter lists them.
    std::vector<ReportFile> reports;
    std::optional<QString> selected;
    /// The time the ages count to.
    QDateTime now;

    friend bool operator==(const ReportListInputs&, const ReportListInputs&) = default;
};

struct ReportRow
{
    QString path;
    QString fileName;
    ReportIcon icon;
    /// "5 minutes ago"; none without a creation date.
    std::optional<QString> ageText;

    friend bool operator==(const ReportRow&, const ReportRow&) = default;
};

struct ReportListPresentation
{
    /// "1 log file", "0 log files", "3 log files".
    QString countText;
    /// "Clear All" (red), only while there are reports.
    bool showsClearAll = false;
    ThemeColor clearAllColour = ThemeColor::red;
    /// The list and "View Selected"; without reports the empty text stands in their place.
    bool showsList = false;
    /// The list's height: kRowHeight per report, at most kMaxListHeight.
    int listHeight = 0;
    std::vector<ReportRow> rows;
    /// The selected row; -1 for none (also when the selection's file is no longer listed).
    int selectedRow = -1;
    bool viewSelectedEnabled = false;
    QString emptyText;

    friend bool operator==(const ReportListPresentation&, const ReportListPresentation&) = default;
};

ReportListPresentation presentReportList(const ReportListInputs& inputs);

/// The report sheet: the file name over the report's text, or a notice when the report could
/// not be read. The text is shown exactly as written, as plain text.
struct ReportDetailPresentation
{
    QString title;
    bool readable = false;
    QString text;
    /// "Copy" copies the whole text; there is nothing to copy from an unreadable report.
    bool copyEnabled = false;

    friend bool operator==(const ReportDetailPresentation&,
                           const ReportDetailPresentation&) = default;
};

ReportDetailPresentation presentReportDetail(const QString& fileName,
                                             const std::optional<QString>& content);

/// The diagnostics section without its widgets: the list of reports as last read, the selection
/// and the report being shown. The list is read when the section comes on screen (reload()) and
/// after "Clear All", at no other time.
///
/// Thread: main. The reporter, the desktop services and the clock outlive the view model.
class ReportListViewModel final : public QObject
{
    Q_OBJECT
public:
    ReportListViewModel(const desktop::CrashReporter& reporter,
                        desktop::DesktopServices& desktop,
                        const common::Clock& clock,
                        QObject* parent = nullptr);

    ReportListInputs inputs() const;
    ReportListPresentation presentation() const { return presentReportList(inputs()); }

    /// The section came on screen: the reports are listed anew.
    void reload();
    /// "Open Log Folder".
    void openFolder();
    /// "Clear All": every listed report is deleted, the list read anew and the selection
    /// dropped.
    void clearAll();
    /// The list's selection changed; a path that is not listed selects nothing.
    void select(const std::optional<QString>& path);
    /// A double click on a report: selects it and shows it.
    void viewLog(const QString& path);
    /// "View Selected": shows the selected report; nothing without a selection.
    void viewSelected();
    /// The report being shown, while its sheet is up.
    const std::optional<ReportDetailPresentation>& detail() const { return m_detail; }
    /// The sheet has closed.
    void detailClosed();

    const std::vector<ReportFile>& reports() const { return m_reports; }
    const std::optional<QString>& selectedLog() const { return m_selected; }

Q_SIGNALS:
    /// The list, its selection or its ages may read differently.
    void changed();
    /// A report is to be shown (detail() holds it).
    void detailRequested();

private:
    const desktop::CrashReporter& m_reporter;
    desktop::DesktopServices& m_desktop;
    const common::Clock& m_clock;
    std::vector<ReportFile> m_reports;
    std::optional<QString> m_selected;
    std::optional<ReportDetailPresentation> m_detail;
};

} // namespace zelvor::ui
