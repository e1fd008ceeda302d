/*
 * Covers the recordings history in two layers: functions that turn an input struct into texts,
 * flags and rows, checked with tables of cases, and a view model that scans, deletes and exports
 * real files in a temporary folder. The view model hands its slow work to a runner, which here
 * queues it in HeldJobs, so a test decides when a scan or export runs and can look at the state
 * before and after it. Running a held job also drains the event loop, because results reach the
 * view model through it. Reveal and folder requests end in a fake desktop that records them.
 */
#include "desktop/testing/fake_desktop_services.h"
#include "recordings/testing/recording_fixture.h"
#include "support/event_loop.h"
#include "ui/view_models/recording_history_view_model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <optional>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using desktop::testing::FakeDesktopServices;
using recordings::ExportFormat;
using recordings::RecordingItem;
using Request = FakeDesktopServices::Request;
using RequestKind = FakeDesktopServices::Kind;
using Content = RecordingHistoryContent;

// A fixed locale keeps the expected dates independent of the machine's settings. The dates are
// expected in German form, while the sizes keep a decimal point, as in 5.2 MB.
const QLocale kGerman(QLocale::German, QLocale::Germany);

// Builds a list entry in memory without creating a file, so the presentation tests work from plain
// values. The id is new on each call, so two entries with the same name still differ.
RecordingItem item(const QString& name, double seconds, std::int64_t bytes, const QDateTime& date)
{
    RecordingItem result;
    result.id = QUuid::createUuid();
    result.path = u"/home/dj/Music/ZelvorBroadcaster/"_s + name;
    result.filename = name;
    result.date = date;
    result.fileSize = bytes;
    result.duration = seconds;
    return result;
}

