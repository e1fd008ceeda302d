#pragma once

#include "common/realtime/spsc_ring_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zelvor::audio::internal {

/// A gap's silence among a buffer's frames: from the position start on, `frames` frames.
struct GapSpan
{
    std::uint64_t start = 0;
    std::uint64_t frames = 0;
};

/// Where the silence written for a stream's gaps stands among the frames of a buffer on their
/// way from its producer to its consumer, so that the consumer, when it throws frames away,
/// knows how many of them were audio. A gap's silence was never audio: throwing it away loses
/// nothing (and the gap itself is counted, where it counts, when it is written).
///
/// Positions count the frames written (producer) and the frames that left, read or thrown away
/// (consumer), from the start. The producer tells of each gap before it writes the gap's frames,
/// so the consumer never passes a gap it has not heard of. Up to kCapacity gaps may wait at
/// once; of those beyond, only the end is kept, and the consumer takes every frame before that
/// end for silence (it may then count less audio than it threw away, never more).
///
/// Thread: the producer's calls on the producer thread, pass() on the consumer thread. Nothing
/// allocates, locks or waits after construction.
class GapSpans final
{
public:
    static constexpr std::size_t kCapacity = 64;

    // ---- Producer -----------------------------------------------------------------------------

    /// The next `frames` frames written are a gap's silence; told before they are written.
    void willWriteGap(std::size_t frames)
    {
        if (frames == 0) {
            return;
        }
        const Span span{m_written, frames};
        if (m_spans.write(&span, 1) == 0) {
            m_unlistedUntil.store(m_written + frames, std::memory_order_release);
        }
        m_written += frames;
    }

    /// `frames` frames of audio were written.
    void wroteAudio(std::size_t frames) { m_written += frames; }

    // ---- Consumer -----------------------------------------------------------------------------

    /// The next `frames` frames leave the buffer: answers how many of them are a gap's silence.
    std::size_t pass(std::size_t frames)
    {
        const std::uint64_t end = m_passed + frames;
        std::uint64_t silence = 0;
        while (m_current.frames > 0 || m_spans.read(&m_current, 1) == 1) {
            const std::uint64_t spanEnd = m_current.start + m_current.frames;
            const std::uint64_t from = std::max(m_current.start, m_passed);
            const std::uint64_t to = std::min(spanEnd, end);
            if (to > from) {
                silence += to - from;
            }
            if (spanEnd > end) {
                break; // goes on beyond these frames
            }
            m_current = Span{};
        }
        // Gaps that found no place in the list: everything before the last one's end.
        const std::uint64_t unlistedUntil = m_unlistedUntil.load(std::memory_order_acquire);
        if (unlistedUntil > m_passed) {
            silence += std::min(unlistedUntil, end) - m_passed;
        }
        m_passed = end;
        return std::size_t(std::min<std::uint64_t>(silence, frames));
    }

private:
    using Span = GapSpan;

    common::SpscRingBuffer<Span> m_spans{kCapacity};
    std::uint64_t m_written = 0; // producer only
    std::atomic<std::uint64_t> m_unlistedUntil{0};
    std::uint64_t m_passed = 0; // consumer only
    Span m_current;             // consumer only: the span taken from the list, not yet passed
};

} // namespace zelvor::audio::internal
