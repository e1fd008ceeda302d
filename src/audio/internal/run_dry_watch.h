#pragma once

#include "audio/internal/silence_episodes.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zelvor::audio::internal {

/// The silence a buffer plays after running dry, counted as starved as far as its producer goes
/// on delivering: from the moment it runs dry until its audio plays again, that silence stands in
/// for audio the listener should have heard. Silence is counted only once a delivery confirms the
/// producer still runs; one that delivers nothing for longer than `stoppedAfterFrames` has
/// stopped (paused, ended, unplugged), and the silence after its last delivery is not counted.
/// Each run-dry that counted goes to the episodes, with its frames, once it is over.
///
/// The audio that was late comes after all, often at once: what of it the buffer throws away as
/// the run-dry ends (beyond the reserve it keeps) is the audio of the moments its silence stood
/// in for, counted once already as that silence; only what goes beyond it counts again.
///
/// Thread: the buffer's consumer thread, or its owner's while no consumer runs; the counters on
/// any thread. Nothing allocates, locks or waits.
class RunDryWatch final
{
public:
    explicit RunDryWatch(std::size_t stoppedAfterFrames) : m_stoppedAfter(stoppedAfterFrames) {}

    /// The buffer ran dry: `frames` of silence play now in place of audio.
    void ranDry(std::size_t frames, SilenceEpisodes* episodes)
    {
        m_watching = true;
        silence(frames, episodes);
    }

    /// Silence from now on stands in for audio, as after running dry, without having played any
    /// (a stream that carries on where another ended).
    void awaitAudio() { m_watching = true; }

    /// `frames` more of silence played while the buffer waits for its reserve.
    void silence(std::size_t frames, SilenceEpisodes* episodes)
    {
        if (!m_watching) {
            return;
        }
        m_unconfirmed += frames;
        m_quiet += frames;
        if (m_quiet > m_stoppedAfter) {
            // Nothing came for longer than any reserve waits: the producer stopped.
            m_unconfirmed = 0;
            end(episodes);
        }
    }

    /// Looked at before each read: whether the producer delivered since the last.
    void delivered(bool delivered)
    {
        if (!m_watching || !delivered) {
            return;
        }
        m_starved.fetch_add(m_unconfirmed, std::memory_order_relaxed);
        m_episodeFrames += m_unconfirmed;
        m_unconfirmed = 0;
        m_quiet = 0;
        m_confirmed = true;
    }

    /// Audio thrown away as the run-dry ends, before end(): answers how many of `frames` are
    /// moments the silence counted has not covered.
    std::uint64_t notCountedYet(std::uint64_t frames)
    {
        const std::uint64_t covered = std::min(frames, m_episodeFrames - m_coveredFrames);
        m_coveredFrames += covered;
        return frames - covered;
    }

    /// The audio plays again, or the buffer starts over: the run-dry under way, if any, is over.
    void end(SilenceEpisodes* episodes)
    {
        if (m_watching && m_confirmed) {
            m_runDries.fetch_add(1, std::memory_order_relaxed);
            if (episodes != nullptr) {
                episodes->fromCycleThread({SilenceEpisode::Cause::ranDry, m_episodeFrames});
            }
        }
        m_watching = false;
        m_confirmed = false;
        m_episodeFrames = 0;
        m_coveredFrames = 0;
        m_unconfirmed = 0;
        m_quiet = 0;
    }

    /// Frames of silence counted, and how many run-dries counted, once each is over.
    std::uint64_t starvedFrames() const { return m_starved.load(std::memory_order_relaxed); }
    std::uint64_t runDries() const { return m_runDries.load(std::memory_order_relaxed); }

private:
    const std::size_t m_stoppedAfter;
    bool m_watching = false;
    bool m_confirmed = false; // the producer delivered since it ran dry
    std::size_t m_unconfirmed = 0;
    std::size_t m_quiet = 0;           // since its last delivery
    std::uint64_t m_episodeFrames = 0; // counted in the run-dry being watched
    std::uint64_t m_coveredFrames = 0; // of those, the moments of audio thrown away as it ended
    std::atomic<std::uint64_t> m_starved{0};
    std::atomic<std::uint64_t> m_runDries{0};
};

} // namespace zelvor::audio::internal
