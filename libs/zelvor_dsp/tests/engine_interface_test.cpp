/*
 * Drives the engine through its C functions and compares the rendered samples with a second
 * engine, the untouched input or values worked out by hand. Engines are held in a unique_ptr that
 * destroys them and are run through processed, which returns a filtered copy, so one input can
 * serve several engines. The bit-for-bit comparisons rest on determinism: equal settings and equal
 * signal history must give equal bits. Because an engine carries state from call to call, two
 * engines under comparison get the same settings before the first block.
 */
#include "engine/dsp_engine.h"
#include "signal.h"
#include "zelvor_dsp/zelvor_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace zelvor_dsp {
namespace {

constexpr const char* kThreeBands = R"([{"type":"low_shelf","freq":200,"q":0.7,"gain":4},)"
                                    R"({"type":"peaking","freq":1000,"q":1.5,"gain":-6},)"
                                    R"({"type":"high_shelf","freq":8000,"q":0.7,"gain":3}])";

struct EngineDeleter
{
    void operator()(zelvor_dsp_engine* engine) const { zelvor_dsp_destroy(engine); }
};
using Engine = std::unique_ptr<zelvor_dsp_engine, EngineDeleter>;

// Without a band list the engine keeps the state that creation gave it, which is what the
// pass-through tests need; the list "[]" is a different case, since it does load.
Engine make_engine(const char* bands = nullptr)
{
    Engine engine(zelvor_dsp_create(2, test::kRate));
    if (bands != nullptr) {
        zelvor_dsp_load_peq(engine.get(), bands);
    }
    return engine;
}

// The block comes in by value, so the in-place processing works on a copy and the caller's input
// stays usable as a reference. The frame count is half the sample count, 2000 samples being 1000
// frames, so the engine must have two channels.
std::vector<float> processed(zelvor_dsp_engine* engine, std::vector<float> block)
{
    zelvor_dsp_process(engine, block.data(), static_cast<uint32_t>(block.size() / 2), 2);
    return block;
}

TEST(DspInterface, CreationNeedsChannelsAndAPositiveFiniteRate)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        uint32_t channels;
        double rate;
        bool made;
    } cases[] = {
        {0, 48000, false},
        {2, 0, false},
        {2, -1, false},
        {2, nan, false},
        {2, inf, false},
        {2, 48000, true},
        {1, 44100, true},
    };
    for (const auto& c : cases) {
        Engine engine(zelvor_dsp_create(c.channels, c.rate));
        EXPECT_EQ(engine != nullptr, c.made) << c.channels << " channels at " << c.rate;
    }
    // The expected lengths match one millisecond of samples with a floor of 48: 96000 Hz gives 96
    // and 192000 Hz gives 192, while 8000 Hz would give only 8 and is held at 48.
    const struct
    {
        double rate;
        std::uint64_t ramp;
    } ramps[] = {{44100, 48}, {48000, 48}, {96000, 96}, {192000, 192}, {8000, 48}};
    for (const auto& r : ramps) {
        EXPECT_EQ(DspEngine(2, r.rate).gain(0).ramp_length(), r.ramp) << r.rate;
    }
}

TEST(DspInterface, PassesThroughBitExactWhenEmptyOrDisabledAndStillTakesPeaks)
{
    std::vector<float> input = test::noise(std::size_t{512} * 2, 0.7f, 5);
    input[10] = -0.95f; // channel 0's peak
    input[21] = 0.9f;   // channel 1's peak

    Engine fresh = make_engine();
    EXPECT_TRUE(test::bit_identical(processed(fresh.get(), input), input));
    EXPECT_EQ(zelvor_dsp_get_peak_level(fresh.get(), 0), 0.95f);
    EXPECT_EQ(zelvor_dsp_get_peak_level(fresh.get(), 1), 0.9f);

    // Bands, gain and delay would each change the samples, so identical output shows that the
    // disabled engine bypasses the whole chain and not just the equaliser.
    Engine disabled = make_engine(kThreeBands);
    zelvor_dsp_set_gain(disabled.get(), -20.0f);
    zelvor_dsp_set_delay(disabled.get(), 7);
    zelvor_dsp_set_enabled(disabled.get(), false);
    EXPECT_TRUE(test::bit_identical(processed(disabled.get(), input), input));
    EXPECT_EQ(zelvor_dsp_get_peak_level(disabled.get(), 0), 0.95f);

    // Nothing advanced while disabled: enabled again it renders like an engine that never was.
    Engine twin = make_engine(kThreeBands);
    zelvor_dsp_set_gain(twin.get(), -20.0f);
    zelvor_dsp_set_delay(twin.get(), 7);
    zelvor_dsp_set_enabled(disabled.get(), true);
    EXPECT_TRUE(
        test::bit_identical(processed(disabled.get(), input), processed(twin.get(), input)));

    // "[]" replaces the equaliser with one of no bands.
    Engine emptied = make_engine(kThreeBands);
    zelvor_dsp_load_peq(emptied.get(), "[]");
    EXPECT_TRUE(test::bit_identical(processed(emptied.get(), input), input));
}

