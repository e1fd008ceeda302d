/*
 * Takes the pictures of the recordings window and the schedule tab, scene by scene, and counts
 * those that fail without stopping at one. The scenes share one controller and one recordings
 * folder, so their order matters: the empty list comes before the files are written, and the later
 * lists rely on all three files still being there. Each scene has a view of its own, gone before
 * the next begins. Pending events are processed between a change and its picture, so that the
 * widgets have caught up.
 */
#include "ui/screenshots/recordings_shots.h"

#include "audio/stream_recorder.h"
#include "broadcast/testing/controller_rig.h"
#include "desktop/reporting_url_opener.h"
#include "desktop/testing/fake_desktop_services.h"
#include "recordings/testing/recording_fixture.h"
#include "support/event_loop.h"
#include "ui/recordings/recording_history_view.h"
#include "ui/schedule/schedule_view.h"
#include "ui/screenshots/screenshot_output.h"
#include "ui/shell/error_banner_overlays.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QVBoxLayout>

#include <functional>
#include <vector>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

constexpr QSize kRecordingsSize{500, 400};
constexpr QSize kScheduleSize{520, 420};

/// Runs every job at once, on the calling thread.
void runAtOnce(const RecordingHistoryViewModel::Job& job)
{
    // The job has finished when the view model's call returns, so no picture has to wait for
    // another thread.
    job({});
}

// The names carry three different days and two naming patterns. The chain stops at the first
// failure, so false can leave some of the files written.
bool makeThreeRecordings(const QString& folder)
{
    using recordings::testing::writeToneRecording;
    return QDir().mkpath(folder) &&
           writeToneRecording(folder + u"/Recording_2025-03-04_21-07-05.caf"_s, 125.0) &&
           writeToneRecording(folder + u"/Recording_2025-03-05_08-00-00.caf"_s, 59.9) &&
           writeToneRecording(folder + u"/Broadcast-2025-02-28-193000.caf"_s, 186.25);
}

} // namespace

