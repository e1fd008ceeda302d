/*
 * Gathers planar float samples from buffers of varying length into one fixed-size frame, held
 * channel after channel in a single vector. A caller loops over append(), moving its offset on by
 * each answer, and calls clear() once a full frame has been used. All channels share one write
 * position, and clear() resets only that, so old samples stay in the storage.
 */
#include "encoding/internal/frame_assembler.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

namespace zelvor::encoding::internal {

namespace {

std::size_t toSize(int value)
{
    return static_cast<std::size_t>(value);
}

} // namespace

FrameAssembler::FrameAssembler(int channels, int frameSize)
    : m_channels(channels), m_frameSize(frameSize), m_samples(toSize(channels) * toSize(frameSize))
{
    assert(channels >= 0 && frameSize > 0);
}

int FrameAssembler::append(const common::AudioBuffer& buffer, int offset)
{
    assert(buffer.channelCount() == m_channels);
    assert(offset >= 0 && offset <= buffer.frameCount());
    // With a frame size of 1152, 1000 frames pending and 480 offered, this takes 152; the other
    // 328 need another call after clear(). A full frame takes 0.
    const int taken = std::min(m_frameSize - m_pendingFrames, buffer.frameCount() - offset);
    for (int c = 0; c < m_channels; ++c) {
        const std::span<const float> source = buffer.channel(c).subspan(toSize(offset));
        std::copy_n(source.begin(),
                    taken,
                    m_samples.begin() + static_cast<std::ptrdiff_t>(c) * m_frameSize +
                        m_pendingFrames);
    }
    m_pendingFrames += taken;
    return taken;
}

void FrameAssembler::padWithSilence()
{
    for (int c = 0; c < m_channels; ++c) {
        const auto plane = m_samples.begin() + static_cast<std::ptrdiff_t>(c) * m_frameSize;
        // Overwrites what an earlier frame left here, since clear() does not zero it.
        std::fill(plane + m_pendingFrames, plane + m_frameSize, 0.0f);
    }
    m_pendingFrames = m_frameSize;
}

std::span<const float> FrameAssembler::channel(int index) const
{
    assert(index >= 0 && index < m_channels);
    return std::span<const float>(m_samples).subspan(toSize(index) * toSize(m_frameSize),
                                                     toSize(m_frameSize));
}

void FrameAssembler::interleave(std::span<float> destination) const
{
    assert(destination.size() == m_samples.size());
    for (int c = 0; c < m_channels; ++c) {
        const std::span<const float> plane = channel(c);
        for (int j = 0; j < m_frameSize; ++j) {
            destination[toSize(j * m_channels + c)] = plane[toSize(j)];
        }
    }
}

} // namespace zelvor::encoding::internal
