/*
 * Turns a decibel gain into a linear factor, then starts or ends the ramps that apply() advances.
 */
#include "filters/gain.h"

#include <cmath>

namespace zelvor_dsp {

Gain::Gain(std::uint64_t ramp_length, float gainDb) noexcept
    : m_rampLength(ramp_length == 0 ? 1 : ramp_length), m_target(std::pow(10.0f, gainDb / 20.0f)),
      m_current(m_target)
{}

void Gain::set_target(float target) noexcept
{
    if (std::fabs(static_cast<double>(target) - static_cast<double>(m_target)) < 1e-10) {
        return;
    }
    m_target = target;
    // Uses the full length even mid-ramp: from 0.5 to 1.0 over 100 samples, the step is 0.005.
    m_step = (target - m_current) / static_cast<float>(m_rampLength);
    m_rampRemaining = m_rampLength;
}

void Gain::settle() noexcept
{
    m_rampRemaining = 0;
    m_current = m_target;
}

} // namespace zelvor_dsp
