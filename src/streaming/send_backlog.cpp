/*
 * Tracks one stream by byte position. offer() records where each audio chunk ends, and measure()
 * works out the position up to which everything has gone and releases the chunks that end there or
 * earlier. The audio left over decides when offer() begins dropping and when measure() lets it
 * stop.
 */
#include "streaming/send_backlog.h"

#include "common/audio_frames.h"

#include <algorithm>
#include <utility>

namespace zelvor::streaming {

SendBacklog::SendBacklog(Limits limits) : m_limits(limits) {}

void SendBacklog::start(std::int64_t headerBytes)
{
    m_waiting.clear();
    m_waitingFrames = 0;
    m_unownedFrames = 0;
    m_written = headerBytes;
    m_carried = headerBytes;
    m_overflowing = false;
}

SendBacklog::Progress SendBacklog::measure(std::int64_t waitingBytes, int bitsPerSecond)
{
    // With 10,000 bytes written and 4,000 waiting, 6,000 have gone: a chunk ending at 6,000
    // leaves, one ending at 6,001 stays with all its audio.
    const std::int64_t gone = m_written - waitingBytes;
    while (!m_waiting.empty() && m_waiting.front().end <= gone) {
        m_waitingFrames -= m_waiting.front().audioFrames;
        m_waiting.pop_front();
    }
    const std::int64_t beyond = std::max<std::int64_t>(-gone, 0);
    // The floor keeps a zero or negative bitrate out of the division.
    const std::int64_t rate = std::max(bitsPerSecond, 8000);
    m_unownedFrames = beyond * 8 * common::kAudioFrameRate / rate;
    // What has gone stays gone: a measurement that finds more waiting than the last (a TLS
    // record being built, say) takes nothing back.
    const std::int64_t carried = std::max<std::int64_t>(gone - m_carried, 0);
    m_carried += carried;
    if (m_overflowing && waitingFrames() <= m_limits.lowMarkFrames) {
        m_overflowing = false;
    }
    return Progress{carried, waitingFrames()};
}

SendBacklog::Verdict SendBacklog::offer(std::int64_t bytes, std::int64_t audioFrames)
{
    if (audioFrames > 0) {
        if (!m_overflowing && waitingFrames() + audioFrames > m_limits.capFrames) {
            m_overflowing = true;
            ++m_overflows;
        }
        if (m_overflowing) {
            m_droppedFrames += audioFrames;
            return Verdict::drop;
        }
    }
    m_written += bytes;
    if (audioFrames > 0) {
        m_waiting.push_back(Chunk{m_written, audioFrames});
        m_waitingFrames += audioFrames;
    }
    return Verdict::write;
}

std::int64_t SendBacklog::abandon()
{
    const std::int64_t lost = m_waitingFrames;
    // The drop and overflow totals survive this.
    start(0);
    return lost;
}

} // namespace zelvor::streaming
