// What reaches the meters and the processor when the outside world misbehaves: a capture whose
// sound server goes away, and samples that are not numbers.

#include "audio/audio_capture_manager.h"
#include "audio/audio_processor.h"
#include "audio/level_meter.h"
#include "audio/loudness_meter.h"
#include "audio/spectrum_analyzer.h"
#include "audio/testing/fake_audio_backend.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

using testing::FakeAudioBackend;
constexpr std::size_t kCycle = ProcessTapManager::kCycleFrames;

/// A tone on both channels, continuing from frame `first`.
std::vector<float> tone(std::size_t first, std::size_t frames, float amplitude = 0.5F)
{
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * 1000.0 * double(first + i) / 48000.0;
        samples[2 * i] = samples[2 * i + 1] = amplitude * float(std::sin(phase));
    }
    return samples;
}

/// Everything the pipeline measures and shapes, fed with what the capture delivers.
struct Chain
{
    Chain()
    {
        processor.applyPreset(AudioProcessor::Preset::loud);
        spectrum.setEnabled(true);
    }

    void process(const common::AudioBuffer& buffer)
    {
        level.process(buffer);
        loudness.process(buffer);
        spectrum.process(buffer);
        const auto left = buffer.channel(0);
        const auto right = buffer.channel(1);
        interleaved.resize(left.size() * 2);
        for (std::size_t i = 0; i < left.size(); ++i) {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
        processor.process(interleaved, int(left.size()));
        output.insert(output.end(), interleaved.begin(), interleaved.end());
    }

    LevelMeter level;
    LoudnessMeter loudness;
    SpectrumAnalyzer spectrum;
    AudioProcessor processor;
    std::vector<float> interleaved;
    std::vector<float> output;
};

/// All system audio captured from a server of its own and fed into a chain.
struct CapturedChain
{
    CapturedChain()
    {
        capture.setOnAudioBuffer(
            [this](const common::AudioBuffer& buffer) { chain.process(buffer); });
        capture.startCapture(model::AudioSource::systemWide(), false);
    }

    void play(const std::vector<float>& frames)
    {
        backend->deliver(
            *backend->recordStream(u"speakers.monitor"_s), frames.data(), frames.size() / 2);
        capture.processPendingCycles();
    }

    std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
    Chain chain;
    AudioCaptureManager capture{backend, CycleDriver::caller};
};

class AudioCaptureIntegrityTest : public ::testing::Test
{
protected:
    AudioCaptureIntegrityTest()
    {
        capture.setOnError([this](const QString& text) { errors.push_back(text); });
        capture.setOnAudioBuffer(
            [this](const common::AudioBuffer& buffer) { chain.process(buffer); });
    }

    void play(const std::vector<float>& frames)
    {
        const auto clock = backend->recordStream(u"speakers.monitor"_s);
        ASSERT_TRUE(clock);
        backend->deliver(*clock, frames.data(), frames.size() / 2);
        capture.processPendingCycles();
    }

    std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
    test::ManualClock time;
    AudioCaptureManager capture{backend, CycleDriver::caller, &time};
    Chain chain;
    std::vector<QString> errors;
};

TEST_F(AudioCaptureIntegrityTest, ALostCaptureIsReportedOnceAndTheMetersFallToSilence)
{
    capture.startCapture(model::AudioSource::systemWide(), false);
    ASSERT_TRUE(capture.isCapturing());
    play(tone(0, 48000));
    EXPECT_GT(chain.level.levels().leftRMS, -10.0F);
    EXPECT_GT(chain.loudness.readings().shortTerm, -10.0F);

    // The sound server stops: its streams end.
    for (const auto& stream : backend->openStreams()) {
        backend->endStream(stream.id, BackendError{6, u"Connection terminated"_s});
    }
    EXPECT_TRUE(test::processEventsUntil([this] { return !errors.empty(); }));
    test::processPendingEvents();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              u"Audio capture of \"All System Audio\" stopped: Connection terminated. The stream "
              u"carries silence until the broadcast is restarted."_s);

