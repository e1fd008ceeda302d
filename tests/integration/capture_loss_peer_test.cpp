// A sound server that dies under a running capture, on a PulseAudio daemon of the test's own.

#include "audio/audio_capture_manager.h"
#include "audio/pulse_audio_backend.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/peer_environment.h"
#include "support/private_pulse_audio.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

TEST(CaptureLossPeer, ADeadSoundServerIsReportedOnceAndSilentBuffersGoOn)
{
    const bool available = !QStandardPaths::findExecutable(u"pulseaudio"_s).isEmpty();
    ZELVOR_REQUIRE_PEER(available, "pulseaudio");
    test::PrivatePulseAudio server;
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    auto backend = PulseAudioBackend::connect(u"Capture Loss Test"_s, server.server());
    ASSERT_TRUE(backend) << backend.error().text.toStdString();

    test::LogCapture log;
    std::atomic<int> frames{0};
    std::vector<QString> errors;
    AudioCaptureManager capture(*backend);
    capture.setOnError([&errors](const QString& text) { errors.push_back(text); });
    capture.setOnAudioBuffer(
        [&frames](const common::AudioBuffer& buffer) { frames += buffer.frameCount(); });
    capture.startCapture(model::AudioSource::systemWide(), false);
    ASSERT_TRUE(capture.isCapturing());
    ASSERT_TRUE(test::processEventsUntil([&frames] { return frames > 4800; }));

    server.kill();
    ASSERT_TRUE(test::processEventsUntil([&errors] { return !errors.empty(); }));
    EXPECT_TRUE(errors[0].startsWith(u"Audio capture of \"All System Audio\" stopped: "_s))
        << errors[0].toStdString();
    // A second of buffers after the report: the broadcast does not stall. Their silence stands
    // in for the system audio: counted, and logged once with its length at the stop.
    const int reported = frames;
    ASSERT_TRUE(test::processEventsUntil([&] { return frames > reported + 48000; }));
    EXPECT_EQ(errors.size(), 1u);
    capture.stopCapture();
    const std::uint64_t silent = capture.starvedFrames();
    EXPECT_GT(silent, 48000u);
    EXPECT_LE(silent, std::uint64_t(frames.load()));
    const QStringList told = log.lines().filter(u"because the capture was lost"_s);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(u"(%1 frames)"_s.arg(silent))) << told[0].toStdString();
}

} // namespace
} // namespace zelvor::audio
