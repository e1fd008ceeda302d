/*
 * Checks AudioProcessor's stages, settings and metrics, and the decibel conversions in internal.
 * Helpers build interleaved stereo buffers, process changes them in place, and the tests then read
 * the samples and the metrics of the last run. Gate, compressor, limiter and equaliser keep state
 * from one process call to the next, so cases that must not influence each other take a new
 * processor. ReferenceProcessor computes the same stages in a plain way and serves as the
 * yardstick for a long programme signal; it is built from the parameters of the processor it is
 * compared with, after those have been set.
 */
#include "audio/audio_processor.h"
#include "audio/internal/decibels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace zelvor::audio {
namespace {

using Parameters = AudioProcessor::Parameters;

// 10^(-1/20), the linear form of the limiter's default ceiling.
constexpr float kCeiling = 0.8912509f; // -1 dBFS

// Switches every stage off but the ones named.
void only(AudioProcessor& processor, bool gate, bool compressor, bool limiter)
{
    // The equaliser switch is not touched. It is off on a new processor, and tests that need it
    // switch it on themselves.
    processor.setGateEnabled(gate);
    processor.setCompressorEnabled(compressor);
    processor.setLimiterEnabled(limiter);
}

// Takes a count of frames, not samples: 480 frames give 960 floats, the same value on both
// channels.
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

// Level of both channels together from fromFrame to the end, so that a filter's settling can be
// left out. Averaging squares is why the factor is 10 and not 20: a sine of amplitude 0.25 has a
// mean square of 0.03125, about -15.05 dB. fromFrame must lie before the last frame's end, or the
// division has no samples to divide by.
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
    // The default times turned into frames: 240 is 5 ms and 2400 is the 0.05 s hold, both at 48
    // kHz.
    EXPECT_EQ(at48k.lookaheadFrames(), 240);
    EXPECT_EQ(at48k.gateHoldFrames(), 2400);
    // (1 - 1/3) * -20 * -0.5 = 6.667 dB, from the default ratio of 3 and threshold of -20 dB.
    EXPECT_NEAR(at48k.makeupGainDB(), 6.667f, 0.001f);
    // 5 ms at 44.1 kHz is 220.5 frames; the fraction is dropped.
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
    // NaN compares unequal even to itself, so a stored NaN would fail the next check.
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
        // Converting NaN or infinity to an integer is undefined in C++, so these values need
        // handling before the hold becomes a frame count.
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
        // The limiter writes a frame into its 240 slots and then reads the oldest one, so the
        // delay is 239 frames: input frame 0 comes out at frame 239.
        const float expected = frame < 239 ? 0.0f : kCeiling;
        ASSERT_FLOAT_EQ(samples[2 * static_cast<std::size_t>(frame)], expected) << frame;
        ASSERT_FLOAT_EQ(samples[2 * static_cast<std::size_t>(frame) + 1], expected) << frame;
    }
    // The gain releases a hair between the frames that pull it back to the ceiling.
    EXPECT_NEAR(processor.metricsLimiterGainReduction(), -1.0f, 1e-3f);
    // The input peak was 1.0, so the metric reflects the limited output.
    EXPECT_FLOAT_EQ(processor.metricsTruePeakLeft(), kCeiling);
}

TEST(AudioProcessor, NoOutputSampleExceedsTheCeilingOnALoudRandomSignal)
{
    AudioProcessor processor;             // every dynamics stage on, equaliser off
    processor.setCompressorAttack(0.05f); // let peaks through the compressor
    // A fixed seed makes each run with the same standard library use the same signal.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> gain(0.01f, 8.0f);
    float loudest = 0.0f;
    // The level jumps at each buffer border, from near silence to far over full scale, while the
    // processor carries its gains across the border.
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
    // No tolerance here: the ceiling is a hard limit for each sample.
    EXPECT_LE(loudest, kCeiling);
    EXPECT_GT(loudest, 0.8f); // the signal did reach the limiter
}

