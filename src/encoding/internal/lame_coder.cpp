/*
 * Carries one LAME state from set-up to close: create() configures it, encode() feeds it planar
 * floats, flush() empties it and the destructor closes it. Both encoding calls pass LAME's own
 * answer through, a byte count or a negative status.
 */
#include "encoding/internal/lame_coder.h"

#include <lame/lame.h>

namespace zelvor::encoding::internal {

common::Expected<std::unique_ptr<LameCoder>, int>
LameCoder::create(int sampleRate, int channels, int bitrate)
{
    lame_global_flags* state = lame_init();
    if (state == nullptr) {
        return common::Unexpected(-1);
    }
    // Owned from here on, so each early return below closes the LAME state.
    std::unique_ptr<LameCoder> coder(new LameCoder(state));

    // Each setter answers non-zero for a value LAME cannot take (two channels at most, for one).
    int status = 0;
    // Keeps only the first refusal and makes it negative: an answer of 1 becomes -1, so callers
    // can test for failure by sign.
    const auto set = [&status](int answer) {
        if (status == 0 && answer != 0) {
            status = answer < 0 ? answer : -answer;
        }
    };
    set(lame_set_num_channels(state, channels));
    set(lame_set_in_samplerate(state, sampleRate));
    set(lame_set_out_samplerate(state, sampleRate));
    set(lame_set_mode(state, channels == 1 ? MONO : JOINT_STEREO));
    // A bitrate LAME does not take leaves its default, as the caller's log says.
    coder->m_bitrateStatus = lame_set_brate(state, bitrate / 1000);
    set(lame_set_quality(state, kQuality));
    set(lame_set_bWriteVbrTag(state, 0));
    if (status != 0) {
        return common::Unexpected(status);
    }
    // Has to follow the setters, because LAME works out its internal configuration from them here.
    if (const int answer = lame_init_params(state); answer < 0) {
        return common::Unexpected(answer);
    }
    return coder;
}

LameCoder::~LameCoder()
{
    lame_close(m_state);
}

int LameCoder::encode(const float* left,
                      const float* right,
                      int frames,
                      std::span<unsigned char> output)
{
    return lame_encode_buffer_ieee_float(
        m_state, left, right, frames, output.data(), static_cast<int>(output.size()));
}

int LameCoder::flush(std::span<unsigned char> output)
{
    return lame_encode_flush(m_state, output.data(), static_cast<int>(output.size()));
}

} // namespace zelvor::encoding::internal