TEST(RecordingHistoryPresentationTest, TheContentAndCountFollowTheList)
{
    const QDateTime date(QDate(2025, 3, 4), QTime(21, 7, 5));
    const RecordingItem one = item(u"a.caf"_s, 59.9, 5'200'000, date);
    const RecordingItem two = item(u"b.caf"_s, 125, 12'345, date);
    const struct
    {
        const char* name;
        bool isLoading;
        std::vector<RecordingItem> list;
        Content content;
        // Follows the list and not the loading flag: a refresh of a filled list keeps its count
        // although the content is the progress state.
        bool showsCount;
        // Sizes count in steps of 1000: 5'200'000 bytes give 5.2 MB, and the second item makes it
        // 5'212'345, which still reads 5.2 MB. The singular is used for exactly one file.
        QString countText;
    } cases[] = {
        {"first scan", true, {}, Content::loading, false, {}},
        {"a refresh of a filled list",
         true,
         {one},
         Content::loading,
         true,
         u"1 file \u2014 5.2 MB"_s},
        {"nothing found", false, {}, Content::empty, false, {}},
        {"one", false, {one}, Content::list, true, u"1 file \u2014 5.2 MB"_s},
        {"two", false, {one, two}, Content::list, true, u"2 files \u2014 5.2 MB"_s},
    };
    for (const auto& c : cases) {
        RecordingHistoryInputs in;
        in.isLoading = c.isLoading;
        in.recordings = c.list;
        // The total is an input of its own beside the list, so both have to be filled in together;
        // otherwise the size in the count text would not belong to the rows.
        in.totalSize = recordings::totalSize(c.list);
        const RecordingHistoryPresentation out = presentRecordingHistory(in, kGerman);
        EXPECT_EQ(out.content, c.content) << c.name;
        EXPECT_EQ(out.showsCount, c.showsCount) << c.name;
        EXPECT_EQ(out.countText, c.countText) << c.name;
        // Rows are built whatever the content is, so the refresh case has one row while it is
        // loading.
        EXPECT_EQ(out.rows.size(), c.list.size()) << c.name;
    }
}

TEST(RecordingHistoryPresentationTest, RowsShowDateDurationAndSize)
{
    const QDateTime date(QDate(2025, 3, 4), QTime(21, 7, 5));
    const QString dateText = u"4. M\u00E4rz 2025, 21:07"_s;
    const struct
    {
        double seconds;
        std::int64_t bytes;
        // Seconds are cut, not rounded, so 59.9 gives 0:59. Hours appear once there are some: 3725
        // is 3600 + 2 * 60 + 5 and gives 1:02:05.
        QString durationText;
        // A small file is not shown as nothing: 999 bytes read 1 KB, while 0 bytes read 0 KB.
        // Gigabytes carry a second decimal, as in 1.25 GB.
        QString sizeText;
    } cases[] = {
        {59.9, 999, u"0:59"_s, u"1 KB"_s},
        {125, 5'200'000, u"2:05"_s, u"5.2 MB"_s},
        {3725, 1'250'000'000, u"1:02:05"_s, u"1.25 GB"_s},
        {0, 0, u"0:00"_s, u"0 KB"_s},
    };
    for (const auto& c : cases) {
        RecordingHistoryInputs in;
        in.isLoading = false;
        in.recordings = {item(u"x.caf"_s, c.seconds, c.bytes, date)};
        const RecordingRow row = presentRecordingHistory(in, kGerman).rows.at(0);
        EXPECT_EQ(row.filename, u"x.caf"_s);
        EXPECT_EQ(row.dateText, dateText) << c.seconds;
        EXPECT_EQ(row.durationText, c.durationText) << c.seconds;
        EXPECT_EQ(row.sizeText, c.sizeText) << c.seconds;
        // The label joins name, date, duration and size with commas, so the first case ends in
        // "0:59, 1 KB".
        EXPECT_EQ(row.accessibleLabel,
                  u"x.caf, "_s + dateText + u", "_s + c.durationText + u", "_s + c.sizeText);
    }

    // The date by the month's abbreviated name, with the short time.
    RecordingHistoryInputs in;
    in.isLoading = false;
    in.recordings = {item(u"x.caf"_s, 1, 1, date)};
    const QString english =
        presentRecordingHistory(in, QLocale(QLocale::English, QLocale::UnitedStates))
            .rows.at(0)
            .dateText;
    // The space before "PM" differs between versions of the locale data.
    EXPECT_TRUE(english.startsWith(u"Mar 4, 2025, 9:07"_s) && english.endsWith(u"PM"_s))
        << english.toStdString();
}

TEST(RecordingHistoryPresentationTest, TheRecordingBeingWrittenOffersNeitherDeleteNorExport)
{
    // Both items get the same date, so that the date text of one row can serve as the expected
    // value for the other.
    const QDateTime date(QDate(2025, 3, 4), QTime(21, 7, 5));
    const RecordingItem live = item(u"Recording_2025-03-05_08-00-00.caf"_s, 12, 4096, date);
    const RecordingItem done = item(u"Recording_2025-03-04_21-07-05.caf"_s, 60, 9000, date);
    const struct
    {
        const char* name;
        // A list and not a single path, because a stopped recording may still be open when the
        // next one has begun. Paths must be compared in normalised form: the doubled slash and the
        // "/./" below name the live file, and a plain string comparison would miss it and offer
        // Delete on a file still being written.
        QStringList recording;
        bool liveIsMarked;
    } cases[] = {
        {"while it is being written", {live.path}, true},
        {"the same path written another way",
         {u"/home/dj/Music//ZelvorBroadcaster/./Recording_2025-03-05_08-00-00.caf"_s},
         true},
        {"after its file was closed", {}, false},
        {"while another file is written",
         {u"/home/dj/Music/ZelvorBroadcaster/Recording_2025-03-06_08-00-00.caf"_s},
         false},
        {"stopped, not closed yet, while the next recording runs",
         {live.path, u"/home/dj/Music/ZelvorBroadcaster/Recording_2025-03-06_08-00-00.caf"_s},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHistoryInputs in;
        in.isLoading = false;
        in.recordings = {live, done};
        in.filesBeingWritten = c.recording;
        const RecordingHistoryPresentation out = presentRecordingHistory(in, kGerman);
        const RecordingRow& liveRow = out.rows.at(0);
        EXPECT_EQ(liveRow.isBeingRecorded, c.liveIsMarked);
        EXPECT_EQ(liveRow.offersDelete, !c.liveIsMarked);
        EXPECT_EQ(liveRow.offersExport, !c.liveIsMarked);
        EXPECT_EQ(liveRow.statusText, c.liveIsMarked ? u"Recording..."_s : QString());
        EXPECT_EQ(liveRow.symbol, c.liveIsMarked ? u"record.circle"_s : u"waveform"_s);
        EXPECT_EQ(liveRow.symbolColour, c.liveIsMarked ? ThemeColor::red : ThemeColor::accent);
        // The status comes last in the label, after a separator, so a marked row can also be told
        // apart without its symbol and colour.
        EXPECT_EQ(liveRow.accessibleLabel.endsWith(u", Recording..."_s), c.liveIsMarked);
        // A growing file's figures are not shown stale: they come with the closed file's scan.
        EXPECT_EQ(liveRow.durationText.isEmpty(), c.liveIsMarked);
        EXPECT_EQ(liveRow.sizeText.isEmpty(), c.liveIsMarked);
        // Unlike duration and size, the date stays on a row that is being recorded.
        EXPECT_EQ(liveRow.dateText, out.rows.at(1).dateText);
        // The finished file is in none of the lists above, so its actions must stay in each case.
        // This would catch a mark applied to the whole list instead of to one row.
        const RecordingRow& doneRow = out.rows.at(1);
        EXPECT_FALSE(doneRow.isBeingRecorded);
        EXPECT_TRUE(doneRow.offersDelete);
        EXPECT_TRUE(doneRow.offersExport);
        EXPECT_TRUE(doneRow.statusText.isEmpty());
    }
}

TEST(RecordingHistoryPresentationTest, TheConfirmationOverlayAndAlertFollowTheirState)
{
    RecordingHistoryInputs in;
    in.isLoading = false;
    in.recordingToDelete = item(u"Recording_2025-03-04_21-07-05.caf"_s, 1, 1, {});
    // Question, overlay and alert are set at the same time to show that the presentation reports
    // each on its own and lets none hide another.
    in.showDeleteConfirmation = true;
    in.isExporting = true;
    in.exportProgress = 0.427;
    in.exportError = u"File contains data in an unknown format."_s;

    // No locale is passed, since none of the texts checked below depends on one.
    const RecordingHistoryPresentation out = presentRecordingHistory(in);
    EXPECT_TRUE(out.showsDeleteConfirmation);
    EXPECT_EQ(out.deleteMessage,
              u"Are you sure you want to delete \"Recording_2025-03-04_21-07-05.caf\"? This "
              u"cannot be undone."_s);
    EXPECT_TRUE(out.showsExportOverlay);
    // 0.427 is 42.7 percent, cut to 42 and not rounded to 43. With cutting, a progress just below
    // 1 reads 99, so 100 does not appear early.
    EXPECT_EQ(out.exportPercent, 42);
    EXPECT_EQ(out.exportText, u"Exporting..."_s);
    EXPECT_TRUE(out.showsExportError);
    EXPECT_EQ(out.exportErrorMessage, u"File contains data in an unknown format."_s);

    // Default inputs must leave all three closed, so a window can present its state before
    // anything has happened.
    const RecordingHistoryPresentation idle = presentRecordingHistory({});
    EXPECT_FALSE(idle.showsDeleteConfirmation);
    EXPECT_FALSE(idle.showsExportOverlay);
    EXPECT_FALSE(idle.showsExportError);
    EXPECT_TRUE(idle.exportErrorMessage.isEmpty());
}

// The format's extension is added only to a name that has none: "take" becomes "take.m4a", while
// "take.mp4" stays as it is even for the m4a format. The function works on the path text, and
// these paths need not exist.
TEST(RecordingHistoryPresentationTest, AnExportGoesToTheChosenNameWithAnExtension)
{
    using recording_history::exportDestination;
    EXPECT_EQ(exportDestination(u"/tmp/take.wav"_s, ExportFormat::wav), u"/tmp/take.wav"_s);
    EXPECT_EQ(exportDestination(u"/tmp/take"_s, ExportFormat::wav), u"/tmp/take.wav"_s);
    EXPECT_EQ(exportDestination(u"/tmp/take"_s, ExportFormat::m4a), u"/tmp/take.m4a"_s);
    EXPECT_EQ(exportDestination(u"/tmp/take.mp4"_s, ExportFormat::m4a), u"/tmp/take.mp4"_s)
        << "an extension of the user's own is kept";
    // An empty path has to stay empty; adding the extension would turn it into a file named
    // ".m4a".
    EXPECT_EQ(exportDestination({}, ExportFormat::m4a), QString());
}

/// Work for "off the main thread", held until the test runs it.
struct HeldJobs
{
    // The runner only queues and never runs a job itself. It captures this object's address, so a
    // HeldJobs must stay in place and outlive each view model that was given its runner.
    RecordingHistoryViewModel::Runner runner()
    {
        return [this](RecordingHistoryViewModel::Job job) {
            jobs.push_back(std::move(job));
        };
    }
    /// Runs the oldest job here, then delivers what it reported to the main thread; `stop` is
    /// what the application's pool hands a job once it is quitting.
    void runNext(const std::stop_token& stop = {})
    {
        // A failed assertion leaves this helper but not the calling test, which goes on with the
        // failure recorded. It also makes runNext() a check that the step before it did queue
        // work.
        ASSERT_FALSE(jobs.empty());
        // The job leaves the queue before it runs, so a look at the queue afterwards shows only
        // work that is still waiting.
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job(stop);
        // Without this the job's result would stay in the event queue and the view model would go
        // on showing the state from before the job.
        test::processPendingEvents();
    }
    // Tests read its size directly to tell whether an action started work or was refused.
    std::deque<RecordingHistoryViewModel::Job> jobs;
};

// Surrounds one view model with real files, a recording desktop and held jobs. Recordings live in
// the subfolder and exports go into its parent, so listing the parent's files shows exports and
// leftovers without the recordings.
class RecordingHistoryViewModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The view model was built with this path before the folder existed. That is fine as long
        // as the folder is there when the first files are written.
        ASSERT_TRUE(QDir(dir.path()).mkdir(u"ZelvorBroadcaster"_s));
    }

    QString recording(const QString& name) const { return folder + u'/' + name; }

    /// Writes recordings of these names, a second of tone each, and scans them in.
    void scanRecordings(const QStringList& names)
    {
        for (const QString& name : names) {
            ASSERT_TRUE(recordings::testing::writeToneRecording(recording(name), 1.0));
        }
        // This call only queues the scan; the list is filled once the job has run and reported.
        // The helper leaves the queue empty, and later checks on jobs.jobs depend on that.
        model.loadRecordings();
        jobs.runNext();
        ASSERT_FALSE(model.inputs().isLoading);
    }

    // Keeps the view model's order, so comparing with a list of names checks the sorting too.
    QStringList listedNames() const
    {
        QStringList names;
        for (const RecordingItem& i : model.inputs().recordings) {
            names << i.filename;
        }
        return names;
    }

    // The order of these members matters. The folder is derived from dir, and the model takes
    // folder, desktop and jobs, so they must be built before it and destroyed after it.
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"ZelvorBroadcaster"_s);
    FakeDesktopServices desktop;
    HeldJobs jobs;
    RecordingHistoryViewModel model{folder, desktop, jobs.runner()};
};