TEST(AudioProcessor, GateHoldsForExactlyTheHoldTimeThenReleases)
{
    AudioProcessor processor;
    only(processor, true, false, false);
    processor.setGateAttack(0.0f); // open at once, so the held level is exactly the input
    // The default hold of 0.05 s at 48 kHz.
    const int hold = 2400;
    const int loudFrames = 100;
    const int frames = loudFrames + hold + 10;
    auto samples = constant(frames, 0.001f); // -60 dBFS: below the -50 dBFS threshold
    for (int i = 0; i < loudFrames * 2; ++i) {
        samples[static_cast<std::size_t>(i)] = 0.5f;
    }
    const auto input = samples;
    processor.process(samples, frames);

    // Each loud frame refills the hold, so the 2400 quiet frames are counted from the last loud
    // one, frame 99. Frames 100 to 2499 still pass with a gain of exactly 1.
    for (int frame = 0; frame < loudFrames + hold; ++frame) {
        ASSERT_EQ(samples[2 * static_cast<std::size_t>(frame)],
                  input[2 * static_cast<std::size_t>(frame)])
            << frame;
    }
    // The release starts at the first frame after the hold: one step of the 0.1 s release.
    const float release = std::exp(-1.0f / (0.1f * 48000.0f));
    const auto first = 2 * static_cast<std::size_t>(loudFrames + hold);
    // exp(-1/4800) is about 0.99979, so frame 2500 is the first to come out slightly lower than it
    // went in.
    EXPECT_FLOAT_EQ(samples[first], 0.001f * release);
    EXPECT_TRUE(processor.metricsGateIsOpen()); // 10 frames into the release

    // A signal that never reaches the threshold stays shut out.
    AudioProcessor quiet;
    only(quiet, true, false, false);
    auto low = sine(4800, 440.0, 0.001);
    quiet.process(low, 4800);
    for (const float s : low) {
        // The gate starts shut and its target stays 0, so the gain never leaves 0 and the output
        // is exactly zero rather than just very quiet.
        ASSERT_EQ(s, 0.0f);
    }
    EXPECT_FALSE(quiet.metricsGateIsOpen());
}

// One point on the compressor's static curve. The input is a constant level in dBFS, the knee is
// its full width in dB, and the threshold stays at its default of -20 dB.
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
        // 9600 frames are 0.2 s, 40 times the 5 ms attack, so the gain has settled by the last
        // sample.
        auto samples = constant(9600, input);
        processor.process(samples, 9600);
        // Automatic make-up is on by default and raises the output by half of what the curve takes
        // away at 0 dBFS: 5 dB for ratio 2, 8.75 dB for ratio 8. The metric checked below leaves
        // it out.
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
    // -13.333 dB of reduction plus 6.667 dB of make-up is -6.667 dB, or 10^(-6.667/20) = 0.464.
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
    // Taken from a processor prepared in the same way as the one in each case, so it also
    // describes that one just before its preset is applied.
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
        // Starting from the unusual values and editing only what the preset writes makes the
        // whole-struct comparison catch two things: a wrong value, and a parameter the preset
        // should have left alone.
        Parameters expected = before;
        c.edit(expected);
        EXPECT_EQ(processor.parameters(), expected) << c.name;
    }
    // Names are matched with regard to case.
    EXPECT_FALSE(AudioProcessor::presetNamed("Voice").has_value());
    EXPECT_FALSE(AudioProcessor::presetNamed("").has_value());
}

// One filter setting and the gain it must give a sine at one frequency. The shelves are tested
// well away from their corners, where their gain has flattened out to the full value or to
// nothing.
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
        // Runs audio through with the equaliser still off, so that it is switched on in the middle
        // of a running signal.
        auto warmUp = sine(4800, c.frequency, 0.25);
        processor.process(warmUp, 4800);
        processor.setEqEnabled(true);
        auto samples = sine(48000, c.frequency, 0.25);
        // Only the second half is measured, after the filters' start-up has died away. Each test
        // frequency fits a whole number of cycles into that half second, so the levels are not
        // skewed by a cut cycle.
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
    // Compares bytes, because == would accept -0 for 0.
    EXPECT_EQ(std::memcmp(samples.data(), input.data(), input.size() * sizeof(float)), 0);

    processor.process(samples, 4800, AudioProcessor::EqualiserStage::apply);
    // The same settings do change the signal when the stage is applied, so it was the skip
    // argument that kept it intact above.
    EXPECT_NE(std::memcmp(samples.data(), input.data(), input.size() * sizeof(float)), 0);
}

