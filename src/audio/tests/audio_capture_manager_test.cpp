#include "audio/audio_capture_manager.h"
#include "audio/internal/capture_slots.h"
#include "audio/microphone_manager.h"
#include "audio/testing/fake_audio_backend.h"
#include "audio/tests/pure_tone.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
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
    test::ManualClock time;
    AudioCaptureManager capture{backend, CycleDriver::caller, &time};
    std::vector<QString> errors;
    std::vector<const common::AudioBuffer*> objects;
    std::vector<float> left;
};

/// How many warnings the log has about audio that did not arrive, once a second has passed.
qsizetype starvationWarnings(const test::LogCapture& log, test::ManualClock& time)
{
    time.advance(std::chrono::seconds(1));
    test::processPendingEvents();
    return log.lines().filter(u"of silence went out"_s).size();
}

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

// The player's stream keeps 8192 frames in hand against the output's clock. Twice it delivers
// nothing for longer than that, then plays on: every frame of silence that stood in for it, from
// running dry until its frames play again, is counted, and each time is logged once with its
// length (at the first look, once a second from the main thread, that finds no further run-dry).
// Then it pauses for a few seconds and plays again: the silence of a pause is no shortfall.
TEST_F(AudioCaptureManagerTest, SilenceForAStarvedApplicationStreamIsCountedAndLoggedOnce)
{
    test::LogCapture log;
    capture.startCapture(playerSource(), false);
    const auto stream = backend->recordStream(u"speakers.monitor"_s, player);
    ASSERT_TRUE(stream);
    const std::vector<float> played(std::size_t(kCycle) * 2, 0.5F);
    const auto cycles = [&](int count, bool delivering) {
        for (int i = 0; i < count; ++i) {
            if (delivering) {
                backend->deliver(*stream, played.data(), kCycle);
            }
            runCycles(1);
        }
    };
    // The silence heard since the player's frames first came through.
    const auto silenceHeard = [&] {
        const auto onset = std::find(left.begin(), left.end(), 0.5F);
        return std::uint64_t(std::count(onset, left.end(), 0.0F));
    };

    cycles(40, true);
    ASSERT_EQ(left.back(), 0.5F);
    EXPECT_EQ(capture.starvedFrames(), 0u) << "the first reserve filling is no shortfall";

    // Each time a few cycles longer than the reserve lasts (it grows after each).
    const std::array starved{20, 35};
    for (std::size_t episode = 0; episode < starved.size(); ++episode) {
        const std::uint64_t before = capture.starvedFrames();
        cycles(starved[episode], false);
        cycles(60, true);
        ASSERT_EQ(left.back(), 0.5F) << "episode " << episode;
        EXPECT_GT(silenceHeard(), 0u);
        EXPECT_EQ(capture.starvedFrames(), silenceHeard()) << "episode " << episode;
        ASSERT_EQ(starvationWarnings(log, time), qsizetype(episode)) << "told once it is over";
        ASSERT_EQ(starvationWarnings(log, time), qsizetype(episode) + 1);
        const QString told = log.lines().filter(u"of silence went out"_s).last();
        EXPECT_TRUE(told.contains(u"(%1 frames)"_s.arg(capture.starvedFrames() - before)))
            << told.toStdString();
    }
    const QStringList lines = log.lines().filter(u"did not arrive"_s);
    EXPECT_TRUE(lines[0].contains(u"Player"_s)) << lines[0].toStdString();

    const std::uint64_t counted = capture.starvedFrames();
    cycles(300, false);
    cycles(60, true);
    ASSERT_EQ(left.back(), 0.5F);
    capture.stopCapture();
    EXPECT_EQ(capture.starvedFrames(), counted);
    EXPECT_EQ(starvationWarnings(log, time), 2);
}

