/*
 * Mirrors the recorder's open files as local paths, rereading the whole list when recording
 * changes or a file closes, and signals only when it differs.
 */
#include "ui/shell/recording_mark.h"

#include "audio/stream_recorder.h"
#include "broadcast/broadcaster_state.h"

namespace zelvor::ui {

RecordingMark::RecordingMark(broadcast::BroadcasterState& state, QObject* parent)
    : QObject(parent), m_state(state)
{
    m_state.streamRecorder().setOnFileClosed(
        [this, hop = m_hop.handle()] { hop.post([this] { refresh(); }); });
    connect(
        &m_state, &broadcast::BroadcasterState::isRecordingChanged, this, &RecordingMark::refresh);
    // Picks up files already open, which no later signal may report.
    refresh();
}

RecordingMark::~RecordingMark()
{
    // The callback captures this, so it is cleared before the members go.
    m_state.streamRecorder().setOnFileClosed({});
}

void RecordingMark::refresh()
{
    QStringList files;
    for (const QUrl& file : m_state.streamRecorder().openFiles()) {
        files << file.toLocalFile();
    }
    if (files == m_files) {
        return;
    }
    m_files = std::move(files);
    Q_EMIT filesChanged();
}

} // namespace zelvor::ui
