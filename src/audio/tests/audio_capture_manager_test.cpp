#include "audio/audio_capture_manager.h"
#include "audio/microphone_manager.h"
#include "audio/testing/fake_audio_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

using testing::FakeAudioBackend;
constexpr int kCycle = ProcessTapManager::kCycleFrames;

class AudioCaptureManagerTest : public ::testing::Test
{
protected:
    AudioCaptureManagerTest()
    {
        backend->clientList = {ClientInfo{3, u"Player"_s, {}, u"player"_s, 1003}};
        backend->sourceList = {SourceInfo{1, u"microphone"_s, u"Microphone"_s, 1, false}};
        player = backend->addSinkInput(3);
        capture.setOnError([this](const QString& text) { errors.push_back(text); });
        capture.setOnAudioBuffer([this](const common::AudioBuffer& buffer) {
            objects.push_back(&buffer);
            for (int i = 0; i < buffer.frameCount(); ++i) {
                left.push_back(buffer.channel(0)[std::size_t(i)]);
            }
        });
    }

    model::AudioSource playerSource() const
    {
        model::AudioSource source;
        source.id = 4;
        source.name = u"Player"_s;
        return source;
    }

    /// The output's monitor paces cycles; value is what plays on the output.
    void runCycles(int cycles, float value = 0.0F)
    {
        const auto clock = backend->recordStream(u"speakers.monitor"_s, std::nullopt);
        ASSERT_TRUE(clock);
        const std::vector<float> samples(std::size_t(kCycle) * 2, value);
        for (int cycle = 0; cycle < cycles; ++cycle) {
            backend->deliver(*clock, samples.data(), kCycle);
            capture.processPendingCycles();
        }
    }

    void speak(std::size_t frames, float value)
    {
        const auto mic = backend->recordStream(u"microphone"_s);
        ASSERT_TRUE(mic);
        const std::vector<float> samples(frames * 2, value);
        backend->deliver(*mic, samples.data(), frames);
    }

    std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
    std::uint32_t player = 0;
    AudioCaptureManager capture{backend, CycleDriver::caller};
    std::vector<QString> errors;
    std::vector<const common::AudioBuffer*> objects;
    std::vector<float> left;
};

TEST_F(AudioCaptureManagerTest, AFailedTapIsReportedOnceWithTheSourcesName)
{
    model::AudioSource gone;
    gone.id = 77;
    gone.name = u"Gone Player"_s;
    capture.startCapture(gone, true);
    EXPECT_FALSE(capture.isCapturing());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              u"Could not capture audio from \"Gone Player\". Make sure the app is running and "
              u"producing audio, then try again."_s);
    EXPECT_TRUE(backend->openStreams().empty());

    // A later start tries again; a second one while capturing makes no second tap.
    capture.startCapture(playerSource(), false);
    EXPECT_TRUE(capture.isCapturing());
    const auto streams = backend->openStreams().size();
    capture.startCapture(playerSource(), false);
    EXPECT_EQ(backend->openStreams().size(), streams);
}

TEST_F(AudioCaptureManagerTest, AMicrophoneThatCannotStartLeavesCaptureRunning)
{
    backend->failRecordOpen = [](const RecordStreamRequest& request) {
        return request.sourceName == u"microphone"_s
                   ? std::optional(BackendError{1, u"Access denied"_s})
                   : std::nullopt;
    };
    capture.startCapture(playerSource(), true);
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_FALSE(capture.isMicRunning());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], MicrophoneError::permissionDenied().description());
    runCycles(2);
    EXPECT_EQ(objects.size(), 2u);
}

TEST_F(AudioCaptureManagerTest, WithoutMicrophoneTheTapsOwnBuffersPassThrough)
{
    capture.startCapture(model::AudioSource::systemWide(), false);
    runCycles(4, 0.5F);
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0], objects[2]);
    EXPECT_EQ(objects[1], objects[3]);
    EXPECT_NE(objects[0], objects[1]);
    EXPECT_EQ(left.back(), 0.5F);
    EXPECT_EQ(capture.captureSampleRate(), 48000.0);
    EXPECT_EQ(capture.captureChannelCount(), 2u);
}

TEST_F(AudioCaptureManagerTest, EveryMicrophoneFrameEntersTheMixExactlyOnceInOrder)
{
    capture.setMicFadeImmediate(1.0F);
    capture.startCapture(playerSource(), true);
    ASSERT_TRUE(capture.isMicRunning());
    const auto mic = backend->recordStream(u"microphone"_s);
    ASSERT_TRUE(mic);

    // The microphone delivers 441 frames at a time, the output paces 512-frame cycles; each
    // microphone frame carries its own number.
    float next = 1.0F;
    for (int round = 0; round < 40; ++round) {
        std::vector<float> samples(std::size_t{441} * 2);
        for (std::size_t i = 0; i < 441; ++i) {
            samples[2 * i] = samples[2 * i + 1] = next++;
        }
        backend->deliver(*mic, samples.data(), 441);
        if (round % 8 != 7) {
            runCycles(1);
        }
    }
    runCycles(3);

    // After the leading silence (the FIFO's reserve) the numbers run on without a gap or a
    // repeat.
    std::size_t first = 0;
    while (first < left.size() && left[first] == 0.0F) {
        ++first;
    }
    ASSERT_LT(first, left.size());
    EXPECT_EQ(left[first], 1.0F);
    std::size_t run = 1;
    for (std::size_t i = first + 1; i < left.size() && left[i] != 0.0F; ++i, ++run) {
        ASSERT_EQ(left[i], left[i - 1] + 1.0F) << "at output frame " << i;
    }
    EXPECT_GT(run, 40u * 441u - 2048u);
}

TEST_F(AudioCaptureManagerTest, SwitchingTheMicrophoneOffLeavesTheSystemAudioAloneAndUnducked)
{
    capture.setMicFadeImmediate(1.0F);
    capture.setDuckingEnabled(true);
    capture.startCapture(model::AudioSource::systemWide(), true);
    for (int cycle = 0; cycle < 12; ++cycle) {
        speak(kCycle, 0.25F);
        runCycles(1, 0.5F);
    }
    EXPECT_LT(capture.currentDuckGain(), 0.4F);
    EXPECT_NE(left.back(), 0.5F);

    capture.setMicEnabled(false);
    EXPECT_FALSE(capture.isMicRunning());
    left.clear();
    // Eight release time constants (0.4 s each) later.
    runCycles(300, 0.5F);
    EXPECT_NEAR(capture.currentDuckGain(), 1.0F, 0.001F);
    EXPECT_NEAR(left.back(), 0.5F, 0.001F);

    // And on again: the microphone comes back into the mix.
    capture.setMicEnabled(true);
    speak(std::size_t{kCycle} * 4, 0.25F);
    runCycles(4, 0.0F);
    EXPECT_GT(left.back(), 0.2F);
}

TEST_F(AudioCaptureManagerTest, StoppingEndsEverythingAndKeepsTheDiagnostic)
{
    capture.stopCapture(); // idle: nothing happens
    capture.startCapture(model::AudioSource::systemWide(), true);
    runCycles(1, 0.5F);
    const QString diagnostic = capture.processTapDiagnostic();
    EXPECT_TRUE(diagnostic.startsWith(u"bufCount=1"_s));
    capture.stopCapture();
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_FALSE(capture.isMicRunning());
    EXPECT_TRUE(backend->openStreams().empty());
    EXPECT_EQ(capture.processTapDiagnostic(), diagnostic);
    EXPECT_EQ(capture.captureSampleRate(), 48000.0);
}

} // namespace
} // namespace zelvor::audio
