#include "audio/spectrum_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>

namespace zelvor::audio {
namespace {

constexpr int kRate = 48000;
constexpr double kBinCentre = 1031.25; // bin 44 of 2048 at 48000 Hz, inside band 36

// A stereo sine of 512 frames per buffer, continuing from buffer to buffer.
class SineSource
{
public:
    SineSource(double frequency, double amplitude, double rightSign = 1.0)
        : m_frequency(frequency), m_amplitude(amplitude), m_rightSign(rightSign)
    {}

    common::AudioBuffer next(int frames = 512)
    {
        common::AudioBuffer buffer(2, frames, kRate);
        for (int i = 0; i < frames; ++i) {
            const double value = m_amplitude * std::sin(2 * std::numbers::pi * m_frequency *
                                                        static_cast<double>(m_frame++) / kRate);
            buffer.channel(0)[static_cast<std::size_t>(i)] = static_cast<float>(value);
            buffer.channel(1)[static_cast<std::size_t>(i)] =
                static_cast<float>(m_rightSign * value);
        }
        return buffer;
    }

private:
    double m_frequency;
    double m_amplitude;
    double m_rightSign;
    long m_frame = 0;
};

bool allAtFloor(const SpectrumAnalyzer::Bands& bands)
{
    return std::all_of(bands.begin(), bands.end(), [](float b) { return b == -80.0f; });
}

TEST(SpectrumAnalyzer, SpacesItsBandsLogarithmicallyOverTheBins)
{
    const SpectrumAnalyzer analyser;
    EXPECT_EQ(analyser.bandBins(0), (std::pair{1, 1}));
    for (int band = 1; band <= 6; ++band) {
        EXPECT_EQ(analyser.bandBins(band), (std::pair{1, 2})) << band;
    }
    EXPECT_EQ(analyser.bandBins(36), (std::pair{41, 47}));
    EXPECT_EQ(analyser.bandBins(63), (std::pair{766, 854})); // 854: the first bin at 20 kHz
}

TEST(SpectrumAnalyzer, ABinCentredToneStandsInItsBandOnceTheWindowHasFilled)
{
    SpectrumAnalyzer analyser;
    analyser.setEnabled(true);
    SineSource tone(kBinCentre, 1.0);
    for (int buffer = 1; buffer <= 40; ++buffer) {
        analyser.process(tone.next());
        if (buffer < 4) {
            // 4 x 512 frames fill the 2048-sample window; nothing shows before.
            ASSERT_TRUE(allAtFloor(analyser.bands())) << "buffer " << buffer;
            continue;
        }
        const auto bands = analyser.bands();
        const auto highest = std::max_element(bands.begin(), bands.end()) - bands.begin();
        ASSERT_EQ(highest, 36) << "buffer " << buffer;
        for (int band = 0; band < SpectrumAnalyzer::kBandCount; ++band) {
            if (std::abs(band - 36) >= 3) {
                ASSERT_LT(bands[static_cast<std::size_t>(band)], -60.0f)
                    << "band " << band << ", buffer " << buffer;
            }
        }
    }
    // The smoothing has carried the band up to the tone's 0 dB.
    EXPECT_NEAR(analyser.bands()[36], 0.0f, 0.01f);
}

TEST(SpectrumAnalyzer, SmoothsEachBandTowardsItsNewLevel)
{
    // A window already full of the tone reads 0 dB in band 36 at every analysis, so the band
    // climbs from -80 by 0.4 of the remaining distance: -48, -28.8, -17.28.
    SpectrumAnalyzer analyser;
    SineSource tone(kBinCentre, 1.0);
    analyser.process(tone.next(2048)); // disabled: nothing happens
    EXPECT_TRUE(allAtFloor(analyser.bands()));
    analyser.setEnabled(true);
    for (const float expected : {-48.0f, -28.8f, -17.28f}) {
        analyser.process(tone.next(2048));
        EXPECT_NEAR(analyser.bands()[36], expected, 0.01f);
    }
}

TEST(SpectrumAnalyzer, AnalysesOnlyTheNewestWindowOfALongBuffer)
{
    SineSource tone(kBinCentre, 1.0);
    auto noise = common::AudioBuffer(2, 4096, kRate);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int c = 0; c < 2; ++c) {
        for (float& s : noise.channel(c)) {
            s = unit(random);
        }
    }
    // The last 2048 frames of the long buffer are a tone; what came before must not count.
    const auto toneTail = tone.next(2048);
    for (int c = 0; c < 2; ++c) {
        std::copy(toneTail.channel(c).begin(),
                  toneTail.channel(c).end(),
                  noise.channel(c).begin() + 2048);
    }
    SpectrumAnalyzer whole;
    SpectrumAnalyzer tail;
    whole.setEnabled(true);
    tail.setEnabled(true);
    whole.process(noise);
    tail.process(toneTail);
    EXPECT_EQ(whole.bands(), tail.bands());
}

TEST(SpectrumAnalyzer, OppositePhaseAndSilenceReadAsNothing)
{
    SpectrumAnalyzer analyser;
    analyser.setEnabled(true);
    SineSource cancelling(kBinCentre, 1.0, -1.0);
    for (int i = 0; i < 8; ++i) {
        analyser.process(cancelling.next());
    }
    EXPECT_TRUE(allAtFloor(analyser.bands()));

    // After a tone, silence lets every band fall back to -80.
    SineSource tone(kBinCentre, 1.0);
    for (int i = 0; i < 8; ++i) {
        analyser.process(tone.next());
    }
    ASSERT_GT(analyser.bands()[36], -10.0f);
    const common::AudioBuffer silence(2, 512, kRate);
    for (int i = 0; i < 200; ++i) {
        analyser.process(silence);
    }
    for (const float band : analyser.bands()) {
        EXPECT_NEAR(band, -80.0f, 1e-3f);
    }
}

TEST(SpectrumAnalyzer, ResetReturnsToTheFloorAndForgetsTheWindow)
{
    SpectrumAnalyzer analyser;
    analyser.setEnabled(true);
    SineSource tone(kBinCentre, 1.0);
    for (int i = 0; i < 8; ++i) {
        analyser.process(tone.next());
    }
    analyser.reset();
    EXPECT_TRUE(allAtFloor(analyser.bands()));
    // The tone is gone from the window, which fills anew: a full window of silence reads silence.
    for (int i = 0; i < 4; ++i) {
        analyser.process(common::AudioBuffer(2, 512, kRate));
    }
    EXPECT_TRUE(allAtFloor(analyser.bands()));

    // Switching off keeps the last bands.
    analyser.process(tone.next(2048));
    const auto last = analyser.bands();
    analyser.setEnabled(false);
    analyser.process(common::AudioBuffer(2, 512, kRate));
    EXPECT_EQ(analyser.bands(), last);
}

TEST(SpectrumAnalyzer, BandsAreTheSameHoweverSeldomTheyAreRead)
{
    // The analyses are made when the bands are read. Whether after every buffer or after a
    // dozen, the bands come out the same; a reading more than 48 buffers late takes the oldest
    // analysis it still has for the buffers before it, whose weight has faded below 1e-10.
    SpectrumAnalyzer everyBuffer;
    SpectrumAnalyzer now;
    everyBuffer.setEnabled(true);
    now.setEnabled(true);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    SineSource tone(kBinCentre, 0.5);
    const int gaps[] = {1, 6, 7, 3, 12, 48, 100, 6};
    int buffer = 0;
    for (const int gap : gaps) {
        for (int i = 0; i < gap; ++i, ++buffer) {
            // A tone that comes and goes over noise whose level changes every buffer.
            auto samples = tone.next();
            const float noise = 0.3f * std::abs(unit(random));
            for (int c = 0; c < 2; ++c) {
                for (float& sample : samples.channel(c)) {
                    sample = (buffer / 5) % 2 == 0 ? sample : 0.0f;
                    sample += noise * unit(random);
                }
            }
            everyBuffer.process(samples);
            everyBuffer.bands();
            now.process(samples);
        }
        const auto expected = everyBuffer.bands();
        const auto bands = now.bands();
        for (std::size_t band = 0; band < bands.size(); ++band) {
            if (gap <= 48) {
                ASSERT_EQ(bands[band], expected[band]) << "band " << band << ", gap " << gap;
            } else {
                ASSERT_NEAR(bands[band], expected[band], 1e-4f) << "band " << band;
            }
        }
    }
}

// The processing thread keeps samples in a ring that readers analyse from while it writes on.
// A reader must never analyse a window whose oldest samples the writer has meanwhile replaced
// by newer ones: the seam would spread the tone across the spectrum.
TEST(SpectrumAnalyzerConcurrency, ReadingsNeverMixSamplesOfDifferentPassesRoundTheRing)
{
    SpectrumAnalyzer analyser;
    analyser.setEnabled(true);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // 1 kHz does not repeat in step with the ring, so a seam is a jump in the waveform.
        SineSource tone(1000.0, 1.0);
        for (int buffer = 0; buffer < 20000; ++buffer) {
            analyser.process(tone.next());
        }
        done = true;
    });
    int readings = 0;
    while (!done) {
        const auto bands = analyser.bands();
        if (bands[36] < -1.0f) {
            continue; // not yet risen to the tone
        }
        ++readings;
        // Far from 1 kHz, the Hann window keeps a clean tone below -60 dB.
        for (const int band : {5, 10, 15, 55, 60}) {
            ASSERT_LT(bands[static_cast<std::size_t>(band)], -60.0f)
                << "band " << band << ", reading " << readings;
        }
        std::this_thread::yield();
    }
    writer.join();
    EXPECT_GT(readings, 0);
}

} // namespace
} // namespace zelvor::audio
