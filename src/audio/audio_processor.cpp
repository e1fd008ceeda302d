/*
 * Runs interleaved stereo samples in place through a gate, a compressor, a limiter with a short
 * delay line and a three-band equaliser, in that order, skipping the stages that are switched off.
 * Setters edit the parameters under a mutex, derive() turns them into coefficients and linear
 * levels, and both are published together as one snapshot, which process() reads once per call.
 * The envelopes, the delay line and the filter memory belong to the thread that calls process();
 * reset() merely asks that thread, through a counter, to clear the envelopes and the delay line.
 * Meter values travel back through relaxed atomics.
 */
#include "audio/audio_processor.h"

#include "audio/internal/decibels.h"
#include "common/info_table.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace zelvor::audio {

namespace {

struct PresetInfo
{
    AudioProcessor::Preset preset;
    std::string_view name;
};

// presetNamed() searches this table, so a preset without a row can still be applied by value but
// not found by name.
constexpr PresetInfo kPresets[] = {
    {AudioProcessor::Preset::off, "off"},
    {AudioProcessor::Preset::voice, "voice"},
    {AudioProcessor::Preset::music, "music"},
    {AudioProcessor::Preset::loud, "loud"},
};

// 2 pi as the single-precision constant the equaliser's design uses.
constexpr float kTwoPi = 6.283185f;
// Together with sin(w0) / 2 this gives the bandwidth term of a shelf of slope 1, where the term
// does not depend on the gain.
constexpr float kSqrtTwo = 1.4142135f;
// Added to a magnitude before its logarithm, so that silence reads -200 dB, not -infinity.
constexpr float kLevelOffset = 1e-10f;

// One-pole smoothing coefficient for a time constant; 0 (instant) for times not above 0.
float smoothing(float seconds, float sampleRate)
{
    // The negation also catches a NaN time.
    if (!(seconds > 0.0f)) {
        return 0.0f;
    }
    // The share of the old value kept per frame. For 0.010 s at 48000 Hz it is exp(-1 / 480) =
    // 0.9979, so 480 frames after a step about 37% of the distance is left.
    return std::exp(-1.0f / (seconds * sampleRate));
}

// What the gate and the compressor measure: the larger magnitude of the frame, offset so that
// silence has a level.
inline float detector(float left, float right)
{
    // Both channels share one value, so the gate and the compressor give left and right the same
    // gain and the stereo image does not shift.
    return std::max(std::fabs(left), std::fabs(right)) + kLevelOffset;
}

// The level of a detector value in dB, as the thresholds are defined.
float detectorDB(float value)
{
    return 20.0f * std::log10(value);
}

// The smallest detector value whose level satisfies `reaches` (a condition that, once met, holds
// for every higher level): 0 when every level meets it, NaN when none does, so that comparing a
// detector value with `>=` decides as the condition on its level would (a NaN never passes).
template <typename Reaches>
float lowestDetectorReaching(Reaches reaches)
{
    // The search starts at kLevelOffset because detector() adds it to a magnitude that is never
    // negative, so no smaller value comes out of it.
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    if (reaches(detectorDB(kLevelOffset))) {
        return 0.0f;
    }
    // Reached for instance with a NaN threshold, which makes each comparison in the condition
    // false.
    if (!reaches(detectorDB(kInfinity))) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // Positive floats are ordered as their bit patterns: bisect between one that fails and one
    // that holds until they are neighbours.
    auto fails = std::bit_cast<std::uint32_t>(kLevelOffset);
    auto holds = std::bit_cast<std::uint32_t>(kInfinity);
    // The pattern in `fails` never meets the condition and the one in `holds` does, at each step.
    // They start less than 2^31 apart, so at most 31 steps are needed. This runs when a parameter
    // changes, not per sample.
    while (holds - fails > 1) {
        const std::uint32_t middle = fails + (holds - fails) / 2;
        if (reaches(detectorDB(std::bit_cast<float>(middle)))) {
            holds = middle;
        } else {
            fails = middle;
        }
    }
    return std::bit_cast<float>(holds);
}

// Whether the compressor changes the gain at this level: inside the soft knee or above it.
bool compressorActsAt(float level, float threshold, float knee)
{
    // This must split the levels as CompressorCurve::change() does. With threshold -20 and knee 6
    // the knee covers -23 to -17 dB and the second test takes over at -17, so the condition stays
    // true for all levels above -23, as lowestDetectorReaching() needs.
    return (knee > 0.0f && threshold - knee / 2.0f < level && level < threshold + knee / 2.0f) ||
           level >= threshold + knee / 2.0f;
}

// Amplitude, not power: 20 dB is a factor of 10, and a ceiling of -1 dB becomes 0.891.
float fromDB(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// Dividing by a0 makes the coefficient of the current output 1, so the sections need no division
// per sample. Only the coefficients are set here; the filter memory stays as BiquadState
// initialises it.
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

// The terms that both shelves share; their formulas differ in signs alone.
struct ShelfTerms
{
    float a;
    float cosW0;
    float twoSqrtAAlpha;
};

// The divisor is 40 and not 20 because the shelf applies a twice: for 6 dB a is 1.413 and the
// shelf's full gain a * a is 1.995. At 0 dB a is 1, the numerator and denominator coefficients
// come out equal and the section changes nothing.
ShelfTerms shelfTerms(float freq, float gainDB, float sampleRate)
{
    const float a = std::pow(10.0f, gainDB / 40.0f);
    const float w0 = freq * kTwoPi / sampleRate;
    const float alpha = std::sin(w0) / 2.0f * kSqrtTwo;
    return {a, std::cos(w0), 2.0f * std::sqrt(a) * alpha};
}

#if !defined(__SSE2__)
// Transposed direct form II.
inline float runSection(const AudioProcessor::BiquadState& s, float x, float& z1, float& z2)
{
    // The update of z1 needs the old z2, so z1 must be written before z2 is.
    const float y = s.b0 * x + z1;
    z1 = s.b1 * x - s.a1 * y + z2;
    z2 = s.b2 * x - s.a2 * y;
    return y;
}
#endif

// Frames the gate holds for: a hold that is not a finite, non-negative time holds for none.
std::int64_t holdFrames(float holdSeconds, float sampleRate)
{
    // A NaN product fails the comparison and so counts as no hold, like a negative one.
    const float frames = holdSeconds * sampleRate;
    if (!(frames >= 0.0f) || !std::isfinite(frames)) {
        return 0;
    }
    constexpr float kMostFrames = 4.0e18f; // within the range of a 64-bit count
    // The limit comes before the cast because converting a float beyond the integer's range is
    // undefined. A fraction of a frame is cut off: 0.05 s at 48000 Hz holds for 2400 frames.
    return static_cast<std::int64_t>(std::min(frames, kMostFrames));
}

// The automatic make-up is half of what the curve takes from a 0 dB signal above the knee. With
// threshold -20 and ratio 2 the curve takes 10 dB and the result is 0.5 * -20 * -0.5 = 5 dB.
// ratioRule() keeps the ratio at 1 or more, so the division holds.
float makeupDB(const AudioProcessor::Parameters& p)
{
    if (p.compressorAutoMakeup) {
        return (1.0f - 1.0f / p.compressorRatio) * p.compressorThreshold * -0.5f;
    }
    return p.compressorMakeupGain;
}

} // namespace

// The full gain a * a applies at 0 Hz and fades out around freq.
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

// The low shelf mirrored: the terms with the cosine change sign, which moves the full gain from 0
// Hz to half the sample rate.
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

// The gain is a * a at freq itself, where the numerator's alpha * a stands over the denominator's
// alpha / a, and it returns to 1 far from it.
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

// m_current is built from m_rate, and the two delay buffers from m_lookaheadFrames. Members are
// initialised in the order the class declares them, so those two must stay declared before the
// members that use them. At least one slot is kept, because runLimiter() reads and writes one on
// each frame.
AudioProcessor::AudioProcessor(double sampleRate)
    : m_sampleRate(sampleRate),
      m_rate(static_cast<float>(sampleRate)), m_current{Parameters{},
                                                        derive(Parameters{}, m_rate),
                                                        0},
      m_snapshot(m_current),
      // Truncated toward zero from the double product: 240 at 48000 Hz, 220 at 44100 Hz.
      m_lookaheadFrames(std::max(1, static_cast<int>(sampleRate * 0.005))),
      m_lookaheadBuffer(static_cast<std::size_t>(m_lookaheadFrames) * 2, 0.0f),
      m_lookaheadGainBuffer(static_cast<std::size_t>(m_lookaheadFrames), 1.0f)
{}

// The single way parameters are changed. Edit, derivation and publishing happen under one lock, so
// two setters at once cannot lose an edit or publish coefficients that do not belong to the
// parameters beside them.
template <typename Change>
void AudioProcessor::change(Change&& edit, bool touchesEqualiser)
{
    const std::lock_guard lock(m_writeMutex);
    edit(m_current.parameters);
    m_current.derived = derive(m_current.parameters, m_rate);
    if (touchesEqualiser) {
        // The revision moves only for edits the filter design depends on. A rebuild replaces the
        // filters together with their memory, so a change of, say, the gate threshold must not
        // cause one.
        ++m_current.eqRevision;
    }
    m_snapshot.publish(m_current);
}

// Makes one getter and setter pair. The rule adjusts the value before it is stored, so the getter
// returns the adjusted one; eq says whether the equaliser must be designed again.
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
// The rule for fields that take any value, NaN included; the functions behind derive() deal with
// odd ones.
template <typename T>
T stored(T value)
{
    return value;
}
// A ratio of 1 leaves levels as they are. Smaller ones would raise the level above the threshold,
// and 0 would divide by zero in the curve and in makeupDB().
float ratioRule(float ratio)
{
    return std::isnan(ratio) ? 1.0f : std::max(ratio, 1.0f);
}
float kneeRule(float width)
{
    return width >= 0.0f ? width : 0.0f; // also a NaN gives 0
}
} // namespace

