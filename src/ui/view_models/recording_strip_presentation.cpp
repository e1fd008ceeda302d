/*
 * Supplies a recording strip with its texts, symbols and colours by copying the live state into
 * plain inputs and deriving the presentation from those alone, and decides what the record and
 * folder buttons do.
 */
#include "ui/view_models/recording_strip_presentation.h"

#include "audio/stream_recorder.h"
#include "broadcast/broadcaster_state.h"

namespace zelvor::ui {

using namespace Qt::StringLiterals;

RecordingStripInputs recordingStripInputs(broadcast::BroadcasterState& state)
{
    // The texts are read even when nothing is recorded; presentRecordingStrip leaves them out in
    // that case.
    const audio::StreamRecorder& recorder = state.streamRecorder();
    return {
        state.isRecording(), recorder.durationDisplayString(), recorder.fileSizeDisplayString()};
}

void toggleRecording(broadcast::BroadcasterState& state)
{
    if (state.isRecording()) {
        state.stopRecording();
    } else {
        state.startRecording();
    }
}

RecordingStripPresentation presentRecordingStrip(const RecordingStripInputs& in)
{
    RecordingStripPresentation out;
    if (in.isRecording) {
        out.recordTitle = u"Stop Recording"_s;
        out.recordSymbol = u"stop.circle.fill"_s;
        out.recordColour = ThemeColor::red;
        out.recordHelp = u"Stop recording to disk"_s;
        out.showsFigures = true;
        out.durationText = in.durationText;
        out.fileSizeText = in.fileSizeText;
    } else {
        out.recordTitle = u"Record Locally"_s;
        out.recordSymbol = u"record.circle"_s;
        out.recordColour = ThemeColor::secondaryLabel;
        out.recordHelp = u"Record the broadcast to a local file"_s;
    }
    return out;
}

const RecordingStripCard& recordingStripCard()
{
    // Built once, on the first call, and the reference stays valid until the program ends. The
    // values are matched to the fields by position and all are strings, so a swapped pair would
    // still compile.
    static const RecordingStripCard card{
        u"Ctrl+Shift+R"_s,
        u"History"_s,
        u"clock.arrow.circlepath"_s,
        u"Browse past recordings"_s,
        u"Recording history"_s,
        u"recordings"_s,
        u"Show in File Manager"_s,
        u"folder"_s,
        u"Show recordings folder in the file manager"_s,
        u"Show recordings in the file manager"_s,
    };
    return card;
}

RecordingsFolderAction recordingsFolderAction(bool isRecording,
                                              const std::optional<QUrl>& currentFile,
                                              const QString& recordingsDirectory)
{
    if (isRecording && currentFile && currentFile->isLocalFile()) {
        return {RecordingsFolderAction::Kind::revealFile, currentFile->toLocalFile()};
    }
    return {RecordingsFolderAction::Kind::openFolder, recordingsDirectory};
}

} // namespace zelvor::ui
