#include "audio/audio_processor.h"

#include "common/info_table.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelvor::audio {

namespace {

struct PresetInfo
{
    AudioProcessor::Preset preset;
    std::string_view name;
};

constexpr PresetInfo kPresets[] = {
    {AudioProcessor::Preset::off, "off"},
    {AudioProcessor::Preset::voice, "voice"},
    {AudioProcessor::Preset::music, "music"},
    {AudioProcessor::Preset::loud, "loud"},
};

// 2 pi as the single-precision constant the equaliser's design uses.
constexpr float kTwoPi = 6.283185f;
constexpr float kSqrtTwo = 1.4142135f;
// Added to a magnitude before its logarithm, so that silence reads -200 dB, not -infinity.
constexpr float kLevelOffset = 1e-10f;

// One-pole smoothing coefficient for a time constant; 0 (instant) for times not above 0.
float smoothing(float seconds, float sampleRate)
{
    if (!(seconds > 0.0f)) {
        return 0.0f;
    }
    return std::exp(-1.0f / (seconds * sampleRate));
}

float levelDB(float left, float right)
{
    return 20.0f * std::log10(std::max(std::fabs(left), std::fabs(right)) + kLevelOffset);
}

float fromDB(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

AudioProcessor::BiquadState normalised(float b0, float b1, float b2, float a0, float a1, float a2)
{
    AudioProcessor::BiquadState state;
    state.b0 = b0 / a0;
    state.b1 = b1 / a0;
    state.b2 = b2 / a0;
    state.a1 = a1 / a0;
    state.a2 = a2 / a0;
    return state;
}

struct ShelfTerms
{
    float a;
    float cosW0;
    float twoSqrtAAlpha;
};

ShelfTerms shelfTerms(float freq, float gainDB, float sampleRate)
{
    const float a = std::pow(10.0f, gainDB / 40.0f);
    const float w0 = freq * kTwoPi / sampleRate;
    const float alpha = std::sin(w0) / 2.0f * kSqrtTwo;
    return {a, std::cos(w0), 2.0f * std::sqrt(a) * alpha};
}

// Transposed direct form II.
inline float runSection(const AudioProcessor::BiquadState& s, float x, float& z1, float& z2)
{
    const float y = s.b0 * x + z1;
    z1 = s.b1 * x - s.a1 * y + z2;
    z2 = s.b2 * x - s.a2 * y;
    return y;
}

// Frames the gate holds for: a hold that is not a finite, non-negative time holds for none.
std::int64_t holdFrames(float holdSeconds, float sampleRate)
{
    const float frames = holdSeconds * sampleRate;
    if (!(frames >= 0.0f) || !std::isfinite(frames)) {
        return 0;
    }
    constexpr float kMostFrames = 4.0e18f; // within the range of a 64-bit count
    return static_cast<std::int64_t>(std::min(frames, kMostFrames));
}

float makeupDB(const AudioProcessor::Parameters& p)
{
    if (p.compressorAutoMakeup) {
        return (1.0f - 1.0f / p.compressorRatio) * p.compressorThreshold * -0.5f;
    }
    return p.compressorMakeupGain;
}

} // namespace

AudioProcessor::BiquadState
AudioProcessor::BiquadState::lowShelf(float freq, float gainDB, float sampleRate)
{
    const auto [a, c, k] = shelfTerms(freq, gainDB, sampleRate);
    return normalised(a * ((a + 1) - (a - 1) * c + k),
                      2 * a * ((a - 1) - (a + 1) * c),
                      a * ((a + 1) - (a - 1) * c - k),
                      (a + 1) + (a - 1) * c + k,
                      -2 * ((a - 1) + (a + 1) * c),
                      (a + 1) + (a - 1) * c - k);
}

AudioProcessor::BiquadState
AudioProcessor::BiquadState::highShelf(float freq, float gainDB, float sampleRate)
{
    const auto [a, c, k] = shelfTerms(freq, gainDB, sampleRate);
    return normalised(a * ((a + 1) + (a - 1) * c + k),
                      -2 * a * ((a - 1) + (a + 1) * c),
                      a * ((a + 1) + (a - 1) * c - k),
                      (a + 1) - (a - 1) * c + k,
                      2 * ((a - 1) - (a + 1) * c),
                      (a + 1) - (a - 1) * c - k);
}

AudioProcessor::BiquadState
AudioProcessor::BiquadState::peaking(float freq, float gainDB, float sampleRate)
{
    const float a = std::pow(10.0f, gainDB / 40.0f);
    const float w0 = freq * kTwoPi / sampleRate;
    const float cosW0 = std::cos(w0);
    const float alpha = std::sin(w0) / 2.0f; // Q 1
    return normalised(
        1 + alpha * a, -2 * cosW0, 1 - alpha * a, 1 + alpha / a, -2 * cosW0, 1 - alpha / a);
}

AudioProcessor::AudioProcessor(double sampleRate)
    : m_sampleRate(sampleRate), m_rate(static_cast<float>(sampleRate)), m_snapshot(Published{}),
      // Truncated toward zero from the double product: 240 at 48000 Hz, 220 at 44100 Hz.
      m_lookaheadFrames(std::max(1, static_cast<int>(sampleRate * 0.005))),
      m_lookaheadBuffer(static_cast<std::size_t>(m_lookaheadFrames) * 2, 0.0f),
      m_lookaheadGainBuffer(static_cast<std::size_t>(m_lookaheadFrames), 1.0f)
{}

template <typename Change>
void AudioProcessor::change(Change&& edit, bool touchesEqualiser)
{
    const std::lock_guard lock(m_writeMutex);
    edit(m_current.parameters);
    if (touchesEqualiser) {
        ++m_current.eqRevision;
    }
    m_snapshot.publish(m_current);
}

#define ZELVOR_PROCESSOR_PARAMETER(Type, getter, setter, field, rule, eq)                          \
    Type AudioProcessor::getter() const                                                            \
    {                                                                                              \
        const std::lock_guard lock(m_writeMutex);                                                  \
        return m_current.parameters.field;                                                         \
    }                                                                                              \
    void AudioProcessor::setter(Type value)                                                        \
    {                                                                                              \
        change([&](Parameters& p) { p.field = rule(value); }, eq);                                 \
    }

namespace {
template <typename T>
T stored(T value)
{
    return value;
}
float ratioRule(float ratio)
{
    return std::isnan(ratio) ? 1.0f : std::max(ratio, 1.0f);
}
float kneeRule(float width)
{
    return width >= 0.0f ? width : 0.0f; // also a NaN gives 0
}
} // namespace

ZELVOR_PROCESSOR_PARAMETER(bool, isEnabled, setEnabled, isEnabled, stored, false)
ZELVOR_PROCESSOR_PARAMETER(bool, gateEnabled, setGateEnabled, gateEnabled, stored, false)
ZELVOR_PROCESSOR_PARAMETER(
    bool, compressorEnabled, setCompressorEnabled, compressorEnabled, stored, false)
ZELVOR_PROCESSOR_PARAMETER(bool, limiterEnabled, setLimiterEnabled, limiterEnabled, stored, false)
ZELVOR_PROCESSOR_PARAMETER(float, gateThreshold, setGateThreshold, gateThreshold, stored, false)
ZELVOR_PROCESSOR_PARAMETER(float, gateAttack, setGateAttack, gateAttack, stored, false)
ZELVOR_PROCESSOR_PARAMETER(float, gateHold, setGateHold, gateHold, stored, false)
ZELVOR_PROCESSOR_PARAMETER(float, gateRelease, setGateRelease, gateRelease, stored, false)
ZELVOR_PROCESSOR_PARAMETER(
    float, compressorThreshold, setCompressorThreshold, compressorThreshold, stored, false)
ZELVOR_PROCESSOR_PARAMETER(
    float, compressorRatio, setCompressorRatio, compressorRatio, ratioRule, false)
ZELVOR_PROCESSOR_PARAMETER(
    float, compressorAttack, setCompressorAttack, compressorAttack, stored, false)
ZELVOR_PROCESSOR_PARAMETER(
    float, compressorRelease, setCompressorRelease, compressorRelease, stored, false)
ZELVOR_PROCESSOR_PARAMETER(
    float, compressorKneeWidth, setCompressorKneeWidth, compressorKneeWidth, kneeRule, false)
ZELVOR_PROCESSOR_PARAMETER(
    bool, compressorAutoMakeup, setCompressorAutoMakeup, compressorAutoMakeup, stored, false)
ZELVOR_PROCESSOR_PARAMETER(
    float, compressorMakeupGain, setCompressorMakeupGain, compressorMakeupGain, stored, false)
ZELVOR_PROCESSOR_PARAMETER(bool, eqEnabled, setEqEnabled, eqEnabled, stored, false)
ZELVOR_PROCESSOR_PARAMETER(float, eqLowGain, setEqLowGain, eqLowGain, stored, true)
ZELVOR_PROCESSOR_PARAMETER(float, eqMidGain, setEqMidGain, eqMidGain, stored, true)
ZELVOR_PROCESSOR_PARAMETER(float, eqMidFreq, setEqMidFreq, eqMidFreq, stored, true)
ZELVOR_PROCESSOR_PARAMETER(float, eqHighGain, setEqHighGain, eqHighGain, stored, true)
ZELVOR_PROCESSOR_PARAMETER(float, limiterCeiling, setLimiterCeiling, limiterCeiling, stored, false)
ZELVOR_PROCESSOR_PARAMETER(float, limiterRelease, setLimiterRelease, limiterRelease, stored, false)

#undef ZELVOR_PROCESSOR_PARAMETER

AudioProcessor::Parameters AudioProcessor::parameters() const
{
    const std::lock_guard lock(m_writeMutex);
    return m_current.parameters;
}

std::int64_t AudioProcessor::gateHoldFrames() const
{
    return holdFrames(gateHold(), m_rate);
}

float AudioProcessor::makeupGainDB() const
{
    return makeupDB(parameters());
}

void AudioProcessor::applyPreset(Preset preset)
{
    change(
        [preset](Parameters& p) {
            switch (preset) {
            case Preset::off:
                p.gateEnabled = false;
                p.compressorEnabled = false;
                p.limiterEnabled = false;
                break;
            case Preset::voice:
                p.gateEnabled = true;
                p.gateThreshold = -40.0f;
                p.compressorEnabled = true;
                p.compressorThreshold = -25.0f;
                p.compressorRatio = 4.0f;
                p.compressorAttack = 0.010f;
                p.compressorRelease = 0.100f;
                p.limiterEnabled = false;
                break;
            case Preset::music:
                p.gateEnabled = false;
                p.compressorEnabled = true;
                p.compressorThreshold = -20.0f;
                p.compressorRatio = 2.0f;
                p.compressorAttack = 0.020f;
                p.compressorRelease = 0.200f;
                p.limiterEnabled = true;
                p.limiterCeiling = -1.0f;
                break;
            case Preset::loud:
                p.gateEnabled = false;
                p.compressorEnabled = true;
                p.compressorThreshold = -15.0f;
                p.compressorRatio = 8.0f;
                p.compressorAttack = 0.005f;
                p.compressorRelease = 0.050f;
                p.limiterEnabled = true;
                p.limiterCeiling = -0.5f;
                break;
            }
        },
        false);
}

std::optional<AudioProcessor::Preset> AudioProcessor::presetNamed(std::string_view name)
{
    if (const auto* info = common::findRow(kPresets, &PresetInfo::name, name)) {
        return info->preset;
    }
    return std::nullopt;
}

void AudioProcessor::reset()
{
    m_resetRequests.fetch_add(1, std::memory_order_release);
    m_gateIsOpen.store(false, std::memory_order_relaxed);
    m_compressorGainReduction.store(0.0f, std::memory_order_relaxed);
    m_limiterGainReduction.store(0.0f, std::memory_order_relaxed);
    m_peakLeft.store(0.0f, std::memory_order_relaxed);
    m_peakRight.store(0.0f, std::memory_order_relaxed);
}

void AudioProcessor::resetState()
{
    m_gateGainEnvelope = 0.0f;
    m_gateHoldCounter = 0;
    m_compressorGainSmoothed = 0.0f;
    m_limiterGainSmoothed = 1.0f;
    m_lookaheadWriteIndex = 0;
    std::fill(m_lookaheadBuffer.begin(), m_lookaheadBuffer.end(), 0.0f);
    std::fill(m_lookaheadGainBuffer.begin(), m_lookaheadGainBuffer.end(), 1.0f);
}

void AudioProcessor::rebuildEqualiser(const Parameters& p)
{
    m_eqLow = BiquadState::lowShelf(200.0f, p.eqLowGain, m_rate);
    m_eqMid = BiquadState::peaking(p.eqMidFreq, p.eqMidGain, m_rate);
    m_eqHigh = BiquadState::highShelf(8000.0f, p.eqHighGain, m_rate);
}

void AudioProcessor::process(std::span<float> samples, int frameCount, EqualiserStage equaliser)
{
    if (frameCount < 0) {
        return;
    }
    const Published& published = *m_snapshot.read();
    const Parameters& p = published.parameters;
    if (!p.isEnabled || samples.size() / 2 < static_cast<std::size_t>(frameCount)) {
        return;
    }
    const std::uint32_t resetRequests = m_resetRequests.load(std::memory_order_acquire);
    if (resetRequests != m_resetsDone) {
        resetState();
        m_resetsDone = resetRequests;
    }

    const float sr = m_rate;
    const float gateAttack = smoothing(p.gateAttack, sr);
    const float gateRelease = smoothing(p.gateRelease, sr);
    const float compressorAttack = smoothing(p.compressorAttack, sr);
    const float compressorRelease = smoothing(p.compressorRelease, sr);
    const float limiterRelease = smoothing(p.limiterRelease, sr);
    const std::int64_t hold = holdFrames(p.gateHold, sr);
    const float makeup = fromDB(makeupDB(p));
    const float ceiling = fromDB(p.limiterCeiling);
    const float threshold = p.compressorThreshold;
    const float knee = p.compressorKneeWidth;
    const float ratio = p.compressorRatio;

    const bool eqOn = p.eqEnabled && equaliser == EqualiserStage::apply;
    if (eqOn && m_eqBuiltRevision != published.eqRevision) {
        rebuildEqualiser(p);
        m_eqBuiltRevision = published.eqRevision;
    }

    const int slots = m_lookaheadFrames;
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    for (int frame = 0; frame < frameCount; ++frame) {
        float& leftSample = samples[static_cast<std::size_t>(frame) * 2];
        float& rightSample = samples[static_cast<std::size_t>(frame) * 2 + 1];
        float left = leftSample;
        float right = rightSample;

        if (p.gateEnabled) {
            float target = 0.0f;
            if (p.gateThreshold <= levelDB(left, right)) {
                m_gateHoldCounter = hold;
                target = 1.0f;
            } else if (m_gateHoldCounter >= 1) {
                --m_gateHoldCounter;
                target = 1.0f;
            }
            const float e = m_gateGainEnvelope;
            const float c = e < target ? gateAttack : gateRelease;
            m_gateGainEnvelope = (1.0f - c) * target + c * e;
            left *= m_gateGainEnvelope;
            right *= m_gateGainEnvelope;
        }

        if (p.compressorEnabled) {
            const float level = levelDB(left, right);
            float change = 0.0f;
            if (knee > 0.0f && threshold - knee / 2.0f < level && level < threshold + knee / 2.0f) {
                const float over = level - threshold + knee / 2.0f;
                change = (1.0f / ratio - 1.0f) * over * over / (2.0f * knee);
            } else if (level >= threshold + knee / 2.0f) {
                change = threshold + (level - threshold) / ratio - level;
            }
            const float s = m_compressorGainSmoothed;
            const float c = change < s ? compressorAttack : compressorRelease;
            m_compressorGainSmoothed = (1.0f - c) * change + c * s;
            const float gain = fromDB(m_compressorGainSmoothed) * makeup;
            left *= gain;
            right *= gain;
        }

        if (p.limiterEnabled) {
            const float peak = std::max(std::fabs(left), std::fabs(right));
            const float target = ceiling < peak ? ceiling / peak : 1.0f;
            float& g = m_limiterGainSmoothed;
            g = target < g ? target : std::min(1.0f, (1.0f - limiterRelease) + limiterRelease * g);
            auto w = static_cast<std::size_t>(m_lookaheadWriteIndex);
            m_lookaheadGainBuffer[w] = g;
            m_lookaheadBuffer[2 * w] = left;
            m_lookaheadBuffer[2 * w + 1] = right;
            m_lookaheadWriteIndex = (m_lookaheadWriteIndex + 1) % slots;
            w = static_cast<std::size_t>(m_lookaheadWriteIndex);
            const float delayedGain = m_lookaheadGainBuffer[w];
            left = std::clamp(m_lookaheadBuffer[2 * w] * delayedGain, -ceiling, ceiling);
            right = std::clamp(m_lookaheadBuffer[2 * w + 1] * delayedGain, -ceiling, ceiling);
        }

        if (eqOn) {
            left = runSection(m_eqLow, left, m_eqLow.z1L, m_eqLow.z2L);
            left = runSection(m_eqMid, left, m_eqMid.z1L, m_eqMid.z2L);
            left = runSection(m_eqHigh, left, m_eqHigh.z1L, m_eqHigh.z2L);
            right = runSection(m_eqLow, right, m_eqLow.z1R, m_eqLow.z2R);
            right = runSection(m_eqMid, right, m_eqMid.z1R, m_eqMid.z2R);
            right = runSection(m_eqHigh, right, m_eqHigh.z1R, m_eqHigh.z2R);
        }

        leftSample = left;
        rightSample = right;
        peakLeft = std::max(peakLeft, std::fabs(left));
        peakRight = std::max(peakRight, std::fabs(right));
    }

    m_gateIsOpen.store(!p.gateEnabled || m_gateGainEnvelope > 0.5f, std::memory_order_relaxed);
    m_compressorGainReduction.store(p.compressorEnabled ? m_compressorGainSmoothed : 0.0f,
                                    std::memory_order_relaxed);
    m_limiterGainReduction.store(
        p.limiterEnabled ? 20.0f * std::log10(std::fabs(m_limiterGainSmoothed) + kLevelOffset)
                         : 0.0f,
        std::memory_order_relaxed);
    m_peakLeft.store(peakLeft, std::memory_order_relaxed);
    m_peakRight.store(peakRight, std::memory_order_relaxed);
}

} // namespace zelvor::audio
