#include "audio/level_meter.h"

#include "audio/internal/published_value.h"

#include <algorithm>
#include <array>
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
    // Four running sums and peaks, so that the additions of neighbouring samples overlap
    // instead of each waiting for the one before. The sums are in double: however they are
    // grouped, the float RMS made from them is the same but in rare last-bit ties.
    constexpr std::size_t kLanes = 4;
    std::array<double, kLanes> sums{};
    std::array<float, kLanes> peaks{};
    const std::size_t whole = samples.size() - samples.size() % kLanes;
    for (std::size_t i = 0; i < whole; i += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const float x = samples[i + lane];
            sums[lane] += static_cast<double>(x) * x;
            peaks[lane] = std::max(peaks[lane], std::fabs(x));
        }
    }
    for (std::size_t i = whole; i < samples.size(); ++i) {
        const float x = samples[i];
        sums[0] += static_cast<double>(x) * x;
        peaks[0] = std::max(peaks[0], std::fabs(x));
    }
    const double sumOfSquares = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    const float peak = std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));
    const double meanSquare = sumOfSquares / static_cast<double>(samples.size());
    return {static_cast<float>(std::sqrt(meanSquare)), peak};
}

float toDB(float value)
{
    return value > 0.0f ? 20.0f * std::log10(value) : LevelMeter::kSilence;
}

} // namespace

LevelMeter::LevelMeter() : m_published(std::make_unique<internal::PublishedValue<Published>>()) {}

LevelMeter::~LevelMeter() = default;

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
    m_published->write({left.rms, right.rms, m_peakLeft, m_peakRight, resetRequests});
}

LevelMeter::Levels LevelMeter::levels() const
{
    // Acquire first, so that levels published after the latest reset are seen as such.
    const std::uint32_t resetRequests = m_resetRequests.load(std::memory_order_acquire);
    const Published published = m_published->read();
    if (published.resetCount != resetRequests) {
        return Levels{}; // measured before the latest reset
    }
    return {
        toDB(published.leftRMS), toDB(published.rightRMS), published.peakLeft, published.peakRight};
}

void LevelMeter::reset()
{
    m_resetRequests.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace zelvor::audio
