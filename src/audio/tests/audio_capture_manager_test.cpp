#include "audio/audio_capture_manager.h"
#include "audio/microphone_manager.h"
#include "audio/testing/fake_audio_backend.h"
#include "audio/tests/pure_tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

using testing::FakeAudioBackend;
constexpr int kCycle = ProcessTapManager::kCycleFrames;
// What the microphone keeps in hand against the other clock's wandering.
constexpr std::ptrdiff_t kReserve = 4096;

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

// The microphone hands over 441 frames at a time (every 9.2 ms), the output paces 512-frame
// cycles (every 10.7 ms), and the microphone's frames are resampled on their way into the mix, so
// they cannot be compared one by one. A tone on the microphone shows the same: once it sets in,
// nothing is missing, repeated or out of order (every sample follows from the two before it),
// and all of it has come out but the reserve the microphone keeps in hand.
TEST_F(AudioCaptureManagerTest, EveryMicrophoneFrameEntersTheMixOnceInOrder)
{
    capture.setMicFadeImmediate(1.0F);
    capture.startCapture(playerSource(), true);
    ASSERT_TRUE(capture.isMicRunning());
    const auto mic = backend->recordStream(u"microphone"_s);
    ASSERT_TRUE(mic);

    constexpr std::size_t kPiece = 441;
    testing::PureTone tone(1000.0, 0.5, 48000.0);
    std::vector<float> piece(kPiece * 2);
    std::size_t spoken = 0;
    for (std::size_t cycles = 0; cycles < 300;) {
        if (spoken <= cycles * std::size_t(kCycle)) {
            for (std::size_t i = 0; i < kPiece; ++i) {
                piece[2 * i] = piece[2 * i + 1] = tone.next();
            }
            backend->deliver(*mic, piece.data(), kPiece);
            spoken += kPiece;
        } else {
            runCycles(1);
            ++cycles;
        }
    }

    const auto onset = std::find_if(left.begin(), left.end(), [](float v) { return v != 0.0F; });
    ASSERT_NE(onset, left.end());
    EXPECT_LT(onset - left.begin(), kReserve + kCycle); // as soon as the reserve is there
    const auto heard = std::size_t(left.end() - onset);
    EXPECT_NEAR(double(spoken) - double(heard), double(kReserve), double(kPiece));
    testing::ToneBreakDetector breaks(1000.0, 0.5, 48000.0);
    const auto settled = onset + 4800; // past the ringing of the tone's onset
    breaks.feed(std::span<const float>(&*onset, std::size_t(settled - onset)));
    breaks.arm();
    breaks.feed(std::span<const float>(&*settled, std::size_t(left.end() - settled)));
    EXPECT_LT(breaks.largestError(), 1e-3);
}

TEST_F(AudioCaptureManagerTest, SwitchingTheMicrophoneOffLeavesTheSystemAudioAloneAndUnducked)
{
    capture.setMicFadeImmediate(1.0F);
    capture.setDuckingEnabled(true);
    capture.startCapture(model::AudioSource::systemWide(), true);
    for (int cycle = 0; cycle < 24; ++cycle) {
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

    // And on again: the microphone comes back into the mix once it has its reserve.
    capture.setMicEnabled(true);
    speak(std::size_t{kCycle} * 12, 0.25F);
    runCycles(6, 0.0F);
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
