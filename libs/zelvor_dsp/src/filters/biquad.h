#pragma once

#include "engine/eq_band.h"
#include "filters/filter.h"

#include <span>
#include <vector>

namespace zelvor_dsp {

/// One second-order section of the Audio EQ Cookbook designs, in 32-bit float, normalised so that
/// a0 is 1, run in transposed direct form II.
///
/// Thread: the thread calling the owning engine; design functions are pure.
class Biquad final
{
public:
    Biquad(FilterType type, float sampleRate, float freq, float q, float gain) noexcept;

    /// Stores the three values and redesigns; the signal state stays, so a running signal
    /// continues without a reset.
    void update_parameters(float freq, float q, float gain) noexcept;

    /// True when the parameters make a usable section: finite values, 0 < freq < Nyquist, q > 0,
    /// and a design whose coefficients are finite and whose poles lie inside the unit circle.
    bool is_usable() const noexcept;

    float process(float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    void reset() noexcept { z1 = z2 = 0.0f; }

    /// Magnitude response (dB) at freq Hz; 0 dB where the denominator vanishes.
    float magnitude_db(float freq) const noexcept;

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

private:
    void compute_coefficients() noexcept;

    float m_sampleRate;
    float m_freq;
    float m_q;
    float m_gain;
    FilterType m_type;
};

/// A cascade of biquads, one per band, in band order; with no bands it passes samples unchanged.
///
/// Thread: the thread calling the owning engine.
class ParametricEQ final : public Filter
{
public:
    explicit ParametricEQ(float sampleRate) : m_sampleRate(sampleRate) {}

    /// Appends a biquad designed at the equaliser's rate; a band that is not usable (see
    /// Biquad::is_usable) is refused and false is returned.
    bool add_band(FilterType type, float freq, float q, float gain);
    std::span<const Biquad> bands() const noexcept { return m_biquads; }

    void process(std::span<float> samples) noexcept override;
    void reset() noexcept override;

    /// Runs the two channels of an interleaved stereo block through left and right, which hold
    /// the same number of bands: the same arithmetic as process() on each channel, so the same
    /// samples, with the two channels' dependency chains overlapping.
    static void process_stereo(ParametricEQ& left,
                               ParametricEQ& right,
                               float* block,
                               std::size_t frames) noexcept;
    const char* name() const noexcept override { return "ParametricEQ"; }

private:
    float m_sampleRate;
    std::vector<Biquad> m_biquads;
};

/// Adds to output[i] the magnitude response (dB) of every usable band at frequencies[i], at the
/// sample rate; unusable bands add nothing.
void add_frequency_response(std::span<const EqBand> bands,
                            std::span<const float> frequencies,
                            std::span<float> output,
                            float sampleRate) noexcept;

} // namespace zelvor_dsp
