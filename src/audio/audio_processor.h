#pragma once

#include "common/realtime/parameter_snapshot.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zelvor::audio {

/// The dynamics and tone stage of the broadcast chain: a noise gate with hold, a soft-knee
/// compressor with automatic make-up gain, a peak limiter with a 5 ms look-ahead delay line and a
/// three-band equaliser (low shelf at 200 Hz, peaking band, high shelf at 8000 Hz), applied in
/// that order, in place, to interleaved stereo samples.
///
/// Everything is computed for the rate given at construction (the chain runs at 48000 Hz).
/// The gate and the compressor's onset compare magnitudes with thresholds worked out when the
/// parameters change, which decides exactly as comparing levels in dB; above the onset the
/// compressor converts between magnitudes and dB with inline approximations that keep within
/// about one float rounding of the maths library (internal/decibels.h), so its output stays
/// within a few parts in 1e7 of the frame-by-frame definition.
/// Parameters are written from the main thread and published as one immutable set; process()
/// takes the newest set once per buffer, so a buffer is always shaped by one consistent set and
/// the processing thread never waits for the main thread. The metrics are single atomic values
/// written after every buffer and readable from any thread; a reader may see values of
/// different buffers side by side.
///
/// Thread: construction, the setters, the getters, applyPreset(), parameters() and reset() on
/// the main thread (the setters and getters are also safe on any other non-real-time thread);
/// process() on one processing thread (the primary pipeline's encode worker): it allocates
/// nothing, takes no lock and logs nothing. The metric read-outs on any thread.
class AudioProcessor final
{
public:
    /// Which of the four built-in processing presets to apply.
    enum class Preset
    {
        off,
        voice,
        music,
        loud,
    };

    /// Whether process() runs its equaliser stage. While the broadcast's DSP engine carries the
    /// equaliser, the pipeline passes skip so that the equaliser acts only once.
    enum class EqualiserStage
    {
        apply,
        skip,
    };

    /// Every parameter with its default. Times in seconds, levels in dBFS, gains in dB.
    struct Parameters
    {
        bool isEnabled = true;
        bool gateEnabled = true;
        bool compressorEnabled = true;
        bool limiterEnabled = true;
        float gateThreshold = -50.0f;
        float gateAttack = 0.001f;
        float gateHold = 0.05f;
        float gateRelease = 0.1f;
        float compressorThreshold = -20.0f;
        float compressorRatio = 3.0f;
        float compressorAttack = 0.005f;
        float compressorRelease = 0.05f;
        float compressorKneeWidth = 6.0f;
        bool compressorAutoMakeup = true;
        float compressorMakeupGain = 0.0f;
        bool eqEnabled = false;
        float eqLowGain = 0.0f;
        float eqMidGain = 0.0f;
        float eqMidFreq = 1000.0f;
        float eqHighGain = 0.0f;
        float limiterCeiling = -1.0f;
        float limiterRelease = 0.05f;

        friend bool operator==(const Parameters&, const Parameters&) = default;
    };

    /// One section of the equaliser: coefficients divided by a0, and the transposed-direct-form-II
    /// state of the left and the right channel.
    struct BiquadState
    {
        float b0 = 1.0f;
        float b1 = 0.0f;
        float b2 = 0.0f;
        float a1 = 0.0f;
        float a2 = 0.0f;
        float z1L = 0.0f;
        float z2L = 0.0f;
        float z1R = 0.0f;
        float z2R = 0.0f;

        /// Shelf slope 1; gainDB boosts (or cuts) everything below freq.
        static BiquadState lowShelf(float freq, float gainDB, float sampleRate);
        /// Shelf slope 1; gainDB boosts (or cuts) everything above freq.
        static BiquadState highShelf(float freq, float gainDB, float sampleRate);
        /// Peaking band of Q 1 centred on freq.
        static BiquadState peaking(float freq, float gainDB, float sampleRate);
    };

    /// The level above which the processing panel warns of output peaks (-1 dBFS, linear).
    static constexpr float kPeakWarningLevel = 0.8912509f;

