#pragma once

#include "audio/internal/silence_episodes.h"
#include "common/loss_stretch.h"

#include <cstddef>
#include <cstdint>

namespace zelvor::audio::internal {

/// Audio a buffer throws away for one reason, gathered into stretches of trouble (see
/// common::LossStretch): each stretch goes to the episodes as one, with all its frames, when it
/// ends.
///
/// Thread: the buffer's consumer thread, or its owner's while no consumer runs. Nothing
/// allocates, locks or waits.
class DropStretch final
{
public:
    DropStretch(SilenceEpisode::Cause cause, std::size_t cleanFramesToEnd)
        : m_cause(cause), m_stretch(cleanFramesToEnd)
    {}

    /// `frames` more were thrown away, in the read under way.
    void dropped(std::uint64_t frames) { m_stretch.dropped(frames); }

    /// The buffer has thrown away `total` frames for this reason over its life: what is new since
    /// the last call joins the read under way.
    void droppedInAll(std::uint64_t total) { m_stretch.droppedInAll(total); }

    /// A read of `frames` frames is over: unless it dropped some, it brings the stretch under
    /// way closer to its end, and ends it after a second's worth.
    void read(std::size_t frames, SilenceEpisodes* episodes)
    {
        tell(m_stretch.passed(frames), episodes);
    }

    /// Ends the stretch under way, if any.
    void end(SilenceEpisodes* episodes) { tell(m_stretch.end(), episodes); }

private:
    void tell(std::uint64_t frames, SilenceEpisodes* episodes) const
    {
        if (frames > 0 && episodes != nullptr) {
            episodes->fromCycleThread({m_cause, frames});
        }
    }

    const SilenceEpisode::Cause m_cause;
    common::LossStretch m_stretch;
};

} // namespace zelvor::audio::internal
