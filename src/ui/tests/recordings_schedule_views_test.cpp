/*
 * Drives the recordings window and the schedule form through buttons, keys and questions, and
 * checks the files on disk, the desktop requests and the controller. The recordings fixture works
 * on real files in a temporary folder and takes over two things: jobs are queued until runJobs()
 * runs them, and the save dialog answers at once with the path in `chosen`. A test can therefore
 * look at the window between the start of an export and its end, and has to call runJobs() before
 * it reads a list that was reloaded. The schedule fixture puts the form over a controller made by
 * the rig, and its tests arm and cancel from either side.
 */
#include "broadcast/testing/controller_rig.h"
#include "desktop/testing/fake_desktop_services.h"
#include "recordings/testing/recording_fixture.h"
#include "support/event_loop.h"
#include "ui/kit/message_box.h"
#include "ui/kit/theme.h"
#include "ui/recordings/recording_history_view.h"
#include "ui/schedule/schedule_view.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using desktop::testing::FakeDesktopServices;
using recordings::ExportFormat;
using Request = FakeDesktopServices::Request;
using RequestKind = FakeDesktopServices::Kind;

// Matches the visible text or the accessible name, so a button that shows only an icon is found
// the same way. Hidden widgets are found too, so a result says nothing about visibility. The first
// match wins, and null means none.
template <typename T>
T* findByText(QWidget& root, const QString& text)
{
    for (T* widget : root.findChildren<T*>()) {
        if (widget->text() == text || widget->accessibleName() == text) {
            return widget;
        }
    }
    return nullptr;
}

class RecordingHistoryViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(dir.path()).mkdir(u"rec"_s));
        // The later recording is listed at row 0 and the earlier at row 1; the tests below rely on
        // that.
        for (const QString& name :
             {u"Recording_2025-03-04_21-07-05.caf"_s, u"Recording_2025-03-05_08-00-00.caf"_s}) {
            ASSERT_TRUE(recordings::testing::writeToneRecording(folder + u'/' + name, 0.5));
        }
        // Answers before it returns, so an export is already queued, or dropped, when exportRow()
        // comes back. The suggested names are kept for a test to compare.
        view.setSaveDialog([this](QWidget*,
                                  const QString& suggested,
                                  ExportFormat,
                                  const RecordingHistoryView::SaveAnswer& answer) {
            suggestions << suggested;
            answer(chosen);
        });
        view.show();
        // Showing the window only queues the scan; the rows exist after this call.
        runJobs();
    }

    /// Runs the work handed off the main thread, then what it reported back.
    void runJobs()
    {
        while (!jobs.empty()) {
            // The job leaves the queue before it runs, and the loop goes on until the queue is
            // empty, so work that a job queues is run as well.
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job({});
        }
        // The results reach the view through the event loop. Work queued while these events run
        // stays for the next call.
        test::processPendingEvents();
    }

    // Null when the row has no widget or does not offer the button, which the tests also use to
    // check that a button is absent. A reload replaces the row widgets, so fetch the button again
    // after one.
    QToolButton* rowButton(int row, const QString& label)
    {
        QWidget* widget = list().itemWidget(list().item(row));
        return widget != nullptr ? findByText<QToolButton>(*widget, label) : nullptr;
    }
    QListWidget& list() { return *view.findChild<QListWidget*>(); }

    // The order matters: the folder's path comes from the directory, and the view's job runner
    // pushes into the queue. The view comes last, so it is destroyed while the others still exist.
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"rec"_s);
    FakeDesktopServices desktop;
    std::deque<RecordingHistoryViewModel::Job> jobs;
    // The path the save dialog answers with; empty means that the user cancelled.
    QString chosen;
    QStringList suggestions;
    RecordingHistoryView view{
        new RecordingHistoryViewModel(folder, desktop, [this](RecordingHistoryViewModel::Job job) {
            jobs.push_back(std::move(job));
        })};
};

TEST_F(RecordingHistoryViewTest, ShowingTheWindowScansAndRefreshScansAgain)
{
    ASSERT_EQ(list().count(), 2);
    // A new file on disk does not show by itself: the count changes only after Refresh and the
    // scan it queues.
    ASSERT_TRUE(recordings::testing::writeToneRecording(
        folder + u"/Recording_2025-03-06_08-00-00.caf"_s, 0.5));
    findByText<QToolButton>(view, u"Refresh"_s)->click();
    runJobs();
    EXPECT_EQ(list().count(), 3);
}