TEST_F(RecordingHistoryViewModelTest, AScanListsNewestFirstAndKeepsTheSelectedFile)
{
    EXPECT_TRUE(model.inputs().isLoading) << "the progress state shows until the first scan ends";
    scanRecordings({u"Recording_2025-03-04_21-07-05.caf"_s,
                    u"Recording_2025-03-05_08-00-00.caf"_s,
                    u"Broadcast-2024-01-01-120000.caf"_s});
    // The 2024 file was written last and is still expected at the end, so the order of writing
    // does not decide the place in the list.
    EXPECT_EQ(listedNames(),
              (QStringList{u"Recording_2025-03-05_08-00-00.caf"_s,
                           u"Recording_2025-03-04_21-07-05.caf"_s,
                           u"Broadcast-2024-01-01-120000.caf"_s}));
    EXPECT_EQ(model.inputs().totalSize, recordings::totalSize(model.inputs().recordings));
    EXPECT_GT(model.inputs().totalSize, 0);

    // Row 1 is the recording of 4 March. The file of 6 March added next goes to the top, so a
    // selection kept by row number would land on the recording of 5 March; kept by file it moves
    // to row 2.
    model.select(1);
    ASSERT_TRUE(recordings::testing::writeToneRecording(
        recording(u"Recording_2025-03-06_08-00-00.caf"_s), 1.0));
    // Created after select(), so the signals counted below come from the rescan alone.
    QSignalSpy changed(&model, &RecordingHistoryViewModel::changed);
    model.loadRecordings();
    EXPECT_TRUE(model.inputs().isLoading);
    jobs.runNext();
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(model.inputs().recordings.size(), 4U);
    EXPECT_EQ(model.selectedRow(), 2) << "the same file, one row further down";
}

