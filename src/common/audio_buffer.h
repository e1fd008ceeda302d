#pragma once

#include <span>
#include <vector>

namespace zelvor::common {

/// Planar 32-bit float audio: one plane of frameCount() samples per channel, at sampleRate() Hz.
/// A new buffer is silent (zero-filled).
///
/// Copying copies the samples, so a copy never shares memory with its original: a receiver that
/// keeps a buffer beyond the call that handed it over keeps a copy. Moving hands the storage
/// over without copying and leaves the source empty (no channels, no frames).
///
/// Thread: any, one thread at a time. Constructing or copying allocates, so real-time code only
/// writes into buffers made before it started.
class AudioBuffer final
{
public:
    /// An empty buffer: no channels, no frames, sample rate 0.
    AudioBuffer() = default;
    /// A silent buffer of channelCount planes of frameCount samples each.
    AudioBuffer(int channelCount, int frameCount, int sampleRate);

    AudioBuffer(const AudioBuffer&) = default;
    AudioBuffer& operator=(const AudioBuffer&) = default;
    AudioBuffer(AudioBuffer&& other) noexcept;
    AudioBuffer& operator=(AudioBuffer&& other) noexcept;
    ~AudioBuffer() = default;

    int channelCount() const { return m_channelCount; }
    int frameCount() const { return m_frameCount; }
    int sampleRate() const { return m_sampleRate; }

    /// The samples of one channel, 0 <= index < channelCount().
    std::span<float> channel(int index);
    std::span<const float> channel(int index) const;

    /// Gives the buffer a new format for samples about to be written whole. It keeps its storage
    /// when that holds the new size, so a worker that fills buffers of slightly varying length
    /// (a resampler's output) stops allocating once it has seen the longest; the samples are
    /// unspecified afterwards.
    void reformat(int channelCount, int frameCount, int sampleRate);

private:
    int m_channelCount = 0;
    int m_frameCount = 0;
    int m_sampleRate = 0;
    // The planes one after the other: channel c starts at c * m_frameCount.
    std::vector<float> m_samples;
};

} // namespace zelvor::common