TEST(DspInterface, NoOpCallsChangeNothing)
{
    Engine engine = make_engine();
    std::vector<float> block = {-0.8f, 0.1f, 0.5f, 0.2f};
    zelvor_dsp_process(engine.get(), block.data(), 2, 2);
    EXPECT_EQ(zelvor_dsp_get_peak_level(engine.get(), 0), 0.8f);
    EXPECT_EQ(zelvor_dsp_get_peak_level(engine.get(), 5), 0.0f);
    EXPECT_EQ(zelvor_dsp_get_peak_level(nullptr, 0), 0.0f);

    // Full-scale samples would lift the peak to 1.0 if one of the next three calls got as far as
    // measuring them; zero frames, zero channels and a null block must each be skipped before
    // that.
    std::vector<float> loud = {1.0f, 1.0f};
    zelvor_dsp_process(engine.get(), loud.data(), 0, 2);
    zelvor_dsp_process(engine.get(), loud.data(), 1, 0);
    zelvor_dsp_process(engine.get(), nullptr, 1, 2);
    EXPECT_EQ(loud, (std::vector<float>{1.0f, 1.0f}));
    EXPECT_EQ(zelvor_dsp_get_peak_level(engine.get(), 0), 0.8f) << "a skipped call keeps the peak";

    // Null handles are ignored by every function.
    zelvor_dsp_process(nullptr, loud.data(), 1, 2);
    zelvor_dsp_load_peq(nullptr, "[]");
    zelvor_dsp_load_fir(nullptr, loud.data(), 2, 0);
    zelvor_dsp_reset(nullptr);
    zelvor_dsp_set_enabled(nullptr, false);
    zelvor_dsp_set_gain(nullptr, 3.0f);
    zelvor_dsp_set_delay(nullptr, 3);
    zelvor_dsp_destroy(nullptr);
}

TEST(DspInterface, TextsThatAreNoBandListChangeNothing)
{
    const std::vector<float> input = test::noise(std::size_t{2048} * 2, 0.5f, 9);
    Engine reference = make_engine(kThreeBands);
    const std::vector<float> expected = processed(reference.get(), input);

    const char* rejected[] = {
        "",
        "{}",
        "[",
        R"([{"type":"peaking","freq":1000}, 5])",
        "[{\"type\":\"peaking\",\"freq\":1000,\"x\":\"\xC3\x28\"}]", // not UTF-8
    };
    // Each rejected text is loaded over a working equaliser, so output equal to the reference
    // shows that the old bands stay in place. The fourth text begins with a valid band, which
    // shows that one bad element refuses the whole list instead of shortening it.
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        Engine engine = make_engine(kThreeBands);
        zelvor_dsp_load_peq(engine.get(), text);
        zelvor_dsp_load_peq(engine.get(), nullptr);
        EXPECT_TRUE(test::bit_identical(processed(engine.get(), input), expected));
        const float f = 1000.0f;
        // A sentinel: a refused text must leave the output array unwritten, not filled with zeros.
        float out = 42.0f;
        EXPECT_FALSE(zelvor_dsp_compute_frequency_response(text, &f, 1, &out, 48000.0f));
        EXPECT_EQ(out, 42.0f);
    }
}

