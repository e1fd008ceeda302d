/*
 * Checks the list of crash and error reports: functions that turn report data into icons, row
 * texts, a list height and the detail sheet, and the view model that reads, selects, shows and
 * clears reports. The view model works through a real CrashReporter on a temporary folder, while
 * the desktop is a fake and the time comes from a manual clock. Its list is a snapshot taken by
 * reload(), so a report written later waits for the next one. Viewing a report selects it, fills
 * the detail and emits a signal; closing the sheet clears the detail and keeps the selection.
 */
#include "desktop/crash_reporter.h"
#include "desktop/testing/fake_desktop_services.h"
#include "support/manual_clock.h"
#include "ui/view_models/report_list_view_model.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using desktop::testing::FakeDesktopServices;

// The kind is the start of the name up to and including the underscore, so "signal-2026.log" and
// "my_signal_.log" do not count as crashes. Names that do not match, even an empty one, get the
// info icon.
TEST(ReportListPresentationTest, TheIconFollowsTheKindInTheFileName)
{
    const ReportIcon crash{u"exclamationmark.triangle.fill"_s, ThemeColor::red};
    const ReportIcon info{u"info.circle.fill"_s, ThemeColor::yellow};
    const struct
    {
        const char* fileName;
        ReportIcon icon;
    } cases[] = {
        {"signal_2026-03-01T17-05-09Z.log", crash},
        {"exception_2026-03-01T17-05-09Z.log", crash},
        {"error_2026-03-01T17-05-09Z.log", info},
        {"Signal_2026-03-01T17-05-09Z.log", info}, // the test is case-sensitive
        {"signal-2026.log", info},
        {"my_signal_.log", info},
        {"", info},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reportIcon(QString::fromLatin1(c.fileName)), c.icon) << c.fileName;
    }
}

TEST(ReportListPresentationTest, TheListGrowsWithTheReportsUpToItsLimit)
{
    const QDateTime now = test::ManualClock::initialWallTime();
    const struct
    {
        int reports;
        // Each row adds 36 up to a limit of 150: four reports need 4 * 36 = 144, while five would
        // need 180 and are held at 150.
        int height;
        // The singular is for exactly one; zero takes the plural.
        const char16_t* count;
    } cases[] = {
        {0, 0, u"0 log files"},
        {1, 36, u"1 log file"},
        {4, 144, u"4 log files"},
        {5, 150, u"5 log files"},
        {25, 150, u"25 log files"},
    };
    for (const auto& c : cases) {
        ReportListInputs in;
        in.now = now;
        for (int i = 0; i < c.reports; ++i) {
            in.reports.push_back({u"/logs/error_"_s + QString::number(i) + u".log"_s, now});
        }
        const ReportListPresentation p = presentReportList(in);
        EXPECT_EQ(p.listHeight, c.height) << c.reports;
        EXPECT_EQ(p.countText, QString::fromUtf16(c.count)) << c.reports;
        EXPECT_EQ(p.showsList, c.reports > 0) << c.reports;
        EXPECT_EQ(p.showsClearAll, c.reports > 0) << c.reports;
        EXPECT_EQ(int(p.rows.size()), c.reports);
        // The text for an empty list is filled in whatever the count is, so it is showsList that
        // tells whether the list appears.
        EXPECT_EQ(p.emptyText, u"No crash or error logs recorded."_s);
    }
}

