#pragma once

#include "common/audio_buffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace zelvor::audio {

namespace internal {
class GatedHistory;
template <typename T>
class PublishedValue;
} // namespace internal

/// Programme loudness after ITU-R BS.1770-4 and EBU Tech 3341/3342, for 48000 Hz audio:
/// K-weighted mean square in 100 ms blocks; momentary loudness over the last 4 blocks (400 ms),
/// short-term loudness over the last 30 blocks (3 s), integrated loudness over the 400 ms gating
/// blocks (75 % overlap, one every 100 ms) since creation or reset() with the absolute gate at
/// -70 LUFS and the relative gate at -10 LU, and the loudness range from the short-term values
/// taken every 100 ms (absolute gate -70 LUFS, relative gate -20 LU, 10th to 95th percentile).
/// Left and right are weighted 1.0; further channels are ignored.
///
/// The integrated loudness and the range are updated at every block from ordered histories, so
/// their cost per block stays small however long the broadcast runs; the histories grow by ten
/// entries per second of audio.
///
/// Thread: process() on one processing thread (the pipeline's encode worker); readings() and
/// reset() on any thread. reset() shows at once in readings(); the measurement starts afresh at
/// the next buffer.
class LoudnessMeter final
{
public:
    /// -infinity means not measured yet (no block, or no block above the gates).
    struct Readings
    {
        float momentary = -std::numeric_limits<float>::infinity();
        float shortTerm = -std::numeric_limits<float>::infinity();
        float integrated = -std::numeric_limits<float>::infinity();
        float loudnessRange = 0.0f; // LU
    };

    /// The rate the K-weighting filters and the block length are made for.
    static constexpr int kSampleRate = 48000;
    /// Samples per channel in one 100 ms block.
    static constexpr int kBlockLength = kSampleRate / 10;

    LoudnessMeter();
    ~LoudnessMeter();

    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    /// Consumes one buffer of 48000 Hz audio; blocks run on across buffers, and every block the
    /// buffer completes updates the readings. A buffer without frames changes nothing.
    void process(const common::AudioBuffer& buffer);

    Readings readings() const;

    /// Back to the state at creation.
    void reset();

private:
    struct Published
    {
        Readings readings;
        std::uint32_t resetCount = 0; // the reset() requests the readings already include
    };

    struct FilterState
    {
        double z1 = 0.0;
        double z2 = 0.0;
    };

    static constexpr int kMomentaryBlocks = 4;
    static constexpr int kShortTermBlocks = 30;

    void resetState();
    void commitBlock();
    // Mean power of the newest count blocks; -1 when any of them has not been filled yet.
    double windowPower(int count, bool allowPartial) const;

    std::unique_ptr<internal::PublishedValue<Published>> m_published;
    std::atomic<std::uint32_t> m_resetRequests{0};

    // Processing thread only.
    std::uint32_t m_resetsDone = 0;
    std::array<FilterState, 2> m_stage1{};
    std::array<FilterState, 2> m_stage2{};
    std::array<double, 2> m_blockAccumulator{};
    int m_blockSampleCount = 0;
    std::array<double, kShortTermBlocks>
        m_powerBlocks{}; // ring of block powers; < 0 = never filled
    int m_powerBlockIndex = 0;
    std::unique_ptr<internal::GatedHistory> m_gatingBlocks; // 400 ms powers above the absolute gate
    std::unique_ptr<internal::GatedHistory> m_shortTermPowers; // 3 s powers above the absolute gate
    Readings m_readings;
};

} // namespace zelvor::audio
