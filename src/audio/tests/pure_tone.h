#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

namespace zelvor::audio::testing {

/// A pure tone, sample after sample (the recurrence of a sine, in double precision), starting at
/// phase 0.
class PureTone
{
public:
    PureTone(double hertz, double amplitude, double sampleRate)
        : m_coefficient(2.0 * std::cos(2.0 * std::numbers::pi * hertz / sampleRate)),
          m_previous(-amplitude * std::sin(2.0 * std::numbers::pi * hertz / sampleRate))
    {}

    float next()
    {
        const double value = m_current;
        const double following = m_coefficient * m_current - m_previous;
        m_previous = m_current;
        m_current = following;
        return float(value);
    }

private:
    double m_coefficient;
    double m_previous;
    double m_current = 0.0;
};

/// Finds breaks (a gap, a repeated or skipped stretch, a jump) in a pure tone: each sample is
/// predicted from the two before it, x[n] = 2 cos(w) x[n-1] - x[n-2], and the largest prediction
/// error seen since arm(), relative to the amplitude, is kept. A resampled tone's frequency is
/// scaled by the ratio of its input frames per output frame, which feed() takes.
class ToneBreakDetector
{
public:
    ToneBreakDetector(double hertz, double amplitude, double sampleRate)
        : m_omega(2.0 * std::numbers::pi * hertz / sampleRate), m_amplitude(amplitude)
    {}

    void feed(std::span<const float> samples, double ratio = 1.0)
    {
        const double coefficient = 2.0 * std::cos(m_omega * ratio);
        for (const float sample : samples) {
            if (m_armed && m_seen >= 2) {
                const double error = sample - coefficient * m_last + m_beforeLast;
                m_largest = std::max(m_largest, std::abs(error) / m_amplitude);
            }
            m_beforeLast = m_last;
            m_last = sample;
            ++m_seen;
        }
    }

    /// From now on (again), errors count.
    void arm()
    {
        m_armed = true;
        m_largest = 0.0;
    }
    double largestError() const { return m_largest; }

private:
    double m_omega;
    double m_amplitude;
    bool m_armed = false;
    std::uint64_t m_seen = 0;
    double m_last = 0.0;
    double m_beforeLast = 0.0;
    double m_largest = 0.0;
};

} // namespace zelvor::audio::testing