TEST_F(RecordingHistoryViewModelTest, AMissingFolderShowsTheEmptyState)
{
    // SetUp() creates the folder, so it has to be removed again. A scan of a missing folder must
    // still report back, or the window would stay in its progress state.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    model.loadRecordings();
    jobs.runNext();
    EXPECT_EQ(model.presentation().content, Content::empty);
    EXPECT_FALSE(model.presentation().showsCount);
    EXPECT_EQ(model.inputs().totalSize, 0);
}

TEST_F(RecordingHistoryViewModelTest, RevealAndFolderGoToTheFileManager)
{
    scanRecordings({u"Recording_2025-03-04_21-07-05.caf"_s});
    model.reveal(0);
    model.reveal(5); // no such row
    model.openFolder();
    // Three calls, two requests: row 5 lies beyond the single listed recording and is ignored. The
    // comparison also fixes the order of the requests.
    const std::vector<Request> expected{
        {RequestKind::revealFile, recording(u"Recording_2025-03-04_21-07-05.caf"_s)},
        {RequestKind::openFolder, folder}};
    EXPECT_EQ(desktop.requests, expected);
}

// Starting a file manager, or finding there is none, may take the desktop seconds before the file
// or its warning shows: the window says it is busy meanwhile.
TEST_F(RecordingHistoryViewModelTest, ARevealShowsBusyUntilTheDesktopHasDealtWithIt)
{
    scanRecordings(
        {u"Recording_2025-03-04_21-07-05.caf"_s, u"Recording_2025-03-05_08-00-00.caf"_s});
    // From here the fake keeps each reveal's completion callback in heldReveals, and the test
    // decides when a reveal is done.
    desktop.holdsReveals = true;
    EXPECT_FALSE(model.presentation().showsBusy);
    // The two reveals overlap on purpose. A plain flag cleared by the first callback would end the
    // busy state while the second is still pending, so the view model has to keep track of both.
    model.reveal(0);
    model.reveal(1);
    EXPECT_TRUE(model.presentation().showsBusy);
    ASSERT_EQ(desktop.heldReveals.size(), 2U);
    desktop.heldReveals[0]();
    EXPECT_TRUE(model.presentation().showsBusy) << "one is still on its way";
    desktop.heldReveals[1]();
    EXPECT_FALSE(model.presentation().showsBusy);
}

