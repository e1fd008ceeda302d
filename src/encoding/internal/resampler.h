#pragma once

#include "common/audio_buffer.h"

#include <memory>
#include <vector>

struct soxr; // libsoxr's resampler state

namespace zelvor::encoding::internal {

/// Converts planar float audio from one sample rate to another with libsoxr (high quality),
/// keeping its filter history from one buffer to the next, so that a stream cut into buffers
/// comes out as one continuous signal. The filter delays the signal by a few milliseconds: the
/// first outputs are shorter than the rate ratio says, and drain() hands out what is still
/// inside at the end of the stream.
///
/// Thread: the encoding pipeline's encode worker; calls must not overlap.
class Resampler final
{
public:
    /// A resampler for `channels` planes from inputRate to outputRate; null when libsoxr
    /// refuses the rates.
    static std::unique_ptr<Resampler> create(int inputRate, int outputRate, int channels);

    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    Resampler(Resampler&&) = delete;
    Resampler& operator=(Resampler&&) = delete;
    ~Resampler();

    int inputRate() const { return m_inputRate; }
    int outputRate() const { return m_outputRate; }
    int channels() const { return m_channels; }

    /// The most frames process() can answer for `inputFrames` frames: floor(ratio × n) + 1.
    int outputCapacity(int inputFrames) const;

    /// Converts the buffer (the resampler's channel count) into `output`, which is given the
    /// frames produced at the output rate (possibly none while the filter fills) and keeps its
    /// storage from call to call. False when libsoxr reports an error; `output` is then empty.
    bool process(const common::AudioBuffer& input, common::AudioBuffer& output);

    /// Ends the stream: answers the frames still held in the filter.
    bool drain(common::AudioBuffer& output);

private:
    struct StateDeleter
    {
        void operator()(soxr* state) const;
    };

    Resampler(int inputRate, int outputRate, int channels, soxr* state);
    bool run(const common::AudioBuffer* input, common::AudioBuffer& output);

    const int m_inputRate;
    const int m_outputRate;
    const int m_channels;
    std::unique_ptr<soxr, StateDeleter> m_state;
    std::vector<std::vector<float>> m_planes; // converted samples of one call, per channel
    std::vector<const float*> m_inputPlanes;
    std::vector<float*> m_outputPlanes;
};

} // namespace zelvor::encoding::internal