TEST(AudioProcessor, LeavesBuffersItCannotProcessUntouched)
{
    AudioProcessor processor;
    only(processor, false, false, true);
    // 480 frames are long enough for audio to get through the 239-frame delay; with fewer than 240
    // the peak would still be 0 and could not show that later calls leave it alone.
    auto loud = constant(480, 1.0f);
    processor.process(loud, 480);
    const float peak = processor.metricsTruePeakLeft();
    ASSERT_GT(peak, 0.0f);

    // Too short by one sample, and a negative count: nothing changes, metrics included.
    auto shortBuffer = constant(100, 0.5f);
    // 199 samples cannot hold 100 stereo frames.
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
    // Zero frames is a valid call, unlike the two rejected above: it runs and replaces the old
    // peaks with 0.
    processor.process(empty, 0);
    EXPECT_EQ(processor.metricsTruePeakLeft(), 0.0f);
    EXPECT_EQ(processor.metricsTruePeakRight(), 0.0f);
}

TEST(AudioProcessor, ResetEmptiesTheDelayLineAndTheMetrics)
{
    AudioProcessor processor;
    auto loud = constant(4800, 1.0f);
    processor.process(loud, 4800);
    // These two checks make sure there is something for reset to clear.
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
    // Frame 239 carries the first new input frame. The gate was shut by the reset and its 1 ms
    // attack has opened it by only about 0.02 at that frame, so the check asks for no more than a
    // value above zero.
    EXPECT_GT(next[std::size_t{2} * 239], 0.0f);
}

// The dynamics stages as their definition reads, frame by frame, with the maths library's
// logarithm and power in every frame: the yardstick for the processor, which compares levels
// as linear magnitudes and converts with its own approximations.
class ReferenceProcessor
{
public:
    // Takes the coefficients from the processor's own BiquadState, so for the equaliser only the
    // filter recursion is computed independently. The times are turned into frames at a fixed 48
    // kHz, so the processor compared with it must run at that rate.
    explicit ReferenceProcessor(const Parameters& p) : m_p(p)
    {
        m_low = AudioProcessor::BiquadState::lowShelf(200.0f, p.eqLowGain, kRate);
        m_mid = AudioProcessor::BiquadState::peaking(p.eqMidFreq, p.eqMidGain, kRate);
        m_high = AudioProcessor::BiquadState::highShelf(8000.0f, p.eqHighGain, kRate);
        m_delay.assign(2 * kSlots, 0.0f);
        // Unity gains over a zeroed delay line: silence comes out until the first input frame has
        // travelled through.
        m_delayGain.assign(kSlots, 1.0f);
    }

    // Works in place and keeps its state in the members, so a signal may come in several calls.
    // The order is gate, compressor, limiter, equaliser. A last sample without a partner is left
    // as it is.
    void process(std::vector<float>& samples)
    {
        const Parameters& p = m_p;
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
            float left = samples[i];
            float right = samples[i + 1];
            if (p.gateEnabled) {
                float target = 0.0f;
                // Reaching the threshold is enough to open. Each such frame refills the hold, and
                // each quieter frame uses up one count of it with the target still at 1, so the
                // gate starts closing only once the count is 0.
                if (p.gateThreshold <= level(left, right)) {
                    m_hold = static_cast<std::int64_t>(p.gateHold * kRate);
                    target = 1.0f;
                } else if (m_hold >= 1) {
                    --m_hold;
                    target = 1.0f;
                }
                // Attack while the gate has to rise, release otherwise. A coefficient of 0 makes
                // the gate jump straight to its target.
                const float gc = coefficient(m_gate < target ? p.gateAttack : p.gateRelease);
                m_gate = (1.0f - gc) * target + gc * m_gate;
                left *= m_gate;
                right *= m_gate;
            }
            if (p.compressorEnabled) {
                compress(left, right);
            }
            if (p.limiterEnabled) {
                limit(left, right);
            }
            if (p.eqEnabled) {
                // Pointers, not copies, so that each section's state lasts into the next frame.
                // The channels share coefficients but have separate z1 and z2.
                for (auto* s : {&m_low, &m_mid, &m_high}) {
                    left = section(*s, left, s->z1L, s->z2L);
                    right = section(*s, right, s->z1R, s->z2R);
                }
            }
            samples[i] = left;
            samples[i + 1] = right;
        }
    }

    float compressorGainReduction() const { return m_compressor; }
    // The small offset keeps the logarithm finite; at unity gain it vanishes in float rounding and
    // the result is exactly 0 dB.
    float limiterGainReduction() const { return 20.0f * std::log10(m_limiter + 1e-10f); }

