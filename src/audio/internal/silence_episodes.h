#pragma once

#include "audio/silence_episode.h"
#include "common/realtime/spsc_ring_buffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zelvor::audio::internal {

/// The stretches of silence a tap put in place of audio, and of audio it threw away, each with
/// its length, on their way from the threads that notice them to the owner's thread, which tells
/// the log about each one.
///
/// One queue per producer: the backend's audio thread notices the gaps the server reports as it
/// hands frames over; the thread that runs the cycles notices the streams that ran dry, the
/// cycles run without the stream that paces them, and the stretches of audio thrown away. A
/// queue that is full (the owner has not looked for a long while) loses the episode, but keeps
/// its count and frames for the owner.
///
/// Thread: fromAudioThread() on the backend's audio thread; fromCycleThread() on the thread that
/// runs the cycles, or on the owner's while none runs; take() on the owner's thread. Nothing
/// allocates, locks or waits but take().
class SilenceEpisodes final
{
public:
    static constexpr std::size_t kCapacity = 256;

    void fromAudioThread(const SilenceEpisode& episode) { m_audio.push(episode); }
    void fromCycleThread(const SilenceEpisode& episode) { m_cycle.push(episode); }

    /// Everything that came in since the last call: the audio thread's episodes first, each
    /// queue's in its order.
    SilenceEpisodeReport take()
    {
        SilenceEpisodeReport taken;
        m_audio.drainInto(taken);
        m_cycle.drainInto(taken);
        return taken;
    }

private:
    struct Queue
    {
        common::SpscRingBuffer<SilenceEpisode> ring{kCapacity};
        std::atomic<std::uint64_t> lost{0};
        std::atomic<std::uint64_t> lostFrames{0};
        std::uint64_t toldLost = 0; // owner only
        std::uint64_t toldLostFrames = 0;

        void push(const SilenceEpisode& episode)
        {
            if (ring.write(&episode, 1) == 0) {
                lostFrames.fetch_add(episode.frames, std::memory_order_relaxed);
                lost.fetch_add(1, std::memory_order_release);
            }
        }

        void drainInto(SilenceEpisodeReport& taken)
        {
            SilenceEpisode episode;
            while (ring.read(&episode, 1) == 1) {
                taken.episodes.push_back(episode);
            }
            const std::uint64_t lostNow = lost.load(std::memory_order_acquire);
            const std::uint64_t lostFramesNow = lostFrames.load(std::memory_order_relaxed);
            taken.unlistedEpisodes += lostNow - toldLost;
            taken.unlistedFrames += lostFramesNow - toldLostFrames;
            toldLost = lostNow;
            toldLostFrames = lostFramesNow;
        }
    };

    Queue m_audio;
    Queue m_cycle;
};

} // namespace zelvor::audio::internal
