/*
 * Checks the equaliser's gain in two ways: by measuring a sine sent through an engine, and by
 * asking the response function, which needs only the band text and a sample rate. Both start from
 * the strings that band builds, so one list can feed either path. First the measurements are held
 * against the gains that filter theory gives, then the two paths against each other across the
 * spectrum. The remaining tests cover bands that must be left out and the separation of the
 * channels.
 */
#include "signal.h"
#include "zelvor_dsp/zelvor_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zelvor_dsp {
namespace {

// std::to_string writes six fixed decimals, so a q of 0.70710678 arrives as 0.707107 and 1e-60
// would become zero. Extreme values therefore have to be spelled out as text, as the refused bands
// below are.
std::string band(const char* type, double freq, double q, double gain)
{
    return std::string(R"({"type":")") + type + R"(","freq":)" + std::to_string(freq) + R"(,"q":)" +
           std::to_string(q) + R"(,"gain":)" + std::to_string(gain) + "}";
}

float response_db(const std::string& bands, float freq)
{
    // Starts as NaN so that a refused list cannot pass a later EXPECT_NEAR, which NaN fails.
    float out = NAN;
    EXPECT_TRUE(zelvor_dsp_compute_frequency_response(
        bands.c_str(), &freq, 1, &out, static_cast<float>(test::kRate)));
    return out;
}

// What a sine through the engine measurably gets, against what the filter design promises.
TEST(Equaliser, EachDesignHasItsGainAtItsDefiningFrequencies)
{
    // With a q of 1 / sqrt(2) the second-order low-pass and high-pass are at half power at the
    // corner, which the -3.01 dB below expects.
    constexpr double kButterworthQ = 0.70710678;
    const double halfPower = 10.0 * std::log10(0.5); // -3.01 dB
    struct Case
    {
        const char* what;
        std::string band;
        double probe;
        double expectedDb;
    };
    const Case cases[] = {
        {"peaking boost at its centre", band("peaking", 1000, 1, 6), 1000, 6.0},
        {"peaking cut at its centre", band("peaking", 1000, 1.5, -9), 1000, -9.0},
        {"narrow peaking at its centre", band("peaking", 3000, 4, 12), 3000, 12.0},
        {"peaking of 0 dB", band("peaking", 1000, 1, 0), 1000, 0.0},
        {"low-pass corner", band("low_pass", 1000, kButterworthQ, 0), 1000, halfPower},
        {"high-pass corner", band("high_pass", 1000, kButterworthQ, 0), 1000, halfPower},
        {"low-pass pass band", band("low_pass", 1000, kButterworthQ, 0), 50, 0.0},
        {"low shelf at its frequency: half its gain", band("low_shelf", 200, 0.7, -6), 200, -3.0},
        {"low shelf deep in its shelf", band("low_shelf", 200, 0.7, 6), 8, 6.0},
        {"high shelf at its frequency", band("high_shelf", 8000, 0.7, 6), 8000, 3.0},
        {"high shelf above it", band("high_shelf", 2000, 0.7, -6), 20000, -6.0},
        {"band-pass at its centre", band("band_pass", 1000, 2, 0), 1000, 0.0},
        {"all-pass below", band("all_pass", 1000, 1, 0), 300, 0.0},
        {"all-pass at its centre", band("all_pass", 1000, 1, 0), 1000, 0.0},
        {"all-pass above", band("all_pass", 1000, 1, 0), 5000, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string list = "[" + c.band + "]";
        EXPECT_NEAR(test::measured_gain_db(list, c.probe), c.expectedDb, 0.05);
    }
    // A notch removes its centre frequency (the fit floor is far below -40 dB).
    EXPECT_LT(test::measured_gain_db("[" + band("notch", 1000, 1, 0) + "]", 1000), -40.0);
    // One decade below the centre, a second-order band-pass with a q of 2 passes about 0.05 of the
    // amplitude, near -26 dB, so the limit of -20 leaves a margin.
    EXPECT_LT(test::measured_gain_db("[" + band("band_pass", 1000, 2, 0) + "]", 100), -20.0);
}

TEST(Equaliser, TheResponseFunctionAgreesWithASteppedSineThroughTheEngine)
{
    const std::string bands =
        "[" + band("high_pass", 40, 0.707, 0) + "," + band("low_shelf", 200, 0.7, 4) + "," +
        band("peaking", 1000, 1.5, -6) + "," + band("high_shelf", 8000, 0.7, 3) + "," +
        band("notch", 12000, 8, 0) + "]";
    // Frequencies 1.35 apart from 30 Hz up to 21 kHz.
    for (int step = 0; 30.0 * std::pow(1.35, step) < 21000.0; ++step) {
        // Step 20 falls near 12.1 kHz, on the steep flank of the notch, where a small difference
        // in tuning between the two paths would show clearly.
        const double freq = 30.0 * std::pow(1.35, step);
        SCOPED_TRACE(freq);
        EXPECT_NEAR(test::measured_gain_db(bands, freq),
                    response_db(bands, static_cast<float>(freq)),
                    0.05);
    }
}

// A band whose values make no usable filter is left out, by the engine and by the response.
TEST(Equaliser, UnusableBandsAreRefusedAndNeverMakeNaN)
{
    const std::string good = band("peaking", 1000, 1, 6);
    // The list includes the edge of the range: 24000 Hz is exactly half the 48000 Hz rate and is
    // refused as well, so usable frequencies end below it.
    const char* refused[] = {
        R"({"type":"peaking","freq":1000,"q":0,"gain":6})",
        R"({"type":"low_pass","freq":1000,"q":-1})",
        R"({"type":"peaking","freq":1000,"q":1e-60,"gain":6})",
        R"({"type":"peaking","freq":1000,"q":1e60,"gain":6})",
        R"({"type":"high_shelf","freq":0,"gain":6})",
        R"({"type":"peaking","freq":-100,"gain":6})",
        R"({"type":"low_shelf","freq":24000,"gain":6})",
        R"({"type":"peaking","freq":30000,"gain":6})",
        R"({"type":"notch","freq":1e60})",
        R"({"type":"peaking","freq":1000,"gain":1e60})",
        R"({"type":"low_shelf","freq":100,"gain":2000})",
    };
    const std::vector<float> input = test::noise(std::size_t{4096} * 2, 0.9f, 3);
    const std::vector<float> probes = {20.0f, 1000.0f, 12000.0f, 23000.0f};

    zelvor_dsp_engine* reference = zelvor_dsp_create(2, test::kRate);
    zelvor_dsp_load_peq(reference, ("[" + good + "]").c_str());
    std::vector<float> expected = input;
    zelvor_dsp_process(reference, expected.data(), 4096, 2);
    zelvor_dsp_destroy(reference);

    for (const char* bad : refused) {
        SCOPED_TRACE(bad);
        // The bad band stands first, so a match with the good band alone shows that the refused
        // one is skipped and that reading goes on past it.
        const std::string list = std::string("[") + bad + "," + good + "]";
        zelvor_dsp_engine* engine = zelvor_dsp_create(2, test::kRate);
        zelvor_dsp_load_peq(engine, list.c_str());
        std::vector<float> out = input;
        zelvor_dsp_process(engine, out.data(), 4096, 2);
        zelvor_dsp_destroy(engine);
        EXPECT_TRUE(test::bit_identical(out, expected));

        std::vector<float> response(probes.size()), goodResponse(probes.size());
        ASSERT_TRUE(zelvor_dsp_compute_frequency_response(
            list.c_str(), probes.data(), 4, response.data(), 48000.0f));
        ASSERT_TRUE(zelvor_dsp_compute_frequency_response(
            ("[" + good + "]").c_str(), probes.data(), 4, goodResponse.data(), 48000.0f));
        EXPECT_EQ(response, goodResponse);
    }
}

TEST(Equaliser, EachChannelKeepsItsOwnState)
{
    zelvor_dsp_engine* engine = zelvor_dsp_create(2, test::kRate);
    zelvor_dsp_load_peq(engine, ("[" + band("peaking", 1000, 1, 6) + "]").c_str());
    std::vector<float> block = test::noise(std::size_t{1024} * 2, 0.5f, 11);
    for (std::size_t k = 0; k < 1024; ++k) {
        // Channel 1 is silent; a linear filter with its own zero state gives exact zeros, so
        // filter history shared with channel 0 would show up as a nonzero sample.
        block[2 * k + 1] = 0.0f;
    }
    zelvor_dsp_process(engine, block.data(), 1024, 2);
    for (std::size_t k = 0; k < 1024; ++k) {
        ASSERT_EQ(block[2 * k + 1], 0.0f) << "frame " << k;
    }
    zelvor_dsp_destroy(engine);
}

} // namespace
} // namespace zelvor_dsp