// Capturing all system audio, the output's monitor is the audio. Every stretch of silence that
// goes out in its place is counted and logged once, with its length: two gaps the server leaves
// within one second (a line each), and, once the monitor's stream is lost, every cycle run by the
// clock until the stop (one line, at the stop).
TEST_F(AudioCaptureManagerTest, EveryStretchOfSilenceInPlaceOfSystemAudioIsCountedAndLoggedOnce)
{
    test::LogCapture log;
    capture.startCapture(model::AudioSource::systemWide(), false);
    const auto monitor = backend->recordStream(u"speakers.monitor"_s);
    ASSERT_TRUE(monitor);
    runCycles(2, 0.5F);
    backend->deliver(*monitor, nullptr, kCycle);
    runCycles(2, 0.5F);
    backend->deliver(*monitor, nullptr, 300);
    runCycles(2, 0.5F);
    EXPECT_EQ(std::count(left.begin(), left.end(), 0.0F), kCycle + 300);
    EXPECT_EQ(capture.starvedFrames(), std::uint64_t{kCycle} + 300);
    // The look that finds the gaps waits for one that finds none: a storm of gaps is one line.
    ASSERT_EQ(starvationWarnings(log, time), 0);
    ASSERT_EQ(starvationWarnings(log, time), 1);
    const QStringList gaps = log.lines().filter(u"left 2 gaps"_s);
    ASSERT_EQ(gaps.size(), 1);
    EXPECT_TRUE(gaps[0].contains(u"(812 frames)"_s)) << gaps[0].toStdString();
    EXPECT_TRUE(gaps[0].contains(u"All System Audio"_s)) << gaps[0].toStdString();

    backend->endStream(*monitor, BackendError{6, u"Connection terminated"_s});
    time.advance(std::chrono::seconds(1));
    ASSERT_EQ(capture.processPendingCycles(), 93u);
    const std::uint64_t afterLoss = std::uint64_t{93} * kCycle;
    EXPECT_EQ(capture.starvedFrames(), std::uint64_t{kCycle} + 300 + afterLoss);
    EXPECT_EQ(starvationWarnings(log, time), 1) << "told once it is over";
    capture.stopCapture();
    const QStringList lost = log.lines().filter(u"because the capture was lost"_s);
    ASSERT_EQ(lost.size(), 1);
    EXPECT_TRUE(lost[0].contains(u"(%1 frames)"_s.arg(afterLoss))) << lost[0].toStdString();
}

// What befalls the capture in the middle of playing, and what silence that costs.
enum class Mishap
{
    gapOnTheOutput, ///< the server leaves a gap in the output's monitor only
    gapOnBoth,      ///< one break of the server leaves a gap in the monitor and the player's stream
    serverDies,     ///< every stream ends, and the server answers no more
};

struct SilenceRow
{
    const char* name;
    bool application; ///< the player is captured; otherwise all system audio
    Mishap mishap;
    std::uint64_t silentFrames; ///< that went out in place of audio
    const char* why;            ///< the reason the one line about it gives; none: no line
};

void PrintTo(const SilenceRow& row, std::ostream* out)
{
    *out << row.name;
}

class CaptureSilenceTest : public AudioCaptureManagerTest,
                           public ::testing::WithParamInterface<SilenceRow>
{};

