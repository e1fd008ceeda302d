#include "audio/audio_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace zelvor::audio {
namespace {

using Parameters = AudioProcessor::Parameters;

constexpr float kCeiling = 0.8912509f; // -1 dBFS

// Switches every stage off but the ones named.
void only(AudioProcessor& processor, bool gate, bool compressor, bool limiter)
{
    processor.setGateEnabled(gate);
    processor.setCompressorEnabled(compressor);
    processor.setLimiterEnabled(limiter);
}

std::vector<float> constant(int frames, float value)
{
    return std::vector<float>(static_cast<std::size_t>(frames) * 2, value);
}

// Interleaved stereo sine, the same on both channels.
std::vector<float> sine(int frames, double frequency, double amplitude)
{
    std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const auto value =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / 48000));
        samples[2 * static_cast<std::size_t>(i)] = value;
        samples[2 * static_cast<std::size_t>(i) + 1] = value;
    }
    return samples;
}

double rmsDB(const std::vector<float>& samples, std::size_t fromFrame)
{
    double sum = 0.0;
    for (std::size_t i = fromFrame * 2; i < samples.size(); ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return 10.0 * std::log10(sum / static_cast<double>(samples.size() - fromFrame * 2));
}

TEST(AudioProcessor, DerivesItsConstantsFromTheRate)
{
    AudioProcessor at48k(48000.0);
    EXPECT_EQ(at48k.lookaheadFrames(), 240);
    EXPECT_EQ(at48k.gateHoldFrames(), 2400);
    EXPECT_NEAR(at48k.makeupGainDB(), 6.667f, 0.001f);
    EXPECT_EQ(AudioProcessor(44100.0).lookaheadFrames(), 220);

    // The defaults every stage starts from, as the processor reads them back.
    EXPECT_TRUE(at48k.isEnabled() && at48k.gateEnabled() && at48k.compressorEnabled() &&
                at48k.limiterEnabled() && at48k.compressorAutoMakeup());
    EXPECT_FALSE(at48k.eqEnabled());
    const std::pair<float, float> values[] = {
        {at48k.gateThreshold(), -50.0f},
        {at48k.gateAttack(), 0.001f},
        {at48k.gateHold(), 0.05f},
        {at48k.gateRelease(), 0.1f},
        {at48k.compressorThreshold(), -20.0f},
        {at48k.compressorRatio(), 3.0f},
        {at48k.compressorAttack(), 0.005f},
        {at48k.compressorRelease(), 0.05f},
        {at48k.compressorKneeWidth(), 6.0f},
        {at48k.compressorMakeupGain(), 0.0f},
        {at48k.eqLowGain(), 0.0f},
        {at48k.eqMidGain(), 0.0f},
        {at48k.eqMidFreq(), 1000.0f},
        {at48k.eqHighGain(), 0.0f},
        {at48k.limiterCeiling(), -1.0f},
        {at48k.limiterRelease(), 0.05f},
    };
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(values[i].first, values[i].second) << "default " << i;
    }
}

TEST(AudioProcessor, SettersApplyTheirRules)
{
    AudioProcessor processor;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    processor.setCompressorRatio(0.5f);
    EXPECT_EQ(processor.compressorRatio(), 1.0f);
    processor.setCompressorRatio(nan);
    EXPECT_EQ(processor.compressorRatio(), 1.0f);
    processor.setCompressorRatio(8.0f);
    EXPECT_EQ(processor.compressorRatio(), 8.0f);
    processor.setCompressorKneeWidth(-3.0f);
    EXPECT_EQ(processor.compressorKneeWidth(), 0.0f);
    processor.setCompressorKneeWidth(nan);
    EXPECT_EQ(processor.compressorKneeWidth(), 0.0f);
    processor.setCompressorKneeWidth(2.0f);
    EXPECT_EQ(processor.compressorKneeWidth(), 2.0f);
    // A hold that is no time at all holds for no frames instead of overflowing.
    for (const float hold : {nan, -1.0f, std::numeric_limits<float>::infinity()}) {
        processor.setGateHold(hold);
        EXPECT_EQ(processor.gateHoldFrames(), 0) << hold;
    }
}

