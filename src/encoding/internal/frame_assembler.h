#pragma once

#include "common/audio_buffer.h"

#include <span>
#include <vector>

namespace zelvor::encoding::internal {

/// Collects planar samples from buffers of any length into one codec frame of a fixed number of
/// frames per channel. The encoders take a frame out as soon as it is full; the samples that do
/// not fill a frame wait here for the next buffer. The storage is made once, at construction.
///
/// Thread: the encoder that owns it (the encoding pipeline's encode worker).
class FrameAssembler final
{
public:
    FrameAssembler(int channels, int frameSize);

    int channels() const { return m_channels; }
    int frameSize() const { return m_frameSize; }
    /// Frames per channel waiting in the frame; frameSize() once it is full.
    int pendingFrames() const { return m_pendingFrames; }
    bool isFull() const { return m_pendingFrames == m_frameSize; }
    bool isEmpty() const { return m_pendingFrames == 0; }

    /// Copies frames of `buffer`, from frame `offset` on, until the frame is full or the buffer
    /// ends; answers how many frames it took. The buffer has channels() channels.
    int append(const common::AudioBuffer& buffer, int offset);
    /// Fills the rest of the frame with silence, so that it is full.
    void padWithSilence();
    /// Forgets the pending samples.
    void clear() { m_pendingFrames = 0; }

    /// The whole frame of one channel (valid up to pendingFrames()).
    std::span<const float> channel(int index) const;
    /// Writes the whole frame interleaved (sample j of channel i at j * channels() + i) into
    /// `destination`, which holds frameSize() * channels() samples.
    void interleave(std::span<float> destination) const;

private:
    const int m_channels;
    const int m_frameSize;
    int m_pendingFrames = 0;
    // The planes one after the other: channel c starts at c * m_frameSize.
    std::vector<float> m_samples;
};

} // namespace zelvor::encoding::internal
