#pragma once

#include "audio/internal/silence_episodes.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace zelvor::audio::internal {

/// The losses of two tracks that go out mixed (the captured audio and the microphone), looked at
/// together so that a moment both lose at once counts once. Each track counts its own losses
/// (silence that stood in for its audio, audio thrown away); this looks at both totals once per
/// capture cycle. Losses that come close together (fewer than kQuietCyclesToEnd cycles in which
/// neither track lost between them) are one burst of trouble: a stall of the capture's thread, or
/// of the sound server, hits both tracks within a cycle or two. In a burst in which both lost, the
/// smaller loss fell within the moments the larger one covers: that overlap is what the sum of the
/// two tracks' figures counts twice (countedTwice(), of the burst under way too), and it is told as
/// an episode when its burst ends, so that the log's lines add up to the figure.
///
/// Thread: start() and end() on the owner's thread while no cycle runs, or end() on the capture
/// thread; note() on the capture thread; countedTwice() on any. Nothing allocates, locks or waits.
class CoincidentLoss final
{
public:
    /// Cycles without a loss on either track that end a burst: 85 ms of 512-frame cycles.
    static constexpr int kQuietCyclesToEnd = 8;

    /// Begins looking, from the tracks' totals now; nothing before counts.
    void start(std::uint64_t first, std::uint64_t second)
    {
        m_first = first;
        m_second = second;
        m_inFirst = m_inSecond = 0;
        m_quiet = 0;
    }

    /// The tracks' lost frames over their lives, as a cycle ends. An overlap whose burst ends
    /// goes to `episodes`.
    void note(std::uint64_t first, std::uint64_t second, SilenceEpisodes* episodes)
    {
        const std::uint64_t newFirst = first - m_first;
        const std::uint64_t newSecond = second - m_second;
        m_first = first;
        m_second = second;
        if (newFirst > 0 || newSecond > 0) {
            const std::uint64_t before = std::min(m_inFirst, m_inSecond);
            m_inFirst += newFirst;
            m_inSecond += newSecond;
            m_quiet = 0;
            m_countedTwice.fetch_add(std::min(m_inFirst, m_inSecond) - before,
                                     std::memory_order_relaxed);
            return;
        }
        if ((m_inFirst > 0 || m_inSecond > 0) && ++m_quiet >= kQuietCyclesToEnd) {
            end(episodes);
        }
    }

    /// Ends the burst under way, if any, and tells its overlap.
    void end(SilenceEpisodes* episodes)
    {
        const std::uint64_t overlap = std::min(m_inFirst, m_inSecond);
        if (overlap > 0 && episodes != nullptr) {
            episodes->fromCycleThread({SilenceEpisode::Cause::coincident, overlap});
        }
        m_inFirst = m_inSecond = 0;
        m_quiet = 0;
    }

    /// Frames both tracks lost at the same moments, which the sum of their figures counts twice.
    std::uint64_t countedTwice() const { return m_countedTwice.load(std::memory_order_relaxed); }

private:
    // The capture thread (or the owner's while no cycle runs).
    std::uint64_t m_first = 0; // the totals at the last look
    std::uint64_t m_second = 0;
    std::uint64_t m_inFirst = 0; // lost in the burst under way
    std::uint64_t m_inSecond = 0;
    int m_quiet = 0; // cycles without a loss since the burst's last one

    std::atomic<std::uint64_t> m_countedTwice{0}; // the overlaps so far, the burst's under way too
};

} // namespace zelvor::audio::internal
