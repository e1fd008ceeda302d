/*
 * Turns each loudness reading into a bounded gain target, moves the smoothed gain part of the way
 * there, then scales and clips the buffer with it.
 */
#include "encoding/internal/loudness_normalizer.h"

#include <algorithm>
#include <cmath>

namespace zelvor::encoding::internal {

void LoudnessNormalizer::apply(common::AudioBuffer& buffer, float shortTermLUFS)
{
    if (!std::isfinite(shortTermLUFS) || shortTermLUFS <= kSilenceFloorLUFS ||
        buffer.sampleRate() <= 0) {
        return;
    }
    // A reading of -40 LUFS asks for 24 dB and gets 12.
    const float correctionDb =
        std::clamp(kTargetLUFS - shortTermLUFS, kMinCorrectionDb, kMaxCorrectionDb);
    const float targetGain = std::pow(10.0f, correctionDb / 20.0f);
    const float timeConstant = targetGain < m_currentGain ? kGainAttack : kGainRelease;
    const float seconds =
        static_cast<float>(buffer.frameCount()) / static_cast<float>(buffer.sampleRate());
    // 480 frames at 48000 Hz last 0.01 s, which closes about 63% of the gap when falling and 10%
    // when rising.
    const float coefficient = 1.0f - std::exp(-seconds / timeConstant);
    m_currentGain += (targetGain - m_currentGain) * coefficient;

    const float gain = m_currentGain;
    for (int c = 0; c < buffer.channelCount(); ++c) {
        for (float& sample : buffer.channel(c)) {
            sample = std::clamp(sample * gain, -1.0f, 1.0f);
        }
    }
}

} // namespace zelvor::encoding::internal