int renderRecordingsShots(const QString& directory)
{
    int failures = 0;
    // Takes a pointer because dialogs are looked up and may not have opened: a null one counts as
    // a failure, and the remaining pictures are still taken.
    const auto save = [&](QWidget* widget, const QString& name) {
        if (widget == nullptr || !saveChecked(*widget, directory, name)) {
            ++failures;
        }
    };
    broadcast::testing::Rig rig;
    auto state = rig.make(true);
    desktop::testing::FakeDesktopServices desktop;
    const QString folder = state->streamRecorder().recordingsDirectory();
    {
        RecordingHistoryView view(new RecordingHistoryViewModel(folder, desktop, runAtOnce));
        view.resize(kRecordingsSize);
        view.show();
        test::processPendingEvents();
        save(&view, u"recordings-empty"_s);
    }
    if (!makeThreeRecordings(folder)) {
        ++failures;
    }
    {
        RecordingHistoryView view(new RecordingHistoryViewModel(folder, desktop, runAtOnce));
        view.resize(kRecordingsSize);
        view.show();
        test::processPendingEvents();
        save(&view, u"recordings-list"_s);
        if (!saveAtMinimumSize(view, directory, u"recordings-minimum-size"_s)) {
            ++failures;
        }

        // The save dialog of an export, modal to the window alone, open on an older row while
        // a recording starts (the list reloads under it).
        view.exportRow(1, recordings::ExportFormat::wav);
        test::processPendingEvents();
        auto* dialog = view.findChild<QFileDialog*>();
        // A missing dialog counts once, and both pictures that need it are left out.
        if (dialog == nullptr) {
            ++failures;
        } else {
            // 500 x 400 grows to 620 x 440.
            dialog->resize(kRecordingsSize + QSize(120, 40));
            view.model().setFilesBeingWritten({folder + u"/Recording_2025-03-05_08-00-00.caf"_s});
            test::processPendingEvents();
            save(dialog, u"recordings-export-dialog"_s);
            save(&view, u"recordings-export-dialog-window"_s);
            dialog->reject();
            view.model().setFilesBeingWritten({});
            test::processPendingEvents();
        }
        view.model().select(1);
        view.findChild<QListWidget*>()->setCurrentRow(1);
        test::processPendingEvents();
        save(&view, u"recordings-selected"_s);
        // Row -1 clears the list's current row, so the selection does not show in what follows.
        view.findChild<QListWidget*>()->setCurrentRow(-1);

        // Only asked for and then cancelled: the scenes below still need the file.
        view.model().requestDelete(1);
        test::processPendingEvents();
        save(view.deleteConfirmation(), u"recordings-delete-confirmation"_s);
        view.model().cancelDelete();
        test::processPendingEvents();

        // An export to a name whose file exists.
        QFile existing(rig.dir.filePath(u"Night Shift.wav"_s));
        // Opening for writing is enough to create the file; it stays empty, since only its name
        // has to be taken.
        if (!existing.open(QIODevice::WriteOnly)) {
            ++failures;
        }
        existing.close();
        // The target is given without a suffix while the file on disk is "Night Shift.wav", so the
        // question appears only if the export completes the name from its format.
        view.model().exportRecording(view.model().pathAt(0),
                                     recordings::ExportFormat::wav,
                                     rig.dir.filePath(u"Night Shift"_s));
        test::processPendingEvents();
        save(view.replaceConfirmation(), u"recordings-replace-confirmation"_s);
        view.model().cancelReplace();
        test::processPendingEvents();

        // An export into a folder that has gone since the save dialog showed it.
        view.model().exportRecording(view.model().pathAt(0),
                                     recordings::ExportFormat::wav,
                                     rig.dir.filePath(u"Exports/x.wav"_s));
        test::processPendingEvents();
        save(view.exportErrorAlert(), u"recordings-export-error"_s);
        view.model().dismissExportError();
        test::processPendingEvents();
    }
    {
        // A recording running into the newest file, and a warning the window caused (the
        // file manager could not be started) over the window's top.
        RecordingHistoryView view(new RecordingHistoryViewModel(folder, desktop, runAtOnce));
        // Declared after the view, so it is destroyed before the view it lies over.
        const ErrorBannerOverlays overlays(*state, view, ErrorBannerOverlays::Window::coversWindow);
        view.resize(kRecordingsSize);
        view.show();
        view.model().setFilesBeingWritten({folder + u"/Recording_2025-03-05_08-00-00.caf"_s});
        test::processPendingEvents();
        save(&view, u"recordings-recording"_s);
        view.findChild<QListWidget*>()->setCurrentRow(0);
        test::processPendingEvents();
        save(&view, u"recordings-recording-selected"_s);
        if (!saveAtMinimumSize(view, directory, u"recordings-recording-minimum-size"_s)) {
            ++failures;
        }
        view.findChild<QListWidget*>()->setCurrentRow(-1);
        state->surfaceError(
            desktop::ReportingUrlOpener::failureMessage(QUrl::fromLocalFile(folder),
                                                        desktop::UrlOpener::Result::programFailed),
            broadcast::BroadcasterErrorSeverity::warning,
            u"System"_s);
        test::processPendingEvents();
        save(&view, u"recordings-warning"_s);
        // The controller is shared with the scenes below, so the warning must not stay in it.
        state->dismissError();
        test::processPendingEvents();
    }
    {
        // The listing runs; the export is held, so it stays in progress.
        std::vector<RecordingHistoryViewModel::Job> held;
        int runs = 0;
        RecordingHistoryView view(
            new RecordingHistoryViewModel(folder, desktop, [&](RecordingHistoryViewModel::Job job) {
                // The first job, with `runs` at 0, is the listing and runs at once; the export
                // comes next, with `runs` at 1, and is stored without ever being run. `held` and
                // `runs` are declared before the view because the lambda refers to them for as
                // long as the view model may call it.
                if (runs++ == 0) {
                    job({});
                } else {
                    held.push_back(std::move(job));
                }
            }));
        view.resize(kRecordingsSize);
        view.show();
        test::processPendingEvents();
        view.model().exportRecording(
            view.model().pathAt(0), recordings::ExportFormat::m4a, rig.dir.filePath(u"x.m4a"_s));
        test::processPendingEvents();
        save(&view, u"recordings-exporting"_s);
    }
    {
        QWidget host;
        host.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&host);
        // The tab as it stands in the settings window, which lays it out without margins.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new ScheduleView(*state);
        // The layout makes the view a child of `host`, which deletes it.
        layout->addWidget(view);
        host.resize(kScheduleSize);
        host.show();
        test::processPendingEvents();
        save(&host, u"schedule-empty"_s);
        view->model().setHasDuration(true);
        view->model().setDurationMinutes(90);
        view->model().setRecurring(true);
        // Three hours, 10,800 seconds, after the rig's own clock and not the computer's, so the
        // time lies ahead for the controller on whatever day this runs. The form works in local
        // time, hence the conversion.
        view->model().setStartTime(rig.clock.wallNow().addSecs(qint64{3} * 3600).toLocalTime());
        test::processPendingEvents();
        save(&host, u"schedule-editor"_s);
        view->model().arm();
        test::processPendingEvents();
        save(&host, u"schedule-armed"_s);
        // Leaves no armed schedule behind in the controller.
        state->cancelSchedule();
    }
    return failures;
}

} // namespace zelvor::ui