TEST(AudioProcessor, LimiterDelaysByItsLookaheadAndHoldsTheCeiling)
{
    AudioProcessor processor;
    only(processor, false, false, true);
    auto samples = constant(480, 1.0f);
    processor.process(samples, 480);
    for (int frame = 0; frame < 480; ++frame) {
        const float expected = frame < 239 ? 0.0f : kCeiling;
        ASSERT_FLOAT_EQ(samples[2 * static_cast<std::size_t>(frame)], expected) << frame;
        ASSERT_FLOAT_EQ(samples[2 * static_cast<std::size_t>(frame) + 1], expected) << frame;
    }
    // The gain releases a hair between the frames that pull it back to the ceiling.
    EXPECT_NEAR(processor.metricsLimiterGainReduction(), -1.0f, 1e-3f);
    EXPECT_FLOAT_EQ(processor.metricsTruePeakLeft(), kCeiling);
}

TEST(AudioProcessor, NoOutputSampleExceedsTheCeilingOnALoudRandomSignal)
{
    AudioProcessor processor;             // every dynamics stage on, equaliser off
    processor.setCompressorAttack(0.05f); // let peaks through the compressor
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> gain(0.01f, 8.0f);
    float loudest = 0.0f;
    for (int buffer = 0; buffer < 200; ++buffer) {
        const float level = gain(random);
        std::vector<float> samples(1024);
        for (float& s : samples) {
            s = noise(random) * level;
        }
        processor.process(samples, 512);
        for (const float s : samples) {
            loudest = std::max(loudest, std::fabs(s));
        }
    }
    EXPECT_LE(loudest, kCeiling);
    EXPECT_GT(loudest, 0.8f); // the signal did reach the limiter
}

TEST(AudioProcessor, GateHoldsForExactlyTheHoldTimeThenReleases)
{
    AudioProcessor processor;
    only(processor, true, false, false);
    processor.setGateAttack(0.0f); // open at once, so the held level is exactly the input
    const int hold = 2400;
    const int loudFrames = 100;
    const int frames = loudFrames + hold + 10;
    auto samples = constant(frames, 0.001f); // -60 dBFS: below the -50 dBFS threshold
    for (int i = 0; i < loudFrames * 2; ++i) {
        samples[static_cast<std::size_t>(i)] = 0.5f;
    }
    const auto input = samples;
    processor.process(samples, frames);

    for (int frame = 0; frame < loudFrames + hold; ++frame) {
        ASSERT_EQ(samples[2 * static_cast<std::size_t>(frame)],
                  input[2 * static_cast<std::size_t>(frame)])
            << frame;
    }
    // The release starts at the first frame after the hold: one step of the 0.1 s release.
    const float release = std::exp(-1.0f / (0.1f * 48000.0f));
    const auto first = 2 * static_cast<std::size_t>(loudFrames + hold);
    EXPECT_FLOAT_EQ(samples[first], 0.001f * release);
    EXPECT_TRUE(processor.metricsGateIsOpen()); // 10 frames into the release

    // A signal that never reaches the threshold stays shut out.
    AudioProcessor quiet;
    only(quiet, true, false, false);
    auto low = sine(4800, 440.0, 0.001);
    quiet.process(low, 4800);
    for (const float s : low) {
        ASSERT_EQ(s, 0.0f);
    }
    EXPECT_FALSE(quiet.metricsGateIsOpen());
}

struct CompressorCase
{
    float inputDB;
    float ratio;
    float knee;
    float expectedChangeDB; // before make-up
};

TEST(AudioProcessor, CompressorSettlesAtTheLevelItsCurveGives)
{
    const CompressorCase cases[] = {
        {0.0f, 3.0f, 6.0f, -13.333f}, // default: well above the knee
        {-10.0f, 2.0f, 6.0f, -5.0f},
        {-10.0f, 8.0f, 6.0f, -8.75f},
        {-20.0f, 3.0f, 6.0f, -0.5f}, // at the threshold, inside the knee
        {-20.0f, 3.0f, 0.0f, 0.0f},  // hard knee: nothing at the threshold
        {-18.0f, 4.0f, 0.0f, -1.5f}, // hard knee: just above
        {-30.0f, 4.0f, 6.0f, 0.0f},  // below the knee
    };
    for (const auto& c : cases) {
        AudioProcessor processor;
        only(processor, false, true, false);
        processor.setCompressorRatio(c.ratio);
        processor.setCompressorKneeWidth(c.knee);
        const float input = std::pow(10.0f, c.inputDB / 20.0f);
        auto samples = constant(9600, input);
        processor.process(samples, 9600);
        const float makeup = (1.0f - 1.0f / c.ratio) * -20.0f * -0.5f;
        const float outputDB = 20.0f * std::log10(samples.back());
        EXPECT_NEAR(outputDB, c.inputDB + c.expectedChangeDB + makeup, 0.01f)
            << c.inputDB << " dB, ratio " << c.ratio << ", knee " << c.knee;
        EXPECT_NEAR(processor.metricsCompressorGainReduction(), c.expectedChangeDB, 0.01f);
    }
    // The default compressor turns full scale into about 0.464.
    AudioProcessor processor;
    only(processor, false, true, false);
    auto samples = constant(9600, 1.0f);
    processor.process(samples, 9600);
    EXPECT_NEAR(samples.back(), 0.464f, 0.001f);
}