private:
    static constexpr float kRate = 48000.0f;
    static constexpr std::size_t kSlots = 240;

    static float coefficient(float seconds)
    {
        // One-pole smoothing factor for a time constant: 0.1 s gives exp(-1/4800), about 0.99979
        // per frame. Zero, negative and NaN times fail the comparison and give 0, which means no
        // smoothing.
        return seconds > 0.0f ? std::exp(-1.0f / (seconds * kRate)) : 0.0f;
    }
    static float level(float left, float right)
    {
        // The louder channel decides for both, so that they get the same gain and the stereo image
        // stays put. The offset gives silence a level of -200 dB instead of minus infinity.
        return 20.0f * std::log10(std::max(std::fabs(left), std::fabs(right)) + 1e-10f);
    }
    static float fromDB(float db) { return std::pow(10.0f, db / 20.0f); }

    void compress(float& left, float& right)
    {
        const Parameters& p = m_p;
        const float knee = p.compressorKneeWidth;
        const float threshold = p.compressorThreshold;
        const float l = level(left, right);
        float change = 0.0f;
        // Inside the knee the change grows with the square of the distance from its lower edge.
        // With threshold -20, knee 6 and ratio 3, a level of -20 gives -2/3 * 9 / 12 = -0.5 dB. At
        // the upper edge, -17, both formulas give -2 dB, so the curve has no jump. The test for a
        // positive knee keeps a hard knee from dividing by zero.
        if (knee > 0.0f && threshold - knee / 2.0f < l && l < threshold + knee / 2.0f) {
            const float over = l - threshold + knee / 2.0f;
            change = (1.0f / p.compressorRatio - 1.0f) * over * over / (2.0f * knee);
        } else if (l >= threshold + knee / 2.0f) {
            // The straight part above the knee: 0 dB at threshold -20 and ratio 3 becomes -20 +
            // 20/3, a change of -13.333 dB.
            change = threshold + (l - threshold) / p.compressorRatio - l;
        }
        // The change is zero or negative, so a smaller value means more reduction and takes the
        // attack time. Smoothing is done in dB, before the conversion to a gain.
        const float c =
            coefficient(change < m_compressor ? p.compressorAttack : p.compressorRelease);
        m_compressor = (1.0f - c) * change + c * m_compressor;
        // Automatic make-up is applied whatever the parameters say about it, so cases compared
        // with this class must leave compressorAutoMakeup on.
        const float makeup = fromDB((1.0f - 1.0f / p.compressorRatio) * threshold * -0.5f);
        left *= fromDB(m_compressor) * makeup;
        right *= fromDB(m_compressor) * makeup;
    }

    void limit(float& left, float& right)
    {
        const float ceiling = fromDB(m_p.limiterCeiling);
        const float peak = std::max(std::fabs(left), std::fabs(right));
        // A peak at or below the ceiling needs no reduction; this also keeps silence away from the
        // division.
        const float target = ceiling < peak ? ceiling / peak : 1.0f;
        const float r = coefficient(m_p.limiterRelease);
        // Reduction is immediate and only the way back to 1 is smoothed. For constant full scale
        // and a ceiling of 0.891251, the next frame releases to about 0.891296 with the default
        // 0.05 s, and the one after that pulls it back down.
        m_limiter = target < m_limiter ? target : std::min(1.0f, (1.0f - r) + r * m_limiter);
        // The gain is stored with its own frame, so a sample leaves the delay scaled by the gain
        // found when it came in.
        m_delayGain[m_index] = m_limiter;
        m_delay[2 * m_index] = left;
        m_delay[2 * m_index + 1] = right;
        // Advancing before reading selects the oldest slot, which makes the delay one frame
        // shorter than the number of slots.
        m_index = (m_index + 1) % kSlots;
        // Needed for the small release steps: a full-scale sample times 0.891296 would end up just
        // over the ceiling.
        left = std::clamp(m_delay[2 * m_index] * m_delayGain[m_index], -ceiling, ceiling);
        right = std::clamp(m_delay[2 * m_index + 1] * m_delayGain[m_index], -ceiling, ceiling);
    }

    // Second-order filter in transposed direct form II. z1 must be updated before z2 because it
    // uses the old z2. The equaliser case allows no difference at all, so regrouping these sums
    // can make it fail.
    static float section(const AudioProcessor::BiquadState& s, float x, float& z1, float& z2)
    {
        const float y = s.b0 * x + z1;
        z1 = s.b1 * x - s.a1 * y + z2;
        z2 = s.b2 * x - s.a2 * y;
        return y;
    }

    Parameters m_p;
    AudioProcessor::BiquadState m_low, m_mid, m_high;
    // Two interleaved samples per slot, against one gain per slot in m_delayGain; m_index is the
    // slot the next frame is written to.
    std::vector<float> m_delay;
    std::vector<float> m_delayGain;
    std::size_t m_index = 0;
    std::int64_t m_hold = 0;
    // The gate and limiter hold linear gains, the compressor a change in dB. The starting values
    // mean a shut gate and no reduction.
    float m_gate = 0.0f;
    float m_compressor = 0.0f;
    float m_limiter = 1.0f;
};

