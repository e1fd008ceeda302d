#pragma once

#include <cstdint>

namespace zelvor_dsp {

/// A channel's output gain (linear factor) with a linear ramp towards each new target.
///
/// While a ramp runs, the factor advances by one step before each sample is scaled, so the first
/// sample after a new target is already scaled by the first step and the last ramp sample by
/// exactly the target. A new target starts a full-length ramp from wherever the factor stands.
///
/// Thread: the thread calling the owning engine.
class Gain final
{
public:
    /// Settled at 10^(gainDb/20); a ramp length of 0 counts as 1.
    Gain(std::uint64_t ramp_length, float gainDb) noexcept;

    /// Starts a ramp to target (linear); a target within 1e-10 of the present one changes nothing.
    void set_target(float target) noexcept;
    /// Ends any ramp at its target.
    void settle() noexcept;

    bool is_settled() const noexcept { return m_rampRemaining == 0; }
    float current() const noexcept { return m_current; }
    float target() const noexcept { return m_target; }
    std::uint64_t ramp_length() const noexcept { return m_rampLength; }

    float apply(float sample) noexcept
    {
        if (m_rampRemaining > 0) {
            m_current += m_step;
            if (--m_rampRemaining == 0) {
                m_current = m_target;
            }
        }
        return sample * m_current;
    }

private:
    std::uint64_t m_rampLength;
    std::uint64_t m_rampRemaining = 0;
    float m_target;
    float m_current;
    float m_step = 0.0f;
};

} // namespace zelvor_dsp
