#include "audio/audio_mixer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zelvor::audio {
namespace {

common::AudioBuffer filled(int channels, int frames, float value, int rate = 48000)
{
    common::AudioBuffer buffer(channels, frames, rate);
    for (int c = 0; c < channels; ++c) {
        for (float& sample : buffer.channel(c)) {
            sample = value * float(c + 1);
        }
    }
    return buffer;
}

TEST(AudioMixerTest, CombinesGainsAndChannelsAsDescribed)
{
    const common::AudioBuffer system = filled(2, 512, 0.5F); // 0.5 left, 1.0 right
    const common::AudioBuffer monoMic = filled(1, 4800, 0.2F, 44100);

    AudioMixer mixer;
    // Neither buffer: nothing, and the duck gain still climbs by 0.01 (from 1 it stays 1).
    EXPECT_EQ(mixer.mix(nullptr, nullptr), nullptr);
    // System alone at gain 1: the very same buffer.
    EXPECT_EQ(mixer.mix(&system, nullptr), &system);

    // System alone at 0.5: a new buffer, every sample halved.
    mixer.setSystemGain(0.5F);
    const common::AudioBuffer* halved = mixer.mix(&system, nullptr);
    ASSERT_NE(halved, &system);
    EXPECT_EQ(halved->channel(0)[10], 0.25F);
    EXPECT_EQ(halved->channel(1)[10], 0.5F);
    mixer.setSystemGain(1.0F);

    // The microphone starts silent in the mix (fade level 0).
    const common::AudioBuffer* silentMic = mixer.mix(&system, &monoMic);
    EXPECT_EQ(silentMic->channel(0)[0], 0.5F);

    // 512 system frames with 4800 mono microphone frames: 512 frames out at the mixer's own
    // rate, the microphone in both channels at micGain.
    mixer.setMicFadeImmediate(1.0F);
    mixer.setMicGain(0.5F);
    const common::AudioBuffer* both = mixer.mix(&system, &monoMic);
    ASSERT_EQ(both->frameCount(), 512);
    EXPECT_EQ(both->sampleRate(), 48000);
    EXPECT_FLOAT_EQ(both->channel(0)[511], 0.5F + 0.1F);
    EXPECT_FLOAT_EQ(both->channel(1)[511], 1.0F + 0.1F);

    // Muted: the microphone adds nothing.
    mixer.setMicMuted(true);
    EXPECT_EQ(mixer.mix(&system, &monoMic)->channel(0)[0], 0.5F);

    // Microphone alone: scaled by its own gain, no duck gain.
    mixer.setMicMuted(false);
    EXPECT_FLOAT_EQ(mixer.mix(nullptr, &monoMic)->channel(0)[0], 0.1F);
}

TEST(AudioMixerTest, DucksOnTheMicrophonesLevelWithTheAttackAndReleaseCurves)
{
    const common::AudioBuffer system = filled(2, 4800, 0.5F);
    const common::AudioBuffer loud = filled(2, 4800, 0.1F); // RMS 0.1, above 0.01
    const common::AudioBuffer quiet = filled(2, 4800, 0.0F);

    AudioMixer mixer;
    mixer.setDuckingEnabled(true);
    // A muted microphone that picks up sound still ducks.
    mixer.setMicMuted(true);
    const common::AudioBuffer* out = mixer.mix(&system, &loud);
    const float ducked = 1.0F + (0.3F - 1.0F) * (1.0F - std::exp(-2.0F));
    EXPECT_NEAR(mixer.currentDuckGain(), 0.3947F, 0.00005F);
    EXPECT_FLOAT_EQ(out->channel(0)[0], 0.5F * ducked);

    mixer.mix(&system, &quiet);
    const float released = ducked + (1.0F - ducked) * 0.2212F;
    EXPECT_NEAR(mixer.currentDuckGain(), released, 0.0001F);

    // Microphone switched off (no buffer any more): the system audio is released toward 1 with
    // the release time, never left ducked.
    mixer.mix(&system, &loud);
    const float before = mixer.currentDuckGain();
    for (int i = 0; i < 40; ++i) {
        mixer.mix(&system, nullptr);
    }
    EXPECT_GT(mixer.currentDuckGain(), before);
    EXPECT_NEAR(mixer.currentDuckGain(), 1.0F, 0.001F);

    // Ducking switched off at 0.3: one step of 0.01 per call until exactly 1.
    mixer.mix(&system, &loud);
    mixer.mix(&system, &loud);
    mixer.mix(&system, &loud);
    mixer.mix(&system, &loud);
    ASSERT_LT(mixer.currentDuckGain(), 0.32F);
    mixer.setDuckingEnabled(false);
    const float start = mixer.currentDuckGain();
    mixer.mix(&system, &loud);
    EXPECT_NEAR(mixer.currentDuckGain(), start + 0.01F, 1e-6F);
    for (int i = 0; i < 100; ++i) {
        mixer.mix(nullptr, nullptr);
    }
    EXPECT_EQ(mixer.currentDuckGain(), 1.0F);
}

TEST(AudioMixerTest, FadesMoveLinearlyPerSampleAndLandExactly)
{
    const common::AudioBuffer system = filled(2, 480, 0.0F);
    const common::AudioBuffer mic = filled(2, 480, 1.0F); // 1 left, 2 right

    AudioMixer mixer;
    mixer.fadeMic(1.0F, 0.3F); // 1/14400 per sample: 1/30 per 480-frame cycle
    EXPECT_TRUE(mixer.isFading());
    for (int cycle = 0; cycle < 30; ++cycle) {
        // Each mix uses the level before it moves it.
        const common::AudioBuffer* out = mixer.mix(&system, &mic);
        EXPECT_NEAR(out->channel(0)[0], float(cycle) / 30.0F, 1e-5F) << "cycle " << cycle;
    }
    EXPECT_FALSE(mixer.isFading());
    EXPECT_EQ(mixer.micFadeLevel(), 1.0F);

    // A fade only moves in cycles that mix both sides.
    mixer.fadeMic(0.0F, 0.3F);
    mixer.mix(nullptr, &mic);
    mixer.mix(&system, nullptr);
    EXPECT_EQ(mixer.micFadeLevel(), 1.0F);

    // Within 0.001 of the level: set at once.
    mixer.setMicFadeImmediate(0.5F);
    mixer.fadeMic(0.5005F, 0.3F);
    EXPECT_FALSE(mixer.isFading());
    EXPECT_EQ(mixer.micFadeLevel(), 0.5005F);
}

} // namespace
} // namespace zelvor::audio