    /// sampleRate at least 200 Hz (the look-ahead needs one frame); the chain uses 48000.
    explicit AudioProcessor(double sampleRate = 48000.0);
    ~AudioProcessor() = default;

    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    double sampleRate() const { return m_sampleRate; }

    // ---- Parameters (each setter stores the value unless its rule says otherwise) -----------

    bool isEnabled() const;
    void setEnabled(bool value);
    bool gateEnabled() const;
    void setGateEnabled(bool value);
    bool compressorEnabled() const;
    void setCompressorEnabled(bool value);
    bool limiterEnabled() const;
    void setLimiterEnabled(bool value);

    float gateThreshold() const;
    void setGateThreshold(float dbfs);
    float gateAttack() const;
    void setGateAttack(float seconds);
    /// A hold that is not a finite, non-negative time holds for no frames.
    float gateHold() const;
    void setGateHold(float seconds);
    float gateRelease() const;
    void setGateRelease(float seconds);

    float compressorThreshold() const;
    void setCompressorThreshold(float dbfs);
    float compressorRatio() const;
    /// Stores the larger of ratio and 1; a NaN stores 1.
    void setCompressorRatio(float ratio);
    float compressorAttack() const;
    void setCompressorAttack(float seconds);
    float compressorRelease() const;
    void setCompressorRelease(float seconds);
    float compressorKneeWidth() const;
    /// Stores the width when it is 0 or more, else 0 (also for a NaN).
    void setCompressorKneeWidth(float db);
    bool compressorAutoMakeup() const;
    void setCompressorAutoMakeup(bool value);
    /// Used only while automatic make-up is off.
    float compressorMakeupGain() const;
    void setCompressorMakeupGain(float db);

    bool eqEnabled() const;
    void setEqEnabled(bool value);
    float eqLowGain() const;
    void setEqLowGain(float db);
    float eqMidGain() const;
    void setEqMidGain(float db);
    float eqMidFreq() const;
    void setEqMidFreq(float hz);
    float eqHighGain() const;
    void setEqHighGain(float db);

    float limiterCeiling() const;
    void setLimiterCeiling(float dbfs);
    float limiterRelease() const;
    void setLimiterRelease(float seconds);

    /// All parameters as they stand.
    Parameters parameters() const;

    /// Writes the preset's parameters (and no others) as one change.
    void applyPreset(Preset preset);
    /// The preset named "off", "voice", "music" or "loud"; nothing for any other name.
    static std::optional<Preset> presetNamed(std::string_view name);

    // ---- Processing -------------------------------------------------------------------------

    /// Processes frameCount interleaved stereo frames (L0, R0, L1, R1, ...) of samples in place,
    /// then updates the metrics. Returns at once, leaving samples, state and metrics untouched,
    /// when the processor is switched off or samples holds fewer than 2 x frameCount values (or
    /// frameCount is negative). The output is delayed by lookaheadFrames() - 1 frames.
    void process(std::span<float> samples,
                 int frameCount,
                 EqualiserStage equaliser = EqualiserStage::apply);

    /// Returns the gate, compressor and limiter envelopes and the delay line to their initial
    /// state (the first lookaheadFrames() - 1 frames processed afterwards are silent) and the
    /// metrics to false and 0. Keeps the parameters and the equaliser. Takes effect at once for
    /// the metrics and at the start of the next buffer for the state, so it is safe while the
    /// processing thread runs.
    void reset();

    // ---- Metrics (any thread, lock-free) ----------------------------------------------------

    bool metricsGateIsOpen() const { return m_gateIsOpen.load(std::memory_order_relaxed); }
    /// The compressor's smoothed gain change in dB (0 or negative).
    float metricsCompressorGainReduction() const
    {
        return m_compressorGainReduction.load(std::memory_order_relaxed);
    }
    /// The limiter's current gain in dB (0 or negative).
    float metricsLimiterGainReduction() const
    {
        return m_limiterGainReduction.load(std::memory_order_relaxed);
    }
    /// Largest output sample magnitude of the last buffer, linear (sample peak, no oversampling).
    float metricsTruePeakLeft() const { return m_peakLeft.load(std::memory_order_relaxed); }
    float metricsTruePeakRight() const { return m_peakRight.load(std::memory_order_relaxed); }