// The capture plays (the player's stream, or the output's monitor as all system audio) until the
// mishap, then plays on, or, once the server is gone, runs on the clock for a second, and stops.
// The silence heard after the audio first came through is what is counted, and each stretch of it
// gets one line in the log. Capturing the player, the output's monitor only paces the cycles: its
// audio goes nowhere, so a gap in it costs nothing.
TEST_P(CaptureSilenceTest, SilenceInPlaceOfAudioIsCountedAndToldOnceAndNothingElseIs)
{
    const SilenceRow& row = GetParam();
    test::LogCapture log;
    capture.startCapture(row.application ? playerSource() : model::AudioSource::systemWide(),
                         false);
    const auto monitor = backend->recordStream(u"speakers.monitor"_s);
    ASSERT_TRUE(monitor);
    std::optional<AudioBackend::StreamId> stream;
    if (row.application) {
        stream = backend->recordStream(u"speakers.monitor"_s, player);
        ASSERT_TRUE(stream);
    }
    const std::vector<float> played(std::size_t(kCycle) * 2, 0.5F);
    const auto play = [&](int cycles) {
        for (int i = 0; i < cycles; ++i) {
            if (stream) {
                backend->deliver(*stream, played.data(), kCycle);
            }
            backend->deliver(*monitor, played.data(), kCycle);
            capture.processPendingCycles();
        }
    };
    play(40);
    ASSERT_EQ(left.back(), 0.5F);

    constexpr std::size_t kGap = 300;
    switch (row.mishap) {
    case Mishap::gapOnBoth:
        backend->deliver(*stream, nullptr, kGap);
        [[fallthrough]];
    case Mishap::gapOnTheOutput:
        backend->deliver(*monitor, nullptr, kGap);
        play(20);
        ASSERT_EQ(left.back(), 0.5F);
        break;
    case Mishap::serverDies:
        backend->killServer(BackendError{11, u"Connection terminated"_s});
        time.advance(std::chrono::seconds(1));
        ASSERT_EQ(capture.processPendingCycles(), 93u);
        break;
    }
    // A gap is told at the first look that finds no further one; a lost capture's at the stop.
    ASSERT_EQ(starvationWarnings(log, time), 0);
    ASSERT_EQ(starvationWarnings(log, time),
              row.why != nullptr && row.mishap != Mishap::serverDies ? 1 : 0)
        << "told once it is over";
    capture.stopCapture();

    const auto onset = std::find(left.begin(), left.end(), 0.5F);
    EXPECT_EQ(std::uint64_t(std::count(onset, left.end(), 0.0F)), row.silentFrames);
    EXPECT_EQ(capture.starvedFrames(), row.silentFrames);
    const QStringList told = log.lines().filter(u"of silence went out"_s);
    ASSERT_EQ(told.size(), row.why != nullptr ? 1 : 0) << told.join(u'\n').toStdString();
    if (row.why != nullptr) {
        EXPECT_TRUE(told[0].contains(u"(%1 frames)"_s.arg(row.silentFrames)))
            << told[0].toStdString();
        EXPECT_TRUE(told[0].contains(QString::fromUtf8(row.why))) << told[0].toStdString();
    }
}

constexpr std::uint64_t kSecondOfCycles = std::uint64_t{93} * kCycle;
// What the player's slot holds while it plays: its reserve, less the cycle just taken.
constexpr std::uint64_t kHeldBySlot = internal::CaptureSlot::kReserveFrames - kCycle;

INSTANTIATE_TEST_SUITE_P(
    Rows,
    CaptureSilenceTest,
    ::testing::Values(
        SilenceRow{"SystemAudioGap", false, Mishap::gapOnTheOutput, 300, "left a gap"},
        SilenceRow{"PacingMonitorGapOnly", true, Mishap::gapOnTheOutput, 0, nullptr},
        SilenceRow{"OneBreakOnBothStreams", true, Mishap::gapOnBoth, 300, "left a gap"},
        SilenceRow{
            "ServerDiesUnderSystemAudio", false, Mishap::serverDies, kSecondOfCycles, "was lost"},
        // What the player had delivered plays out first.
        SilenceRow{"ServerDiesWhileAnApplicationPlays",
                   true,
                   Mishap::serverDies,
                   kSecondOfCycles - kHeldBySlot,
                   "was lost"}),
    [](const ::testing::TestParamInfo<SilenceRow>& row) { return std::string(row.param.name); });

// A burst that the capture cannot keep, of audio or of a gap's silence.
struct BurstRow
{
    const char* name;
    bool player;        ///< into the player's stream (captured); otherwise into the microphone's
    bool gap;           ///< a gap the server reports, rather than audio
    std::size_t frames; ///< all at once
    std::uint64_t dropped;
    std::uint64_t slack; ///< more may be dropped: frames the microphone's resampler held
    std::uint64_t starved;
    const char* who; ///< whose drops the one line about them names; none: no line
    const char* why;
};

void PrintTo(const BurstRow& row, std::ostream* out)
{
    *out << row.name;
}

class CaptureBurstTest : public AudioCaptureManagerTest,
                         public ::testing::WithParamInterface<BurstRow>
{};