TEST(ReportListPresentationTest, RowsShowTheFileNameItsAgeAndTheSelection)
{
    const QDateTime now = test::ManualClock::initialWallTime();
    ReportListInputs in;
    in.now = now;
    // The first report is 2 * 3600 + 60 = 7260 seconds old, which reads as two hours and one
    // minute. The second has no date, which must drop the age line and not the row.
    in.reports = {{u"/logs/signal_b.log"_s, now.addSecs(-2 * 3600 - 60)},
                  {u"/logs/error_a.log"_s, std::nullopt}};
    const ReportListPresentation unselected = presentReportList(in);
    ASSERT_EQ(unselected.rows.size(), 2U);
    EXPECT_EQ(unselected.rows[0].fileName, u"signal_b.log"_s);
    EXPECT_EQ(unselected.rows[0].ageText, u"2 hours, 1 minute ago"_s);
    EXPECT_EQ(unselected.rows[0].icon.colour, ThemeColor::red);
    EXPECT_EQ(unselected.rows[1].ageText, std::nullopt) << "no date, no age line";
    // -1 means that no row is selected.
    EXPECT_EQ(unselected.selectedRow, -1);
    EXPECT_FALSE(unselected.viewSelectedEnabled);

    // The selection is held as a path and looked up in the list, so the second report gives row 1.
    in.selected = u"/logs/error_a.log"_s;
    const ReportListPresentation selected = presentReportList(in);
    EXPECT_EQ(selected.selectedRow, 1);
    EXPECT_TRUE(selected.viewSelectedEnabled);

    // A path that is not in the list counts as no selection, so the button is not offered for a
    // report that has gone.
    in.selected = u"/logs/gone.log"_s;
    EXPECT_FALSE(presentReportList(in).viewSelectedEnabled);
}

TEST(ReportListPresentationTest, AnUnreadableReportSaysSoAndOffersNothingToCopy)
{
    // The tags must come back exactly as they were written. The text is therefore not escaped, and
    // whoever displays it has to treat it as plain text.
    const ReportDetailPresentation readable =
        presentReportDetail(u"error_a.log"_s, u"<b>not bold</b>"_s);
    EXPECT_EQ(readable.title, u"error_a.log"_s);
    EXPECT_TRUE(readable.readable);
    EXPECT_EQ(readable.text, u"<b>not bold</b>"_s);
    EXPECT_TRUE(readable.copyEnabled);

    // With no content the text holds a notice instead of the report. That is why copying is tied
    // to readability and not to the text being empty.
    const ReportDetailPresentation unreadable = presentReportDetail(u"error_a.log"_s, {});
    EXPECT_FALSE(unreadable.readable);
    EXPECT_FALSE(unreadable.copyEnabled);
    EXPECT_FALSE(unreadable.text.isEmpty());
}

// The view model over a reporter on a folder of its own.
class ReportListViewModelTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Puts a file into the reporter's folder and returns its absolute path, which the tests pass
    // to the view model to name a report. The check inside is an EXPECT because a fatal assertion
    // cannot be used in a function that returns a value.
    QString write(const QString& name, const QByteArray& content = "report")
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return QFileInfo(file).absoluteFilePath();
    }

    // Order matters here: the reporter takes the folder's path and the clock, and the model takes
    // the reporter, desktop and clock, so each has to be declared before what uses it.
    QTemporaryDir dir;
    test::ManualClock clock;
    desktop::CrashReporter reporter{dir.path(), clock};
    FakeDesktopServices desktop;
    ReportListViewModel model{reporter, desktop, clock};
};

TEST_F(ReportListViewModelTest, TheListIsReadOnlyWhenAskedFor)
{
    EXPECT_TRUE(model.reports().empty()) << "nothing is read before the section is shown";
    write(u"error_2026-03-01T17-05-09Z.log"_s);
    QSignalSpy changed(&model, &ReportListViewModel::changed);
    model.reload();
    ASSERT_EQ(model.reports().size(), 1U);
    EXPECT_TRUE(model.reports()[0].created.has_value());
    // One reload gives one signal, so a view redraws once for it.
    EXPECT_EQ(changed.count(), 1);

    write(u"signal_2026-03-01T17-05-10Z.log"_s);
    EXPECT_EQ(model.reports().size(), 1U)
        << "a report written meanwhile waits for the next showing";
    model.reload();
    EXPECT_EQ(model.reports().size(), 2U);
}