TEST_F(RecordingHistoryViewTest, TheRowAndHeaderButtonsGoToTheFileManager)
{
    QToolButton* reveal = rowButton(1, u"Reveal in File Manager"_s);
    ASSERT_NE(reveal, nullptr);
    reveal->click();
    findByText<QToolButton>(view, u"Open Recordings Folder"_s)->click();
    const std::vector<Request> expected{
        {RequestKind::revealFile, folder + u"/Recording_2025-03-04_21-07-05.caf"_s},
        {RequestKind::openFolder, folder}};
    EXPECT_EQ(desktop.requests, expected);
}

TEST_F(RecordingHistoryViewTest, DeleteAsksAndOnlyTheConfirmationDeletes)
{
    const QString newest = folder + u"/Recording_2025-03-05_08-00-00.caf"_s;
    rowButton(0, u"Delete"_s)->click();
    ASSERT_NE(view.deleteConfirmation(), nullptr);
    EXPECT_TRUE(view.deleteConfirmation()->isVisible());
    // Escape refuses. The events are run so that this question is gone before the next one is
    // asked.
    QTest::keyClick(view.deleteConfirmation(), Qt::Key_Escape);
    test::processPendingEvents();
    EXPECT_TRUE(QFile::exists(newest));
    EXPECT_EQ(list().count(), 2);

    // The second way to ask: the Delete key acts on the list's current row, so one is set first.
    list().setCurrentRow(0);
    QTest::keyClick(&list(), Qt::Key_Delete);
    ASSERT_NE(view.deleteConfirmation(), nullptr);
    findByText<QPushButton>(*view.deleteConfirmation(), u"Delete"_s)->click();
    test::processPendingEvents();
    EXPECT_FALSE(QFile::exists(newest));
    EXPECT_EQ(list().count(), 1);
    EXPECT_EQ(view.deleteConfirmation(), nullptr);
}

TEST_F(RecordingHistoryViewTest, ADeleteKeepsTheListWhereTheUserHadScrolledIt)
{
    // Days 10 to 29 give 20 files, which with the two from SetUp() makes 22.
    for (int day = 10; day < 30; ++day) {
        ASSERT_TRUE(recordings::testing::writeToneRecording(
            folder + u"/Recording_2025-03-%1_08-00-00.caf"_s.arg(day), 0.05));
    }
    findByText<QToolButton>(view, u"Refresh"_s)->click();
    runJobs();
    ASSERT_EQ(list().count(), 22);
    view.resize(view.minimumSize());
    test::processPendingEvents();
    QScrollBar* scroll = list().verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 4) << "the list must scroll for the test to mean anything";
    // Half-way, so that neither a jump back to the top nor a list cut short at its end could leave
    // the same value by chance.
    scroll->setValue(scroll->maximum() / 2);
    const int scrolled = scroll->value();
    // The row in the middle of the visible part, so the one deleted is a row the user can see.
    const int row = list().indexAt(list().viewport()->rect().center()).row();
    ASSERT_GT(row, 0);

    rowButton(row, u"Delete"_s)->click();
    ASSERT_NE(view.deleteConfirmation(), nullptr);
    findByText<QPushButton>(*view.deleteConfirmation(), u"Delete"_s)->click();
    test::processPendingEvents();
    ASSERT_EQ(list().count(), 21);
    EXPECT_EQ(scroll->value(), scrolled);
}

TEST_F(RecordingHistoryViewTest, AtItsMinimumSizeEveryRowKeepsItsButtonsWhole)
{
    // The newest file being written shows its status in place of Export and Delete.
    view.model().setFilesBeingWritten({folder + u"/Recording_2025-03-05_08-00-00.caf"_s});
    runJobs();
    view.resize(view.minimumSize());
    test::processPendingEvents();
    // The viewport leaves out the list's frame and scroll bar, so a button that reaches under the
    // scroll bar counts as cut off.
    const QRect reach = list().viewport()->rect();
    for (int row = 0; row < list().count(); ++row) {
        SCOPED_TRACE(row);
        QWidget* widget = list().itemWidget(list().item(row));
        ASSERT_NE(widget, nullptr);
        const auto buttons = widget->findChildren<QToolButton*>();
        ASSERT_FALSE(buttons.isEmpty());
        for (QToolButton* button : buttons) {
            // Moved into the viewport's coordinates to be comparable. In a viewport 300 wide, a
            // button spanning 290 to 319 would fail.
            const QRect at(button->mapTo(list().viewport(), QPoint()), button->size());
            EXPECT_TRUE(reach.contains(at))
                << button->text().toStdString() << " spans " << at.left() << ".." << at.right()
                << " of a list " << reach.width() << " wide";
        }
    }
}

