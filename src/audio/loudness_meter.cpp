/*
 * Filters up to two channels and collects the squared output in blocks of 4800 samples. Each
 * finished block enters a ring of 30 powers, from which the momentary and short-term windows are
 * averaged; full windows above the absolute gate also feed two histories that yield the integrated
 * loudness and the range. The processing thread owns this state and publishes a copy of the
 * readings after each non-empty buffer. A reset only raises a counter, which makes that thread
 * clear its state and readers hide older readings.
 */
#include "audio/loudness_meter.h"

#include "audio/internal/gated_history.h"
#include "audio/internal/published_value.h"

#include <algorithm>
#include <cmath>

namespace zelvor::audio {

namespace {

// K-weighting for 48000 Hz, as ITU-R BS.1770 tabulates it: a high shelf (head effects) and
// then the RLB high-pass, each with b0, b1, b2 and a1, a2 (a0 = 1).
constexpr double kShelfB[3] = {1.53512485958697, -2.69169618940638, 1.19839281085285};
constexpr double kShelfA[2] = {-1.69065929318241, 0.73248077421585};
constexpr double kHighPassB[3] = {1.0, -2.0, 1.0};
constexpr double kHighPassA[2] = {-1.99004745483398, 0.99007225036621};

// Loudness of a mean-square power: -0.691 dB makes a 997 Hz tone read its RMS level.
constexpr double kLoudnessOffset = -0.691;
// -70 LUFS as a power: 10^((-70 + 0.691) / 10).
constexpr double kAbsoluteGate = 1.1724653045822981e-7;
// Relative gates: -10 LU for integrated loudness, -20 LU for the loudness range.
constexpr double kIntegratedGate = 0.1;
constexpr double kRangeGate = 0.01;

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

float loudness(double power)
{
    // The negated test also catches NaN, along with the 0 of silence and the -1 by which
    // windowPower() says it has no value.
    if (!(power > 0.0)) {
        return kMinusInfinity;
    }
    return static_cast<float>(10.0 * std::log10(power) + kLoudnessOffset);
}

} // namespace

LoudnessMeter::LoudnessMeter()
    : m_published(std::make_unique<internal::PublishedValue<Published>>()),
      m_gatingBlocks(std::make_unique<internal::GatedHistory>()),
      m_shortTermPowers(std::make_unique<internal::GatedHistory>())
{
    // Needed even on a new object: the ring starts zeroed, and until -1 is written over them those
    // zeros would count as filled, silent blocks.
    resetState();
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::resetState()
{
    m_stage1 = {};
    m_stage2 = {};
    m_blockAccumulator = {};
    m_blockSampleCount = 0;
    m_powerBlocks.fill(-1.0);
    m_powerBlockIndex = 0;
    m_gatingBlocks->clear();
    m_shortTermPowers->clear();
    m_readings = Readings{};
}

void LoudnessMeter::process(const common::AudioBuffer& buffer)
{
    const int frames = buffer.frameCount();
    if (frames == 0) {
        return;
    }
    // Read once, so that the count published below matches the state measured. If a reset()
    // arrives after this load, readings() gives defaults until the next non-empty buffer.
    const std::uint32_t resetRequests = m_resetRequests.load(std::memory_order_acquire);
    if (resetRequests != m_resetsDone) {
        resetState();
        m_resetsDone = resetRequests;
    }
    const int channels = std::min(buffer.channelCount(), 2);
    int position = 0;
    while (position < frames) {
        // A chunk stops at the block boundary: with 4000 samples already collected, 1024 new
        // frames split into 800, which complete the block, and 224.
        const int chunk = std::min(frames - position, kBlockLength - m_blockSampleCount);
        for (int ch = 0; ch < channels; ++ch) {
            const auto samples = buffer.channel(ch).subspan(static_cast<std::size_t>(position),
                                                            static_cast<std::size_t>(chunk));
            auto& s1 = m_stage1[static_cast<std::size_t>(ch)];
            auto& s2 = m_stage2[static_cast<std::size_t>(ch)];
            double sum = 0.0;
            for (const float sample : samples) {
                const double x = sample;
                const double y1 = kShelfB[0] * x + s1.z1;
                // z1 takes over the old z2, so it must be updated first. Both carry on across
                // chunks, blocks and buffers.
                s1.z1 = kShelfB[1] * x - kShelfA[0] * y1 + s1.z2;
                s1.z2 = kShelfB[2] * x - kShelfA[1] * y1;
                const double y2 = kHighPassB[0] * y1 + s2.z1;
                s2.z1 = kHighPassB[1] * y1 - kHighPassA[0] * y2 + s2.z2;
                s2.z2 = kHighPassB[2] * y1 - kHighPassA[1] * y2;
                sum += y2 * y2;
            }
            m_blockAccumulator[static_cast<std::size_t>(ch)] += sum;
        }
        m_blockSampleCount += chunk;
        position += chunk;
        if (m_blockSampleCount == kBlockLength) {
            commitBlock();
        }
    }
    // Published even when no block was completed, so that readers see a reset as done.
    Published published;
    published.readings = m_readings;
    published.resetCount = resetRequests;
    m_published->write(published);
}

double LoudnessMeter::windowPower(int count, bool allowPartial) const
{
    double sum = 0.0;
    int filled = 0;
    for (int i = 1; i <= count; ++i) {
        // The index is the slot written next, so the newest block lies one behind it. Adding 30
        // avoids a negative remainder: index 0 with i = 1 gives slot 29.
        const int slot = (m_powerBlockIndex - i + kShortTermBlocks) % kShortTermBlocks;
        const double power = m_powerBlocks[static_cast<std::size_t>(slot)];
        if (power >= 0.0) {
            sum += power;
            ++filled;
        }
    }
    if (filled == 0 || (!allowPartial && filled < count)) {
        return -1.0;
    }
    // Divides by the blocks found: after two blocks, a partial window of four is the mean of those
    // two.
    return sum / filled;
}

void LoudnessMeter::commitBlock()
{
    // Both channels weigh 1.0; a one-channel buffer is measured on its one channel.
    const double power = (m_blockAccumulator[0] + m_blockAccumulator[1]) / kBlockLength;
    m_powerBlocks[static_cast<std::size_t>(m_powerBlockIndex)] = power;
    m_powerBlockIndex = (m_powerBlockIndex + 1) % kShortTermBlocks;
    m_blockAccumulator = {};
    m_blockSampleCount = 0;

    // Until the windows have filled, momentary and short-term loudness take the blocks so far.
    m_readings.momentary = loudness(windowPower(kMomentaryBlocks, true));
    m_readings.shortTerm = loudness(windowPower(kShortTermBlocks, true));

    // Every 100 ms a 400 ms gating block (75 % overlap) and a 3 s short-term value, once the
    // meter has heard that much.
    const double gatingBlock = windowPower(kMomentaryBlocks, false);
    // The -1 of an unfilled window fails this test too, so nothing is added before the fourth
    // block.
    if (gatingBlock > kAbsoluteGate) {
        m_gatingBlocks->add(gatingBlock);
    }
    const double shortTerm = windowPower(kShortTermBlocks, false);
    if (shortTerm > kAbsoluteGate) {
        m_shortTermPowers->add(shortTerm);
    }

    if (m_gatingBlocks->size() > 0) {
        const auto kept = m_gatingBlocks->above(kIntegratedGate * m_gatingBlocks->mean());
        m_readings.integrated =
            kept.count == 0 ? kMinusInfinity : loudness(kept.sum / static_cast<double>(kept.count));
    }

    float range = 0.0f;
    const std::size_t all = m_shortTermPowers->size();
    if (all >= 2) {
        const auto kept = m_shortTermPowers->above(kRangeGate * m_shortTermPowers->mean());
        if (kept.count >= 2) {
            // Ranks count over the whole history, so they shift by the values the relative gate
            // dropped, which are the smallest. With 50 values and 40 kept, below is 10, low 4 and
            // high 38, giving ranks 14 and 48.
            const std::size_t below = all - kept.count;
            const std::size_t low = kept.count / 10;
            const std::size_t high = std::min(kept.count - 1, kept.count * 95 / 100);
            const float lowLoudness = loudness(m_shortTermPowers->nthSmallest(below + low));
            const float highLoudness = loudness(m_shortTermPowers->nthSmallest(below + high));
            range = std::max(0.0f, highLoudness - lowLoudness);
        }
    }
    m_readings.loudnessRange = range;
}

LoudnessMeter::Readings LoudnessMeter::readings() const
{
    const std::uint32_t resetRequests = m_resetRequests.load(std::memory_order_acquire);
    const Published published = m_published->read();
    if (published.resetCount != resetRequests) {
        return Readings{}; // measured before the latest reset
    }
    return published.readings;
}

void LoudnessMeter::reset()
{
    // Leaves the measuring state alone, as the processing thread may be using it; process() clears
    // it when it next gets frames.
    m_resetRequests.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace zelvor::audio
