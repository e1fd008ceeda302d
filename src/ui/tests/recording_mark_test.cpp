// The shell's mark on the recorder's open files, over the real controller and recorder, with a
// disk that stalls: the recordings window's rows follow it.

#include "audio/stream_recorder.h"
#include "audio/testing/recording_file_gate.h"
#include "broadcast/testing/controller_rig.h"
#include "desktop/testing/fake_desktop_services.h"
#include "support/event_loop.h"
#include "ui/recordings/recording_history_view.h"
#include "ui/shell/recording_mark.h"

#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using broadcast::testing::Rig;

class RecordingMarkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        broadcast::BroadcasterDependencies d = rig.dependencies(true);
        d.openRecordingFile = gate.opener();
        state = std::make_unique<broadcast::BroadcasterState>(std::move(d));
        rig.settleKeyring();
        state->setDestinations({Rig::localDestination(1)});
        mark = std::make_unique<RecordingMark>(*state);
        QObject::connect(mark.get(), &RecordingMark::filesChanged, &view.model(), [this] {
            view.model().setFilesBeingWritten(mark->files());
        });
        view.show();
    }

    void TearDown() override
    {
        gate.open();
        if (state->isStreaming()) {
            state->stopBroadcasting();
        }
    }

    /// Plays the tone until the recording has `seconds` written.
    bool recordFor(double seconds)
    {
        return test::processEventsUntil([&] {
            if (double(rig.played) < (state->streamRecorder().recordingDuration() + 0.25) * 48000) {
                rig.playTone(5);
            }
            return state->streamRecorder().recordingDuration() >= seconds;
        });
    }

    /// The view's row of `path` shows "Recording..." and offers neither delete nor export.
    bool rowMarked(const QString& path)
    {
        const RecordingHistoryPresentation shown = view.model().presentation();
        const int row = view.model().rowOf(path);
        return row >= 0 && shown.rows.at(std::size_t(row)).isBeingRecorded &&
               !shown.rows.at(std::size_t(row)).offersDelete;
    }

    Rig rig;
    audio::testing::RecordingFileGate gate;
    std::unique_ptr<broadcast::BroadcasterState> state;
    std::unique_ptr<RecordingMark> mark;
    desktop::testing::FakeDesktopServices desktop;
    // The folder the rig's recorder writes to.
    RecordingHistoryView view{
        rig.dir.filePath(u"recordings"_s), desktop, [](const RecordingHistoryViewModel::Job& job) {
            job({});
        }};
};

TEST_F(RecordingMarkTest, TheMarkHoldsFromTheStartUntilTheWriterHasClosedTheFile)
{
    state->startBroadcasting();
    ASSERT_TRUE(mark->files().isEmpty());
    state->startRecording();
    ASSERT_TRUE(state->isRecording());
    const QString path = state->streamRecorder().currentFileURL()->toLocalFile();
    EXPECT_EQ(mark->files(), QStringList{path});
    ASSERT_TRUE(recordFor(0.2));
    ASSERT_TRUE(test::processEventsUntil([&] { return rowMarked(path); }));

    // The disk stalls: the stop gives up waiting after its bounded while, the file still open.
    gate.close();
    rig.playTone(20);
    ASSERT_TRUE(gate.waitForHeldWrite());
    std::atomic<bool> stopped{false};
    std::thread clockHand([&] {
        while (!stopped) {
            rig.clock.advance(std::chrono::milliseconds(100));
            std::this_thread::yield();
        }
    });
    state->stopRecording();
    stopped = true;
    clockHand.join();
    EXPECT_FALSE(state->isRecording());
    test::processPendingEvents();
    EXPECT_EQ(mark->files(), QStringList{path}) << "the file is not closed yet";
    EXPECT_TRUE(rowMarked(path));

    // The writer finishes, closes the file: the mark lifts, and the row offers delete and export.
    gate.open();
    ASSERT_TRUE(test::processEventsUntil([&] { return mark->files().isEmpty(); }));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !rowMarked(path) && view.model().rowOf(path) >= 0; }));
    const RecordingRow row =
        view.model().presentation().rows.at(std::size_t(view.model().rowOf(path)));
    EXPECT_TRUE(row.offersExport);
    EXPECT_FALSE(row.sizeText.isEmpty()) << "the closed file's figures";

    // A stop the disk keeps up with lifts the mark at once.
    state->startRecording();
    const QString second = state->streamRecorder().currentFileURL()->toLocalFile();
    ASSERT_NE(second, path);
    EXPECT_EQ(mark->files(), QStringList{second});
    state->stopRecording();
    ASSERT_TRUE(test::processEventsUntil([&] { return mark->files().isEmpty(); }));
}

} // namespace
} // namespace zelvor::ui