// Audio the capture throws away, the microphone's too, counts once in its dropped frames and
// gets one line in the log, with its reason, once a second of cycles has thrown no more away; a
// gap's silence is no audio, counted once as starved, never as dropped.
TEST_P(CaptureBurstTest, AudioThrownAwayCountsOnceAndIsToldWithItsReason)
{
    const BurstRow& row = GetParam();
    test::LogCapture log;
    capture.startCapture(playerSource(), !row.player);
    const auto stream = row.player ? backend->recordStream(u"speakers.monitor"_s, player)
                                   : backend->recordStream(u"microphone"_s);
    ASSERT_TRUE(stream);
    const std::vector<float> burst(row.frames * 2, 0.5F);
    backend->deliver(*stream, row.gap ? nullptr : burst.data(), row.frames);
    runCycles(1);
    const std::uint64_t dropped = capture.droppedFrames();
    EXPECT_GE(dropped, row.dropped);
    EXPECT_LE(dropped, row.dropped + row.slack);
    EXPECT_EQ(capture.starvedFrames(), row.starved);

    // A second of cycles after the one that threw it away, less one: not over yet.
    runCycles(93);
    time.advance(std::chrono::seconds(1));
    test::processPendingEvents();
    EXPECT_EQ(log.lines().filter(u"of audio were dropped"_s).size(), 0);
    runCycles(1);
    time.advance(std::chrono::seconds(1));
    test::processPendingEvents();
    const QStringList told = log.lines().filter(u"of audio were dropped"_s);
    ASSERT_EQ(told.size(), row.who != nullptr ? 1 : 0) << told.join(u'\n').toStdString();
    if (row.who != nullptr) {
        const QString line = u"Capture of %1: %2 ms (%3 frames) of audio were dropped because %4"_s
                                 .arg(QString::fromUtf8(row.who))
                                 .arg(double(dropped) / 48.0, 0, 'f', 1)
                                 .arg(dropped)
                                 .arg(QString::fromUtf8(row.why));
        EXPECT_TRUE(told[0].endsWith(line)) << told[0].toStdString();
    }
    capture.stopCapture();
    EXPECT_EQ(log.lines().filter(u"of audio were dropped"_s).size(), told.size());
    EXPECT_EQ(capture.droppedFrames(), dropped);
    EXPECT_EQ(capture.starvedFrames(), row.starved);
}