TEST_F(RecordingHistoryViewTest, TheRecordingBeingWrittenShowsItsStatusInPlaceOfExportAndDelete)
{
    const QString newest = folder + u"/Recording_2025-03-05_08-00-00.caf"_s;
    view.model().setFilesBeingWritten({newest});
    runJobs();
    ASSERT_EQ(list().count(), 2);
    EXPECT_EQ(rowButton(0, u"Delete"_s), nullptr);
    EXPECT_EQ(rowButton(0, u"Export"_s), nullptr);
    // Revealing the file stays possible while it is being written.
    EXPECT_NE(rowButton(0, u"Reveal in File Manager"_s), nullptr);
    QWidget* row = list().itemWidget(list().item(0));
    ASSERT_NE(row, nullptr);
    EXPECT_NE(findByText<QLabel>(*row, u"Recording..."_s), nullptr);
    EXPECT_NE(rowButton(1, u"Delete"_s), nullptr);
    EXPECT_NE(rowButton(1, u"Export"_s), nullptr);

    // Nor does the Delete key reach it.
    list().setCurrentRow(0);
    QTest::keyClick(&list(), Qt::Key_Delete);
    EXPECT_EQ(view.deleteConfirmation(), nullptr);
    EXPECT_TRUE(QFile::exists(newest));

    // An empty list means that no file is being written any more, and the row gets its buttons
    // back.
    view.model().setFilesBeingWritten({});
    runJobs();
    EXPECT_NE(rowButton(0, u"Delete"_s), nullptr);
    EXPECT_NE(rowButton(0, u"Export"_s), nullptr);
}

