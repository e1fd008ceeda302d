#pragma once

#include "common/audio_buffer.h"
#include "common/expected.h"
#include "common/realtime/spsc_ring_buffer.h"
#include "common/realtime/wake_signal.h"

#include <atomic>
#include <cstdint>
#include <system_error>
#include <type_traits>

namespace zelvor::common {

/// Hands whole audio buffers from one producer thread to one consumer thread through storage
/// allocated once, at construction: a sample queue and a queue of buffer descriptions. The
/// capture clock hands captured buffers to an encoding worker this way, an encoding worker its
/// processed buffers to a secondary pipeline's worker or to the recorder's writer.
///
/// Each buffer travels with a tag of the producer's choosing (Tag, trivially copyable): what the
/// consumer must know about it beyond its samples, such as whether it is processed already or
/// which recording it belongs to.
///
/// A buffer that does not fit is refused whole and its frames are counted as dropped; push()
/// never blocks, locks or allocates. The consumer sleeps on a WakeSignal that every pushed
/// buffer, and every wake(), signals: pushes that come while it is awake cost no system call,
/// and it must take every waiting buffer after each waitForWork(), as one wake-up may stand for
/// many buffers.
///
/// The samples of a buffer are published before its description, so the consumer, which reads
/// a description only once it is published, always finds the samples it describes complete.
///
/// Thread: push() and pushWithoutWaking() on the producer thread; waitForWork(), pop() on the
/// consumer; wake() and droppedFrames() on any; prefault() on any but a real-time thread. One
/// producer and one consumer at a time.
template <typename Tag>
class AudioHandOff final
{
    static_assert(std::is_trivially_copyable_v<Tag>, "tags travel as plain memory");
    static_assert(std::is_default_constructible_v<Tag>, "the storage is made in the constructor");

public:
    /// The most channels one buffer may carry.
    static constexpr int kMaxChannels = 8;

    /// Room for `sampleCapacity` samples (all channels together) in up to `bufferCapacity`
    /// buffers.
    AudioHandOff(std::size_t sampleCapacity, std::size_t bufferCapacity)
        : m_samples(sampleCapacity), m_descriptions(bufferCapacity)
    {}

    /// The same hand-off with its sample storage out of memory until prefault() or its first
    /// use (see kDeferredStorage): for one that may stay unused for a long time.
    AudioHandOff(std::size_t sampleCapacity, std::size_t bufferCapacity, DeferredStorage deferred)
        : m_samples(sampleCapacity, deferred), m_descriptions(bufferCapacity)
    {}

    ~AudioHandOff() = default;
    AudioHandOff(const AudioHandOff&) = delete;
    AudioHandOff& operator=(const AudioHandOff&) = delete;

    /// Copies the buffer in with its tag; false (and its frames counted as dropped) when it does
    /// not fit or has more than kMaxChannels channels. A buffer without frames or channels
    /// carries nothing and is not queued (true).
    bool push(const AudioBuffer& buffer, Tag tag = {})
    {
        if (!pushWithoutWaking(buffer, tag)) {
            return false;
        }
        if (buffer.frameCount() > 0 && buffer.channelCount() > 0) {
            m_work.signal();
        }
        return true;
    }

    /// As push(), but the consumer is not woken: a producer that hands over a run of buffers at
    /// once calls wake() after the last, so that the consumer wakes once for the run. Until then
    /// a consumer that is awake may take them; one that sleeps does not see them.
    bool pushWithoutWaking(const AudioBuffer& buffer, Tag tag = {})
    {
        const int frames = buffer.frameCount();
        const int channels = buffer.channelCount();
        if (frames <= 0 || channels <= 0) {
            return true; // nothing to carry
        }
        const auto sampleCount =
            static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
        if (channels > kMaxChannels || m_samples.writeAvailable() < sampleCount ||
            m_descriptions.writeAvailable() < 1) {
            m_droppedFrames.fetch_add(frames, std::memory_order_relaxed);
            return false;
        }
        // The samples go first: the consumer reads a description only after it is published,
        // and by then the samples it describes are published too.
        for (int c = 0; c < channels; ++c) {
            m_samples.write(buffer.channel(c).data(), static_cast<std::size_t>(frames));
        }
        const Description description{frames, channels, buffer.sampleRate(), tag};
        m_descriptions.write(&description, 1);
        return true;
    }

    /// Brings the sample storage into memory, so that push() takes no page fault; either side
    /// may run meanwhile. Not on a real-time thread (see SpscRingBuffer::prefault()).
    Expected<void, std::error_code> prefault() { return m_samples.prefault(); }

    /// Wakes the consumer: for the buffers pushed without waking, or without a buffer (a setting
    /// changed, a stop).
    void wake() { m_work.signal(); }

    /// Sleeps until a buffer or a wake() arrives since the last return (or returns at once when
    /// one has); then pop() until it answers false.
    void waitForWork() { m_work.wait(); }

    /// Takes the oldest buffer into `into` (given its format, which allocates only when it needs
    /// more room than `into` ever had) and its tag into `tag` when given; false when none is
    /// waiting.
    bool pop(AudioBuffer& into, Tag* tag = nullptr)
    {
        Description description;
        if (m_descriptions.read(&description, 1) == 0) {
            return false;
        }
        if (tag != nullptr) {
            *tag = description.tag;
        }
        into.reformat(description.channels, description.frames, description.sampleRate);
        for (int c = 0; c < description.channels; ++c) {
            m_samples.read(into.channel(c).data(), static_cast<std::size_t>(description.frames));
        }
        return true;
    }

    /// Frames refused by push() since construction.
    std::int64_t droppedFrames() const { return m_droppedFrames.load(std::memory_order_relaxed); }

private:
    /// What the hand-off stores beside the samples of one buffer.
    struct Description
    {
        int frames = 0;
        int channels = 0;
        int sampleRate = 0;
        Tag tag{};
    };

    SpscRingBuffer<float> m_samples;
    SpscRingBuffer<Description> m_descriptions;
    WakeSignal m_work;
    std::atomic<std::int64_t> m_droppedFrames{0};
};

} // namespace zelvor::common