TEST_F(RecordingHistoryViewModelTest, DeletingAsksFirstAndDropsTheRowEvenWhenTheFileIsGone)
{
    scanRecordings(
        {u"Recording_2025-03-04_21-07-05.caf"_s, u"Recording_2025-03-05_08-00-00.caf"_s});
    // Kept from before the deletion, because the total afterwards must be this value less the
    // deleted file's size, reached without scanning again.
    const std::int64_t total = model.inputs().totalSize;
    // A copy and not a reference: the entry leaves the list when it is deleted, while its path and
    // size are needed after that.
    const RecordingItem newest = model.inputs().recordings.at(0);

    model.requestDelete(0);
    EXPECT_TRUE(model.presentation().showsDeleteConfirmation);
    model.cancelDelete();
    EXPECT_FALSE(model.presentation().showsDeleteConfirmation);
    // Cancelling forgets the item as well as hiding the question, so nothing is left for a later
    // confirmation to act on.
    EXPECT_FALSE(model.inputs().recordingToDelete);
    EXPECT_TRUE(QFile::exists(newest.path));

    model.requestDelete(0);
    model.confirmDelete();
    EXPECT_FALSE(QFile::exists(newest.path));
    EXPECT_EQ(listedNames(), QStringList{u"Recording_2025-03-04_21-07-05.caf"_s});
    EXPECT_EQ(model.inputs().totalSize, total - newest.fileSize);
    EXPECT_FALSE(model.presentation().showsDeleteConfirmation);

    // Gone from the disk behind the window's back: the row goes all the same.
    const QString other = model.inputs().recordings.at(0).path;
    ASSERT_TRUE(QFile::remove(other));
    model.requestDelete(0);
    model.confirmDelete();
    EXPECT_TRUE(model.inputs().recordings.empty());
    EXPECT_EQ(model.inputs().totalSize, 0);
    EXPECT_EQ(model.presentation().content, Content::empty);
    EXPECT_TRUE(jobs.jobs.empty()) << "no rescan";
}

