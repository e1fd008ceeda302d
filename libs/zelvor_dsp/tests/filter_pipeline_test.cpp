/*
 * Tests the pipeline's bookkeeping with a stub filter, and the gain ramp and delay line on their
 * own, one sample at a time. OffsetFilter adds a constant, so the channel and lifetime of chained
 * filters can be read from the output or from an outside counter. Expected values are small enough
 * to work out by hand, and many are compared exactly.
 */
#include "filters/delay.h"
#include "filters/gain.h"
#include "pipeline/filter_pipeline.h"
#include "signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zelvor_dsp {
namespace {

// Adds its offset to every sample, counts its calls and reports a fixed latency.
class OffsetFilter final : public Filter
{
public:
    // The counter belongs to the caller and must outlive the filter, since the destructor
    // increments it; null means no counting.
    explicit OffsetFilter(float offset, std::uint32_t latency = 0, int* destroyed = nullptr)
        : m_offset(offset), m_latency(latency), m_destroyed(destroyed)
    {}
    OffsetFilter(const OffsetFilter&) = delete;
    OffsetFilter& operator=(const OffsetFilter&) = delete;
    ~OffsetFilter() override
    {
        if (m_destroyed != nullptr) {
            ++*m_destroyed;
        }
    }
    void process(std::span<float> samples) noexcept override
    {
        for (float& sample : samples) {
            sample += m_offset;
        }
    }
    void reset() noexcept override {}
    std::uint32_t latency() const noexcept override { return m_latency; }
    const char* name() const noexcept override { return "Offset"; }

private:
    float m_offset;
    std::uint32_t m_latency;
    int* m_destroyed;
};

TEST(FilterPipeline, RunsEachChainInOrderOnItsOwnChannelOnly)
{
    FilterPipeline pipeline(2, 16);
    std::vector<float> block = test::noise(std::size_t{8} * 2, 1.0f, 1);
    const std::vector<float> input = block;

    pipeline.process_interleaved(block.data(), 8);
    EXPECT_TRUE(test::bit_identical(block, input)) << "no filters: untouched";

    pipeline.add_filter(1, std::make_unique<OffsetFilter>(1.0f));
    pipeline.add_filter(1, std::make_unique<OffsetFilter>(0.5f));
    pipeline.process_interleaved(block.data(), 0);
    EXPECT_TRUE(test::bit_identical(block, input)) << "zero frames: untouched";

    pipeline.process_interleaved(block.data(), 8);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(block[2 * k], input[2 * k]) << "channel 0 has no filter, frame " << k;
        // Float addition rounds after each step, so the offsets are added here in chain order to
        // match exactly.
        EXPECT_EQ(block[2 * k + 1], input[2 * k + 1] + 1.0f + 0.5f) << "frame " << k;
    }
}

TEST(FilterPipeline, AFilterForAMissingChannelIsDestroyedAndChangesNoChain)
{
    FilterPipeline pipeline(2, 16);
    int destroyed = 0;
    pipeline.add_filter(2, std::make_unique<OffsetFilter>(1.0f, 0, &destroyed));
    // The pipeline is still alive here, so the count can only come from add_filter dropping the
    // filter it was given, not from the pipeline's destructor.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(pipeline.chain_length(0), 0u);
    EXPECT_EQ(pipeline.chain_length(1), 0u);
}

TEST(FilterPipeline, LatencyIsTheLongestChainSum)
{
    FilterPipeline pipeline(2, 16);
    EXPECT_EQ(pipeline.latency(), 0u);
    pipeline.add_filter(0, std::make_unique<OffsetFilter>(0.0f));
    pipeline.add_filter(1, std::make_unique<OffsetFilter>(0.0f, 512));
    pipeline.add_filter(1, std::make_unique<OffsetFilter>(0.0f, 512));
    // Chain 1 adds up to 512 + 512 = 1024 and chain 0 to 0, so the larger sum is 1024.
    EXPECT_EQ(pipeline.latency(), 1024u);
    pipeline.clear();
    EXPECT_FALSE(pipeline.has_filters());
}

TEST(FilterPipelineDeathTest, OneFilterPerChannelIsRequired)
{
    FilterPipeline pipeline(2, 16);
    std::vector<std::unique_ptr<Filter>> three;
    three.reserve(3);
    for (int i = 0; i < 3; ++i) {
        three.push_back(std::make_unique<OffsetFilter>(0.0f));
    }
    // EXPECT_DEATH runs the statement in a child process, so neither the abort nor the move
    // touches this one.
    EXPECT_DEATH(pipeline.add_filter_all_channels(std::move(three)),
                 "Must provide one filter per channel");
}

TEST(Gain, RampsLinearlyStepBeforeScaleAndEndsExactlyOnTarget)
{
    Gain gain(48, 0.0f);
    gain.set_target(0.5f);
    for (int n = 1; n <= 60; ++n) {
        const float out = gain.apply(1.0f);
        if (n < 48) {
            // The gain starts at 1 (0 dB) and moves before it scales, so sample 1 is already 1 -
            // 0.5 / 48, about 0.9896, and sample 48 is the target.
            EXPECT_NEAR(out, 1.0 - 0.5 / 48.0 * n, 1e-6) << "sample " << n;
            EXPECT_NE(out, 0.5f) << "sample " << n;
        } else {
            EXPECT_EQ(out, 0.5f) << "sample " << n;
        }
    }
}

TEST(Gain, NewTargetsRestartFromTheCurrentValueTinyChangesDoNot)
{
    Gain gain(48, 0.0f);
    gain.set_target(0.5f);
    for (int n = 0; n < 24; ++n) {
        gain.apply(1.0f);
    }
    const float halfway = gain.current();
    EXPECT_NEAR(halfway, 0.75f, 1e-6);

    // Floats near 0.5 lie about 6e-8 apart, so 1e-11 is lost. A restart would need 48 more samples
    // and stand at 0.625 after the next 24.
    gain.set_target(0.5f + 1e-11f); // same float as 0.5: no restart, the ramp ends on time
    for (int n = 0; n < 24; ++n) {
        gain.apply(1.0f);
    }
    EXPECT_EQ(gain.current(), 0.5f);

    gain.set_target(1.0f); // a full new ramp of 48 from 0.5
    for (int n = 0; n < 47; ++n) {
        EXPECT_LT(gain.apply(1.0f), 1.0f);
    }
    EXPECT_EQ(gain.apply(1.0f), 1.0f);

    Gain instant(0, 0.0f);
    instant.set_target(0.25f);
    EXPECT_EQ(instant.apply(1.0f), 0.25f) << "a ramp length of 0 ramps over one sample";
}

TEST(Delay, OutputsTheInputOfLengthSamplesEarlier)
{
    struct Case
    {
        std::uint32_t length;
        std::vector<float> in, out;
    };
    const Case cases[] = {
        {0, {1, 2, 3}, {1, 2, 3}},
        {1, {1, 2, 3}, {0, 1, 2}},
        {3, {1, 2, 3, 4}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        Delay delay(c.length);
        for (std::size_t i = 0; i < c.in.size(); ++i) {
            EXPECT_EQ(delay.process(c.in[i]), c.out[i]) << "length " << c.length << " i " << i;
        }
    }
    Delay delay(2);
    delay.process(5.0f);
    delay.clear();
    // Without the clear, the stored 5 would come out at the second of these two calls.
    EXPECT_EQ(delay.process(1.0f), 0.0f);
    EXPECT_EQ(delay.process(1.0f), 0.0f);
}

} // namespace
} // namespace zelvor_dsp
