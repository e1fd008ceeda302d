#pragma once

// The sound server's own recording of one playback stream (parec --monitor-stream), the reference
// that what the capture side delivered is held against: a break the server's recording has too
// happened in the server, under load, and not in the capture.

#include "support/parec_recording.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvor::test {

/// Thread: the test's thread.
class ServerRecording
{
public:
    /// Starts recording the playback stream (sink input) `stream` as 48000 Hz float32 stereo into
    /// a raw file in `directory`; it asks for a fragment of 20 ms, no shorter than the capture's,
    /// so that it never makes the server run in smaller steps than the capture alone does.
    ServerRecording(const QString& directory, std::uint32_t stream);
    ~ServerRecording();
    ServerRecording(const ServerRecording&) = delete;
    ServerRecording& operator=(const ServerRecording&) = delete;

    /// Waits until sound arrives (a tenth of a second of it, at most 30 s); false when parec did
    /// not start or the recording stays empty.
    bool waitUntilRecording() const;
    /// How many frames it has written so far.
    std::size_t frames() const;
    /// Ends the recording and answers its left channel; nothing when parec could not record, or
    /// on a second call.
    std::vector<float> stop();

private:
    ParecRecording m_recording;
};

} // namespace zelvor::test
