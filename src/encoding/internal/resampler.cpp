#include "encoding/internal/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zelvor::encoding::internal {

std::unique_ptr<Resampler> Resampler::create(int inputRate, int outputRate, int channels)
{
    if (inputRate <= 0 || outputRate <= 0 || channels <= 0) {
        return nullptr;
    }
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    // The 20-bit recipe: the 16-bit ones cost barely less (about a tenth, measured at 48000 to
    // 44100 Hz) and hold the signal back twice as long.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t state = soxr_create(
        inputRate, outputRate, static_cast<unsigned>(channels), &error, &io, &quality, nullptr);
    if (state == nullptr || error != nullptr) {
        if (state != nullptr) {
            soxr_delete(state);
        }
        return nullptr;
    }
    return std::unique_ptr<Resampler>(new Resampler(inputRate, outputRate, channels, state));
}

Resampler::Resampler(int inputRate, int outputRate, int channels, soxr* state)
    : m_inputRate(inputRate), m_outputRate(outputRate), m_channels(channels), m_state(state),
      m_planes(static_cast<std::size_t>(channels)),
      m_inputPlanes(static_cast<std::size_t>(channels)),
      m_outputPlanes(static_cast<std::size_t>(channels))
{}

Resampler::~Resampler() = default;

void Resampler::StateDeleter::operator()(soxr* state) const
{
    soxr_delete(state);
}

int Resampler::outputCapacity(int inputFrames) const
{
    const double ratio = static_cast<double>(m_outputRate) / m_inputRate;
    return static_cast<int>(std::floor(ratio * inputFrames)) + 1;
}

bool Resampler::process(const common::AudioBuffer& input, common::AudioBuffer& output)
{
    if (input.channelCount() != m_channels) {
        output = common::AudioBuffer();
        return false;
    }
    return run(&input, output);
}

bool Resampler::drain(common::AudioBuffer& output)
{
    return run(nullptr, output);
}

bool Resampler::run(const common::AudioBuffer* input, common::AudioBuffer& output)
{
    const int inputFrames = input != nullptr ? input->frameCount() : 0;
    // Room for the ratio's share of the input plus what the filter may still hold; a call that
    // fills it completely is repeated, so nothing stays behind when the room was too small.
    int capacity = outputCapacity(inputFrames) + 1024;
    // Scratch kept between calls: after the first buffers, nothing here allocates.
    auto& planes = m_planes;
    auto& in = m_inputPlanes;
    auto& out = m_outputPlanes;
    std::size_t consumed = 0;
    std::size_t produced = 0;
    for (;;) {
        for (auto& plane : planes) {
            plane.resize(produced + static_cast<std::size_t>(capacity));
        }
        for (int c = 0; c < m_channels; ++c) {
            const auto index = static_cast<std::size_t>(c);
            in[index] = input != nullptr ? input->channel(c).data() + consumed : nullptr;
            out[index] = planes[index].data() + produced;
        }
        std::size_t used = 0;
        std::size_t done = 0;
        // A null input tells libsoxr the stream has ended: it answers its held samples.
        const soxr_error_t error = soxr_process(m_state.get(),
                                                input != nullptr ? in.data() : nullptr,
                                                static_cast<std::size_t>(inputFrames) - consumed,
                                                &used,
                                                out.data(),
                                                static_cast<std::size_t>(capacity),
                                                &done);
        if (error != nullptr) {
            output = common::AudioBuffer();
            return false;
        }
        consumed += used;
        produced += done;
        const bool inputLeft = consumed < static_cast<std::size_t>(inputFrames);
        if (!inputLeft && done < static_cast<std::size_t>(capacity)) {
            break;
        }
    }
    output.reformat(m_channels, static_cast<int>(produced), m_outputRate);
    for (int c = 0; c < m_channels; ++c) {
        const auto& plane = planes[static_cast<std::size_t>(c)];
        std::copy_n(plane.begin(), produced, output.channel(c).begin());
    }
    return true;
}

} // namespace zelvor::encoding::internal
