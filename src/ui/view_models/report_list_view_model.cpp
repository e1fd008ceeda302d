/*
 * Turns the crash and error reports on disk into the state of a list and a detail sheet, without
 * any widgets. reload() takes a snapshot of the files, inputs() joins it with the selection and
 * the present time, and presentReportList() derives what is shown from that. The selection is kept
 * by path and dropped when the path is no longer in the snapshot. A report's text is not part of
 * the snapshot: viewLog() reads it when the report is opened.
 */
#include "ui/view_models/report_list_view_model.h"

#include "common/clock.h"
#include "desktop/crash_reporter.h"
#include "desktop/desktop_services.h"
#include "ui/view_models/view_format.h"

#include <QFileInfo>

#include <algorithm>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

/// When the file was created, read as the reporter reads it for its order: the birth time, or the
/// last change where the file system keeps no birth time.
std::optional<QDateTime> creationDate(const QString& path)
{
    const QFileInfo file(path);
    QDateTime created = file.birthTime();
    if (!created.isValid()) {
        created = file.lastModified();
    }
    return created.isValid() ? std::optional(created) : std::nullopt;
}

} // namespace

ReportIcon reportIcon(const QString& fileName)
{
    // Case counts and the prefix has to stand at the very start: "signal_11.log" is red,
    // "old_signal_11.log" yellow.
    if (fileName.startsWith(u"signal_") || fileName.startsWith(u"exception_")) {
        return {u"exclamationmark.triangle.fill"_s, ThemeColor::red};
    }
    return {u"info.circle.fill"_s, ThemeColor::yellow};
}

ReportListPresentation presentReportList(const ReportListInputs& inputs)
{
    using namespace report_list;
    ReportListPresentation p;
    const auto count = qsizetype(inputs.reports.size());
    p.countText = QString::number(count) + (count == 1 ? u" log file"_s : u" log files"_s);
    p.showsClearAll = count > 0;
    p.showsList = count > 0;
    // The minimum is taken before narrowing to int. Four reports give 144; five would give 180 and
    // are held at 150.
    p.listHeight = int(std::min<qsizetype>(count * kRowHeight, kMaxListHeight));
    p.emptyText = QString::fromUtf16(kEmptyText);
    p.rows.reserve(inputs.reports.size());
    for (const ReportFile& report : inputs.reports) {
        ReportRow row;
        row.path = report.path;
        row.fileName = QFileInfo(report.path).fileName();
        row.icon = reportIcon(row.fileName);
        if (report.created) {
            row.ageText = format::elapsedTime(*report.created, inputs.now) + u" ago"_s;
        }
        if (inputs.selected == report.path) {
            // The row is not yet appended, so the present size is the index it will get.
            p.selectedRow = int(p.rows.size());
        }
        p.rows.push_back(std::move(row));
    }
    p.viewSelectedEnabled = p.selectedRow >= 0;
    return p;
}

ReportDetailPresentation presentReportDetail(const QString& fileName,
                                             const std::optional<QString>& content)
{
    ReportDetailPresentation p;
    p.title = fileName;
    p.readable = content.has_value();
    // An empty report is still a value: it shows as blank text and counts as readable.
    p.text = content.value_or(QString::fromUtf16(report_list::kUnreadableText));
    p.copyEnabled = p.readable;
    return p;
}

ReportListViewModel::ReportListViewModel(const desktop::CrashReporter& reporter,
                                         desktop::DesktopServices& desktop,
                                         const common::Clock& clock,
                                         QObject* parent)
    : QObject(parent), m_reporter(reporter), m_desktop(desktop), m_clock(clock)
{}

ReportListInputs ReportListViewModel::inputs() const
{
    // The clock is read on each call, so the ages advance without the files being listed again.
    return {m_reports, m_selected, m_clock.wallNow()};
}

void ReportListViewModel::reload()
{
    m_reports.clear();
    for (const QString& path : m_reporter.listLogs()) {
        m_reports.push_back({path, creationDate(path)});
    }
    // A selection whose file has gone selects nothing, so "View Selected" cannot open it.
    if (m_selected && std::none_of(m_reports.begin(), m_reports.end(), [&](const ReportFile& r) {
            return r.path == *m_selected;
        })) {
        m_selected.reset();
    }
    Q_EMIT changed();
}

void ReportListViewModel::openFolder()
{
    m_desktop.openFolder(m_reporter.logDirectory());
}

void ReportListViewModel::clearAll()
{
    m_reporter.deleteAllLogs();
    // Dropped before reload(), so that one changed() covers both the selection and the new list.
    m_selected.reset();
    reload();
}

void ReportListViewModel::select(const std::optional<QString>& path)
{
    std::optional<QString> next;
    if (path && std::any_of(m_reports.begin(), m_reports.end(), [&](const ReportFile& r) {
            return r.path == *path;
        })) {
        next = path;
    }
    if (next != m_selected) {
        m_selected = next;
        Q_EMIT changed();
    }
}

void ReportListViewModel::viewLog(const QString& path)
{
    // viewSelected() passes a reference into m_selected. It stays valid because a selected path is
    // listed, so select() finds no difference and does not reassign it.
    select(path);
    m_detail = presentReportDetail(QFileInfo(path).fileName(), m_reporter.readLog(path));
    Q_EMIT detailRequested();
}

void ReportListViewModel::viewSelected()
{
    if (m_selected) {
        viewLog(*m_selected);
    }
}

void ReportListViewModel::detailClosed()
{
    m_detail.reset();
}

} // namespace zelvor::ui
