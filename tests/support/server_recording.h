#pragma once

// The sound server's own recording of one playback stream (sink input), the reference that what
// the capture side delivered is held against: a break the server's recording has too happened in
// the server, under load, and not in the capture.
//
// It is a recording of the same kind as the capture's, made over libpulse as the capture's is: a
// record stream on the playback stream that may not be moved. When the playback stream ends, the
// sound server ends such a recording with it, and throws away what it still held for it, for both
// recordings alike (PipeWire does under load). A recording that may be moved (parec's, which has
// no choice) is moved to the default source instead and goes on with whatever plays into the
// microphone there, which the stream never held.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zelvor::test {

/// Thread: the test's thread; what arrives is taken in on libpulse's own thread.
class ServerRecording
{
public:
    /// Starts recording the playback stream `stream` as 48000 Hz float32 stereo from the sound
    /// server PULSE_SERVER names; it asks for a fragment of 20 ms, no shorter than the capture's,
    /// so that it never makes the server run in smaller steps than the capture alone does.
    explicit ServerRecording(std::uint32_t stream);
    ~ServerRecording();
    ServerRecording(const ServerRecording&) = delete;
    ServerRecording& operator=(const ServerRecording&) = delete;

    /// Waits until a tenth of a second has arrived (at most 30 s); false when the recording could
    /// not start or ended before.
    bool waitUntilRecording() const;
    /// How many frames have arrived so far.
    std::size_t frames() const;
    /// Ends the recording and answers its left channel; nothing when it could not record, or on a
    /// second call.
    std::vector<float> stop();

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace zelvor::test