// The last argument is true for the four fields rebuildEqualiser() reads. A new field used there
// needs true as well, or its edits would not reach the filters; eqEnabled is a mere switch and
// needs no new design.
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
    // The whole set is copied under one lock, so its fields belong together, which a row of single
    // getters does not guarantee.
    const std::lock_guard lock(m_writeMutex);
    return m_current.parameters;
}

std::int64_t AudioProcessor::gateHoldFrames() const
{
    // The same conversion as in derive(), so this is the count the gate works with.
    return holdFrames(gateHold(), m_rate);
}

float AudioProcessor::makeupGainDB() const
{
    // Works on one copy because the automatic make-up combines several fields.
    return makeupDB(parameters());
}

void AudioProcessor::applyPreset(Preset preset)
{
    // The whole preset is one edit, so process() never meets half of it. Fields a case does not
    // name keep their values: the equaliser, the knee, the make-up, the gate's times and isEnabled
    // are left alone by all four.
    change(
        [preset](Parameters& p) {
            switch (preset) {
            // Only the three switches change here, so the thresholds and times of an earlier
            // preset remain and apply again once a stage is switched on.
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

// Runs on the thread that changes a parameter, so the logarithms and powers behind these values
// are not worked out while audio is processed.
AudioProcessor::Derived AudioProcessor::derive(const Parameters& p, float sampleRate)
{
    Derived d;
    d.gateAttack = smoothing(p.gateAttack, sampleRate);
    d.gateRelease = smoothing(p.gateRelease, sampleRate);
    d.compressorAttack = smoothing(p.compressorAttack, sampleRate);
    d.compressorRelease = smoothing(p.compressorRelease, sampleRate);
    d.limiterRelease = smoothing(p.limiterRelease, sampleRate);
    d.holdFrames = holdFrames(p.gateHold, sampleRate);
    d.makeup = fromDB(makeupDB(p));
    d.ceiling = fromDB(p.limiterCeiling);
    // The threshold becomes a plain detector value, near 0.01 for -40 dB, so the gate compares
    // samples without taking a logarithm per frame.
    d.gateOpenLevel =
        lowestDetectorReaching([threshold = p.gateThreshold](float db) { return threshold <= db; });
    // With threshold -20 and knee 6 this lies just above -23 dB, about 0.0708; quieter frames get
    // no gain change at all.
    d.compressorOnsetLevel =
        lowestDetectorReaching([threshold = p.compressorThreshold, knee = p.compressorKneeWidth](
                                   float db) { return compressorActsAt(db, threshold, knee); });
    return d;
}

void AudioProcessor::reset()
{
    // The envelopes and the delay line are not touched here, since process() may be using them on
    // another thread. The counter asks for the clearing; the read-outs below are atomic and can be
    // set at once.
    m_resetRequests.fetch_add(1, std::memory_order_release);
    m_gateIsOpen.store(false, std::memory_order_relaxed);
    m_compressorGainReduction.store(0.0f, std::memory_order_relaxed);
    m_limiterGainReduction.store(0.0f, std::memory_order_relaxed);
    m_peakLeft.store(0.0f, std::memory_order_relaxed);
    m_peakRight.store(0.0f, std::memory_order_relaxed);
}

void AudioProcessor::resetState()
{
    // The gate starts closed, so the first loud frames rise with the attack time. The other values
    // are neutral: 0 dB for the compressor and a gain of 1 for the limiter, whose delay line
    // starts as silence.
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
    // Whole sections are assigned, filter memory included, so this runs only when the revision has
    // moved. The shelves sit at fixed frequencies; the middle band's can be set.
    m_eqLow = BiquadState::lowShelf(200.0f, p.eqLowGain, m_rate);
    m_eqMid = BiquadState::peaking(p.eqMidFreq, p.eqMidGain, m_rate);
    m_eqHigh = BiquadState::highShelf(8000.0f, p.eqHighGain, m_rate);
}

void AudioProcessor::process(std::span<float> samples, int frameCount, EqualiserStage equaliser)
{
    // Negative counts must leave before the cast below, which would turn them into huge unsigned
    // ones.
    if (frameCount < 0) {
        return;
    }
    // Read once, so that all stages of this call work with one set of parameters; an edit made
    // meanwhile counts from a later call.
    const Published& published = *m_snapshot.read();
    const Parameters& p = published.parameters;
    // Halving the size instead of doubling the count cannot overflow. A buffer too short for the
    // count is left untouched, and the read-outs keep their last values.
    if (!p.isEnabled || samples.size() / 2 < static_cast<std::size_t>(frameCount)) {
        return;
    }
    const std::uint32_t resetRequests = m_resetRequests.load(std::memory_order_acquire);
    // Comparing counts folds several requests since the last call into one clearing. While the
    // processor is disabled the return above comes first, so a request waits until it is enabled
    // again.
    if (resetRequests != m_resetsDone) {
        resetState();
        m_resetsDone = resetRequests;
    }

    const bool eqOn = p.eqEnabled && equaliser == EqualiserStage::apply;
    // The rebuild waits until the equaliser really runs: edits made while it is off leave the
    // revisions apart, and the first call with it on catches up once.
    if (eqOn && m_eqBuiltRevision != published.eqRevision) {
        rebuildEqualiser(p);
        m_eqBuiltRevision = published.eqRevision;
    }

    // Each stage runs over the whole buffer before the next: every stage depends only on its
    // own state and on the samples the stage before it made, so the result is the same as frame
    // by frame, and each loop is short enough for the processor to overlap its frames.
    const Derived& d = published.derived;
    float* frames = samples.data();
    if (p.gateEnabled) {
        runGate(frames, frameCount, d);
    }
    if (p.compressorEnabled) {
        // runCompressor() puts one value per frame into m_scratch, so it gets a bounded number of
        // frames at a time. Its smoothed gain is kept in a member between chunks, so the split
        // does not show in the sound.
        for (int start = 0; start < frameCount; start += kChunkFrames) {
            runCompressor(frames + std::ptrdiff_t{2} * start,
                          std::min(kChunkFrames, frameCount - start),
                          p,
                          d);
        }
    }
    if (p.limiterEnabled) {
        runLimiter(frames, frameCount, d);
    }
    if (eqOn) {
        runEqualiser(frames, frameCount);
    }

    // The peaks are taken after the last stage, so they show what leaves the processor. A NaN
    // sample is passed over, because std::max keeps its first argument when the comparison fails.
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(frameCount); ++frame) {
        peakLeft = std::max(peakLeft, std::fabs(frames[2 * frame]));
        peakRight = std::max(peakRight, std::fabs(frames[2 * frame + 1]));
    }

    // The gate counts as open once its gain is past half, and also when it is switched off.
    m_gateIsOpen.store(!p.gateEnabled || m_gateGainEnvelope > 0.5f, std::memory_order_relaxed);
    m_compressorGainReduction.store(p.compressorEnabled ? m_compressorGainSmoothed : 0.0f,
                                    std::memory_order_relaxed);
    // The limiter's gain is linear and is turned into dB here: 0.5 reads about -6 dB. The
    // compressor's is already in dB and does not include the make-up.
    m_limiterGainReduction.store(
        p.limiterEnabled ? 20.0f * std::log10(std::fabs(m_limiterGainSmoothed) + kLevelOffset)
                         : 0.0f,
        std::memory_order_relaxed);
    m_peakLeft.store(peakLeft, std::memory_order_relaxed);
    m_peakRight.store(peakRight, std::memory_order_relaxed);
}

// The stages keep their state in locals while they run: a member would have to be reloaded after
// every store of a sample, which the compiler must assume could alias it.

void AudioProcessor::runGate(float* frames, int count, const Derived& d)
{
    float envelope = m_gateGainEnvelope;
    std::int64_t holdCounter = m_gateHoldCounter;
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(count); ++frame) {
        float& left = frames[2 * frame];
        float& right = frames[2 * frame + 1];
        float target = 0.0f;
        if (detector(left, right) >= d.gateOpenLevel) {
            // Refilled by each frame that reaches the level, so the countdown starts with the
            // first quiet frame. With 2400 frames the gate stays open that long after the last
            // loud one.
            holdCounter = d.holdFrames;
            target = 1.0f;
        } else if (holdCounter >= 1) {
            --holdCounter;
            target = 1.0f;
        }
        // Attack while the gain must rise, release while it falls. From 0 toward 1 with c = 0.99
        // the envelope goes 0.01, then 0.0199, so the gate opens without a step.
        const float c = envelope < target ? d.gateAttack : d.gateRelease;
        envelope = (1.0f - c) * target + c * envelope;
        left *= envelope;
        right *= envelope;
    }
    m_gateGainEnvelope = envelope;
    m_gateHoldCounter = holdCounter;
}

namespace {

// The compressor's static curve: the gain change in dB a detector value asks for. Below the
// onset the change is exactly 0, and the level is not looked at.
struct CompressorCurve
{
    float onset;
    float threshold;
    float ratio;
    float slope;    // 1 / ratio - 1
    float halfKnee; // knee / 2
    float twoKnee;  // 2 knee
    bool soft;      // knee > 0

    float change(float x, float level) const
    {
        // The negated form also returns 0 when the onset is NaN, which means that no level calls
        // for compression.
        if (!(x >= onset)) {
            return 0.0f;
        }
        // The bend grows with the square of the way into the knee and meets the straight line at
        // its end. For threshold -20, ratio 4 and knee 6 a level of -20 gives -0.75 * 9 / 12 =
        // -0.5625 dB, and at -17 both formulas give -2.25 dB.
        if (soft && threshold - halfKnee < level && level < threshold + halfKnee) {
            const float over = level - threshold + halfKnee;
            return slope * over * over / twoKnee;
        }
        if (level >= threshold + halfKnee) {
            // The level the curve allows less the level there is: -8 dB with threshold -20 and
            // ratio 4 may be -17, so the change is -9 dB.
            return threshold + (level - threshold) / ratio - level;
        }
        return 0.0f;
    }
};

#if defined(__SSE2__)
// a where the mask is set, else b.
inline __m128 select(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
#endif

} // namespace

// Works in three passes over m_scratch, which holds first the change each frame asks for, then the
// smoothed change, from which the last pass makes the gains. The count must fit m_scratch.
void AudioProcessor::runCompressor(float* frames, int count, const Parameters& p, const Derived& d)
{
    const auto n = static_cast<std::size_t>(count);
    const CompressorCurve curve{d.compressorOnsetLevel,
                                p.compressorThreshold,
                                p.compressorRatio,
                                1.0f / p.compressorRatio - 1.0f,
                                p.compressorKneeWidth / 2.0f,
                                2.0f * p.compressorKneeWidth,
                                p.compressorKneeWidth > 0.0f};

    // The change each frame asks for. The detector swings through the knee twice a cycle of the
    // waveform, so branches on it would mostly be mispredicted: four frames at a time, every
    // formula is worked out and the right one chosen by mask, lane for lane the same arithmetic
    // as CompressorCurve::change().
    std::size_t i = 0;
    // The passes below use the conversion for normal values and merely note whether one was out of
    // its reach, so the usual case pays for no branch per frame.
    bool finite = true;
#if defined(__SSE2__)
    {
        // Minus zero has nothing but the sign bit set, so and-not with it yields the magnitude.
        const __m128 signBits = _mm_set1_ps(-0.0f);
        const __m128 offset = _mm_set1_ps(kLevelOffset);
        const __m128 onset = _mm_set1_ps(curve.onset);
        const __m128 threshold = _mm_set1_ps(curve.threshold);
        const __m128 ratio = _mm_set1_ps(curve.ratio);
        const __m128 slope = _mm_set1_ps(curve.slope);
        const __m128 halfKnee = _mm_set1_ps(curve.halfKnee);
        const __m128 twoKnee = _mm_set1_ps(curve.twoKnee);
        const __m128 kneeLow = _mm_set1_ps(curve.threshold - curve.halfKnee);
        const __m128 kneeHigh = _mm_set1_ps(curve.threshold + curve.halfKnee);
        const __m128 soft = _mm_castsi128_ps(_mm_set1_epi32(curve.soft ? -1 : 0));
        const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
        __m128 finiteLanes = _mm_castsi128_ps(_mm_set1_epi32(-1));
        for (; i + 4 <= n; i += 4) {
            const __m128 a = _mm_andnot_ps(signBits, _mm_loadu_ps(frames + 2 * i));
            const __m128 b = _mm_andnot_ps(signBits, _mm_loadu_ps(frames + 2 * i + 4));
            // The two loads hold L0 R0 L1 R1 and L2 R2 L3 R3; the shuffles sort them into L0 to L3
            // and R0 to R3.
            const __m128 left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 x = _mm_add_ps(_mm_max_ps(left, right), offset);
            finiteLanes = _mm_and_ps(finiteLanes, _mm_cmplt_ps(x, infinity));
            const __m128 level = internal::decibelsOfNormal(x);
            const __m128 over = _mm_add_ps(_mm_sub_ps(level, threshold), halfKnee);
            // With a knee of 0 this divides by 0. The result is harmless because the `soft` mask
            // is then empty and the lane is not chosen.
            const __m128 inKnee = _mm_div_ps(_mm_mul_ps(_mm_mul_ps(slope, over), over), twoKnee);
            const __m128 above = _mm_sub_ps(
                _mm_add_ps(threshold, _mm_div_ps(_mm_sub_ps(level, threshold), ratio)), level);
            const __m128 knees = _mm_and_ps(
                soft, _mm_and_ps(_mm_cmplt_ps(kneeLow, level), _mm_cmplt_ps(level, kneeHigh)));
            const __m128 upper = _mm_and_ps(_mm_cmpge_ps(level, kneeHigh), above);
            // Below the onset the mask leaves exactly 0, which the last pass recognises as no
            // change.
            const __m128 change = _mm_and_ps(_mm_cmpge_ps(x, onset), select(knees, inKnee, upper));
            _mm_storeu_ps(m_scratch.data() + i, change);
        }
        finite = _mm_movemask_ps(finiteLanes) == 0xF;
    }
#endif
    // Takes the frames left over from the groups of four (8 and 9 of 10), or all of them without
    // SSE2.
    for (; i < n; ++i) {
        const float x = detector(frames[2 * i], frames[2 * i + 1]);
        finite = finite && x < std::numeric_limits<float>::infinity();
        m_scratch[i] = curve.change(x, internal::decibelsOfNormal(x));
    }
    if (!finite) {
        // An infinite or NaN sample: its level is the maths library's, as everywhere.
        for (i = 0; i < n; ++i) {
            const float x = detector(frames[2 * i], frames[2 * i + 1]);
            m_scratch[i] = curve.change(x, internal::decibelsOf(x));
        }
    }

    // The smoothing in dB, frame after frame: attack while the change deepens, release while it
    // recedes. Both candidates are worked out and one is chosen, without a branch.
    const float attack = d.compressorAttack;
    const float release = d.compressorRelease;
    float smoothed = m_compressorGainSmoothed;
    // Notes whether the smoothed changes stay within the range the four-lane gain conversion is
    // used for; if one does not, the last pass goes frame by frame.
    bool inRange = true;
#if defined(__SSE2__)
    {
        // Each result feeds the next frame, so this pass uses one lane at a time.
        const __m128 attackKeep = _mm_set_ss(attack);
        const __m128 attackTake = _mm_set_ss(1.0f - attack);
        const __m128 releaseKeep = _mm_set_ss(release);
        const __m128 releaseTake = _mm_set_ss(1.0f - release);
        const __m128 lowest = _mm_set_ss(-750.0f);
        const __m128 highest = _mm_set_ss(750.0f);
        __m128 state = _mm_set_ss(smoothed);
        __m128 inRangeLanes = _mm_castsi128_ps(_mm_set1_epi32(-1));
        for (i = 0; i < n; ++i) {
            const __m128 change = _mm_load_ss(m_scratch.data() + i);
            const __m128 attacking =
                _mm_add_ss(_mm_mul_ss(attackTake, change), _mm_mul_ss(attackKeep, state));
            const __m128 releasing =
                _mm_add_ss(_mm_mul_ss(releaseTake, change), _mm_mul_ss(releaseKeep, state));
            // Changes are 0 or negative, so a smaller one means more reduction: from -2 toward -6
            // dB takes the attack, back toward 0 the release.
            state = select(_mm_cmplt_ss(change, state), attacking, releasing);
            inRangeLanes =
                _mm_and_ps(inRangeLanes,
                           _mm_and_ps(_mm_cmpgt_ss(state, lowest), _mm_cmplt_ss(state, highest)));
            _mm_store_ss(m_scratch.data() + i, state);
        }
        smoothed = _mm_cvtss_f32(state);
        // Only the lowest lane carries a value, so only its bit is looked at.
        inRange = (_mm_movemask_ps(inRangeLanes) & 1) != 0;
    }
#else
    for (i = 0; i < n; ++i) {
        const float change = m_scratch[i];
        const float c = change < smoothed ? attack : release;
        smoothed = (1.0f - c) * change + c * smoothed;
        inRange = inRange && internal::gainInRange(smoothed);
        m_scratch[i] = smoothed;
    }
#endif
    // Carried into the next chunk or call, and the source of the gain reduction read-out.
    m_compressorGainSmoothed = smoothed;

    // The gain with make-up applied to both channels; no change is a gain of exactly 1.
    const float makeup = d.makeup;
    i = 0;
#if defined(__SSE2__)
    if (inRange) {
        const __m128 makeups = _mm_set1_ps(makeup);
        const __m128 zero = _mm_setzero_ps();
        for (; i + 4 <= n; i += 4) {
            const __m128 change = _mm_loadu_ps(m_scratch.data() + i);
            const __m128 gain =
                select(_mm_cmpeq_ps(change, zero),
                       makeups,
                       _mm_mul_ps(internal::gainOfDecibelsInRange(change), makeups));
            float* pair = frames + 2 * i;
            // Doubling each gain to g0 g0 g1 g1 lines it up with L0 R0 L1 R1.
            _mm_storeu_ps(pair, _mm_mul_ps(_mm_loadu_ps(pair), _mm_unpacklo_ps(gain, gain)));
            _mm_storeu_ps(pair + 4,
                          _mm_mul_ps(_mm_loadu_ps(pair + 4), _mm_unpackhi_ps(gain, gain)));
        }
    }
#endif
    for (; i < n; ++i) {
        const float change = m_scratch[i];
        const float gain = change == 0.0f ? makeup : internal::gainOfDecibels(change) * makeup;
        frames[2 * i] *= gain;
        frames[2 * i + 1] *= gain;
    }
}

void AudioProcessor::runLimiter(float* frames, int count, const Derived& d)
{
    const float ceiling = d.ceiling;
    const float release = d.limiterRelease;
    const auto slots = static_cast<std::size_t>(m_lookaheadFrames);
    float* const delayed = m_lookaheadBuffer.data();
    float* const delayedGains = m_lookaheadGainBuffer.data();
    float g = m_limiterGainSmoothed;
    auto index = static_cast<std::size_t>(m_lookaheadWriteIndex);
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(count); ++frame) {
        float& left = frames[2 * frame];
        float& right = frames[2 * frame + 1];
        const float peak = std::max(std::fabs(left), std::fabs(right));
        // A ceiling of 0.5 and a peak of 0.8 give 0.625, the gain that puts the peak on the
        // ceiling. The division happens only for peaks above the ceiling, so never by 0.
        const float target = ceiling < peak ? ceiling / peak : 1.0f;
        // The gain falls at once when a peak needs it and climbs back toward 1 with the release
        // time; min() stops rounding from carrying it past 1.
        g = target < g ? target : std::min(1.0f, (1.0f - release) + release * g);
        delayedGains[index] = g;
        delayed[2 * index] = left;
        delayed[2 * index + 1] = right;
        // After the step the index points at the oldest slot, which is read now and overwritten on
        // the next frame. Sample and gain share a slot, so a sample leaves with the gain worked
        // out when it came in, slots - 1 frames later: 239 at 48000 Hz.
        if (++index == slots) {
            index = 0;
        }
        const float delayedGain = delayedGains[index];
        // The release does not look at the target, so the gain may stand slightly above what the
        // peak allows; the clamp cuts off the rest.
        left = std::clamp(delayed[2 * index] * delayedGain, -ceiling, ceiling);
        right = std::clamp(delayed[2 * index + 1] * delayedGain, -ceiling, ceiling);
    }
    m_limiterGainSmoothed = g;
    m_lookaheadWriteIndex = static_cast<int>(index);
}

void AudioProcessor::runEqualiser(float* frames, int count)
{
#if defined(__SSE2__)
    // The left and the right channel as two lanes of one SSE register: lane-wise SSE arithmetic
    // is IEEE single precision, exactly as the scalar form, so the samples are the same.
    struct Lanes
    {
        // The coefficients fill all lanes; in z1 and z2 lane 0 is left and lane 1 is right, and
        // the upper two stay unused.
        __m128 b0, b1, b2, a1, a2, z1, z2;
    };
    const auto lanes = [](const BiquadState& s) {
        return Lanes{_mm_set1_ps(s.b0),
                     _mm_set1_ps(s.b1),
                     _mm_set1_ps(s.b2),
                     _mm_set1_ps(s.a1),
                     _mm_set1_ps(s.a2),
                     _mm_setr_ps(s.z1L, s.z1R, 0.0f, 0.0f),
                     _mm_setr_ps(s.z2L, s.z2R, 0.0f, 0.0f)};
    };
    // The same steps as runSection(), z1 before z2 for the same reason; a change to one form must
    // be made in the other.
    const auto section = [](Lanes& s, __m128 x) {
        const __m128 y = _mm_add_ps(_mm_mul_ps(s.b0, x), s.z1);
        s.z1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(s.b1, x), _mm_mul_ps(s.a1, y)), s.z2);
        s.z2 = _mm_sub_ps(_mm_mul_ps(s.b2, x), _mm_mul_ps(s.a2, y));
        return y;
    };
    // Writes back the memory alone, since the coefficients do not change while the loop runs.
    // Without it the next buffer would start from stale memory.
    const auto keep = [](const Lanes& s, BiquadState& state) {
        alignas(16) float z1[4];
        alignas(16) float z2[4];
        _mm_store_ps(z1, s.z1);
        _mm_store_ps(z2, s.z2);
        state.z1L = z1[0];
        state.z1R = z1[1];
        state.z2L = z2[0];
        state.z2R = z2[1];
    };
    Lanes low = lanes(m_eqLow);
    Lanes mid = lanes(m_eqMid);
    Lanes high = lanes(m_eqHigh);
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(count); ++frame) {
        auto* pair = reinterpret_cast<__m64*>(frames + 2 * frame);
        // Loads exactly one frame, left and right, and the store below writes just these two
        // floats, so the last frame does not reach past the buffer.
        __m128 x = _mm_loadl_pi(_mm_setzero_ps(), pair);
        x = section(low, x);
        x = section(mid, x);
        x = section(high, x);
        _mm_storel_pi(pair, x);
    }
    keep(low, m_eqLow);
    keep(mid, m_eqMid);
    keep(high, m_eqHigh);
#else
    BiquadState low = m_eqLow;
    BiquadState mid = m_eqMid;
    BiquadState high = m_eqHigh;
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(count); ++frame) {
        float left = frames[2 * frame];
        float right = frames[2 * frame + 1];
        // Both channels use the same coefficients but have memory of their own, so each is
        // filtered independently through low, mid and high.
        left = runSection(low, left, low.z1L, low.z2L);
        left = runSection(mid, left, mid.z1L, mid.z2L);
        left = runSection(high, left, high.z1L, high.z2L);
        right = runSection(low, right, low.z1R, low.z2R);
        right = runSection(mid, right, mid.z1R, mid.z2R);
        right = runSection(high, right, high.z1R, high.z2R);
        frames[2 * frame] = left;
        frames[2 * frame + 1] = right;
    }
    m_eqLow = low;
    m_eqMid = mid;
    m_eqHigh = high;
#endif
}

} // namespace zelvor::audio
