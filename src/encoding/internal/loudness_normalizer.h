#pragma once

#include "common/audio_buffer.h"

namespace zelvor::encoding::internal {

/// Steers the stream toward -16 LUFS: one smoothed gain, updated once per buffer from the
/// short-term loudness the meter reports, applied to every sample, then clipped to -1.0..1.0.
/// The gain falls fast (0.01 s) and rises slowly (0.1 s); a reading that is not finite or not
/// above -60 LUFS (silence, or no measurement yet) leaves both the buffer and the gain alone.
///
/// Thread: the encoding pipeline's encode worker.
class LoudnessNormalizer final
{
public:
    static constexpr float kTargetLUFS = -16.0f;
    static constexpr float kGainAttack = 0.01f; ///< seconds, when the gain must fall
    static constexpr float kGainRelease = 0.1f; ///< seconds, when it may rise
    static constexpr float kMinCorrectionDb = -20.0f;
    static constexpr float kMaxCorrectionDb = 12.0f;
    static constexpr float kSilenceFloorLUFS = -60.0f;

    /// Updates the gain from `shortTermLUFS` and scales the buffer in place.
    void apply(common::AudioBuffer& buffer, float shortTermLUFS);

    float currentGain() const { return m_currentGain; }
    /// Back to unity, as at the start of a broadcast.
    void reset() { m_currentGain = 1.0f; }

private:
    float m_currentGain = 1.0f;
};

} // namespace zelvor::encoding::internal
