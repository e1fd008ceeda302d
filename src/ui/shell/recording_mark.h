#pragma once

#include "common/main_thread_hop.h"

#include <QObject>
#include <QStringList>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

/// The files the recorder has open, as the recordings window marks them: a recording's file from
/// its start until the writer has closed it. A stop returns after a bounded wait even when a
/// stalled disk has not let the writer finish yet; the file stays marked until it is closed, so
/// nothing deletes or exports a file that is still growing.
///
/// Thread: main. The recorder reports a closed file from its writer thread; that report hops here.
class RecordingMark final : public QObject
{
    Q_OBJECT

public:
    /// Follows the controller's recorder from now on; `state` outlives the mark.
    explicit RecordingMark(broadcast::BroadcasterState& state, QObject* parent = nullptr);
    ~RecordingMark() override;

    RecordingMark(const RecordingMark&) = delete;
    RecordingMark& operator=(const RecordingMark&) = delete;

    /// The open files' absolute paths, oldest first.
    const QStringList& files() const { return m_files; }

Q_SIGNALS:
    void filesChanged();

private:
    void refresh();

    broadcast::BroadcasterState& m_state;
    QStringList m_files;
    common::MainThreadHop m_hop;
};

} // namespace zelvor::ui