// The save dialog answers later, while the application goes on: a recording that starts, stops,
// or starts and stops meanwhile reloads the list (deleting the rows' widgets, which the dialog is
// no longer run from). The export is of the file the dialog was opened for, whatever row that
// file has come to.
TEST_F(RecordingHistoryViewTest, TheSaveDialogsAnswerExportsTheFileItWasOpenedFor)
{
    const QString older = folder + u"/Recording_2025-03-04_21-07-05.caf"_s;
    const QString newer = folder + u"/Recording_2025-03-06_09-00-00.caf"_s;
    // Its own length, so that no other recording exports to the same bytes.
    ASSERT_TRUE(recordings::testing::writeToneRecording(older, 1.5));
    const QString expected = dir.filePath(u"expected.wav"_s);
    // The reference is exported directly, without the view, so equal bytes later show which
    // recording the view exported.
    ASSERT_TRUE(recordings::exportRecording(older, expected, ExportFormat::wav));

    RecordingHistoryView::SaveAnswer answer;
    view.setSaveDialog(
        [&](QWidget*, const QString&, ExportFormat, RecordingHistoryView::SaveAnswer later) {
            // Only stores the answer, so the dialog counts as open until the test calls it, and
            // the list can change meanwhile.
            answer = std::move(later);
        });
    // Plays a recording's start, its stop, or both one after the other. An ASSERT that fails in
    // here leaves only the lambda, not the test.
    const auto record = [&](bool starts, bool stops) {
        if (starts) {
            ASSERT_TRUE(recordings::testing::writeToneRecording(newer, 0.25));
            view.model().setFilesBeingWritten({newer});
            runJobs();
        }
        if (stops) {
            view.model().setFilesBeingWritten({});
            runJobs();
        }
    };
    const struct
    {
        const char* name;
        bool runningBefore;
        bool starts;
        bool stops;
    } cases[] = {
        {"a recording starts", false, true, false},
        {"a recording that ran stops", true, false, true},
        {"a recording starts and stops", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts every case back to the same list, without the newer recording. In the first case
        // there is no such file yet, so the result of remove() is not checked.
        QFile::remove(newer);
        view.model().setFilesBeingWritten({});
        view.model().loadRecordings();
        runJobs();
        // A recording that ran before is already listed when the row is noted, so its stop does
        // not move the older file.
        record(c.runningBefore, false);
        const int row = view.model().rowOf(older);
        ASSERT_GE(row, 0);
        QToolButton* exportButton = rowButton(row, u"Export"_s);
        ASSERT_NE(exportButton, nullptr);
        exportButton->click();
        ASSERT_NE(view.rowMenu(), nullptr);
        const QList<QAction*> actions = view.rowMenu()->actions();
        const auto wav = std::find_if(actions.begin(), actions.end(), [](QAction* action) {
            return action->text() == u"Export as WAV..."_s;
        });
        ASSERT_NE(wav, actions.end());
        (*wav)->trigger();
        // Triggering an action from code does not close its menu, so the test closes it.
        view.rowMenu()->close();
        ASSERT_TRUE(answer) << "the dialog is open";

        record(c.starts, c.stops);
        // Only a recording that starts under the dialog adds a row and shifts the older file's.
        if (c.starts) {
            EXPECT_NE(view.model().rowOf(older), row) << "the list moved under the dialog";
        }

        // The case's index goes into the name, giving out-0.wav to out-2.wav, so no case meets an
        // existing file and its replace question.
        chosen = dir.filePath(u"out-"_s + QString::number(&c - cases) + u".wav"_s);
        // Empties the stored answer as it is called, so that the check in the next case can only
        // pass on a newly opened dialog.
        std::exchange(answer, {})(chosen);
        runJobs();
        QFile exported(chosen);
        QFile reference(expected);
        ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
        ASSERT_TRUE(reference.open(QIODevice::ReadOnly));
        // Compared as a plain condition, so that a failure does not print two whole files.
        EXPECT_TRUE(exported.readAll() == reference.readAll()) << "another recording exported";
    }

    // A file gone meanwhile: the answer does nothing.
    view.exportRow(view.model().rowOf(older), ExportFormat::wav);
    ASSERT_TRUE(answer);
    // The file goes after the dialog has opened, and the list is reloaded without it before the
    // answer comes.
    ASSERT_TRUE(QFile::remove(older));
    findByText<QToolButton>(view, u"Refresh"_s)->click();
    runJobs();
    answer(dir.filePath(u"gone.wav"_s));
    runJobs();
    EXPECT_FALSE(QFile::exists(dir.filePath(u"gone.wav"_s)));
    EXPECT_FALSE(view.model().inputs().exportError);
}

// The save dialog does not ask about an existing name: the window's own question does, for every
// name, so that the user is never asked twice nor in two styles. It is modal to the recordings
// window only (the main window and the tray stay usable) and runs no event loop of its own.
TEST_F(RecordingHistoryViewTest, TheSaveDialogIsModalToRecordingsOnlyAndLeavesTheReplaceQuestion)
{
    // A view of its own, because SetUp() replaced the save dialog of the shared one. It uses the
    // same job queue, so runJobs() serves it too.
    RecordingHistoryView own{
        new RecordingHistoryViewModel(folder, desktop, [this](RecordingHistoryViewModel::Job job) {
            jobs.push_back(std::move(job));
        })};
    own.show();
    runJobs();
    own.exportRow(0, ExportFormat::wav);
    auto* dialog = own.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr) << "the save dialog is open once exportRow() has returned";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), &own);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(u"Recording_2025-03-05_08-00-00.wav"_s));
    // A cancelled dialog must not queue an export.
    dialog->reject();
    test::processPendingEvents();
    EXPECT_TRUE(jobs.empty());
}

// Deleting and replacing a file are asked alike: in the house message box, the action that
// destroys a file filled red.
TEST_F(RecordingHistoryViewTest, TheDeleteAndReplaceQuestionsStyleTheirActionAsDestructive)
{
    // Null fails at the cast, before the box is used. As in any lambda, a failed ASSERT returns
    // from here only and the test goes on.
    const auto destructive = [](QMessageBox* box, const QString& action) {
        ASSERT_NE(qobject_cast<MessageBox*>(box), nullptr);
        auto* button = findByText<QPushButton>(*box, action);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->palette().color(QPalette::Active, QPalette::Button),
                  Theme::destructiveFill());
    };
    rowButton(0, u"Delete"_s)->click();
    destructive(view.deleteConfirmation(), u"Delete"_s);
    // The first question is withdrawn through the model before the second is raised.
    view.model().cancelDelete();
    test::processPendingEvents();

    QFile existing(dir.filePath(u"out.wav"_s));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // Chosen without a suffix, while only out.wav exists. That the question still comes up shows
    // that the suffix is added before the name is looked up.
    chosen = dir.filePath(u"out"_s);
    view.exportRow(0, ExportFormat::wav);
    destructive(view.replaceConfirmation(), u"Replace"_s);
    view.model().cancelReplace();
}