TEST(DspInterface, GainRampsLinearlyOverItsLengthAndDelayShiftsBySamples)
{
    Engine engine = make_engine();
    zelvor_dsp_set_gain(engine.get(), -20.0f);
    std::vector<float> ones(std::size_t{60} * 2, 1.0f);
    std::vector<float> out = processed(engine.get(), ones);
    const float target = std::pow(10.0f, -20.0f / 20.0f);
    for (std::size_t n = 1; n <= 60; ++n) {
        const float left = out[2 * (n - 1)];
        EXPECT_EQ(left, out[2 * (n - 1) + 1]) << "both channels ramp alike";
        if (n < 48) {
            // -20 dB is a factor of 0.1, so the expected value falls from 1 by 0.9 / 48 per frame:
            // frame 24 gives 0.55. The tolerance allows for rounding along the ramp; from frame 48
            // on the value must equal the target exactly.
            EXPECT_NEAR(left, 1.0 + (0.1 - 1.0) / 48.0 * n, 1e-6) << n;
        } else {
            EXPECT_EQ(left, target) << n;
        }
    }
    zelvor_dsp_set_gain(engine.get(), -20.0f); // the same value: no new ramp
    out = processed(engine.get(), ones);
    EXPECT_EQ(out.front(), target);

    Engine delayed = make_engine();
    zelvor_dsp_set_delay(delayed.get(), 3);
    const std::vector<float> ramp = {1, -1, 2, -2, 3, -3, 4, -4, 5, -5};
    // Three frames of delay are six interleaved samples, so six zeros come first and then frames 1
    // and 2; the last three input frames remain in the delay line.
    EXPECT_EQ(processed(delayed.get(), ramp), (std::vector<float>{0, 0, 0, 0, 0, 0, 1, -1, 2, -2}));
    EXPECT_EQ(DspEngine(2, 48000).latency(), 0u);
}

TEST(DspInterface, ResetClearsSignalStateButKeepsTheSettings)
{
    const std::vector<float> first = test::noise(std::size_t{1000} * 2, 0.8f, 1);
    const std::vector<float> second = test::noise(std::size_t{1000} * 2, 0.8f, 2);
    Engine used = make_engine(kThreeBands);
    zelvor_dsp_set_delay(used.get(), 5);
    zelvor_dsp_set_gain(used.get(), -6.0f);
    // Ten frames stop the 48-frame ramp part way, with signal left in the filters and the delay.
    // The final match therefore needs reset to leave the gain in a state that does not depend on
    // how far the ramp had come.
    processed(used.get(), std::vector<float>(first.begin(), first.begin() + 20)); // mid-ramp
    zelvor_dsp_reset(used.get());

    Engine fresh = make_engine(kThreeBands);
    zelvor_dsp_set_delay(fresh.get(), 5);
    zelvor_dsp_set_gain(fresh.get(), -6.0f);
    processed(fresh.get(),
              std::vector<float>(std::size_t{48} * 2, 0.0f)); // runs the ramp out on silence
    processed(fresh.get(),
              std::vector<float>(std::size_t{5} * 2, 0.0f)); // and fills the delay with zeros
    zelvor_dsp_reset(fresh.get());
    EXPECT_TRUE(test::bit_identical(processed(used.get(), second), processed(fresh.get(), second)));
}

// Blocks longer than the engine's internal block, and any way of cutting a signal into blocks,
// give the same samples as one call.
TEST(DspInterface, OneLongCallEqualsTheSameSignalInSlices)
{
    for (const uint32_t frames : {4459u, 9000u}) {
        SCOPED_TRACE(frames);
        const std::vector<float> input = test::noise(std::size_t{frames} * 2, 0.8f, frames);
        Engine whole = make_engine(kThreeBands);
        Engine sliced = make_engine(kThreeBands);
        for (zelvor_dsp_engine* engine : {whole.get(), sliced.get()}) {
            zelvor_dsp_set_delay(engine, 100);
            zelvor_dsp_set_gain(engine, -3.0f);
        }
        std::vector<float> one = input;
        zelvor_dsp_process(whole.get(), one.data(), frames, 2);

        std::vector<float> pieces = input;
        uint32_t done = 0;
        for (const uint32_t step : {1u, 47u, 4096u, 1000u, 5000u}) {
            // The minimum fits the steps to both lengths. With 4459 frames the counts are 1, 47,
            // 4096, 315 and 0, so a zero-frame call is covered too; with 9000 the last count is
            // 3856.
            const uint32_t count = std::min(step, frames - done);
            zelvor_dsp_process(sliced.get(), pieces.data() + std::size_t{done} * 2, count, 2);
            done += count;
        }
        ASSERT_EQ(done, frames);
        EXPECT_TRUE(test::bit_identical(one, pieces));
    }
}

