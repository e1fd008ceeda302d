/*
 * Stores all channels in one vector and hands out each channel as a span into it. The three format
 * fields and the vector's size must agree, so construction, moves and reformat() change them
 * together, and channel() computes its offsets from them.
 */
#include "common/audio_buffer.h"

#include <cassert>
#include <cstddef>
#include <utility>

namespace zelvor::common {

AudioBuffer::AudioBuffer(int channelCount, int frameCount, int sampleRate)
    : m_channelCount(channelCount), m_frameCount(frameCount), m_sampleRate(sampleRate),
      m_samples(static_cast<std::size_t>(channelCount) * static_cast<std::size_t>(frameCount))
{
    assert(channelCount >= 0 && frameCount >= 0 && sampleRate >= 0);
}

// Written out because a defaulted move would copy the integers and leave the source claiming
// channels and frames it no longer has storage for.
AudioBuffer::AudioBuffer(AudioBuffer&& other) noexcept
    : m_channelCount(std::exchange(other.m_channelCount, 0)),
      m_frameCount(std::exchange(other.m_frameCount, 0)),
      m_sampleRate(std::exchange(other.m_sampleRate, 0)),
      m_samples(std::exchange(other.m_samples, {}))
{}

AudioBuffer& AudioBuffer::operator=(AudioBuffer&& other) noexcept
{
    if (this != &other) {
        m_channelCount = std::exchange(other.m_channelCount, 0);
        m_frameCount = std::exchange(other.m_frameCount, 0);
        m_sampleRate = std::exchange(other.m_sampleRate, 0);
        m_samples = std::exchange(other.m_samples, {});
    }
    return *this;
}

// Spans taken earlier must not be used afterwards: growth may reallocate the storage, and a new
// frame count shifts where each plane starts.
void AudioBuffer::reformat(int channelCount, int frameCount, int sampleRate)
{
    assert(channelCount >= 0 && frameCount >= 0 && sampleRate >= 0);
    m_channelCount = channelCount;
    m_frameCount = frameCount;
    m_sampleRate = sampleRate;
    // resize() never gives back capacity, so shrinking and growing again stays in place.
    m_samples.resize(static_cast<std::size_t>(channelCount) * static_cast<std::size_t>(frameCount));
}

std::span<float> AudioBuffer::channel(int index)
{
    assert(index >= 0 && index < m_channelCount);
    const auto frames = static_cast<std::size_t>(m_frameCount);
    // With 480 frames per channel, channel 1 covers samples 480 to 959.
    return {m_samples.data() + static_cast<std::size_t>(index) * frames, frames};
}

std::span<const float> AudioBuffer::channel(int index) const
{
    assert(index >= 0 && index < m_channelCount);
    const auto frames = static_cast<std::size_t>(m_frameCount);
    return {m_samples.data() + static_cast<std::size_t>(index) * frames, frames};
}

} // namespace zelvor::common
