/*
 * Checks the measurement chain from end to end: sweeps are generated, deconvolved into an impulse
 * response, turned into magnitudes in dB, smoothed, and at last inverted into FIR taps or peaking
 * bands. Expected results are mostly known in closed form, such as an impulse, a count of zero
 * crossings or a short sum worked by hand. Two tables hold the edge cases and the preconditions
 * whose violation ends the process. The tests share only the sample rate and the peak finder and
 * keep no state between them, so they can run in any order.
 */
#include "measurement/analysis.h"
#include "measurement/correction.h"
#include "measurement/deconvolve.h"
#include "measurement/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <thread>
#include <vector>

namespace zelvor_dsp {
namespace {

// Sample counts and bin spacings written out in the tests follow from this rate: one second is
// 48000 samples, and a 1024-point transform has bins 46.875 Hz apart. Changing it means changing
// those numbers too.
constexpr float kRate = 48000.0f;

// Compares absolute values, so a peak turned negative by a gain of -0.25 is still found. The first
// of several equal magnitudes wins. An empty signal gives 0, which indexes nothing, so callers
// pass signals with samples in them.
std::size_t index_of_largest_magnitude(std::span<const float> signal)
{
    const auto largest = std::ranges::max_element(
        signal, [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return static_cast<std::size_t>(largest - signal.begin());
}

// A sweep recorded through a delay and a gain, deconvolved with the sweep's inverse, gives one
// dominant peak moved by the delay and scaled by the gain, with everything away from it far below.
TEST(Measurement, LogSweepDeconvolvedWithItsInverseIsAnImpulse)
{
    const LogSweep sweep = generate_log_sweep(20.0f, 20000.0f, 1.0f, kRate);
    const std::size_t n = sweep.sweep.size();
    const std::vector<float> reference = deconvolve(sweep.sweep, sweep.inverse_filter);
    // A full linear convolution of two runs of n samples has n + n - 1 of them, here 95999.
    ASSERT_EQ(reference.size(), 2 * n - 1);
    // The peak for no delay lies at n - 1 (47999), not at 0, so delays are counted from there. Its
    // height serves as the unit below, which spares the test from assuming that the inverse filter
    // is scaled to a peak of 1.
    const float reference_peak = reference[n - 1];
    ASSERT_EQ(index_of_largest_magnitude(reference), n - 1);
    // The identity must reproduce the reference, the second system halves and delays, and the
    // third also flips the sign.
    const struct
    {
        std::size_t delay;
        float gain;
    } systems[] = {{0, 1.0f}, {137, 0.5f}, {1000, -0.25f}};
    for (const auto& system : systems) {
        SCOPED_TRACE(system.delay);
        // The extra samples at the front hold the delay, so the end of the sweep is not cut off.
        std::vector<float> recording(system.delay + n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) {
            recording[system.delay + i] = system.gain * sweep.sweep[i];
        }
        const std::vector<float> response = deconvolve(recording, sweep.inverse_filter);
        ASSERT_EQ(response.size(), recording.size() + n - 1);
        // For a delay of 137 the peak is due at 47999 + 137 = 48136.
        const std::size_t peak = n - 1 + system.delay;
        EXPECT_EQ(index_of_largest_magnitude(response), peak);
        EXPECT_NEAR(response[peak], system.gain * reference_peak, 1e-4f * reference_peak);
        // Beyond 50 samples (1 ms) of the peak, 40 dB down or more.
        for (std::size_t i = 0; i < response.size(); ++i) {
            // The indices are unsigned, so the smaller is taken from the larger; a plain
            // difference would wrap around for samples before the peak.
            const std::size_t distance = i > peak ? i - peak : peak - i;
            if (distance > 50) {
                // An assertion that stops at the first bad sample, since a broken inverse could
                // otherwise report tens of thousands of failures.
                ASSERT_LT(std::fabs(response[i]), 0.01f * std::fabs(response[peak])) << i;
            }
        }
    }
    // Flat within the sweep's band: the inverse filter undoes the sweep's fall of 3 dB per octave
    // exactly, with no tilt left.
    const FrequencyResponse magnitude = compute_frequency_response(reference, kRate);
    // Starting values outside any level expected here, so the first bin within the band replaces
    // both.
    float lowest = 1e9f;
    float highest = -1e9f;
    for (std::size_t k = 0; k < magnitude.frequencies.size(); ++k) {
        // Stays well inside the sweep's 20 Hz to 20 kHz, because the response ripples and falls
        // off towards the ends of the band.
        if (magnitude.frequencies[k] >= 100.0f && magnitude.frequencies[k] <= 10000.0f) {
            lowest = std::min(lowest, magnitude.magnitudes_db[k]);
            highest = std::max(highest, magnitude.magnitudes_db[k]);
        }
    }
    // 100 Hz to 10 kHz is about 6.6 octaves, so a leftover tilt of 3 dB per octave would spread
    // the levels by about 20 dB and fail clearly.
    EXPECT_LT(highest - lowest, 1.5f);
}

// Both sweeps run through as many cycles as their instantaneous frequency integrates to: every
// cycle crosses zero twice.
TEST(Measurement, SweepsCrossZeroAsOftenAsTheirFrequencyRequires)
{
    // Zero counts as positive here, so a run of +, 0, - gives one change and not two. Fewer than
    // two samples give none.
    const auto sign_changes = [](std::span<const float> signal) {
        std::size_t changes = 0;
        for (std::size_t i = 1; i < signal.size(); ++i) {
            changes += (signal[i - 1] < 0.0f) != (signal[i] < 0.0f) ? 1 : 0;
        }
        return changes;
    };
    const struct
    {
        std::vector<float> sweep;
        // A linear sweep runs through its mean frequency times its duration: (100 + 1100) / 2 * 1
        // = 600. A logarithmic one runs through (f2 - f1) * duration / ln(f2 / f1), so 100 to 400
        // Hz in half a second gives 150 / ln 4, about 108.2. Equal end frequencies make a steady
        // tone: 50 Hz for 2 s is 100 cycles.
        double cycles;
    } cases[] = {
        {generate_linear_sweep(100.0f, 1100.0f, 1.0f, kRate), 600.0},
        {generate_linear_sweep(50.0f, 50.0f, 2.0f, kRate), 100.0},
        {generate_log_sweep(20.0f, 20000.0f, 1.0f, kRate).sweep, 19980.0 / std::log(1000.0)},
        {generate_log_sweep(100.0f, 400.0f, 0.5f, kRate).sweep, 150.0 / std::log(4.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cycles);
        // The margin of three crossings covers the start at zero and a last cycle that is cut
        // short.
        EXPECT_NEAR(double(sign_changes(c.sweep)), 2.0 * c.cycles, 3.0);
        EXPECT_LE(std::ranges::max(c.sweep), 1.0f);
        EXPECT_GE(std::ranges::min(c.sweep), -1.0f);
    }
}

// The average of equal powers is that same power, so a flat response must come back unchanged
// whatever the level, the width of the smoothing or the spacing of the points. The two-point case
// at the end tells an average of power from an average of decibels.
TEST(Measurement, SmoothingAFlatResponseKeepsItFlatAndAveragesPower)
{
    // The linear grid starts at 0 Hz, which has no octave around it, and ends at 23940 Hz. The
    // logarithmic one runs from 20 Hz to 20 kHz.
    std::vector<float> linear_frequencies;
    std::vector<float> log_frequencies;
    for (int k = 0; k < 400; ++k) {
        linear_frequencies.push_back(60.0f * float(k));
        log_frequencies.push_back(20.0f * std::pow(1000.0f, float(k) / 399.0f));
    }
    for (const std::vector<float>* frequencies : {&linear_frequencies, &log_frequencies}) {
        for (const float level : {-12.5f, 0.0f, 30.0f}) {
            // From a whole octave to 1/24 of one. At 60 Hz the latter is less than 2 Hz wide, far
            // narrower than the 60 Hz steps of the linear grid, so a point can stand alone in its
            // average.
            for (const float fraction : {1.0f, 3.0f, 24.0f}) {
                SCOPED_TRACE(testing::Message() << level << " dB, 1/" << fraction);
                const std::vector<float> flat(frequencies->size(), level);
                const FrequencyResponse smoothed = smooth_octave(*frequencies, flat, fraction);
                EXPECT_EQ(smoothed.frequencies, *frequencies);
                for (const float value : smoothed.magnitudes_db) {
                    ASSERT_NEAR(value, level, 1e-4f);
                }
            }
        }
    }
    // Two points within an octave of each other: the average of 1 and 10 in power, not of 0 and
    // 10 dB.
    const FrequencyResponse two =
        smooth_octave(std::vector{100.0f, 110.0f}, std::vector{0.0f, 10.0f}, 1.0f);
    // 0 dB and 10 dB are powers of 1 and 10, whose mean of 5.5 is about 7.4 dB; averaging the
    // decibels would give 5.
    EXPECT_NEAR(two.magnitudes_db[0], 10.0 * std::log10(5.5), 1e-4);
    EXPECT_NEAR(two.magnitudes_db[1], 10.0 * std::log10(5.5), 1e-4);
}

// The regularised inverse of a response, convolved with it, is an impulse at the centre tap.
TEST(Measurement, CorrectionFirConvolvedWithItsResponseIsAnImpulse)
{
    // In both responses the first sample outweighs the rest together, so the inverse is causal and
    // dies away quickly: that of {1, 0.5} runs 1, -0.5, 0.25 and so on. It has long faded within
    // the 128 taps after the centre. The spectrum also has no zeros, which lets the regularisation
    // be 0.
    const std::vector<std::vector<float>> responses = {{1.0f, 0.5f}, {0.8f, -0.3f, 0.1f}};
    constexpr std::size_t kTaps = 256;
    for (const std::vector<float>& response : responses) {
        const std::vector<float> taps = compute_correction_fir(response, kTaps, 0.0f);
        // Used here as a plain convolution; neither argument is a sweep.
        const std::vector<float> result = deconvolve(taps, response);
        for (std::size_t i = 0; i < result.size(); ++i) {
            EXPECT_NEAR(result[i], i == kTaps / 2 ? 1.0f : 0.0f, 2e-3f) << i;
        }
    }
}

// Bands are expected where the smoothed response rises above its own mean, each cutting by that
// excess, the deepest cut first and no more of them than asked for.
TEST(Measurement, PeakingCutsFallOnTheLargestBumps)
{
    std::vector<float> frequencies;
    frequencies.reserve(600);
    for (int k = 0; k < 600; ++k) {
        frequencies.push_back(20.0f * std::pow(1000.0f, float(k) / 599.0f));
    }
    // A Gaussian over octaves with a standard deviation of 0.3, in dB. A bump of 9 dB has fallen
    // to about 5.5 dB at 0.3 octaves from its centre.
    const auto bump = [&](float centre, float height) {
        std::vector<float> db(frequencies.size());
        for (std::size_t i = 0; i < db.size(); ++i) {
            const float octaves = std::log2(frequencies[i] / centre);
            db[i] = height * std::exp(-octaves * octaves / (2.0f * 0.3f * 0.3f));
        }
        return db;
    };
    // A constant level has no excess over its mean, so even 3 dB throughout calls for no band.
    const std::vector<float> flat(frequencies.size(), 3.0f);
    EXPECT_TRUE(compute_correction_peq(frequencies, flat, 10, kRate).empty());
    EXPECT_TRUE(compute_correction_peq({}, {}, 10, kRate).empty());
    EXPECT_TRUE(compute_correction_peq(frequencies, bump(1000.0f, 9.0f), 0, kRate).empty());

    const std::vector<float> one = bump(1000.0f, 9.0f);
    // The expected band is worked out independently: smooth by a third of an octave, find the top
    // and take the mean. Smoothing lowers a narrow bump, so the cut is less than the raw 9 dB.
    const std::vector<float> smoothed = smooth_octave(frequencies, one, 3.0f).magnitudes_db;
    const std::size_t top = index_of_largest_magnitude(smoothed);
    double mean = 0.0;
    for (const float value : smoothed) {
        mean += value;
    }
    mean /= double(smoothed.size());
    const std::vector<EqBand> bands = compute_correction_peq(frequencies, one, 10, kRate);
    ASSERT_EQ(bands.size(), 1u);
    // Exact equality holds because the band's frequency is taken from the grid and not
    // interpolated.
    EXPECT_EQ(bands[0].freq, frequencies[top]);
    EXPECT_EQ(bands[0].q, 4.0f);
    EXPECT_EQ(bands[0].type, FilterType::peaking);
    EXPECT_NEAR(bands[0].gain, -(smoothed[top] - mean), 1e-4);

    // The centres are more than 1.5 octaves apart, over five standard deviations, so the sum in dB
    // keeps three separate peaks.
    std::vector<float> several = bump(100.0f, 6.0f);
    const std::vector<float> larger = bump(3000.0f, 10.0f);
    const std::vector<float> smaller = bump(9000.0f, 5.0f);
    for (std::size_t i = 0; i < several.size(); ++i) {
        several[i] += larger[i] + smaller[i];
    }
    const std::vector<EqBand> all = compute_correction_peq(frequencies, several, 10, kRate);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_GT(all[0].freq, 2500.0f);
    EXPECT_LT(all[0].freq, 3500.0f);
    // Gains are negative, so ascending order means the deepest cut comes first: the 10 dB bump,
    // then 6 dB, then 5 dB.
    EXPECT_LT(all[0].gain, all[1].gain);
    EXPECT_LT(all[1].gain, all[2].gain);
    // With room for one band the largest bump must win, not the one lowest in frequency, which is
    // at 100 Hz.
    const std::vector<EqBand> largest = compute_correction_peq(frequencies, several, 1, kRate);
    ASSERT_EQ(largest.size(), 1u);
    EXPECT_EQ(largest[0], all[0]);

    // Magnitudes of minus infinity make excesses that are not numbers; they give no band and no
    // failure.
    std::vector<float> holes = one;
    holes[100] = -std::numeric_limits<float>::infinity();
    holes[101] = -std::numeric_limits<float>::infinity();
    const std::vector<EqBand> with_holes = compute_correction_peq(frequencies, holes, 10, kRate);
    for (const EqBand& band : with_holes) {
        EXPECT_FALSE(std::isnan(band.gain));
    }
}

// Each call plans its own transforms and shares nothing: calls on several threads at once give
// what one thread gives.
TEST(Measurement, CallsOnSeveralThreadsAtOnceAgreeWithOneThread)
{
    const LogSweep sweep = generate_log_sweep(50.0f, 15000.0f, 0.2f, kRate);
    const auto work = [&] {
        // The peak lies one sample before the sweep's length, so the cut below, which starts 512
        // samples before that length, holds it at offset 511 of 1024.
        const std::vector<float> response = deconvolve(sweep.sweep, sweep.inverse_filter);
        // 1024 samples about the peak keep the quadratic smoothing short.
        const FrequencyResponse magnitude = compute_frequency_response(
            std::span(response).subspan(sweep.sweep.size() - 512, 1024), kRate);
        std::vector<float> out =
            smooth_octave(magnitude.frequencies, magnitude.magnitudes_db, 6.0f).magnitudes_db;
        const std::vector<float> taps = compute_correction_fir(response, 512, 0.01f);
        // Both results go into one vector, so a single comparison covers every step of the chain.
        out.insert(out.end(), taps.begin(), taps.end());
        return out;
    };
    const std::vector<float> expected = work();
    // Sized before the threads start, so the elements do not move while each thread writes to its
    // own.
    std::vector<std::vector<float>> results(4);
    {
        // The inner scope ends with the destructors of the threads, which join them; the results
        // are complete before they are compared.
        std::vector<std::jthread> threads;
        threads.reserve(results.size());
        for (std::vector<float>& result : results) {
            // The captured reference names an element of the results, so it stays valid after the
            // loop moves on.
            threads.emplace_back([&] { result = work(); });
        }
    }
    for (const std::vector<float>& result : results) {
        EXPECT_EQ(result, expected);
    }
}

TEST(Measurement, EdgeCasesGiveTheirDefinedResults)
{
    std::vector<float> frequencies_1024;
    // A 1024-point transform of real samples has 1024 / 2 + 1 = 513 bins, from 0 Hz up to half the
    // rate, 24000 Hz.
    for (int k = 0; k <= 512; ++k) {
        frequencies_1024.push_back(46.875f * float(k));
    }
    const struct
    {
        const char* name;
        // Stored as a function so that the call runs inside the loop, under the trace that names
        // its case.
        std::function<std::vector<float>()> actual;
        std::vector<float> expected;
        float tolerance;
    } cases[] = {
        {"linear sweep of no duration",
         [] { return generate_linear_sweep(20, 200, 0, kRate); },
         {},
         0},
        {"linear sweep of negative duration",
         [] { return generate_linear_sweep(20, 200, -1, kRate); },
         {},
         0},
        {"log sweep of less than a sample",
         [] { return generate_log_sweep(20, 200, 1e-6f, kRate).inverse_filter; },
         {},
         0},
        {"log sweep starts at 0",
         [] { return std::vector{generate_log_sweep(20, 20000, 1, kRate).sweep.front()}; },
         {0.0f},
         0},
        {"log sweep length",
         [] {
             // Sizes pass through float to fit the table; 48000 is held exactly.
             const LogSweep s = generate_log_sweep(20, 20000, 1, kRate);
             return std::vector{float(s.sweep.size()), float(s.inverse_filter.size())};
         },
         {48000.0f, 48000.0f},
         0},
        {"deconvolve {1, 2} with {1, 1}",
         [] {
             // The sums are 1*1, 1*1 + 2*1 and 2*1.
             return deconvolve(std::vector{1.0f, 2.0f}, std::vector{1.0f, 1.0f});
         },
         {1, 3, 2},
         1e-6f},
        {"deconvolve {1} with {1}",
         [] { return deconvolve(std::vector{1.0f}, std::vector{1.0f}); },
         {1},
         1e-6f},
        {"response of a unit impulse: frequencies",
         [] { return compute_frequency_response(std::vector{1.0f}, kRate).frequencies; },
         frequencies_1024,
         0},
        {"response of a unit impulse: 0 dB",
         [] { return compute_frequency_response(std::vector{1.0f}, kRate).magnitudes_db; },
         std::vector<float>(513, 0.0f),
         1e-6f},
        {"response of silence: -400 dB",
         [] { return compute_frequency_response(std::vector(700, 0.0f), kRate).magnitudes_db; },
         std::vector<float>(513, -400.0f),
         0},
        {"smoothing keeps points at 0 Hz and below",
         [] {
             // No octave can be laid around 0 Hz or a negative frequency, so 7 and 5 pass through
             // and do not leak into the points at 100 and 105 Hz.
             return smooth_octave(std::vector{-10.0f, 0.0f, 100.0f, 105.0f},
                                  std::vector{7.0f, 5.0f, 0.0f, 0.0f},
                                  3)
                 .magnitudes_db;
         },
         {7, 5, 0, 0},
         1e-6f},
        {"smoothing nothing", [] { return smooth_octave({}, {}, 3).magnitudes_db; }, {}, 0},
        {"correction of a unit impulse, 8 taps",
         [] { return compute_correction_fir(std::vector{1.0f}, 8, 0); },
         {0, 0, 0, 0, 0.950484f, 0, 0, 0},
         1e-5f},
        {"correction of one tap keeps its full weight",
         [] { return compute_correction_fir(std::vector{0.5f}, 1, 0); },
         {2},
         1e-6f},
        {"correction of silence without regularisation is silent",
         [] { return compute_correction_fir(std::vector(4, 0.0f), 4, 0); },
         {0, 0, 0, 0},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> actual = c.actual();
        // Must stop on a mismatch, since the loop below indexes both vectors by the length of one.
        ASSERT_EQ(actual.size(), c.expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_NEAR(actual[i], c.expected[i], c.tolerance) << i;
        }
    }
    // A response with a bin of no magnitude ({1, 1} at half the rate) still gives finite taps.
    for (const float tap : compute_correction_fir(std::vector{1.0f, 1.0f}, 16, 0)) {
        EXPECT_TRUE(std::isfinite(tap));
    }
}

// GoogleTest runs suites whose names end in DeathTest before the others, so the child processes
// start before the threaded test has run. Each case breaks one precondition and keeps its other
// arguments acceptable, so the message shows which check ended the process.
TEST(MeasurementDeathTest, ViolatedPreconditionsEndTheProcess)
{
    const std::vector<float> one = {1.0f};
    const struct
    {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[] { generate_log_sweep(0, 20000, 1, kRate); }, "f1 must be positive"},
        {[] { generate_log_sweep(20, 20, 1, kRate); }, "f2 must be greater than f1"},
        {[] { generate_log_sweep(20, 200, 0, kRate); }, "duration must be positive"},
        {[] { generate_log_sweep(20, 200, 1, 0); }, "sample_rate must be positive"},
        {[&] { deconvolve({}, one); }, "recording must not be empty"},
        {[&] { deconvolve(one, {}); }, "inverse_filter must not be empty"},
        {[] { compute_frequency_response({}, kRate); }, "IR must not be empty"},
        {[&] { smooth_octave(one, one, 0); }, "fraction must be positive"},
        {[&] { smooth_octave(one, {}, 3); }, "same length"},
        {[] { compute_correction_fir({}, 8, 0); }, "IR must not be empty"},
        {[&] { compute_correction_fir(one, 0, 0); }, "target_length must be > 0"},
        {[&] { compute_correction_fir(one, 8, -1); }, "regularization must be >= 0"},
        {[&] { compute_correction_peq(one, {}, 1, kRate); }, "same length"},
    };
    for (const auto& c : cases) {
        // The call runs in a child process, and the text is a regular expression looked for in
        // what that process writes to standard error. Part of the message is enough.
        EXPECT_DEATH(c.call(), c.message);
    }
}

} // namespace
} // namespace zelvor_dsp