TEST(AudioProcessor, PresetsWriteExactlyTheirParameters)
{
    // Start from values no preset writes, so that every untouched parameter shows.
    const auto unusual = [](AudioProcessor& p) {
        p.setGateEnabled(true);
        p.setCompressorEnabled(false);
        p.setLimiterEnabled(false);
        p.setGateThreshold(-33.0f);
        p.setGateAttack(0.002f);
        p.setGateHold(0.07f);
        p.setGateRelease(0.3f);
        p.setCompressorThreshold(-11.0f);
        p.setCompressorRatio(20.0f);
        p.setCompressorAttack(0.04f);
        p.setCompressorRelease(0.4f);
        p.setCompressorKneeWidth(2.0f);
        p.setCompressorAutoMakeup(false);
        p.setCompressorMakeupGain(3.0f);
        p.setEqEnabled(true);
        p.setEqLowGain(1.0f);
        p.setEqMidGain(2.0f);
        p.setEqMidFreq(2500.0f);
        p.setEqHighGain(-4.0f);
        p.setLimiterCeiling(-3.0f);
        p.setLimiterRelease(0.2f);
    };
    AudioProcessor reference;
    unusual(reference);
    const Parameters before = reference.parameters();

    struct Case
    {
        const char* name;
        void (*edit)(Parameters&);
    };
    const Case cases[] = {
        {"off",
         [](Parameters& p) {
             p.gateEnabled = false;
             p.compressorEnabled = false;
             p.limiterEnabled = false;
         }},
        {"voice",
         [](Parameters& p) {
             p.gateEnabled = true;
             p.gateThreshold = -40.0f;
             p.compressorEnabled = true;
             p.compressorThreshold = -25.0f;
             p.compressorRatio = 4.0f;
             p.compressorAttack = 0.010f;
             p.compressorRelease = 0.100f;
             p.limiterEnabled = false;
         }},
        {"music",
         [](Parameters& p) {
             p.gateEnabled = false;
             p.compressorEnabled = true;
             p.compressorThreshold = -20.0f;
             p.compressorRatio = 2.0f;
             p.compressorAttack = 0.020f;
             p.compressorRelease = 0.200f;
             p.limiterEnabled = true;
             p.limiterCeiling = -1.0f;
         }},
        {"loud",
         [](Parameters& p) {
             p.gateEnabled = false;
             p.compressorEnabled = true;
             p.compressorThreshold = -15.0f;
             p.compressorRatio = 8.0f;
             p.compressorAttack = 0.005f;
             p.compressorRelease = 0.050f;
             p.limiterEnabled = true;
             p.limiterCeiling = -0.5f;
         }},
    };
    for (const auto& c : cases) {
        AudioProcessor processor;
        unusual(processor);
        const auto preset = AudioProcessor::presetNamed(c.name);
        ASSERT_TRUE(preset.has_value()) << c.name;
        processor.applyPreset(*preset);
        Parameters expected = before;
        c.edit(expected);
        EXPECT_EQ(processor.parameters(), expected) << c.name;
    }
    EXPECT_FALSE(AudioProcessor::presetNamed("Voice").has_value());
    EXPECT_FALSE(AudioProcessor::presetNamed("").has_value());
}

struct EqualiserCase
{
    const char* band;
    double frequency;
    void (*set)(AudioProcessor&);
    double expectedGainDB;
};

