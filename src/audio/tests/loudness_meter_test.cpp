/*
 * Checks loudness readings in three ways: against tones whose loudness is known beforehand,
 * against the libebur128 library, and against the same audio fed in another form. Generated
 * samples go through a LoudnessMeter buffer by buffer, and readings() then gives the values
 * reached so far. The meter keeps state between process() calls, so a test builds a new meter or
 * calls reset() where earlier audio must not count. The last test leaves audio out and compares
 * GatedHistory with brute-force sums and sorted copies.
 */
#include "audio/internal/gated_history.h"
#include "audio/loudness_meter.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace zelvor::audio {
namespace {

constexpr int kRate = 48000;

// A stereo 1 kHz tone, in phase on both channels, fed to a meter in 512-frame buffers with its
// phase running on from segment to segment.
class ToneFeeder
{
public:
    explicit ToneFeeder(LoudnessMeter& meter) : m_meter(meter) {}

    // A sine's mean square is 3.01 dB below its peak and two equal channels add 3.01 dB back, so a
    // tone of -23 dBFS peak should read about -23 LUFS. That is why the tables below can use one
    // scale for both.
    void tone(double peakDBFS, double seconds)
    {
        // -200 and below gives exact zeros; callers pass -1000 for digital silence.
        const double amplitude = peakDBFS <= -200.0 ? 0.0 : std::pow(10.0, peakDBFS / 20.0);
        auto remaining = static_cast<long>(std::lround(seconds * kRate));
        while (remaining > 0) {
            // The last buffer takes what is left: 10 s is 480000 frames, which makes 937 full
            // buffers and one of 256.
            const int frames = static_cast<int>(std::min<long>(remaining, 512));
            common::AudioBuffer buffer(2, frames, kRate);
            for (int i = 0; i < frames; ++i) {
                // m_frame moves once per frame, not once per channel, and survives between calls,
                // so a segment that ends in mid-cycle brings no phase jump into the next one.
                const auto value = static_cast<float>(
                    amplitude * std::sin(2 * std::numbers::pi * 1000.0 *
                                         static_cast<double>(m_frame++) / kRate));
                buffer.channel(0)[static_cast<std::size_t>(i)] = value;
                buffer.channel(1)[static_cast<std::size_t>(i)] = value;
            }
            m_meter.process(buffer);
            remaining -= frames;
        }
    }

private:
    LoudnessMeter& m_meter;
    long m_frame = 0;
};

struct Segment
{
    double dbfs;
    double seconds;
};

struct ToneCase
{
    const char* name;
    std::vector<Segment> segments;
    // Integrated loudness in the first table, loudness range in the second.
    float expected;
    bool momentaryAndShortTerm; // whether M and S read the expected value at the end too
};

TEST(LoudnessMeter, MeetsTheEbuToneCasesForIntegratedLoudness)
{
    // Case 3 needs the relative gate: its ungated mean is about -24.2, which puts the gate near
    // -34.2 and drops the -36 parts. In case 4 the -72 parts also lie below the absolute gate of
    // -70. Case 5 keeps everything, and 40 s at -26 with 20.1 s at -20 average in power to -23.0.
    const ToneCase cases[] = {
        {"3341 case 1", {{-23, 20}}, -23.0f, true},
        {"3341 case 2", {{-33, 20}}, -33.0f, true},
        {"3341 case 3", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0f, false},
        {"3341 case 4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0f, false},
        {"3341 case 5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0f, false},
    };
    for (const auto& c : cases) {
        LoudnessMeter meter;
        ToneFeeder feeder(meter);
        for (const auto& segment : c.segments) {
            feeder.tone(segment.dbfs, segment.seconds);
        }
        const auto readings = meter.readings();
        EXPECT_NEAR(readings.integrated, c.expected, 0.1f) << c.name;
        // M and S cover only the last 400 ms and 3 s, so in cases 3 to 5 they would show the
        // closing tone instead.
        if (c.momentaryAndShortTerm) {
            EXPECT_NEAR(readings.momentary, c.expected, 0.1f) << c.name;
            EXPECT_NEAR(readings.shortTerm, c.expected, 0.1f) << c.name;
            EXPECT_NEAR(readings.loudnessRange, 0.0f, 0.1f) << c.name; // a steady tone
        }
    }
}

TEST(LoudnessMeter, MeetsTheEbuLoudnessRangeCases)
{
    // The range is the gap between the quietest and the loudest level that pass the gates. In case
    // 4 the mean power is about -26.7, so the gate 20 LU lower removes the -50 parts and leaves
    // -35 to -20, a range of 15.
    const ToneCase cases[] = {
        {"3342 case 1", {{-20, 20}, {-30, 20}}, 10.0f, false},
        {"3342 case 2", {{-20, 20}, {-15, 20}}, 5.0f, false},
        {"3342 case 3", {{-40, 20}, {-20, 20}}, 20.0f, false},
        {"3342 case 4", {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15.0f, false},
    };
    for (const auto& c : cases) {
        LoudnessMeter meter;
        ToneFeeder feeder(meter);
        for (const auto& segment : c.segments) {
            feeder.tone(segment.dbfs, segment.seconds);
        }
        EXPECT_NEAR(meter.readings().loudnessRange, c.expected, 1.0f) << c.name;
    }
}

TEST(LoudnessMeter, ReadsNothingBeforeTheFirstBlockAndTheSineLevelAfter400ms)
{
    LoudnessMeter meter;
    // A 997 Hz sine of peak 0.1 in the left channel only.
    common::AudioBuffer buffer(2, 4799, kRate);
    // Captures buffer by reference, so after each reassignment below it fills the new buffer at
    // its new length. The right channel is not written, and the expected level relies on it being
    // silent.
    const auto fill = [&](long start) {
        for (int i = 0; i < buffer.frameCount(); ++i) {
            buffer.channel(0)[static_cast<std::size_t>(i)] =
                static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 997.0 *
                                                  static_cast<double>(start + i) / kRate));
        }
    };
    // 4799 frames is one short of a 100 ms block of 4800, so there is nothing to read yet.
    fill(0);
    meter.process(buffer);
    auto readings = meter.readings();
    EXPECT_EQ(readings.momentary, -INFINITY);
    EXPECT_EQ(readings.shortTerm, -INFINITY);
    EXPECT_EQ(readings.integrated, -INFINITY);
    EXPECT_EQ(readings.loudnessRange, 0.0f);

    long frame = 4799;
    buffer = common::AudioBuffer(2, 1, kRate);
    fill(frame++);
    meter.process(buffer); // completes the first block
    EXPECT_TRUE(std::isfinite(meter.readings().momentary));
    EXPECT_EQ(meter.readings().integrated, -INFINITY); // no 400 ms gating block yet

    // Brings the total to 4799 + 1 + 14400 = 19200 frames, exactly 400 ms, which completes the
    // first gating block.
    buffer = common::AudioBuffer(2, 3 * 4800, kRate);
    fill(frame);
    meter.process(buffer);
    readings = meter.readings();
    // Peak 0.1 is -20 dBFS; the sine's mean square takes off 3.01 dB and no second channel adds it
    // back.
    EXPECT_NEAR(readings.momentary, -23.0f, 0.05f);
    EXPECT_NEAR(readings.integrated, -23.0f, 0.05f);
}

// The caller must keep from + frames within the source, because copy_n checks no bounds.
common::AudioBuffer slice(const common::AudioBuffer& source, int from, int frames)
{
    common::AudioBuffer part(source.channelCount(), frames, kRate);
    for (int c = 0; c < source.channelCount(); ++c) {
        std::copy_n(source.channel(c).begin() + from, frames, part.channel(c).begin());
    }
    return part;
}

// Programme-like stereo: a few tones and noise under an envelope that changes every 250 ms,
// with pauses, different on the two channels.
common::AudioBuffer programme(double seconds, unsigned seed)
{
    const int frames = static_cast<int>(seconds * kRate);
    common::AudioBuffer buffer(2, frames, kRate);
    // A fixed seed repeats the programme within one standard library, but the distributions may
    // give other numbers in another, so the tests compare measurements instead of expecting set
    // levels.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> level(-45.0, -8.0);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    double gainLeft = 0.0;
    double gainRight = 0.0;
    for (int i = 0; i < frames; ++i) {
        if (i % (kRate / 4) == 0) {
            const bool pause = (random() % 7) == 0;
            gainLeft = pause ? 0.0 : std::pow(10.0, level(random) / 20.0);
            gainRight = pause ? 0.0 : gainLeft * std::pow(10.0, unit(random) * 0.3);
        }
        const double t = static_cast<double>(i) / kRate;
        const double music = 0.5 * std::sin(2 * std::numbers::pi * 110.0 * t) +
                             0.3 * std::sin(2 * std::numbers::pi * 1750.0 * t) +
                             0.2 * std::sin(2 * std::numbers::pi * 6100.0 * t);
        buffer.channel(0)[static_cast<std::size_t>(i)] =
            static_cast<float>(gainLeft * (music + 0.3 * unit(random)));
        buffer.channel(1)[static_cast<std::size_t>(i)] =
            static_cast<float>(gainRight * (music + 0.3 * unit(random)));
    }
    return buffer;
}

// The loudness range of short-term values after EBU Tech 3342: gates at -70 LUFS and -20 LU,
// the spread from the 10th to the 95th percentile.
float rangeOf(const std::vector<double>& shortTermLoudness)
{
    std::vector<double> powers;
    for (const double loudness : shortTermLoudness) {
        // Back from loudness to power, since the gate's mean has to be taken over energy, not
        // decibels. A window of -infinity becomes 0 and is dropped by the next test.
        const double power = std::pow(10.0, (loudness + 0.691) / 10.0);
        if (loudness > -70.0) {
            powers.push_back(power);
        }
    }
    double mean = 0.0;
    for (const double power : powers) {
        mean += power / static_cast<double>(powers.size());
    }
    std::vector<float> kept;
    for (const double power : powers) {
        if (power > 0.01 * mean) {
            kept.push_back(static_cast<float>(10.0 * std::log10(power) - 0.691));
        }
    }
    if (kept.size() < 2) {
        return 0.0f;
    }
    std::sort(kept.begin(), kept.end());
    // With 571 kept values these are indexes 57 and 542 of the sorted list.
    const std::size_t low = kept.size() / 10;
    const std::size_t high = std::min(kept.size() - 1, kept.size() * 95 / 100);
    return kept[high] - kept[low];
}

TEST(LoudnessMeter, AgreesWithTheReferenceLibraryOnAProgramme)
{
    const auto audio = programme(60.0, 11);
    LoudnessMeter meter;
    // ebur128_destroy takes the address of the pointer, so a small function wraps it to fit
    // unique_ptr. The library's own range mode is not requested; rangeOf works that value out.
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> reference(
        ebur128_init(2, kRate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I),
        [](ebur128_state* state) { ebur128_destroy(&state); });
    ASSERT_NE(reference, nullptr);
    // Fed one 100 ms block at a time, so that the reference's short-term value can be read at
    // every block, as this meter takes it for the loudness range.
    constexpr int kBlock = kRate / 10;
    std::vector<float> interleaved(std::size_t{2} * kBlock);
    std::vector<double> shortTerm;
    for (int from = 0; from < audio.frameCount(); from += kBlock) {
        const auto part = slice(audio, from, kBlock);
        meter.process(part);
        for (std::size_t i = 0; i < kBlock; ++i) {
            interleaved[2 * i] = part.channel(0)[i];
            interleaved[2 * i + 1] = part.channel(1)[i];
        }
        ASSERT_EQ(ebur128_add_frames_float(reference.get(), interleaved.data(), kBlock),
                  EBUR128_SUCCESS);
        // First true at the 30th block, so 571 of the 600 blocks give a value.
        if (from + kBlock >= 3 * kRate) { // a whole 3 s window
            double value = 0.0;
            ASSERT_EQ(ebur128_loudness_shortterm(reference.get(), &value), EBUR128_SUCCESS);
            shortTerm.push_back(value);
        }
    }
    double integrated = 0.0;
    double momentary = 0.0;
    ASSERT_EQ(ebur128_loudness_global(reference.get(), &integrated), EBUR128_SUCCESS);
    ASSERT_EQ(ebur128_loudness_momentary(reference.get(), &momentary), EBUR128_SUCCESS);

    const auto readings = meter.readings();
    EXPECT_NEAR(readings.integrated, integrated, 0.1);
    EXPECT_NEAR(readings.momentary, momentary, 0.1);
    EXPECT_NEAR(readings.shortTerm, shortTerm.back(), 0.1);
    EXPECT_NEAR(readings.loudnessRange, rangeOf(shortTerm), 0.1);
    EXPECT_GT(readings.loudnessRange, 3.0f); // the programme is dynamic
}

TEST(LoudnessMeter, ReadsTheSameWhateverTheBufferSizes)
{
    const auto audio = programme(8.0, 5);
    const auto measured = [&](int bufferFrames) {
        LoudnessMeter meter;
        for (int from = 0; from < audio.frameCount(); from += bufferFrames) {
            // The last slice is shortened: at 9601 frames, 39 full slices leave 9561 of the
            // 384000.
            meter.process(slice(audio, from, std::min(bufferFrames, audio.frameCount() - from)));
        }
        return meter.readings();
    };
    const auto whole = measured(audio.frameCount());
    // Buffers of 4800 end on block boundaries, 9601 spans two blocks and one frame more, and 512
    // and 4096 cut across blocks. Equal results require a partly filled block to carry over from
    // call to call.
    for (const int frames : {1, 480, 512, 4096, 4800, 9601}) {
        const auto readings = measured(frames);
        EXPECT_FLOAT_EQ(readings.momentary, whole.momentary) << frames;
        EXPECT_FLOAT_EQ(readings.shortTerm, whole.shortTerm) << frames;
        EXPECT_FLOAT_EQ(readings.integrated, whole.integrated) << frames;
        EXPECT_FLOAT_EQ(readings.loudnessRange, whole.loudnessRange) << frames;
    }
}

TEST(LoudnessMeter, MeasuresAOneChannelBufferOnItsOwn)
{
    const auto stereo = programme(4.0, 3);
    common::AudioBuffer leftOnly = stereo;
    std::fill(leftOnly.channel(1).begin(), leftOnly.channel(1).end(), 0.0f);
    common::AudioBuffer mono(1, stereo.frameCount(), kRate);
    std::copy(stereo.channel(0).begin(), stereo.channel(0).end(), mono.channel(0).begin());
    LoudnessMeter a;
    LoudnessMeter b;
    a.process(leftOnly);
    b.process(mono);
    // One channel counts once, as if the other were silent; treated as two equal channels it would
    // read 3 dB higher.
    EXPECT_FLOAT_EQ(a.readings().integrated, b.readings().integrated);
    EXPECT_FLOAT_EQ(a.readings().momentary, b.readings().momentary);
}

TEST(LoudnessMeter, SilenceLeavesTheIntegratedValueAndResetStartsAfresh)
{
    LoudnessMeter meter;
    ToneFeeder feeder(meter);
    feeder.tone(-23, 10);
    // Digital silence: once the 400 ms gating blocks that still reach into the tone have passed,
    // silence adds nothing.
    feeder.tone(-1000, 0.5);
    const float integrated = meter.readings().integrated;
    EXPECT_NEAR(integrated, -23.0f, 0.1f);
    // With the 0.5 s before, the silence now outlasts the 3 s short-term window.
    feeder.tone(-1000, 5);
    auto readings = meter.readings();
    EXPECT_EQ(readings.momentary, -INFINITY);
    EXPECT_EQ(readings.shortTerm, -INFINITY);
    EXPECT_EQ(readings.integrated, integrated);

    meter.reset();
    readings = meter.readings();
    EXPECT_EQ(readings.integrated, -INFINITY);
    EXPECT_EQ(readings.loudnessRange, 0.0f);
    feeder.tone(-33, 5);
    EXPECT_NEAR(meter.readings().integrated, -33.0f, 0.1f); // nothing of the -23 tone remains
}

// The history against a literal reading of its contract: sorted copies and plain sums.
TEST(LoudnessMeter, GatedHistoryAnswersExactlyAsAFullScanWould)
{
    std::mt19937 random(99);
    // Powers therefore lie between about 6.3e-8 and 15.8. The thresholds 1e-9 and 1e3 below
    // enclose them: one selects everything, the other nothing.
    std::uniform_real_distribution<double> level(-72.0, 12.0);
    internal::GatedHistory history;
    std::vector<double> all;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 97; ++i) {
            // Some repeats and some values exactly on a threshold, as steady tones give.
            const double power = (i % 5 == 0 && !all.empty()) ? all[random() % all.size()]
                                                              : std::pow(10.0, level(random) / 10);
            history.add(power);
            all.push_back(power);
        }
        ASSERT_EQ(history.size(), all.size());
        std::vector<double> sorted = all;
        std::sort(sorted.begin(), sorted.end());
        double total = 0.0;
        for (const double p : all) {
            total += p;
        }
        EXPECT_NEAR(history.mean(), total / static_cast<double>(all.size()), total * 1e-12);
        for (const double threshold :
             {history.mean() * 0.1, history.mean() * 0.01, sorted[sorted.size() / 3], 1e-9, 1e3}) {
            double sum = 0.0;
            std::size_t count = 0;
            for (const double p : all) {
                // Strictly greater: the threshold sorted[size / 3] is itself a stored value, and
                // neither it nor its repeats may count.
                if (p > threshold) {
                    sum += p;
                    ++count;
                }
            }
            const auto above = history.above(threshold);
            ASSERT_EQ(above.count, count) << round << " " << threshold;
            ASSERT_NEAR(above.sum, sum, total * 1e-12) << round << " " << threshold;
        }
        // Ranks start at zero and count repeats; after the first round of 97 values they are 0, 9,
        // 48, 92 and 96.
        for (const std::size_t rank : {std::size_t{0},
                                       sorted.size() / 10,
                                       sorted.size() / 2,
                                       sorted.size() * 95 / 100,
                                       sorted.size() - 1}) {
            // Compared exactly, so the history must return the stored value itself, not a rounded
            // or binned one.
            ASSERT_EQ(history.nthSmallest(rank), sorted[rank]) << round << " " << rank;
        }
    }
    history.clear();
    EXPECT_EQ(history.size(), 0U);
    EXPECT_EQ(history.above(0.0).count, 0U);
}

} // namespace
} // namespace zelvor::audio