// Programme-like stereo: two tones and noise under an envelope that swells from below the
// gate's threshold to well over the limiter's ceiling, with a pause of silence in the middle.
std::vector<float> programme(int seconds)
{
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const int frames = seconds * 48000;
    std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = i / 48000.0;
        // The envelope runs from -65 dB at the start to +5 dB at about 2.4 s and is back at -65 dB
        // near 4.8 s.
        const double swell =
            std::pow(10.0, (-65.0 + 70.0 * (0.5 - 0.5 * std::cos(1.3 * t))) / 20.0);
        // 0.4 s of silence close to the loudest point. It outlasts the default 0.05 s hold, so the
        // gate closes and has to open again into loud audio.
        const double pause = (t > 2.0 && t < 2.4) ? 0.0 : 1.0;
        const double tones = 0.6 * std::sin(2 * std::numbers::pi * 98.0 * t) +
                             0.3 * std::sin(2 * std::numbers::pi * 2300.0 * t);
        // The tones are equal on both sides, but noise is drawn for each channel, so left and
        // right differ and a mix-up of the channels would show.
        for (std::size_t c = 0; c < 2; ++c) {
            samples[2 * static_cast<std::size_t>(i) + c] =
                static_cast<float>(swell * pause * (tones + 0.2 * noise(random)));
        }
    }
    return samples;
}