TEST(AudioProcessor, EqualiserShapesTheBandsItIsSetForOnceSwitchedOn)
{
    const EqualiserCase cases[] = {
        {"low shelf, far below its corner", 40.0, [](AudioProcessor& p) { p.setEqLowGain(6); }, 6},
        {"low shelf, far above its corner",
         4000.0,
         [](AudioProcessor& p) { p.setEqLowGain(6); },
         0},
        {"mid band at its centre", 1000.0, [](AudioProcessor& p) { p.setEqMidGain(-6); }, -6},
        {"mid band moved",
         3000.0,
         [](AudioProcessor& p) {
             p.setEqMidFreq(3000);
             p.setEqMidGain(4);
         },
         4},
        {"high shelf, far above its corner",
         20000.0,
         [](AudioProcessor& p) { p.setEqHighGain(6); },
         6},
        {"high shelf, far below its corner",
         300.0,
         [](AudioProcessor& p) { p.setEqHighGain(6); },
         0},
    };
    for (const auto& c : cases) {
        AudioProcessor processor;
        only(processor, false, false, false);
        // Set while the equaliser is off: the coefficients follow when it is switched on.
        c.set(processor);
        auto warmUp = sine(4800, c.frequency, 0.25);
        processor.process(warmUp, 4800);
        processor.setEqEnabled(true);
        auto samples = sine(48000, c.frequency, 0.25);
        const double inputDB = rmsDB(samples, 24000);
        processor.process(samples, 48000);
        EXPECT_NEAR(rmsDB(samples, 24000) - inputDB, c.expectedGainDB, 0.25) << c.band;
    }
}

TEST(AudioProcessor, SkippedEqualiserStagePassesTheSignalUnchanged)
{
    AudioProcessor processor;
    only(processor, false, false, false);
    processor.setEqEnabled(true);
    processor.setEqLowGain(6.0f);
    processor.setEqMidGain(-6.0f);
    processor.setEqHighGain(6.0f);
    const auto input = sine(4800, 100.0, 0.5);
    auto samples = input;
    processor.process(samples, 4800, AudioProcessor::EqualiserStage::skip);
    EXPECT_EQ(std::memcmp(samples.data(), input.data(), input.size() * sizeof(float)), 0);

    processor.process(samples, 4800, AudioProcessor::EqualiserStage::apply);
    EXPECT_NE(std::memcmp(samples.data(), input.data(), input.size() * sizeof(float)), 0);
}

TEST(AudioProcessor, LeavesBuffersItCannotProcessUntouched)
{
    AudioProcessor processor;
    only(processor, false, false, true);
    auto loud = constant(480, 1.0f);
    processor.process(loud, 480);
    const float peak = processor.metricsTruePeakLeft();
    ASSERT_GT(peak, 0.0f);

    // Too short by one sample, and a negative count: nothing changes, metrics included.
    auto shortBuffer = constant(100, 0.5f);
    shortBuffer.pop_back();
    const auto shortCopy = shortBuffer;
    processor.process(shortBuffer, 100);
    processor.process(shortBuffer, -1);
    EXPECT_EQ(shortBuffer, shortCopy);
    EXPECT_EQ(processor.metricsTruePeakLeft(), peak);

    // Switched off: untouched as well.
    processor.setEnabled(false);
    auto whole = constant(100, 0.5f);
    processor.process(whole, 100);
    EXPECT_EQ(whole, constant(100, 0.5f));
    EXPECT_EQ(processor.metricsTruePeakLeft(), peak);

    // No frames: nothing to change, and no peaks.
    processor.setEnabled(true);
    std::vector<float> empty;
    processor.process(empty, 0);
    EXPECT_EQ(processor.metricsTruePeakLeft(), 0.0f);
    EXPECT_EQ(processor.metricsTruePeakRight(), 0.0f);
}

TEST(AudioProcessor, ResetEmptiesTheDelayLineAndTheMetrics)
{
    AudioProcessor processor;
    auto loud = constant(4800, 1.0f);
    processor.process(loud, 4800);
    ASSERT_TRUE(processor.metricsGateIsOpen());
    ASSERT_LT(processor.metricsCompressorGainReduction(), 0.0f);

    processor.reset();
    EXPECT_FALSE(processor.metricsGateIsOpen());
    EXPECT_EQ(processor.metricsCompressorGainReduction(), 0.0f);
    EXPECT_EQ(processor.metricsLimiterGainReduction(), 0.0f);
    EXPECT_EQ(processor.metricsTruePeakLeft(), 0.0f);
    EXPECT_EQ(processor.metricsTruePeakRight(), 0.0f);

    // Nothing of the earlier audio comes out after the reset: the first 239 frames are silent.
    auto next = constant(240, 1.0f);
    processor.process(next, 240);
    for (int frame = 0; frame < 239; ++frame) {
        ASSERT_EQ(next[2 * static_cast<std::size_t>(frame)], 0.0f) << frame;
    }
    EXPECT_GT(next[std::size_t{2} * 239], 0.0f);
}

} // namespace
} // namespace zelvor::audio
