#pragma once

#include "common/expected.h"

#include <memory>
#include <span>

struct lame_global_struct;

namespace zelvor::encoding::internal {

/// One LAME encoder state, set up for constant-bitrate MPEG Layer III at one rate: joint stereo
/// (mono for one channel), no Xing/Info frame at the start (that frame is for files, and a
/// stream has no end to go back to), no ID3 tag.
///
/// Thread: the MP3 encoder that owns it (the encoding pipeline's encode worker).
class LameCoder final
{
public:
    /// LAME's quality setting: 2 is its "near-best" algorithm choice, at a few percent of one
    /// core for a stereo stream.
    static constexpr int kQuality = 2;

    /// The bytes one encode call may need for `frames` frames per channel, by LAME's own
    /// worst-case rule (1.25 times the frames plus 7200); also enough for the final flush.
    static constexpr int worstCaseOutputBytes(int frames) { return frames + frames / 4 + 7200; }

    /// A coder for 1 or 2 channels at `sampleRate` and `bitrate` bit/s (LAME takes the nearest
    /// MP3 bitrate); the status LAME answered (negative) when it refuses them.
    static common::Expected<std::unique_ptr<LameCoder>, int>
    create(int sampleRate, int channels, int bitrate);

    LameCoder(const LameCoder&) = delete;
    LameCoder& operator=(const LameCoder&) = delete;
    LameCoder(LameCoder&&) = delete;
    LameCoder& operator=(LameCoder&&) = delete;
    ~LameCoder();

    /// What LAME answered when it was given the bitrate: 0 when it took it.
    int bitrateStatus() const { return m_bitrateStatus; }

    /// Encodes `frames` frames of planar samples in -1.0 to 1.0 (`right` is ignored for one
    /// channel); answers the bytes written to `output` (whole MP3 frames; often 0 while LAME
    /// fills its look-ahead) or LAME's negative status.
    int encode(const float* left, const float* right, int frames, std::span<unsigned char> output);
    /// Encodes what LAME still holds, padded to whole frames; answers the bytes written or a
    /// negative status. The coder takes nothing after it.
    int flush(std::span<unsigned char> output);

private:
    explicit LameCoder(lame_global_struct* state) : m_state(state) {}

    lame_global_struct* m_state;
    int m_bitrateStatus = 0;
};

} // namespace zelvor::encoding::internal