TEST_F(RecordingHistoryViewTest, AnExportCoversTheWindowUntilItEnds)
{
    chosen = dir.filePath(u"out.wav"_s);
    // The job is queued and not yet run, so the window stays in the middle of the export until
    // runJobs() below.
    view.exportRow(0, ExportFormat::wav);
    // The suggestion is the recording's own folder and name, with .caf turned into .wav.
    EXPECT_EQ(suggestions, QStringList{folder + u"/Recording_2025-03-05_08-00-00.wav"_s});
    EXPECT_FALSE(list().isEnabled()) << "the overlay holds the window while the export runs";
    // The whole row dims, its figures under the name as the name does.
    const RecordingRow row = view.model().presentation().rows.at(0);
    const QColor dimmed = view.palette().color(QPalette::Disabled, QPalette::Text);
    for (const QString& figure : {row.dateText, row.durationText, row.sizeText}) {
        QLabel* label = findByText<QLabel>(*list().itemWidget(list().item(0)), figure);
        ASSERT_NE(label, nullptr) << figure.toStdString();
        EXPECT_FALSE(label->isEnabled());
        // Being disabled is not enough: the figures have a colour of their own, so their palette
        // must also hold the dimmed one for that state.
        EXPECT_EQ(label->palette().color(QPalette::Disabled, QPalette::Text), dimmed)
            << figure.toStdString();
    }
    runJobs();
    EXPECT_TRUE(list().isEnabled());
    EXPECT_TRUE(QFile::exists(chosen));
    // An export that succeeds ends by showing the new file in the file manager.
    const std::vector<Request> expected{{RequestKind::revealFile, chosen}};
    EXPECT_EQ(desktop.requests, expected);

    chosen.clear(); // the dialog cancelled: nothing happens
    view.exportRow(1, ExportFormat::m4a);
    EXPECT_TRUE(jobs.empty());
    EXPECT_TRUE(list().isEnabled());
}

