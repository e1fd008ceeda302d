#pragma once

#include "common/audio_buffer.h"
#include "common/realtime/spsc_ring_buffer.h"

#include <atomic>
#include <cstdint>
#include <semaphore>

namespace zelvor::encoding::internal {

/// What the hand-off stores beside the samples of one buffer.
struct HandedOffBuffer
{
    int frames = 0;
    int channels = 0;
    int sampleRate = 0;
    bool processed = false; ///< already through the primary's chain: to be encoded only
};

/// Hands whole audio buffers from one producer thread (the capture clock, or the primary
/// pipeline's worker for a secondary pipeline) to an encoding worker, through storage allocated
/// once: about two seconds of 48 kHz stereo samples and a queue of buffer descriptions. A
/// buffer that does not fit is refused whole and its frames are counted as dropped; the
/// producer never blocks, locks or allocates.
///
/// The worker sleeps on a semaphore that every pushed buffer, and every wake(), releases.
///
/// Thread: push() on the producer thread; waitForWork(), pop() on the worker; wake() and
/// droppedFrames() on any.
class AudioHandOff final
{
public:
    /// The most channels one buffer may carry.
    static constexpr int kMaxChannels = 8;

    /// Room for `sampleCapacity` samples (all channels together) in up to `bufferCapacity`
    /// buffers.
    AudioHandOff(std::size_t sampleCapacity, std::size_t bufferCapacity);

    /// Copies the buffer in, marked as `processed` or not; false (and its frames counted as
    /// dropped) when it does not fit or has more than kMaxChannels channels.
    bool push(const common::AudioBuffer& buffer, bool processed = false);

    /// Wakes the worker without a buffer (a bitrate change, the stop).
    void wake() { m_work.release(); }

    /// Sleeps until a buffer or a wake() arrives (or returns at once when one is waiting).
    void waitForWork() { m_work.acquire(); }

    /// Takes the oldest buffer into `into` (resized to its format) and tells whether it was
    /// pushed as processed; false when none is waiting.
    bool pop(common::AudioBuffer& into, bool* processed = nullptr);

    /// Frames refused by push() since construction.
    std::int64_t droppedFrames() const { return m_droppedFrames.load(std::memory_order_relaxed); }

private:
    common::SpscRingBuffer<float> m_samples;
    common::SpscRingBuffer<HandedOffBuffer> m_descriptions;
    std::counting_semaphore<> m_work{0};
    std::atomic<std::int64_t> m_droppedFrames{0};
};

} // namespace zelvor::encoding::internal