// The recorder goes on writing into a file deleted under it: the whole recording would be lost.
TEST_F(RecordingHistoryViewModelTest, TheRecordingBeingWrittenIsNeitherDeletedNorExported)
{
    scanRecordings(
        {u"Recording_2025-03-04_21-07-05.caf"_s, u"Recording_2025-03-05_08-00-00.caf"_s});
    // The newest recording is listed first, so this is the file in row 0 that the question below
    // is about.
    const QString live = recording(u"Recording_2025-03-05_08-00-00.caf"_s);
    model.requestDelete(0);
    ASSERT_TRUE(model.presentation().showsDeleteConfirmation);

    // A question still open about the file that becomes the one being written is withdrawn.
    model.setFilesBeingWritten({live});
    // The question goes at once, before the queued scan has run. Waiting for the scan would leave
    // time to confirm the deletion of a file that is now being written.
    EXPECT_FALSE(model.presentation().showsDeleteConfirmation);
    EXPECT_TRUE(model.inputs().isLoading) << "the list is scanned anew";
    // Has to run here, or the check for an empty queue below would find this scan and take it for
    // an export.
    jobs.runNext();
    EXPECT_TRUE(model.presentation().rows.at(0).isBeingRecorded);

    // The view model refuses on its own and does not rely on the row hiding its buttons. The
    // request opens no question, the confirmation therefore has nothing to delete, and the export
    // queues no job.
    model.requestDelete(0);
    EXPECT_FALSE(model.presentation().showsDeleteConfirmation);
    model.confirmDelete();
    model.exportRecording(model.pathAt(0), ExportFormat::wav, dir.filePath(u"copy.wav"_s));
    EXPECT_TRUE(jobs.jobs.empty());
    EXPECT_FALSE(model.presentation().showsExportOverlay);
    EXPECT_TRUE(QFile::exists(live));
    EXPECT_EQ(listedNames().size(), 2);

    // The finished one beside it is free.
    model.requestDelete(1);
    EXPECT_TRUE(model.presentation().showsDeleteConfirmation);
    model.cancelDelete();

    // Once the recording stops, the file is like any other.
    model.setFilesBeingWritten({});
    // Emptying the list of files being written queues a scan too, which brings in the closed
    // file's final duration and size.
    jobs.runNext();
    EXPECT_FALSE(model.presentation().rows.at(0).isBeingRecorded);
    model.requestDelete(0);
    model.confirmDelete();
    EXPECT_FALSE(QFile::exists(live));
}

