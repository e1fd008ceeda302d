#pragma once

#include "engine/eq_band.h"
#include "filters/biquad.h"
#include "filters/delay.h"
#include "filters/gain.h"
#include "pipeline/filter_pipeline.h"

#include <cstdint>
#include <span>
#include <vector>

namespace zelvor_dsp {

/// The engine behind the exported handle: for a fixed channel count and sample rate, one filter
/// chain per channel, then per channel a delay line and a ramped gain, and each channel's peak
/// of the last block.
///
/// Blocks are interleaved with the engine's channel count as the stride. A block of any length
/// is processed in slices of at most kBlockFrames frames, each through the same state in order,
/// so the result does not depend on how the caller cuts its signal into blocks.
///
/// Thread: any, one call at a time (the owner serialises). process() never allocates, locks or
/// throws; every other operation may allocate and is meant for outside the audio path.
class DspEngine final
{
public:
    static constexpr std::size_t kBlockFrames = 4096;
    static constexpr std::uint32_t kFirBlockSize = 512;

    /// channelCount above 0, sampleRate (Hz) finite and above 0.
    DspEngine(std::uint32_t channelCount, double sampleRate);

    /// Processes frames interleaved frames in place; the peaks follow the block even when the
    /// engine is disabled, which leaves the samples and all signal state untouched.
    void process(float* samples, std::size_t frames) noexcept;

    /// Empties every chain and gives each channel its own equaliser of the usable bands, in order.
    /// Nothing changes when memory runs out on the way.
    void load_parametric_eq(std::span<const EqBand> bands);
    /// Appends a convolver with block size kFirBlockSize, built from a copy of taps, to the
    /// channel's chain after the filters already there. Empty taps or a channel out of range
    /// are ignored; nothing changes when memory runs out on the way.
    void load_fir(std::span<const float> taps, std::uint32_t channel);
    /// Gives every channel a new zero-filled delay line of that length.
    void set_delay_samples(std::uint32_t length);
    /// Ramps every channel's gain to gainDb (dB); a non-finite value is ignored.
    void set_gain_db(float gainDb) noexcept;
    void set_enabled(bool enabled) noexcept { m_enabled = enabled; }

    void clear() noexcept;
    void reset() noexcept;
    /// The largest delay length plus the pipeline's latency, in samples.
    std::uint32_t latency() const noexcept;

    bool enabled() const noexcept { return m_enabled; }
    std::uint32_t channel_count() const noexcept { return m_channelCount; }
    double sample_rate() const noexcept { return m_sampleRate; }
    /// The channel's peak of the last block (linear); 0 for a channel out of range.
    float peak(std::uint32_t channel) const noexcept;
    const Gain& gain(std::uint32_t channel) const { return m_gains.at(channel); }
    const FilterPipeline& pipeline() const noexcept { return m_pipeline; }

private:
    void compute_peaks(const float* block, std::size_t frames) noexcept;
    void delay_and_gain(float* block, std::size_t frames) noexcept;

    FilterPipeline m_pipeline;
    // Set while the chains are exactly one equaliser per channel of a stereo engine, as a load
    // leaves them: those run both channels in one pass (the same samples, about twice as fast).
    ParametricEQ* m_stereoEqualisers[2] = {nullptr, nullptr};
    std::vector<Gain> m_gains;
    std::vector<Delay> m_delays;
    std::vector<float> m_peaks;
    double m_sampleRate;
    std::uint32_t m_channelCount;
    bool m_enabled = true;
};

} // namespace zelvor_dsp