TEST_F(RecordingHistoryViewTest, AFailedExportShowsTheAlertUntilOk)
{
    // A plain file where the export's path needs a folder, so nothing can be created at
    // a-file/out.m4a and the write must fail.
    QFile blocker(dir.filePath(u"a-file"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    chosen = dir.filePath(u"a-file/out.m4a"_s);
    view.exportRow(0, ExportFormat::m4a);
    // The failure comes to light inside the job, so the alert exists only after this.
    runJobs();
    QMessageBox* alert = view.exportErrorAlert();
    ASSERT_NE(qobject_cast<MessageBox*>(alert), nullptr);
    EXPECT_EQ(alert->windowTitle(), u"Export Error"_s);
    EXPECT_EQ(alert->informativeText(),
              u"Could not write in the folder \""_s + dir.filePath(u"a-file"_s) +
                  u"\": Not a directory."_s);
    // A failed export has to release the window just as a finished one does.
    EXPECT_TRUE(list().isEnabled());
    findByText<QPushButton>(*alert, u"OK"_s)->click();
    test::processPendingEvents();
    // OK clears the error in the model as well as the alert, so neither is left behind.
    EXPECT_FALSE(view.model().inputs().exportError);
    EXPECT_EQ(view.exportErrorAlert(), nullptr);
}

TEST_F(RecordingHistoryViewTest, FileNamesStayPlainAndRowFiguresAreSecondary)
{
    // Starts like an HTML tag: a label left to detect the format itself would take it for rich
    // text and hide the tag.
    const QString name = u"<i>Talk show.caf"_s;
    ASSERT_TRUE(recordings::testing::writeToneRecording(folder + u'/' + name, 0.5));
    findByText<QToolButton>(view, u"Refresh"_s)->click();
    runJobs();
    ASSERT_EQ(list().count(), 3);

    // The figures under each name: on the list's base, in the secondary colour.
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, view.palette());
    const RecordingRow row = view.model().presentation().rows.at(0);
    for (const QString& figure : {row.dateText, row.durationText, row.sizeText}) {
        QLabel* label = findByText<QLabel>(*list().itemWidget(list().item(0)), figure);
        ASSERT_NE(label, nullptr) << figure.toStdString();
        // Looks up the role the label really draws with, so the check holds whichever role carries
        // the colour.
        EXPECT_EQ(label->palette().color(label->foregroundRole()), secondary)
            << figure.toStdString();
    }

    // The delete question names the file as it is, not in italics.
    const auto talkShow = std::find_if(view.model().inputs().recordings.begin(),
                                       view.model().inputs().recordings.end(),
                                       [&](const auto& item) { return item.filename == name; });
    ASSERT_NE(talkShow, view.model().inputs().recordings.end());
    // The distance from the first recording is the index that requestDelete() takes. The file is
    // searched for by name, so the test does not depend on where it is sorted.
    view.model().requestDelete(
        static_cast<int>(talkShow - view.model().inputs().recordings.begin()));
    ASSERT_NE(view.deleteConfirmation(), nullptr);
    const auto labels = view.deleteConfirmation()->findChildren<QLabel*>();
    const auto named = std::find_if(
        labels.begin(), labels.end(), [&](QLabel* label) { return label->text().contains(name); });
    ASSERT_NE(named, labels.end());
    // Plain text is what makes the tag appear as typed.
    EXPECT_EQ((*named)->textFormat(), Qt::PlainText);
    view.model().cancelDelete();
}

// Shows the schedule form over a controller whose time is the rig's clock. The view refers to the
// state, so it is declared after it.
class ScheduleViewTest : public ::testing::Test
{
protected:
    void SetUp() override { view.show(); }

    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    ScheduleView view{*state};
};

TEST_F(ScheduleViewTest, ArmingAndCancellingGoToTheControllerAndKeepTheForm)
{
    auto* autoStop = findByText<QCheckBox>(view, u"Auto-stop after duration"_s);
    auto* repeat = findByText<QCheckBox>(view, u"Repeat daily"_s);
    auto* minutes = view.findChild<QSpinBox*>();
    auto* start = view.findChild<QDateTimeEdit*>();
    // All four are used below, so a missing one stops the test here.
    ASSERT_TRUE(autoStop && repeat && minutes && start);
    EXPECT_FALSE(minutes->isVisible());
    // The earliest start is the present by the rig's clock, shown in local time.
    EXPECT_EQ(start->minimumDateTime(), rig.clock.wallNow().toLocalTime());

    autoStop->click();
    ASSERT_TRUE(minutes->isVisible());
    EXPECT_EQ(minutes->text(), u"Duration: 60 min"_s);
    // Two steps of 15 take the duration from 60 to 90 minutes, which arms as 90 x 60 = 5400
    // seconds.
    minutes->stepUp();
    minutes->stepUp();
    repeat->click();
    // Two hours ahead, so the form's minimum does not hold it back.
    const QDateTime later = rig.clock.wallNow().addSecs(7200).toLocalTime();
    start->setDateTime(later);

    findByText<QPushButton>(view, u"Arm Schedule"_s)->click();
    ASSERT_TRUE(state->scheduledBroadcast());
    EXPECT_EQ(*state->scheduledBroadcast(), model::ScheduledBroadcast(later, 5400.0, true, true));
    QPushButton* cancel = findByText<QPushButton>(view, u"Cancel Schedule"_s);
    ASSERT_TRUE(cancel->isVisible());
    EXPECT_FALSE(autoStop->isVisible());

    // Cancelling drops the schedule from the controller but brings the form back with the values
    // the user entered, ready to arm again.
    cancel->click();
    EXPECT_FALSE(state->scheduledBroadcast());
    EXPECT_TRUE(autoStop->isVisible());
    EXPECT_TRUE(autoStop->isChecked());
    EXPECT_EQ(minutes->value(), 90);
    EXPECT_TRUE(repeat->isChecked());
    EXPECT_EQ(start->dateTime(), later);
}

TEST_F(ScheduleViewTest, TheControllerDecidesWhatShowsAndWhetherArmingIsPossible)
{
    // Armed on the controller, not through the form, so the view has to pick it up. 5430 seconds
    // are 90.5 minutes, and the label shows 90.
    state->armSchedule(model::ScheduledBroadcast(rig.clock.wallNow().addDays(1), 5430.0));
    QPushButton* cancel = findByText<QPushButton>(view, u"Cancel Schedule"_s);
    ASSERT_TRUE(cancel->isVisible());
    EXPECT_NE(findByText<QLabel>(view, u"Duration: 90 minutes"_s), nullptr);
    state->cancelSchedule();
    EXPECT_FALSE(cancel->isVisible());

    state->setDestinations({broadcast::testing::Rig::localDestination(1)});
    // A running broadcast rules out arming: the button is disabled, its tool tip gives the reason,
    // and stopping enables it again.
    state->startBroadcasting();
    QPushButton* arm = findByText<QPushButton>(view, u"Arm Schedule"_s);
    EXPECT_FALSE(arm->isEnabled());
    EXPECT_EQ(arm->toolTip(), u"Stop broadcasting first to schedule"_s);
    state->stopBroadcasting();
    EXPECT_TRUE(arm->isEnabled());
}

} // namespace
} // namespace zelvor::ui
