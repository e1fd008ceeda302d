#pragma once

// What waits to go out on one connection's stream, as pure accounting: the bytes written, the
// audio of each chunk until it has gone, what the link carried, the cap and the drop. The client
// (IcecastClient) measures the socket and writes the bytes; this decides and counts.

#include <cstdint>
#include <deque>

namespace zelvor::streaming {

/// One open stream's backlog. Audio is counted in frames (common::kAudioFrameRate); bytes are
/// those of the stream, the header's included.
///
/// The waiting bytes (measured by the client, LinkWaiting: what its own buffers and the kernel
/// hold unsent, and what is in flight for longer than the path's round trip) count as the newest
/// of the stream: every chunk that ends before them has gone, and the link carried every byte
/// before them.
///
/// The cap is audio time, whatever bitrate each chunk was encoded at, so that a step down never
/// turns audio already waiting into a drop. When a chunk would take the waiting audio past the
/// cap, the backlog starts an overflow: from that chunk on, every chunk with audio is dropped
/// until the waiting audio has drained to the low mark. One episode is one gap in what the
/// listeners hear, never a stutter of holes among kept chunks. Chunks without audio (the end of
/// an Ogg stream, say) are never dropped.
///
/// Thread: any; one owner (the client's thread).
class SendBacklog final
{
public:
    struct Limits
    {
        std::int64_t capFrames = 0;
        /// Where an overflow stops dropping; about half the cap.
        std::int64_t lowMarkFrames = 0;
    };

    /// What a measurement found.
    struct Progress
    {
        /// Stream bytes the link carried since the last measurement.
        std::int64_t carried = 0;
        /// The audio of what waits.
        std::int64_t waitingFrames = 0;

        friend bool operator==(const Progress&, const Progress&) = default;
    };

    enum class Verdict
    {
        write,
        drop,
    };

    explicit SendBacklog(Limits limits);

    /// A new stream starts with `headerBytes` written: they count as carried from the start,
    /// being no audio the link was given. Forgets everything of the last stream.
    void start(std::int64_t headerBytes);
    /// What waits now, in bytes: forgets the chunks that have gone and answers what the link
    /// carried since the last call. Waiting bytes beyond the stream's (a TLS connection's own)
    /// belong to no chunk and count as audio at `bitsPerSecond`.
    Progress measure(std::int64_t waitingBytes, int bitsPerSecond);
    /// A chunk the connection takes: written (it then waits) or dropped for the cap.
    Verdict offer(std::int64_t bytes, std::int64_t audioFrames);
    /// The stream ended before what waits was carried: answers the audio lost with it and
    /// forgets the stream.
    std::int64_t abandon();

    std::int64_t waitingFrames() const { return m_waitingFrames + m_unownedFrames; }
    std::int64_t bytesWritten() const { return m_written; }
    /// Audio dropped for the cap since construction.
    std::int64_t droppedFrames() const { return m_droppedFrames; }
    /// Overflow episodes since construction: each one run of dropped audio.
    std::int64_t overflows() const { return m_overflows; }

private:
    struct Chunk
    {
        std::int64_t end = 0; // in the stream's bytes
        std::int64_t audioFrames = 0;
    };

    const Limits m_limits;
    std::deque<Chunk> m_waiting; // written, not yet all gone
    std::int64_t m_waitingFrames = 0;
    std::int64_t m_unownedFrames = 0; // waiting bytes of no chunk, as audio
    std::int64_t m_written = 0;
    std::int64_t m_carried = 0;
    bool m_overflowing = false;
    std::int64_t m_droppedFrames = 0;
    std::int64_t m_overflows = 0;
};

} // namespace zelvor::streaming