TEST_F(RecordingHistoryViewModelTest, ASuccessfulExportShowsTheNewFile)
{
    scanRecordings({u"Recording_2025-03-04_21-07-05.caf"_s});
    // The suggestion replaces the recording's .caf with the format's extension instead of adding a
    // second one.
    EXPECT_EQ(model.suggestedExportName(0, ExportFormat::wav),
              u"Recording_2025-03-04_21-07-05.wav"_s);
    // Chosen without an extension, so the file written and the file revealed must both be
    // "export.wav".
    const QString chosen = dir.filePath(u"export"_s);

    model.exportRecording(model.pathAt(0), ExportFormat::wav, chosen);
    EXPECT_TRUE(model.presentation().showsExportOverlay);
    EXPECT_EQ(model.presentation().exportPercent, 0);
    // A call made while an export is pending is dropped and not kept for later, so the queue still
    // holds the first job alone.
    model.exportRecording(model.pathAt(0), ExportFormat::m4a, dir.filePath(u"second.m4a"_s));
    EXPECT_EQ(jobs.jobs.size(), 1U) << "one export at a time";
    jobs.runNext();

    EXPECT_FALSE(model.presentation().showsExportOverlay);
    EXPECT_FALSE(model.presentation().showsExportError);
    EXPECT_TRUE(QFile::exists(chosen + u".wav"_s));
    // The reveal has to use the completed name, as no file exists under the name that was chosen.
    const std::vector<Request> expected{{RequestKind::revealFile, chosen + u".wav"_s}};
    EXPECT_EQ(desktop.requests, expected);
    EXPECT_EQ(listedNames(), QStringList{u"Recording_2025-03-04_21-07-05.caf"_s})
        << "no rescan after an export";
}

TEST_F(RecordingHistoryViewModelTest, AnExistingNameIsReplacedOnlyAfterAsking)
{
    scanRecordings({u"Recording_2025-03-04_21-07-05.caf"_s});
    const QString chosen = dir.filePath(u"take"_s);
    // The question must be about the name after completion: "take" does not exist, but "take.wav"
    // does, and that is the file the export would overwrite.
    const QString completed = chosen + u".wav"_s;
    QFile existing(completed);
    // Three bytes serve as a marker. A size of 3 later means the file was left alone, and more
    // than 3 means audio took its place.
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly) && existing.write("old") == 3);
    existing.close();

    model.exportRecording(model.pathAt(0), ExportFormat::wav, chosen);
    ASSERT_TRUE(model.presentation().showsReplaceConfirmation);
    EXPECT_EQ(model.presentation().replaceMessage,
              u"A file named \"take.wav\" already exists in \""_s + QDir(dir.path()).dirName() +
                  u"\". Replacing it overwrites its contents."_s);
    EXPECT_TRUE(jobs.jobs.empty()) << "nothing is exported before the answer";
    model.cancelReplace();
    EXPECT_FALSE(model.presentation().showsReplaceConfirmation);
    EXPECT_TRUE(jobs.jobs.empty());
    EXPECT_EQ(QFileInfo(completed).size(), 3);

    model.exportRecording(model.pathAt(0), ExportFormat::wav, chosen);
    // Takes no arguments: the view model has kept the source, format and destination of the export
    // that is waiting for the answer.
    model.confirmReplace();
    EXPECT_FALSE(model.presentation().showsReplaceConfirmation);
    EXPECT_TRUE(model.presentation().showsExportOverlay);
    jobs.runNext();
    EXPECT_GT(QFileInfo(completed).size(), 3);

    // The save dialog asks nothing: the name it returned whole is asked about here as well.
    model.exportRecording(model.pathAt(0), ExportFormat::wav, completed);
    EXPECT_TRUE(model.presentation().showsReplaceConfirmation);
    EXPECT_TRUE(jobs.jobs.empty());
    model.confirmReplace();
    // The job is left in the queue unrun; that it was queued shows that the answer released the
    // export.
    EXPECT_EQ(jobs.jobs.size(), 1U);
}

