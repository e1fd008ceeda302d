#include "common/audio_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace zelvor::common {
namespace {

TEST(AudioBuffer, StartsSilentWithOnePlanePerChannel)
{
    AudioBuffer buffer(2, 512, 48000);
    EXPECT_EQ(buffer.channelCount(), 2);
    EXPECT_EQ(buffer.frameCount(), 512);
    EXPECT_EQ(buffer.sampleRate(), 48000);
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(buffer.channel(c).size(), 512u);
        EXPECT_TRUE(std::all_of(
            buffer.channel(c).begin(), buffer.channel(c).end(), [](float s) { return s == 0.0f; }));
    }
    // The planes do not overlap: writing the whole left plane leaves the right one silent.
    std::fill(buffer.channel(0).begin(), buffer.channel(0).end(), 1.0f);
    EXPECT_EQ(buffer.channel(1).front(), 0.0f);
}

TEST(AudioBuffer, ACopyIsIndependentOfTheOriginalAndAMoveHandsTheSamplesOver)
{
    AudioBuffer original(2, 4, 44100);
    original.channel(0)[3] = 0.5f;
    original.channel(1)[0] = -0.25f;

    AudioBuffer copy = original;
    copy.channel(0)[3] = 1.0f;
    original.channel(1)[0] = 0.75f;
    EXPECT_EQ(original.channel(0)[3], 0.5f);
    EXPECT_EQ(copy.channel(1)[0], -0.25f);

    AudioBuffer assigned;
    assigned = copy;
    assigned.channel(1)[0] = 0.0f;
    EXPECT_EQ(copy.channel(1)[0], -0.25f);
    EXPECT_EQ(assigned.sampleRate(), 44100);

    const float* samples = original.channel(0).data();
    AudioBuffer moved = std::move(original);
    EXPECT_EQ(moved.channel(0).data(), samples); // no copy was made
    EXPECT_EQ(moved.channel(0)[3], 0.5f);
    // The moved-from buffer is empty, not a second owner of the samples.
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(original.channelCount(), 0);
    EXPECT_EQ(original.frameCount(), 0); // NOLINT(clang-analyzer-cplusplus.Move)
}

} // namespace
} // namespace zelvor::common
