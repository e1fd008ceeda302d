/*
 * Checks three functions behind the recording strip: one turns the recording state into the
 * button's look and the figures, one chooses what the folder button does, and one starts or stops
 * a recording on a broadcast controller. The first two depend on their arguments alone and are
 * compared by value. The third changes a controller, so its test first brings a new one into the
 * idle, live or recording state, with the broadcast started before the recording.
 */
#include "broadcast/testing/controller_rig.h"
#include "ui/view_models/recording_strip_presentation.h"

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using Kind = RecordingsFolderAction::Kind;

TEST(RecordingStripPresentationTest, TheRecordButtonAndFiguresFollowTheRecording)
{
    // Figures are passed although nothing is being recorded, to show that the flag alone decides
    // whether they appear.
    const RecordingStripPresentation idle =
        presentRecordingStrip({false, u"12:34"_s, u"115.2 MB"_s});
    EXPECT_EQ(idle.recordTitle, u"Record Locally"_s);
    EXPECT_EQ(idle.recordSymbol, u"record.circle"_s);
    EXPECT_EQ(idle.recordColour, ThemeColor::secondaryLabel);
    EXPECT_EQ(idle.recordHelp, u"Record the broadcast to a local file"_s);
    EXPECT_FALSE(idle.showsFigures) << "a stopped recording's figures are not shown";

    // The texts must come through unchanged: 1023 B is neither converted nor rounded here.
    const RecordingStripPresentation recording =
        presentRecordingStrip({true, u"59:59"_s, u"1023 B"_s});
    EXPECT_EQ(recording.recordTitle, u"Stop Recording"_s);
    EXPECT_EQ(recording.recordSymbol, u"stop.circle.fill"_s);
    EXPECT_EQ(recording.recordColour, ThemeColor::red);
    EXPECT_EQ(recording.recordHelp, u"Stop recording to disk"_s);
    EXPECT_TRUE(recording.showsFigures);
    EXPECT_EQ(recording.durationText, u"59:59"_s) << "the recorder's own text";
    EXPECT_EQ(recording.fileSizeText, u"1023 B"_s);
}

TEST(RecordingStripPresentationTest, TheFolderButtonRevealsOnlyAFileBeingRecorded)
{
    const QString folder = u"/home/me/Music/ZelvorBroadcaster"_s;
    const QUrl file = QUrl::fromLocalFile(folder + u"/Recording_2026-12-15_03-30-00.caf"_s);
    const struct
    {
        const char* name;
        bool isRecording;
        std::optional<QUrl> currentFile;
        // A reveal needs a running recording and a local file together. Each of the other cases
        // lacks at least one of these and falls back to opening the folder.
        RecordingsFolderAction expected;
    } cases[] = {
        {"recording", true, file, {Kind::revealFile, file.toLocalFile()}},
        {"stopped, the last file still known", false, file, {Kind::openFolder, folder}},
        {"nothing recorded yet", false, std::nullopt, {Kind::openFolder, folder}},
        {"recording without a file", true, std::nullopt, {Kind::openFolder, folder}},
        {"a file that is not local",
         true,
         QUrl(u"https://example.com/a.caf"_s),
         {Kind::openFolder, folder}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recordingsFolderAction(c.isRecording, c.currentFile, folder), c.expected)
            << c.name;
    }
}

TEST(RecordingStripPresentationTest, TheRecordButtonStartsOrStopsARecordingOfTheBroadcast)
{
    const struct
    {
        const char* name;
        bool live;
        bool recording;
        bool recordsAfter;
    } cases[] = {
        {"idle: nothing to record", false, false, false},
        {"live: starts", true, false, true},
        {"recording: stops", true, true, false},
    };
    for (const auto& c : cases) {
        // A new rig for each case keeps a broadcast or recording of one case from reaching the
        // next.
        broadcast::testing::Rig rig;
        const auto state = rig.make(true);
        // Recording depends on a broadcast, so this step comes first. The idle case skips it, and
        // there the button must leave the recording off.
        if (c.live) {
            state->setDestinations({broadcast::testing::Rig::localDestination(1)});
            state->startBroadcasting();
            ASSERT_TRUE(state->isStreaming()) << c.name;
        }
        if (c.recording) {
            state->startRecording();
            ASSERT_TRUE(state->isRecording()) << c.name;
        }
        toggleRecording(*state);
        EXPECT_EQ(state->isRecording(), c.recordsAfter) << c.name;
        // Both live cases still have a broadcast here, and one a running recording as well; the
        // broadcast is stopped before the controller and its rig are destroyed.
        if (state->isStreaming()) {
            state->stopBroadcasting();
        }
    }
}

} // namespace
} // namespace zelvor::ui
