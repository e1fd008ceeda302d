#pragma once

#include "audio/recording_file.h"

#include <memory>

namespace zelvor::audio::testing {

struct RecordingFileGateState;

/// A disk that stalls, for the tests of the recorder and its users: recording files whose
/// writes wait at a gate while the test keeps it closed, as writes wait on a stalled disk.
/// Underneath they are real CAF files, so what passes the gate lands on disk and reads back.
///
/// Thread: the gate is made, closed, opened and asked on the test's thread; the files' writes
/// wait on the recorder's writer thread. The files share the gate's state, so they may outlive
/// the gate object; a test opens the gate before its recorder goes.
class RecordingFileGate final
{
public:
    /// A gate that starts open.
    RecordingFileGate();

    /// Opens CAF files whose writes pass through this gate.
    RecordingFile::Opener opener() const;

    void close();
    void open();

    /// Waits until a write is held at the closed gate: true once one is. False when none comes
    /// within a deadline far beyond any machine's delay (the recorder never wrote).
    bool waitForHeldWrite() const;

private:
    std::shared_ptr<RecordingFileGateState> m_state;
};

} // namespace zelvor::audio::testing
