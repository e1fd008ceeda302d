#pragma once

#include "audio/internal/silence_episodes.h"

#include <cstddef>
#include <cstdint>

namespace zelvor::audio::internal {

/// Audio a buffer throws away for one reason, gathered into stretches of trouble: a stretch goes
/// on while drops keep coming, and ends once the reads have taken a whole `cleanFramesToEnd` (a
/// second's worth) without a new one, or at end(). Each stretch goes to the episodes as one,
/// with all its frames, when it ends: a second of mild overload is one line in the log, not one
/// per read between drops.
///
/// Thread: the buffer's consumer thread, or its owner's while no consumer runs. Nothing
/// allocates, locks or waits.
class DropStretch final
{
public:
    DropStretch(SilenceEpisode::Cause cause, std::size_t cleanFramesToEnd)
        : m_cause(cause), m_cleanFramesToEnd(cleanFramesToEnd)
    {}

    /// `frames` more were thrown away, in the read under way.
    void dropped(std::uint64_t frames)
    {
        if (frames == 0) {
            return;
        }
        m_frames += frames;
        m_droppedInRead = true;
    }

    /// The buffer has thrown away `total` frames for this reason over its life: what is new since
    /// the last call joins the read under way.
    void droppedInAll(std::uint64_t total)
    {
        dropped(total - m_seen);
        m_seen = total;
    }

    /// A read of `frames` frames is over: unless it dropped some, it brings the stretch under
    /// way closer to its end, and ends it after a second's worth.
    void read(std::size_t frames, SilenceEpisodes* episodes)
    {
        if (m_droppedInRead) {
            m_droppedInRead = false;
            m_clean = 0;
            return;
        }
        if (m_frames == 0) {
            return;
        }
        m_clean += frames;
        if (m_clean >= m_cleanFramesToEnd) {
            end(episodes);
        }
    }

    /// Ends the stretch under way, if any.
    void end(SilenceEpisodes* episodes)
    {
        if (m_frames > 0 && episodes != nullptr) {
            episodes->fromCycleThread({m_cause, m_frames});
        }
        m_frames = 0;
        m_clean = 0;
        m_droppedInRead = false;
    }

private:
    const SilenceEpisode::Cause m_cause;
    const std::size_t m_cleanFramesToEnd;
    std::uint64_t m_frames = 0; // thrown away in the stretch under way
    std::uint64_t m_clean = 0;  // read since its last drop
    std::uint64_t m_seen = 0;   // the life's total at the last droppedInAll()
    bool m_droppedInRead = false;
};

} // namespace zelvor::audio::internal
