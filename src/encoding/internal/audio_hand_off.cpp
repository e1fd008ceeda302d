/*
 * Samples and descriptions travel in two rings kept in step: push() writes the samples channel
 * after channel, then one description, from which pop() learns how many samples to read back in
 * that same order.
 */
#include "encoding/internal/audio_hand_off.h"

namespace zelvor::encoding::internal {

AudioHandOff::AudioHandOff(std::size_t sampleCapacity, std::size_t bufferCapacity)
    : m_samples(sampleCapacity), m_descriptions(bufferCapacity)
{}

bool AudioHandOff::push(const common::AudioBuffer& buffer, bool processed)
{
    const int frames = buffer.frameCount();
    const int channels = buffer.channelCount();
    if (frames <= 0 || channels <= 0) {
        return true; // nothing to carry
    }
    const auto sampleCount = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    // Both rings are checked before either is written, so a refused buffer leaves no samples
    // without a description. 480 stereo frames need 960 free samples but count as 480 dropped.
    if (channels > kMaxChannels || m_samples.writeAvailable() < sampleCount ||
        m_descriptions.writeAvailable() < 1) {
        m_droppedFrames.fetch_add(frames, std::memory_order_relaxed);
        return false;
    }
    // The samples go first: the worker reads a description only after it is published, and
    // by then the samples it describes are published too.
    for (int c = 0; c < channels; ++c) {
        m_samples.write(buffer.channel(c).data(), static_cast<std::size_t>(frames));
    }
    const HandedOffBuffer description{frames, channels, buffer.sampleRate(), processed};
    m_descriptions.write(&description, 1);
    // pop() takes no permit, so after draining several buffers in one wake-up the worker may wake
    // again to an empty queue.
    m_work.release();
    return true;
}

bool AudioHandOff::pop(common::AudioBuffer& into, bool* processed)
{
    HandedOffBuffer description;
    if (m_descriptions.read(&description, 1) == 0) {
        return false;
    }
    if (processed != nullptr) {
        *processed = description.processed;
    }
    // While the format stays the same, `into` keeps its storage from call to call.
    if (into.channelCount() != description.channels || into.frameCount() != description.frames ||
        into.sampleRate() != description.sampleRate) {
        into =
            common::AudioBuffer(description.channels, description.frames, description.sampleRate);
    }
    for (int c = 0; c < description.channels; ++c) {
        m_samples.read(into.channel(c).data(), static_cast<std::size_t>(description.frames));
    }
    return true;
}

} // namespace zelvor::encoding::internal