TEST_F(RecordingHistoryViewModelTest, AFailedExportEndsInTheAlertAndLeavesTheSource)
{
    scanRecordings({u"Recording_2025-03-04_21-07-05.caf"_s});
    const QString source = recording(u"Recording_2025-03-04_21-07-05.caf"_s);
    QFile sourceFile(source);
    ASSERT_TRUE(sourceFile.open(QIODevice::ReadOnly));
    // Read beforehand, so that the comparison at the end can show byte for byte that neither
    // failure changed the recording.
    const QByteArray original = sourceFile.readAll();
    sourceFile.close();
    // A plain file where a folder is needed makes the write fail whatever the user's permissions
    // are, which a read-only folder would not do for an administrator.
    const QString aFile = dir.filePath(u"a-file"_s);
    QFile blocker(aFile);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly) && blocker.write("x") == 1);
    blocker.close();

    const struct
    {
        const char* name;
        QString destination;
        // The message is compared whole, including the system's own reason at the end of the first
        // one.
        QString message;
    } cases[] = {
        {"a folder that is a file",
         aFile + u"/out.wav"_s,
         u"Could not write in the folder \""_s + aFile + u"\": Not a directory."_s},
        {"onto the recording itself",
         source,
         u"A recording cannot be exported onto itself. Choose another name or folder."_s},
    };
    for (const auto& c : cases) {
        model.exportRecording(model.pathAt(0), ExportFormat::wav, c.destination);
        // Only the second case asks, since nothing can exist below a plain file. Left unanswered,
        // the question would hold the export back and runNext() would find no job.
        if (model.presentation().showsReplaceConfirmation) {
            model.confirmReplace(); // the recording's own name exists
        }
        // Both refusals come from the job and not from the call that queued it, so there is a job
        // to run in each case.
        jobs.runNext();
        const RecordingHistoryPresentation shown = model.presentation();
        EXPECT_FALSE(shown.showsExportOverlay) << c.name;
        EXPECT_TRUE(shown.showsExportError) << c.name;
        EXPECT_EQ(shown.exportErrorMessage, c.message) << c.name;
        // The alert stays until it is dismissed; closing it here lets the next case start without
        // the previous message.
        model.dismissExportError();
        EXPECT_FALSE(model.presentation().showsExportError) << c.name;
    }
    ASSERT_TRUE(sourceFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(sourceFile.readAll(), original);
    // Hidden files are listed as well, so a partial or temporary file left by a failed export
    // would be noticed here or in the parent folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              QStringList{u"Recording_2025-03-04_21-07-05.caf"_s});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"a-file"_s});
    EXPECT_TRUE(desktop.requests.empty());
}

TEST_F(RecordingHistoryViewModelTest, AnExportStoppedByQuittingLeavesNoFile)
{
    scanRecordings({u"Recording_2025-03-04_21-07-05.caf"_s});
    const QString chosen = dir.filePath(u"export.m4a"_s);
    model.exportRecording(model.pathAt(0), ExportFormat::m4a, chosen);
    // The stop is requested before the job starts, so the outcome does not depend on timing.
    std::stop_source quitting;
    quitting.request_stop();
    jobs.runNext(quitting.get_token());

    EXPECT_FALSE(model.presentation().showsExportOverlay);
    // The recordings folder is in here too, but the filter lists files only, so the expected
    // result is an empty list.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(desktop.requests.empty());
}

TEST_F(RecordingHistoryViewModelTest, WorkFinishingAfterTheWindowIsGoneIsDropped)
{
    // A view model of its own, because the fixture's member cannot be destroyed in the middle of a
    // test. It shares the queue, which holds no other job at this point.
    auto owned = std::make_unique<RecordingHistoryViewModel>(folder, desktop, jobs.runner());
    owned->loadRecordings();
    // The queued scan now outlives its owner, so the job and the delivery of its result must both
    // cope with the view model being gone.
    owned.reset();
    jobs.runNext(); // reports to a view model that no longer exists: nothing happens
    SUCCEED();
}

} // namespace
} // namespace zelvor::ui
