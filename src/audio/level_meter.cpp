#include "audio/level_meter.h"

#include <algorithm>
#include <cmath>

namespace zelvor::audio {

namespace {

struct Measure
{
    float rms = 0.0f;
    float peak = 0.0f;
};

Measure measure(std::span<const float> samples)
{
    double sumOfSquares = 0.0;
    float peak = 0.0f;
    for (const float x : samples) {
        sumOfSquares += static_cast<double>(x) * x;
        peak = std::max(peak, std::fabs(x));
    }
    const double meanSquare = sumOfSquares / static_cast<double>(samples.size());
    return {static_cast<float>(std::sqrt(meanSquare)), peak};
}

float toDB(float value)
{
    return value > 0.0f ? 20.0f * std::log10(value) : LevelMeter::kSilence;
}

} // namespace

LevelMeter::LevelMeter() : m_published(Published{}) {}

void LevelMeter::process(const common::AudioBuffer& buffer)
{
    if (buffer.frameCount() == 0 || buffer.channelCount() == 0) {
        return;
    }
    const std::uint32_t resetRequests = m_resetRequests.load(std::memory_order_acquire);
    if (resetRequests != m_resetsDone) {
        m_peakLeft = kSilence;
        m_peakRight = kSilence;
        m_resetsDone = resetRequests;
    }
    const Measure left = measure(buffer.channel(0));
    const Measure right = buffer.channelCount() >= 2 ? measure(buffer.channel(1)) : left;

    m_peakLeft = std::max(m_peakLeft - kPeakDecayRate, toDB(left.peak));
    m_peakRight = std::max(m_peakRight - kPeakDecayRate, toDB(right.peak));
    Published published;
    published.levels = {toDB(left.rms), toDB(right.rms), m_peakLeft, m_peakRight};
    published.resetCount = resetRequests;
    m_published.write(published);
}

LevelMeter::Levels LevelMeter::levels() const
{
    // Acquire first, so that levels published after the latest reset are seen as such.
    const std::uint32_t resetRequests = m_resetRequests.load(std::memory_order_acquire);
    const Published published = m_published.read();
    if (published.resetCount != resetRequests) {
        return Levels{}; // measured before the latest reset
    }
    return published.levels;
}

void LevelMeter::reset()
{
    m_resetRequests.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace zelvor::audio