// The player's stream is trimmed above its reserve (8192) and 12000 more: 21192 frames at once
// lose 13000. The microphone's buffer holds 48000, and a backlog is cut to its reserve of 4096.
INSTANTIATE_TEST_SUITE_P(
    Rows,
    CaptureBurstTest,
    ::testing::Values(
        BurstRow{"PlayerRunsAhead",
                 true,
                 false,
                 21192,
                 13000,
                 0,
                 0,
                 "Player",
                 "the source delivered more at once than the capture keeps in reserve (a late "
                 "burst, or a clock running ahead)"},
        BurstRow{"PlayerGapRunsAhead", true, true, 21192, 0, 0, 21192, nullptr, nullptr},
        BurstRow{"MicrophoneOverfull",
                 false,
                 false,
                 49000,
                 49000 - 4096,
                 kCycle,
                 0,
                 "the microphone",
                 "more arrived than the capture had room for"},
        // A gap in the microphone's audio stands in for audio its server lost.
        BurstRow{"MicrophoneGapOverfull", false, true, 49000, 0, 0, 49000, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<BurstRow>& row) { return std::string(row.param.name); });

// How the output's audio and the microphone lose audio in one broadcast.
enum class TwoTrackMishap
{
    captureStalls, ///< the cycles stop while both keep delivering: a burst on each
    serverBreaks,  ///< one break of the server leaves a gap in both at once
    apart,         ///< a gap in the output's audio, and half a second later one in the microphone's
    microphoneLate, ///< the microphone delivers nothing for ten cycles: it runs dry, then goes on
};

struct TwoTrackRow
{
    const char* name;
    TwoTrackMishap mishap;
    std::uint64_t overlap; ///< of the two tracks' losses, what fell at the same moments
};

void PrintTo(const TwoTrackRow& row, std::ostream* out)
{
    *out << row.name;
}

class TwoTrackLossTest : public AudioCaptureManagerTest,
                         public ::testing::WithParamInterface<TwoTrackRow>
{};

// All system audio and the microphone, mixed: a moment lost on both at once counts once in the
// capture's figure, and the log's lines (each track's, and the overlap's) add up to it; losses at
// different moments each count.
TEST_P(TwoTrackLossTest, AMomentLostOnBothTracksCountsOnceAndTheLogAddsUpToIt)
{
    const TwoTrackRow& row = GetParam();
    test::LogCapture log;
    capture.startCapture(model::AudioSource::systemWide(), true);
    const auto monitor = backend->recordStream(u"speakers.monitor"_s);
    const auto mic = backend->recordStream(u"microphone"_s);
    ASSERT_TRUE(monitor && mic);
    const std::vector<float> played(std::size_t(kCycle) * 2, 0.5F);
    const auto play = [&](int cycles) {
        for (int i = 0; i < cycles; ++i) {
            backend->deliver(*mic, played.data(), kCycle);
            backend->deliver(*monitor, played.data(), kCycle);
            capture.processPendingCycles();
        }
    };
    play(40); // the microphone's reserve fills, and its audio flows
    ASSERT_EQ(capture.starvedFrames() + capture.droppedFrames(), 0u);

    switch (row.mishap) {
    case TwoTrackMishap::captureStalls: {
        // More than the second either holds: each throws audio away.
        const std::vector<float> burst(std::size_t{49000} * 2, 0.5F);
        backend->deliver(*mic, burst.data(), 49000);
        backend->deliver(*monitor, burst.data(), 49000);
        capture.processPendingCycles();
        ASSERT_GT(capture.droppedFrames(), 2u * 1000u);
        break;
    }
    case TwoTrackMishap::serverBreaks:
        backend->deliver(*mic, nullptr, 300);
        backend->deliver(*monitor, nullptr, 300);
        break;
    case TwoTrackMishap::apart:
        backend->deliver(*monitor, nullptr, 300);
        play(47);
        backend->deliver(*mic, nullptr, 200);
        break;
    case TwoTrackMishap::microphoneLate:
        for (int i = 0; i < 10; ++i) {
            backend->deliver(*monitor, played.data(), kCycle);
            capture.processPendingCycles();
        }
        break;
    }
    play(120);
    const std::uint64_t eachTrack = capture.starvedFrames() + capture.droppedFrames();
    EXPECT_GT(eachTrack, 0u);
    EXPECT_EQ(capture.lostFrames(), eachTrack - row.overlap);
    time.advance(std::chrono::seconds(1));
    test::processPendingEvents();
    capture.stopCapture();
    EXPECT_EQ(capture.lostFrames(), eachTrack - row.overlap) << "the stop changes no figure";
    EXPECT_EQ(test::lossFramesTold(log.lines()), qint64(capture.lostFrames()))
        << log.lines().join(u'\n').toStdString();
    const QStringList overlap = log.lines().filter(u"at the same moments"_s);
    ASSERT_EQ(overlap.size(), row.overlap > 0 ? 1 : 0);
    if (row.overlap > 0) {
        // A line of its own, which may come before the microphone's other lines: it says what
        // it is about.
        const QString line =
            u"Capture of the microphone: %1 ms (%2 frames) of the audio it lost were lost at the "
            u"same moments as audio of the sound it is mixed with, and count once in the dropped "
            u"frames"_s.arg(double(row.overlap) / 48.0, 0, 'f', 1)
                .arg(row.overlap);
        EXPECT_TRUE(overlap[0].endsWith(line)) << overlap[0].toStdString();
    }
}

// A stall: the output's second of room loses 1000 frames of the burst, which the microphone's
// larger loss of the same moments covers.
INSTANTIATE_TEST_SUITE_P(
    Rows,
    TwoTrackLossTest,
    ::testing::Values(TwoTrackRow{"CaptureStalls", TwoTrackMishap::captureStalls, 1000},
                      TwoTrackRow{"ServerBreaks", TwoTrackMishap::serverBreaks, 300},
                      TwoTrackRow{"Apart", TwoTrackMishap::apart, 0},
                      TwoTrackRow{"MicrophoneLate", TwoTrackMishap::microphoneLate, 0}),
    [](const ::testing::TestParamInfo<TwoTrackRow>& row) { return std::string(row.param.name); });

// After a stall, the microphone's audio comes back in pieces while the cycles catch up faster
// than it arrives: it runs dry again and again within moments. That is one stretch of trouble,
// told in one line once a look finds it over, with every frame of silence it counted.
TEST_F(AudioCaptureManagerTest, RunDriesOneAfterAnotherAreOneLineOnceTheyAreOver)
{
    test::LogCapture log;
    capture.startCapture(model::AudioSource::systemWide(), true);
    const auto monitor = backend->recordStream(u"speakers.monitor"_s);
    const auto mic = backend->recordStream(u"microphone"_s);
    ASSERT_TRUE(monitor && mic);
    const std::vector<float> played(std::size_t(kCycle) * 2, 0.5F);
    const auto cycles = [&](int count, int micCycles) {
        for (int i = 0; i < count; ++i) {
            if (i < micCycles) {
                backend->deliver(*mic, played.data(), kCycle);
            }
            backend->deliver(*monitor, played.data(), kCycle);
            capture.processPendingCycles();
        }
    };
    cycles(40, 40); // the microphone's reserve fills, and its voice flows
    ASSERT_EQ(starvationWarnings(log, time), 0);

    // Each piece of its voice lasts a little longer than the cycles that take it.
    for (const int piece : {20, 40, 80}) {
        cycles(piece + 30, piece);
    }
    cycles(200, 200);
    const std::uint64_t starved = capture.starvedFrames();
    ASSERT_GT(starved, 0u);
    EXPECT_EQ(starvationWarnings(log, time), 0) << "not over at the look that finds it";
    ASSERT_EQ(starvationWarnings(log, time), 1) << log.lines().join(u'\n').toStdString();
    const QString told = log.lines().filter(u"of silence went out"_s).front();
    EXPECT_TRUE(told.contains(u"Capture of the microphone: "_s)) << told.toStdString();
    EXPECT_TRUE(told.contains(u"(%1 frames)"_s.arg(starved))) << told.toStdString();
    // It ran dry more than once.
    EXPECT_TRUE(
        told.contains(QRegularExpression(u"audio did not arrive in time \\([2-9] times\\)$"_s)))
        << told.toStdString();
    capture.stopCapture();
    EXPECT_EQ(log.lines().filter(u"of silence went out"_s).size(), 1);
}

// The microphone switched on while nothing captures (the tap could not be made) sends its audio
// nowhere: nothing of it counts as lost.
TEST_F(AudioCaptureManagerTest, AMicrophoneWithoutACaptureLosesNothing)
{
    model::AudioSource gone;
    gone.id = 77;
    gone.name = u"Gone Player"_s;
    capture.startCapture(gone, false);
    ASSERT_FALSE(capture.isCapturing());
    capture.setMicEnabled(true);
    ASSERT_TRUE(capture.isMicRunning());
    speak(std::size_t{3} * 48000, 0.5F);
    EXPECT_EQ(capture.droppedFrames(), 0u);
    EXPECT_EQ(capture.lostFrames(), 0u);

    // Once a capture runs, what the microphone loses counts again.
    capture.startCapture(playerSource(), false);
    ASSERT_TRUE(capture.isCapturing());
    speak(49000, 0.5F);
    EXPECT_EQ(capture.droppedFrames(), 1000u);
}

// A storm of gaps the server reports, many a second for seconds, is one line once it is over.
TEST_F(AudioCaptureManagerTest, AStormOfGapsIsOneLineOnceItIsOver)
{
    test::LogCapture log;
    capture.startCapture(model::AudioSource::systemWide(), false);
    const auto monitor = backend->recordStream(u"speakers.monitor"_s);
    ASSERT_TRUE(monitor);
    for (int second = 0; second < 3; ++second) {
        for (int gap = 0; gap < 12; ++gap) {
            backend->deliver(*monitor, nullptr, 100);
            runCycles(7, 0.5F);
        }
        EXPECT_EQ(starvationWarnings(log, time), 0) << "second " << second;
    }
    EXPECT_EQ(starvationWarnings(log, time), 1);
    const QStringList told = log.lines().filter(u"of silence went out"_s);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].endsWith(u"Capture of All System Audio: 75.0 ms (3600 frames) of silence "
                                 u"went out because the sound server left 36 gaps in what it "
                                 u"delivered"_s))
        << told[0].toStdString();
    EXPECT_EQ(capture.starvedFrames(), 3600u);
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
