/*
 * Checks the decibel levels LevelMeter reports after buffers of known content. Sines give RMS and
 * peak values that can be worked out by hand, and silence shows how the held peak falls. The meter
 * carries its peak from one buffer to the next, so the order of process() and reset() calls
 * decides the expected numbers.
 */
#include "audio/level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zelvor::audio {
namespace {

// 1 kHz at 48000 Hz: 48 samples a period, so 4800 frames hold whole periods and hit the crest.
common::AudioBuffer sine(int channels, double amplitude, int frames = 4800)
{
    common::AudioBuffer buffer(channels, frames, 48000);
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            // Sample 12 of each period falls exactly on the crest, sin(pi/2), so the sampled peak
            // equals the amplitude.
            buffer.channel(c)[static_cast<std::size_t>(i)] =
                static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000 * i / 48000));
        }
    }
    return buffer;
}

TEST(LevelMeter, ReadsRmsAndPeakOfSinesAndSilence)
{
    struct Case
    {
        const char* name;
        common::AudioBuffer buffer;
        float rms;
        float peak;
    };
    // For amplitude 0.5 the peak is 20*log10(0.5) = -6.02 and the RMS, 0.5/sqrt(2), is -9.03. At
    // 1e-10 the buffer's own peak is -200, so the held value after one step wins: -160 - 0.5 =
    // -160.5.
    const Case cases[] = {
        {"-6 dBFS (0.5) peak sine", sine(2, 0.5), -9.03f, -6.02f},
        {"full-scale sine", sine(2, 1.0), -3.01f, 0.0f},
        {"one channel, read as both", sine(1, 0.5), -9.03f, -6.02f},
        {"digital silence", common::AudioBuffer(2, 512, 48000), -160.0f, -160.0f},
        // The held peak starts from -160 and falls from there; the RMS has no lower clamp.
        {"1e-10, below the silence mark", sine(2, 1e-10), -203.01f, -160.5f},
    };
    for (const auto& c : cases) {
        // A new meter for each case, or the peak held from a louder one would hide the next.
        LevelMeter meter;
        meter.process(c.buffer);
        const auto levels = meter.levels();
        EXPECT_NEAR(levels.leftRMS, c.rms, 0.01f) << c.name;
        EXPECT_NEAR(levels.rightRMS, c.rms, 0.01f) << c.name;
        EXPECT_NEAR(levels.peakLeft, c.peak, 0.01f) << c.name;
        EXPECT_NEAR(levels.peakRight, c.peak, 0.01f) << c.name;
    }
}

TEST(LevelMeter, KeepsChannelsApartAndIgnoresEmptyBuffers)
{
    LevelMeter meter;
    auto buffer = sine(3, 1.0);
    // Only the second channel is silent, so mixing in either neighbour would lift the right level
    // off -160.
    std::fill(buffer.channel(1).begin(), buffer.channel(1).end(), 0.0f);
    meter.process(buffer);
    auto levels = meter.levels();
    EXPECT_NEAR(levels.leftRMS, -3.01f, 0.01f);
    EXPECT_EQ(levels.rightRMS, -160.0f); // the third channel is not the right one

    // One buffer has channels but no frames, the other is default-constructed; neither may disturb
    // the last RMS reading.
    meter.process(common::AudioBuffer(2, 0, 48000));
    meter.process(common::AudioBuffer());
    EXPECT_EQ(meter.levels().leftRMS, levels.leftRMS);
}

TEST(LevelMeter, HeldPeakFallsHalfADecibelPerBufferThenRestsAtSilence)
{
    LevelMeter meter;
    meter.process(sine(2, 1.0));
    const common::AudioBuffer silence(2, 512, 48000);
    // The fall reaches -160 at buffer 320 (320 * 0.5), and the remaining 80 check that it stays
    // there.
    for (int i = 1; i <= 400; ++i) {
        meter.process(silence);
        const float expected = std::max(-0.5f * static_cast<float>(i), -160.0f);
        ASSERT_NEAR(meter.levels().peakLeft, expected, 1e-3f) << i;
        ASSERT_NEAR(meter.levels().peakRight, expected, 1e-3f) << i;
    }
    // The RMS isn't held: it follows the latest buffer alone.
    EXPECT_EQ(meter.levels().leftRMS, -160.0f);
}

TEST(LevelMeter, ResetReturnsEveryLevelToSilenceAtOnce)
{
    LevelMeter meter;
    meter.process(sine(2, 1.0));
    meter.reset();
    const auto levels = meter.levels();
    EXPECT_EQ(levels.leftRMS, -160.0f);
    EXPECT_EQ(levels.rightRMS, -160.0f);
    EXPECT_EQ(levels.peakLeft, -160.0f);
    EXPECT_EQ(levels.peakRight, -160.0f);
    // The held peak starts afresh: a quiet buffer reads its own peak, not the old one decayed.
    meter.process(sine(2, 0.01));
    // 20*log10(0.01) = -40; a peak kept from the full-scale sine would read about -0.5 instead.
    EXPECT_NEAR(meter.levels().peakLeft, -40.0f, 0.01f);
}

} // namespace
} // namespace zelvor::audio