TEST(AudioProcessor, MatchesTheFrameByFrameDefinitionOnProgramme)
{
    // The dynamics stages agree to float rounding (their gains to within a few parts in 1e7,
    // -120 dB of full scale at most); the equaliser does exactly the same arithmetic. The two
    // are compared apart: the equaliser's own rounding noise, which any difference of its input
    // in the last bit reshuffles, is larger than the dynamics stages' differences.
    struct Case
    {
        const char* name;
        void (*set)(AudioProcessor&);
        float tolerance;
    };
    const Case cases[] = {
        {"defaults", [](AudioProcessor&) {}, 1e-6f},
        {"voice, gate on",
         [](AudioProcessor& p) { p.applyPreset(AudioProcessor::Preset::voice); },
         1e-6f},
        {"loud, hard knee, gate on",
         [](AudioProcessor& p) {
             // The preset has to come first, because it switches the gate off.
             p.applyPreset(AudioProcessor::Preset::loud);
             p.setCompressorKneeWidth(0.0f);
             p.setGateEnabled(true);
         },
         1e-6f},
        {"equaliser alone",
         [](AudioProcessor& p) {
             only(p, false, false, false);
             p.setEqEnabled(true);
             p.setEqLowGain(4.0f);
             p.setEqMidGain(-3.0f);
             p.setEqHighGain(2.0f);
         },
         0.0f},
    };
    const std::vector<float> input = programme(6);
    for (const auto& c : cases) {
        AudioProcessor processor;
        c.set(processor);
        // Built after the case's settings are made, since it copies the parameters.
        ReferenceProcessor reference(processor.parameters());
        std::vector<float> expected = input;
        reference.process(expected);
        std::vector<float> actual = input;
        // The processor gets 512 frames at a time and a last block of 256, while the reference ran
        // over everything in one call. Equal results therefore also show that block borders leave
        // no trace.
        for (std::size_t from = 0; from < actual.size(); from += 1024) {
            const std::size_t count = std::min<std::size_t>(1024, actual.size() - from);
            processor.process(std::span(actual).subspan(from, count), static_cast<int>(count / 2));
        }
        float largest = 0.0f;
        float worst = 0.0f;
        for (std::size_t i = 0; i < actual.size(); ++i) {
            largest = std::max(largest, std::fabs(expected[i]));
            worst = std::max(worst, std::fabs(actual[i] - expected[i]));
        }
        EXPECT_LE(worst, c.tolerance) << c.name;
        EXPECT_GT(largest, 0.8f) << c.name; // loud enough to drive every stage
        // Both sides report the state after the last frame, so these checks cover the smoothed
        // gains themselves.
        EXPECT_NEAR(
            processor.metricsCompressorGainReduction(), reference.compressorGainReduction(), 1e-4f)
            << c.name;
        EXPECT_NEAR(
            processor.metricsLimiterGainReduction(), reference.limiterGainReduction(), 1e-4f)
            << c.name;
    }
}

TEST(AudioProcessor, GateOpensExactlyWhereTheLevelReachesItsThreshold)
{
    // The gate compares magnitudes instead of levels in dB: around each threshold, every input
    // within a few float steps must open the gate exactly when its level in dB reaches it.
    for (const float threshold : {-50.0f, -40.0f, -63.7f, -6.02f, -0.1f, -120.0f, -199.0f}) {
        // Solves threshold = 20 log10(x + 1e-10) for x: -120 dB gives 1e-6 - 1e-10. Below -180 dB
        // the power of ten is used without the subtraction.
        const auto boundary =
            static_cast<float>(std::pow(10.0, threshold / 20.0) - (threshold < -180 ? 0 : 1e-10));
        float x = boundary;
        // Goes 12 float steps down, so the 24 inputs that follow run from 12 steps below the
        // boundary to 11 above it.
        for (int step = 0; step < 12; ++step) {
            x = std::nextafter(x, 0.0f);
        }
        for (int step = 0; step < 24; ++step, x = std::nextafter(x, 1.0f)) {
            // A new processor for each input, because a gate opened by the one before would still
            // be holding.
            AudioProcessor processor;
            only(processor, true, false, false);
            processor.setGateThreshold(threshold);
            processor.setGateAttack(0.0f);
            std::vector<float> frame = {x, x};
            processor.process(frame, 1);
            const bool opens = threshold <= 20.0f * std::log10(x + 1e-10f);
            // With no attack time the gain of the single frame is 0 or 1, so an unchanged sample
            // means the gate opened. This works because x is never 0.
            ASSERT_EQ(frame[0] == x, opens) << threshold << " dB, input " << x;
        }
    }
}

