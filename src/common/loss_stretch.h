#pragma once

#include <cstdint>

namespace zelvor::common {

/// Audio thrown away, gathered into stretches of trouble so that each stretch is told once: a
/// stretch goes on while drops keep coming, and ends once `cleanFramesToEnd` frames (a second's
/// worth) have passed without a new one, or at end(). A second of mild overload is one line in the
/// log, not one per buffer between drops.
///
/// Thread: one thread at a time, the one that passes the audio. Nothing allocates, locks or waits.
class LossStretch final
{
public:
    explicit LossStretch(std::uint64_t cleanFramesToEnd) : m_cleanFramesToEnd(cleanFramesToEnd) {}

    /// `frames` more were thrown away, while the audio under way passes.
    void dropped(std::uint64_t frames)
    {
        if (frames == 0) {
            return;
        }
        m_frames += frames;
        m_droppedInPass = true;
    }

    /// The owner has thrown away `total` frames over its life: what is new since the last call
    /// joins the stretch.
    void droppedInAll(std::uint64_t total)
    {
        dropped(total - m_seen);
        m_seen = total;
    }

    /// Starts over from the owner's life total now, with no stretch under way.
    void restartFrom(std::uint64_t total)
    {
        m_seen = total;
        m_frames = 0;
        m_clean = 0;
        m_droppedInPass = false;
    }

    /// `frames` frames have passed: unless drops came meanwhile, they bring the stretch under way
    /// closer to its end. Answers the frames of the stretch they end, or 0.
    std::uint64_t passed(std::uint64_t frames)
    {
        if (m_droppedInPass) {
            m_droppedInPass = false;
            m_clean = 0;
            return 0;
        }
        if (m_frames == 0) {
            return 0;
        }
        m_clean += frames;
        return m_clean >= m_cleanFramesToEnd ? end() : 0;
    }

    /// Ends the stretch under way; answers its frames (0: none).
    std::uint64_t end()
    {
        const std::uint64_t frames = m_frames;
        m_frames = 0;
        m_clean = 0;
        m_droppedInPass = false;
        return frames;
    }

private:
    const std::uint64_t m_cleanFramesToEnd;
    std::uint64_t m_frames = 0; // thrown away in the stretch under way
    std::uint64_t m_clean = 0;  // passed since its last drop
    std::uint64_t m_seen = 0;   // the life's total at the last droppedInAll()
    bool m_droppedInPass = false;
};

} // namespace zelvor::common
