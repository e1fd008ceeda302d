#include "engine/dsp_engine.h"
#include "filters/fir_conv.h"
#include "signal.h"
#include "util/real_fft.h"
#include "zelvor_dsp/zelvor_dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

namespace zelvor_dsp {
namespace {

constexpr std::uint32_t kBlock = 512;

// The input convolved with the taps (double precision, direct sum), delayed by delay samples.
std::vector<double>
direct_convolution(std::span<const float> input, std::span<const float> taps, std::size_t delay)
{
    std::vector<double> out(input.size(), 0.0);
    for (std::size_t n = delay; n < input.size(); ++n) {
        const std::size_t k = n - delay;
        double sum = 0.0;
        for (std::size_t j = 0; j < taps.size() && j <= k; ++j) {
            sum += double{taps[j]} * double{input[k - j]};
        }
        out[n] = sum;
    }
    return out;
}

double largest_difference(std::span<const float> actual, std::span<const double> expected)
{
    double largest = 0.0;
    for (std::size_t n = 0; n < actual.size(); ++n) {
        largest = std::max(largest, std::fabs(double{actual[n]} - expected[n]));
    }
    return largest;
}

// Feeds input through the convolver in runs of run samples (the last one shorter).
std::vector<float> convolved(FirConvolver& convolver, std::vector<float> signal, std::size_t run)
{
    for (std::size_t start = 0; start < signal.size(); start += run) {
        const std::size_t count = std::min(run, signal.size() - start);
        convolver.process(std::span(signal).subspan(start, count));
    }
    return signal;
}

TEST(RealFft, TransformsRealInputIntoHalfTheBinsAndBackWithoutScaling)
{
    for (const std::size_t n : {2u, 16u, 1024u}) {
        SCOPED_TRACE(n);
        RealFft fft(n);
        ASSERT_EQ(fft.bin_count(), n / 2 + 1);
        // A unit impulse at sample 1 has the bins exp(-2 pi i k / n).
        std::fill(fft.real().begin(), fft.real().end(), 0.0f);
        fft.real()[1] = 1.0f;
        fft.forward();
        for (std::size_t k = 0; k < fft.bin_count(); ++k) {
            const double angle = -2.0 * std::numbers::pi * double(k) / double(n);
            EXPECT_NEAR(fft.bins()[k].real(), std::cos(angle), 1e-6) << k;
            EXPECT_NEAR(fft.bins()[k].imag(), std::sin(angle), 1e-6) << k;
        }
        // Forward then inverse gives the signal times n.
        const std::vector<float> signal = test::noise(n, 1.0f, 3);
        std::ranges::copy(signal, fft.real().begin());
        fft.forward();
        fft.inverse();
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(fft.real()[i], signal[i] * static_cast<float>(n), 1e-5 * double(n)) << i;
        }
    }
}

// The output is the input convolved with the taps and delayed by the block size, for tap counts
// on both sides of the partition boundaries and for runs that do and do not divide the block, over
// many blocks (so every partition meets old windows and the delay line wraps).
TEST(FirConvolver, EqualsDirectConvolutionDelayedByOneBlock)
{
    const struct
    {
        std::size_t tapCount;
        std::uint32_t partitions;
    } filters[] = {{1, 1}, {2, 1}, {511, 1}, {512, 1}, {513, 2}, {1024, 2}, {1500, 3}};
    const std::vector<float> input = test::noise(7000, 0.5f, 11);
    for (const auto& filter : filters) {
        const std::vector<float> taps =
            test::noise(filter.tapCount, 1.0f / std::sqrt(float(filter.tapCount)), 5);
        const std::vector<double> expected = direct_convolution(input, taps, kBlock);
        for (const std::size_t run : {1u, 7u, 256u, 300u, 512u, 1024u, 7000u}) {
            SCOPED_TRACE(testing::Message() << filter.tapCount << " taps, runs of " << run);
            FirConvolver convolver(taps, kBlock);
            EXPECT_EQ(convolver.partition_count(), filter.partitions);
            const std::vector<float> out = convolved(convolver, input, run);
            EXPECT_TRUE(std::all_of(
                out.begin(), out.begin() + kBlock, [](float sample) { return sample == 0.0f; }));
            EXPECT_LT(largest_difference(out, expected), 2e-6);
        }
    }
}

// Long filters too: up to sixteen partitions, fed in runs that divide neither the tap counts nor
// the block, stay within 1e-5 of the taps' absolute sum (the largest output a unit input can
// give) of the direct sum.
TEST(FirConvolver, EqualsDirectConvolutionForLongFiltersAndUnevenRuns)
{
    const std::vector<float> input = test::noise(12000, 1.0f, 21);
    for (const std::size_t tapCount : {1u, 511u, 512u, 513u, 8192u}) {
        const std::vector<float> taps = test::noise(tapCount, 1.0f, 22);
        double absoluteSum = 0.0;
        for (const float tap : taps) {
            absoluteSum += std::fabs(double{tap});
        }
        const std::vector<double> expected = direct_convolution(input, taps, kBlock);
        for (const std::size_t run : {5u, 383u, 1000u}) {
            SCOPED_TRACE(testing::Message() << tapCount << " taps, runs of " << run);
            FirConvolver convolver(taps, kBlock);
            EXPECT_EQ(convolver.partition_count(), (tapCount + kBlock - 1) / kBlock);
            const std::vector<float> out = convolved(convolver, input, run);
            EXPECT_LT(largest_difference(out, expected), 1e-5 * absoluteSum);
        }
    }
}

TEST(FirConvolver, UnitAndShiftedHalfImpulsesDelayTheInput)
{
    const std::vector<float> input = test::noise(3000, 0.9f, 2);
    const struct
    {
        std::vector<float> taps;
        std::size_t delay;
        float factor;
    } cases[] = {{{1.0f}, kBlock, 1.0f}, {{0.0f, 0.5f}, kBlock + 1, 0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        FirConvolver convolver(c.taps, kBlock);
        EXPECT_EQ(convolver.latency(), kBlock);
        EXPECT_STREQ(convolver.name(), "FirConvolver");
        const std::vector<float> out = convolved(convolver, input, 333);
        for (std::size_t n = 0; n < out.size(); ++n) {
            const float want = n < c.delay ? 0.0f : c.factor * input[n - c.delay];
            ASSERT_NEAR(out[n], want, 1e-6f) << n;
        }
    }
}

// Block boundaries count samples, not calls: any cut of the input gives the same samples.
TEST(FirConvolver, HowTheInputIsCutChangesNothing)
{
    const std::vector<float> taps = test::noise(700, 0.05f, 8);
    const std::vector<float> input = test::noise(1000, 0.7f, 9);
    FirConvolver whole(taps, kBlock);
    const std::vector<float> expected = convolved(whole, input, input.size());

    FirConvolver pieces(taps, kBlock);
    std::vector<float> out = input;
    std::size_t done = 0;
    for (const std::size_t run : {1u, 7u, 992u}) {
        pieces.process(std::span(out).subspan(done, run));
        done += run;
    }
    ASSERT_EQ(done, input.size());
    EXPECT_TRUE(test::bit_identical(out, expected));
}

TEST(FirConvolver, ResetSilencesOneBlockAndKeepsTheTaps)
{
    const std::vector<float> taps = test::noise(600, 0.05f, 4);
    const std::vector<float> input = test::noise(2500, 0.7f, 6);
    FirConvolver fresh(taps, kBlock);
    const std::vector<float> expected = convolved(fresh, input, 128);

    FirConvolver used(taps, kBlock);
    convolved(used, test::noise(1700, 0.9f, 7), 100); // leaves history and a part-filled block
    used.reset();
    const std::vector<float> out = convolved(used, input, 128);
    EXPECT_TRUE(test::bit_identical(out, expected));
}

TEST(FirConvolverDeathTest, NeedsTapsAndABlockSize)
{
    const std::vector<float> taps = {1.0f};
    EXPECT_DEATH(FirConvolver(std::span<const float>(), kBlock), "coefficients must not be empty");
    EXPECT_DEATH(FirConvolver(taps, 0), "block_size must be > 0");
}

struct EngineDeleter
{
    void operator()(zelvor_dsp_engine* engine) const { zelvor_dsp_destroy(engine); }
};
using Engine = std::unique_ptr<zelvor_dsp_engine, EngineDeleter>;

std::vector<float> processed(zelvor_dsp_engine* engine, std::vector<float> block)
{
    zelvor_dsp_process(engine, block.data(), static_cast<uint32_t>(block.size() / 2), 2);
    return block;
}

std::vector<float> channel_of(std::span<const float> block, std::size_t channel)
{
    std::vector<float> out;
    for (std::size_t i = channel; i < block.size(); i += 2) {
        out.push_back(block[i]);
    }
    return out;
}

// Loads through the C interface: the named channel alone is convolved, after the filters already
// there, several convolvers chain, and a band list removes them all.
TEST(DspInterfaceFir, LoadedTapsConvolveTheirChannelOnly)
{
    const std::vector<float> input = test::noise(std::size_t{3000} * 2, 0.8f, 12);
    const std::vector<float> halfLater = {0.0f, 0.5f};
    const struct
    {
        const char* bandsBefore;
        int loads; // how many times halfLater is loaded on channel 1
    } cases[] = {{nullptr, 1}, {"[]", 1}, {nullptr, 2}, {"[]", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.bandsBefore ? "after a band list, " : "") << c.loads);
        Engine engine(zelvor_dsp_create(2, test::kRate));
        if (c.bandsBefore != nullptr) {
            zelvor_dsp_load_peq(engine.get(), c.bandsBefore);
        }
        for (int i = 0; i < c.loads; ++i) {
            zelvor_dsp_load_fir(engine.get(), halfLater.data(), 2, 1);
        }
        const std::vector<float> out = processed(engine.get(), input);
        EXPECT_TRUE(test::bit_identical(channel_of(out, 0), channel_of(input, 0)));
        const std::vector<float> in1 = channel_of(input, 1);
        const std::vector<float> out1 = channel_of(out, 1);
        const std::size_t delay = std::size_t(c.loads) * (kBlock + 1);
        const float factor = std::pow(0.5f, float(c.loads));
        for (std::size_t n = 0; n < out1.size(); ++n) {
            const float want = n < delay ? 0.0f : factor * in1[n - delay];
            ASSERT_NEAR(out1[n], want, 1e-6f) << n;
        }

        zelvor_dsp_load_peq(engine.get(), "[]");
        EXPECT_TRUE(test::bit_identical(processed(engine.get(), input), input));
    }
}

TEST(DspInterfaceFir, RejectedLoadsChangeNothing)
{
    const std::vector<float> input = test::noise(std::size_t{2000} * 2, 0.8f, 13);
    const std::vector<float> taps = {0.25f, -0.5f, 0.125f};
    Engine reference(zelvor_dsp_create(2, test::kRate));
    zelvor_dsp_load_fir(reference.get(), taps.data(), 3, 0);
    const std::vector<float> expected = processed(reference.get(), input);

    Engine engine(zelvor_dsp_create(2, test::kRate));
    zelvor_dsp_load_fir(engine.get(), taps.data(), 3, 0);
    zelvor_dsp_load_fir(engine.get(), nullptr, 3, 1);
    zelvor_dsp_load_fir(engine.get(), taps.data(), 0, 1);
    zelvor_dsp_load_fir(engine.get(), taps.data(), 3, 2);
    zelvor_dsp_load_peq(engine.get(), "[");
    EXPECT_TRUE(test::bit_identical(processed(engine.get(), input), expected));

    // Accepted loads add their block of latency to the engine's; rejected ones add no filter.
    DspEngine inner(2, test::kRate);
    inner.load_fir(taps, 1);
    inner.load_fir(taps, 1);
    inner.load_fir({}, 1);
    inner.load_fir(taps, 2);
    EXPECT_EQ(inner.pipeline().chain_length(1), 2u);
    EXPECT_EQ(inner.pipeline().chain_length(0), 0u);
    EXPECT_EQ(inner.latency(), 2 * kBlock);
}

// A call longer than the engine's internal block goes through in slices: one call of 9000 frames
// and the same signal in pieces give the same samples.
TEST(DspInterfaceFir, NineThousandFramesInOneCallEqualSlices)
{
    constexpr uint32_t kFrames = 9000;
    const std::vector<float> input = test::noise(std::size_t{kFrames} * 2, 0.8f, 14);
    const std::vector<float> taps = test::noise(1300, 0.03f, 15);
    Engine whole(zelvor_dsp_create(2, test::kRate));
    Engine sliced(zelvor_dsp_create(2, test::kRate));
    for (zelvor_dsp_engine* engine : {whole.get(), sliced.get()}) {
        zelvor_dsp_load_peq(engine, R"([{"type":"peaking","freq":1000,"q":1,"gain":4}])");
        zelvor_dsp_load_fir(engine, taps.data(), uint32_t(taps.size()), 0);
        zelvor_dsp_load_fir(engine, taps.data(), 700, 1);
    }
    const std::vector<float> one = processed(whole.get(), input);

    std::vector<float> pieces = input;
    uint32_t done = 0;
    for (const uint32_t step : {1u, 511u, 4096u, 1000u, 5000u}) {
        const uint32_t count = std::min(step, kFrames - done);
        zelvor_dsp_process(sliced.get(), pieces.data() + std::size_t{done} * 2, count, 2);
        done += count;
    }
    ASSERT_EQ(done, kFrames);
    EXPECT_TRUE(test::bit_identical(one, pieces));
    EXPECT_FALSE(test::bit_identical(one, input));
}

} // namespace
} // namespace zelvor_dsp