    // ---- Derived constants ------------------------------------------------------------------

    /// Slots of the look-ahead delay line: 240 at 48000 Hz.
    int lookaheadFrames() const { return m_lookaheadFrames; }
    /// Frames the gate stays open after the level falls below its threshold.
    std::int64_t gateHoldFrames() const;
    /// The make-up gain in dB that the current compressor settings give.
    float makeupGainDB() const;

private:
    // What a parameter set means per sample, worked out once when the set is published rather
    // than for every buffer. The detector levels are compared as linear magnitudes: each
    // threshold is the smallest detector value (peak + 1e-10) whose level in dB reaches it, so
    // the comparison decides exactly as one in dB would, without a logarithm per sample.
    struct Derived
    {
        float gateAttack = 0.0f; // one-pole coefficients
        float gateRelease = 0.0f;
        float compressorAttack = 0.0f;
        float compressorRelease = 0.0f;
        float limiterRelease = 0.0f;
        std::int64_t holdFrames = 0;
        float makeup = 1.0f;               // linear
        float ceiling = 1.0f;              // linear
        float gateOpenLevel = 0.0f;        // the gate opens from this detector value on
        float compressorOnsetLevel = 0.0f; // the compressor acts from this detector value on
    };

    // The published set: the parameters, what they mean per sample, and a count of equaliser
    // changes, so that the processing thread knows when to rebuild its sections.
    struct Published
    {
        Parameters parameters;
        Derived derived;
        std::uint64_t eqRevision = 0;
    };

    // Frames the compressor works on at a time, for its per-frame scratch values.
    static constexpr int kChunkFrames = 256;

    static Derived derive(const Parameters& p, float sampleRate);
    // The stages, each over count interleaved stereo frames in place.
    void runGate(float* frames, int count, const Derived& d);
    void runCompressor(float* frames, int count, const Parameters& p, const Derived& d);
    void runLimiter(float* frames, int count, const Derived& d);
    void runEqualiser(float* frames, int count);

    template <typename Change>
    void change(Change&& edit, bool touchesEqualiser);
    void rebuildEqualiser(const Parameters& p);
    void resetState();

    const double m_sampleRate;
    const float m_rate; // m_sampleRate as the processing arithmetic uses it

    // Main side: the current set and its publication. m_writeMutex serialises writers; the
    // processing thread never takes it.
    mutable std::mutex m_writeMutex;
    Published m_current;
    common::ParameterSnapshot<Published> m_snapshot;

    // Requests of reset() not yet carried out by process().
    std::atomic<std::uint32_t> m_resetRequests{0};

    // Processing thread only.
    std::uint32_t m_resetsDone = 0;
    std::optional<std::uint64_t> m_eqBuiltRevision; // nothing until first built
    BiquadState m_eqLow;
    BiquadState m_eqMid;
    BiquadState m_eqHigh;
    float m_gateGainEnvelope = 0.0f;
    std::int64_t m_gateHoldCounter = 0;
    float m_compressorGainSmoothed = 0.0f;
    int m_lookaheadFrames;
    std::vector<float> m_lookaheadBuffer;     // 2 x m_lookaheadFrames samples, L then R per slot
    std::vector<float> m_lookaheadGainBuffer; // m_lookaheadFrames gains
    int m_lookaheadWriteIndex = 0;
    float m_limiterGainSmoothed = 1.0f;
    std::array<float, kChunkFrames> m_scratch{}; // the compressor's per-frame values

    // Metrics.
    std::atomic<bool> m_gateIsOpen{false};
    std::atomic<float> m_compressorGainReduction{0.0f};
    std::atomic<float> m_limiterGainReduction{0.0f};
    std::atomic<float> m_peakLeft{0.0f};
    std::atomic<float> m_peakRight{0.0f};
};

} // namespace zelvor::audio