TEST_F(ReportListViewModelTest, ClearAllDeletesEveryReportAndLeavesOtherFiles)
{
    const QString error = write(u"error_2026-03-01T17-05-09Z.log"_s);
    const QString signal = write(u"signal_2026-03-01T17-05-10Z.log"_s);
    const QString exception = write(u"exception_2026-03-01T17-05-11Z.log"_s);
    // Lies in the same folder without being a report, so it must neither appear among the rows,
    // three and not four, nor be deleted.
    const QString notes = write(u"notes.txt"_s);
    model.reload();
    model.select(signal);
    ASSERT_EQ(model.presentation().rows.size(), 3U);

    model.clearAll();
    EXPECT_FALSE(QFile::exists(error));
    EXPECT_FALSE(QFile::exists(signal));
    EXPECT_FALSE(QFile::exists(exception));
    EXPECT_TRUE(QFile::exists(notes)) << "only reports are deleted";
    EXPECT_FALSE(model.selectedLog().has_value()) << "the selection goes with its report";
    // Read without another reload(), so clearAll() has to bring the list up to date by itself.
    const ReportListPresentation empty = model.presentation();
    EXPECT_FALSE(empty.showsList);
    EXPECT_FALSE(empty.showsClearAll);
    EXPECT_EQ(empty.countText, u"0 log files"_s);
}

TEST_F(ReportListViewModelTest, AReportIsShownByDoubleClickOrBySelection)
{
    const QString report = write(u"error_2026-03-01T17-05-09Z.log"_s, "line 1\nline 2");
    model.reload();
    QSignalSpy requested(&model, &ReportListViewModel::detailRequested);

    model.viewSelected();
    EXPECT_EQ(requested.count(), 0) << "nothing is selected";

    // Viewing by path also selects the report, which is what lets viewSelected() succeed further
    // down.
    model.viewLog(report); // a double click
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(model.selectedLog(), report);
    ASSERT_TRUE(model.detail().has_value());
    EXPECT_EQ(model.detail()->title, u"error_2026-03-01T17-05-09Z.log"_s);
    EXPECT_EQ(model.detail()->text, u"line 1\nline 2"_s);
    // Closing drops the detail but not the selection, so the same report can be opened again.
    model.detailClosed();
    EXPECT_FALSE(model.detail().has_value());

    model.viewSelected();
    EXPECT_EQ(requested.count(), 2);
    EXPECT_TRUE(model.detail()->readable);
}

TEST_F(ReportListViewModelTest, AReportGoneOrNotTextStillOpensTheSheetWithANotice)
{
    // The byte 0xff does not occur in valid UTF-8, so this file exists but cannot be read as such
    // text.
    const QString broken = write(u"error_2026-03-01T17-05-09Z.log"_s, "\xff\xfe\xfd");
    const QString gone = write(u"signal_2026-03-01T17-05-10Z.log"_s);
    model.reload();
    // Removed after the reload, so the list still holds a report whose file is missing by the time
    // it is opened.
    QFile::remove(gone);

    for (const QString& path : {broken, gone}) {
        model.viewLog(path);
        ASSERT_TRUE(model.detail().has_value());
        EXPECT_FALSE(model.detail()->readable) << path.toStdString();
    }

    // The loop ended with the missing report selected. This reload finds the other file alone, so
    // the selection has nothing left to point to.
    model.reload();
    EXPECT_EQ(model.reports().size(), 1U);
    EXPECT_FALSE(model.selectedLog().has_value()) << "a selection whose file has gone is dropped";
}

TEST_F(ReportListViewModelTest, OpenFolderAsksForTheReportFolder)
{
    // Called without a reload() before it, as opening the folder does not depend on the list.
    model.openFolder();
    ASSERT_EQ(desktop.requests.size(), 1U);
    EXPECT_EQ(desktop.requests[0],
              (FakeDesktopServices::Request{FakeDesktopServices::Kind::openFolder, dir.path()}));
}

} // namespace
} // namespace zelvor::ui