    // Four seconds on, silence has filled the meters' windows and the held peaks have fallen.
    time.advance(std::chrono::seconds(4));
    EXPECT_EQ(capture.processPendingCycles(), 375u);
    const LevelMeter::Levels levels = chain.level.levels();
    EXPECT_EQ(levels.leftRMS, LevelMeter::kSilence);
    EXPECT_EQ(levels.rightRMS, LevelMeter::kSilence);
    EXPECT_EQ(levels.peakLeft, LevelMeter::kSilence);
    EXPECT_LT(chain.loudness.readings().momentary, -70.0F);
    EXPECT_LT(chain.loudness.readings().shortTerm, -70.0F);
    test::processPendingEvents();
    EXPECT_EQ(errors.size(), 1u);

    // A stop before a late report arrives: nothing is reported.
    capture.stopCapture();
    EXPECT_TRUE(backend->openStreams().empty());
}

TEST_F(AudioCaptureIntegrityTest, SamplesThatAreNotNumbersEnterAsSilenceAndLeaveNoTrace)
{
    // The same tone twice: once as it was, once with bad samples in it. What the capture gives,
    // and everything the meters and the processor make of it, must equal a tone with silence in
    // those places: a minute of clean audio after one NaN must not stay NaN.
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Row
    {
        const char* name;
        std::vector<std::pair<std::size_t, float>> bad; // sample index (interleaved), value
    };
    const Row rows[] = {
        {"one NaN on the left", {{2 * 700, kNaN}}},
        {"infinities on both sides", {{2 * 900 + 1, kInf}, {2 * 901, -kInf}}},
        {"a whole cycle of NaN", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto dirty = tone(0, 48000);
        auto clean = dirty;
        for (const auto& [index, value] : row.bad) {
            dirty[index] = value;
            clean[index] = 0.0F;
        }
        if (row.bad.empty()) {
            // The third cycle (frames 1024 to 1535), both channels.
            const auto hole = [](std::vector<float>& samples) {
                return std::span(samples).subspan(kCycle * 2 * 2, kCycle * 2);
            };
            std::ranges::fill(hole(dirty), kNaN);
            std::ranges::fill(hole(clean), 0.0F);
        }
        const auto after = tone(48000, std::size_t{60} * 48000);

        CapturedChain dirtyRun;
        CapturedChain cleanRun;
        dirtyRun.play(dirty);
        cleanRun.play(clean);
        dirtyRun.play(after);
        cleanRun.play(after);
        const Chain& dirtyChain = dirtyRun.chain;
        const Chain& cleanChain = cleanRun.chain;

        ASSERT_EQ(dirtyChain.output.size(), cleanChain.output.size());
        EXPECT_TRUE(dirtyChain.output == cleanChain.output) << "the processed audio differs";
        const auto dirtyLoudness = dirtyChain.loudness.readings();
        const auto cleanLoudness = cleanChain.loudness.readings();
        EXPECT_EQ(dirtyLoudness.momentary, cleanLoudness.momentary);
        EXPECT_EQ(dirtyLoudness.shortTerm, cleanLoudness.shortTerm);
        EXPECT_EQ(dirtyLoudness.integrated, cleanLoudness.integrated);
        EXPECT_TRUE(std::isfinite(dirtyLoudness.shortTerm));
        EXPECT_EQ(dirtyChain.level.levels().leftRMS, cleanChain.level.levels().leftRMS);
        const auto dirtyBands = dirtyChain.spectrum.bands();
        const auto cleanBands = cleanChain.spectrum.bands();
        for (std::size_t band = 0; band < dirtyBands.size(); ++band) {
            ASSERT_EQ(dirtyBands[band], cleanBands[band]) << "band " << band;
        }
    }
}

} // namespace
} // namespace zelvor::audio