// Stereo engines run both channels in one pass; other channel counts run each channel's chain on
// its own. Both give the same samples.
TEST(DspInterface, EveryChannelCountRendersTheSameSamples)
{
    const std::vector<float> mono = test::noise(3000, 0.8f, 21);
    std::vector<float> stereo(mono.size() * 2);
    for (std::size_t k = 0; k < mono.size(); ++k) {
        // The same signal on both sides lets the left channel stand as the reference for the one-
        // and three-channel engines.
        stereo[2 * k] = stereo[2 * k + 1] = mono[k];
    }
    Engine stereoEngine = make_engine(kThreeBands);
    stereo = processed(stereoEngine.get(), stereo);
    for (const uint32_t channels : {1u, 3u}) {
        SCOPED_TRACE(channels);
        std::vector<float> block(mono.size() * channels);
        for (std::size_t k = 0; k < mono.size(); ++k) {
            std::fill_n(
                block.begin() + static_cast<std::ptrdiff_t>(k * channels), channels, mono[k]);
        }
        Engine engine(zelvor_dsp_create(channels, test::kRate));
        zelvor_dsp_load_peq(engine.get(), kThreeBands);
        zelvor_dsp_process(engine.get(), block.data(), 3000, channels);
        for (std::size_t k = 0; k < mono.size(); ++k) {
            for (std::size_t c = 0; c < channels; ++c) {
                // Frame k starts at k * channels, so with three channels frame 2 occupies indices
                // 6 to 8, and each of them must equal the stereo left sample at index 4.
                ASSERT_EQ(block[k * channels + c], stereo[2 * k]) << "frame " << k;
            }
        }
    }
}

// A caller's count below the engine's bounds the block: only whole engine frames inside it are
// processed (AddressSanitizer watches the block's end).
TEST(DspInterface, AShortChannelCountNeverReachesBeyondTheBlock)
{
    Engine engine = make_engine(kThreeBands);
    Engine reference = make_engine(kThreeBands);
    // Exactly seven floats on the heap put index 7 outside the allocation; a fourth stereo frame
    // would need indices 6 and 7.
    auto block = std::make_unique<float[]>(7);
    const std::vector<float> input = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
    std::copy(input.begin(), input.end(), block.get());
    zelvor_dsp_process(engine.get(), block.get(), 7, 1); // 7 samples: 3 stereo frames
    std::vector<float> expected(input.begin(), input.begin() + 6);
    zelvor_dsp_process(reference.get(), expected.data(), 3, 2);
    EXPECT_TRUE(test::bit_identical(std::span(block.get(), 6), expected));
    EXPECT_EQ(block[6], 0.7f);
}

TEST(DspInterface, ResponseOfNothingIsZeroDecibelsAndACountOfZeroWritesNothing)
{
    const float freqs[4] = {20.0f, 1000.0f, 10000.0f, 20000.0f};
    float out[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    EXPECT_TRUE(zelvor_dsp_compute_frequency_response(kThreeBands, freqs, 0, out, 48000.0f));
    EXPECT_EQ(out[0], 7.0f);
    // An empty list is valid and has a gain of 1 at each frequency, which is 0 dB; the sevens put
    // there before prove that the zeros were written.
    EXPECT_TRUE(zelvor_dsp_compute_frequency_response("[]", freqs, 4, out, 48000.0f));
    for (float value : out) {
        EXPECT_EQ(value, 0.0f);
    }
    EXPECT_FALSE(zelvor_dsp_compute_frequency_response(nullptr, freqs, 4, out, 48000.0f));
    EXPECT_FALSE(zelvor_dsp_compute_frequency_response("[]", nullptr, 4, out, 48000.0f));
    EXPECT_FALSE(zelvor_dsp_compute_frequency_response("[]", freqs, 4, nullptr, 48000.0f));
}

} // namespace
} // namespace zelvor_dsp
