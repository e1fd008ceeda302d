#include "audio/audio_processor.h"
#include "audio/level_meter.h"
#include "audio/loudness_meter.h"
#include "audio/spectrum_analyzer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace zelvor::audio {
namespace {

// The processing thread runs buffers through the processor and the meters while the main
// thread changes settings, reads every read-out and resets. The read-outs must always be values
// one buffer could have produced (never torn or half reset), and nothing may race.
TEST(AudioProcessingConcurrency, ReadOutsStayWholeWhileSettingsChangeAndResetsArrive)
{
    AudioProcessor processor;
    LevelMeter levels;
    LoudnessMeter loudness;
    SpectrumAnalyzer spectrum;
    spectrum.setEnabled(true);
    std::atomic<bool> done{false};

    std::thread worker([&] {
        common::AudioBuffer buffer(2, 512, 48000);
        std::vector<float> interleaved(1024);
        long frame = 0;
        for (int n = 0; n < 1500; ++n) {
            for (int i = 0; i < 512; ++i, ++frame) {
                const auto value =
                    static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 *
                                                      static_cast<double>(frame) / 48000));
                buffer.channel(0)[static_cast<std::size_t>(i)] = value;
                buffer.channel(1)[static_cast<std::size_t>(i)] = value;
                interleaved[2 * static_cast<std::size_t>(i)] = value;
                interleaved[2 * static_cast<std::size_t>(i) + 1] = value;
            }
            levels.process(buffer);
            loudness.process(buffer);
            spectrum.process(buffer);
            processor.process(interleaved, 512);
        }
        done = true;
    });

    int round = 0;
    while (!done) {
        ++round;
        processor.setEqEnabled(round % 2 == 0);
        processor.setEqLowGain(static_cast<float>(round % 12));
        processor.applyPreset(round % 3 == 0 ? AudioProcessor::Preset::loud
                                             : AudioProcessor::Preset::voice);
        if (round % 50 == 0) {
            processor.reset();
            levels.reset();
            loudness.reset();
            spectrum.reset();
        }
        // Both channels always carry the same signal, so a whole read-out has equal halves.
        const auto l = levels.levels();
        EXPECT_EQ(l.leftRMS, l.rightRMS);
        EXPECT_EQ(l.peakLeft, l.peakRight);
        const auto r = loudness.readings();
        EXPECT_FALSE(std::isnan(r.integrated) || std::isnan(r.momentary));
        EXPECT_GE(r.loudnessRange, 0.0f);
        for (const float band : spectrum.bands()) {
            EXPECT_TRUE(band >= -80.0f && band <= 0.0f);
        }
        EXPECT_TRUE(std::isfinite(processor.metricsTruePeakLeft()));
        EXPECT_LE(processor.metricsLimiterGainReduction(), 0.0f);
        if (HasFailure()) {
            break; // the worker still finishes and is joined
        }
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_GT(round, 0);
}

} // namespace
} // namespace zelvor::audio