TEST(DecibelApproximations, StayWithinTheirBoundsAndAgreeLaneForLane)
{
    // 20 log10(x) over -200...+80 dB, powers of two and their neighbours included (where the
    // mantissa's range folds over): within 2e-6 dB plus 1e-7 of the value, as the library's own
    // float function is.
    std::vector<float> magnitudes;
    for (double db = -200.0; db <= 80.0; db += 0.0137) {
        magnitudes.push_back(static_cast<float>(std::pow(10.0, db / 20.0)));
    }
    // 2^-33 is about -198.7 dB and 2^13 about 78.3 dB, so the powers span the same range as the
    // sweep above.
    for (int e = -33; e <= 13; ++e) {
        const float power = std::ldexp(1.0f, e);
        const float root = power * 1.41421354f;
        for (const float x : {power, root}) {
            magnitudes.push_back(std::nextafter(x, 0.0f));
            magnitudes.push_back(x);
            magnitudes.push_back(std::nextafter(x, 1e30f));
        }
    }
    for (const float x : magnitudes) {
        const double exact = 20.0 * std::log10(static_cast<double>(x));
        // The fixed part of the bound matters near 0 dB, where a purely relative one would shrink
        // to nothing; at -200 dB the whole bound is 2.2e-5 dB.
        ASSERT_LE(std::fabs(internal::decibelsOf(x) - exact), 2e-6 + 1e-7 * std::fabs(exact)) << x;
    }
    // Outside the normal floats, the maths library answers.
    for (const float x : {0.0f, 1e-40f, std::numeric_limits<float>::infinity()}) {
        // Zero gives minus infinity on both sides, and equal infinities compare equal. 1e-40 is a
        // subnormal float.
        EXPECT_EQ(internal::decibelsOf(x), 20.0f * std::log10(x)) << x;
    }
    EXPECT_TRUE(std::isnan(internal::decibelsOf(std::numeric_limits<float>::quiet_NaN())));

    // 10^(db / 20) over -200...+80 dB: within 3e-7 of the value.
    std::vector<float> gains;
    for (double db = -200.0; db <= 80.0; db += 0.0071) {
        gains.push_back(static_cast<float>(db));
    }
    for (const float db : gains) {
        const double exact = std::pow(10.0, static_cast<double>(db) / 20.0);
        // A relative bound, because the gains run from 1e-10 to 1e4.
        ASSERT_LE(std::fabs(internal::gainOfDecibels(db) - exact), 3e-7 * exact) << db;
    }
    // 10^-45 lies below the smallest normal float and 10^40 overflows to infinity.
    for (const float db : {-900.0f, 800.0f}) {
        EXPECT_EQ(internal::gainOfDecibels(db), std::pow(10.0f, db / 20.0f)) << db;
    }
    EXPECT_TRUE(std::isnan(internal::gainOfDecibels(std::numeric_limits<float>::quiet_NaN())));

#if defined(__SSE2__)
    // The four-lane forms give each lane exactly what the scalar forms give.
    const auto expectLanesMatch = [](const std::vector<float>& values, auto lanesForm, auto form) {
        // Takes whole groups of four; up to three values at the end are left out.
        for (std::size_t i = 0; i + 4 <= values.size(); i += 4) {
            // _mm_store_ps needs 16-byte alignment. The vector's data is read with the unaligned
            // load, since i can point anywhere in it.
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, lanesForm(_mm_loadu_ps(&values[i])));
            for (std::size_t k = 0; k < 4; ++k) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(lanes[k]),
                          std::bit_cast<std::uint32_t>(form(values[i + k])))
                    << values[i + k];
            }
        }
    };
    // The lambdas select one overload each, as an overloaded function name cannot be passed to an
    // auto parameter. Both lists hold only values these unguarded forms accept: normal floats
    // here, and -200 to +80 dB below.
    expectLanesMatch(
        magnitudes,
        [](__m128 x) { return internal::decibelsOfNormal(x); },
        [](float x) { return internal::decibelsOfNormal(x); });
    expectLanesMatch(
        gains,
        [](__m128 x) { return internal::gainOfDecibelsInRange(x); },
        [](float x) { return internal::gainOfDecibelsInRange(x); });
#endif
}

} // namespace
} // namespace zelvor::audio
