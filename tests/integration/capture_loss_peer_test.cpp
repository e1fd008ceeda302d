// A sound server that dies under a running capture, on a PulseAudio daemon of the test's own.

#include "audio/audio_capture_manager.h"
#include "audio/internal/capture_slots.h"
#include "audio/pulse_audio_backend.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/pacat_player.h"
#include "support/peer_environment.h"
#include "support/private_pulse_audio.h"

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <vector>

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
    // A second after the most the player's slot can still hold has played out.
    const int reported = frames;
    const int held =
        int(internal::CaptureSlot::kMaxReserveFrames + internal::CaptureSlot::kHeadroomFrames);
    ASSERT_TRUE(test::processEventsUntil([&] { return frames > reported + held + 48000; }));
    EXPECT_EQ(errors.size(), 1u);
    capture.stopCapture();
    const std::uint64_t silent = capture.starvedFrames();
    EXPECT_GT(silent, 48000u);
    EXPECT_LE(silent, std::uint64_t(frames.load()));
    const QStringList told = log.lines().filter(u"because the capture was lost"_s);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(u"(%1 frames)"_s.arg(silent))) << told[0].toStdString();
}

// Capturing one application, the output's monitor only paces the cycles. When the server dies,
// the application's stream dies with it: what it had delivered plays out, and the silence from
// then on stands in for the application, counted and logged once, as for all system audio.
TEST(CaptureLossPeer, ADeadSoundServerCostsAnApplicationsCaptureSilenceThatIsCountedOnce)
{
    const bool available = !QStandardPaths::findExecutable(u"pulseaudio"_s).isEmpty() &&
                           !QStandardPaths::findExecutable(u"pacat"_s).isEmpty();
    ZELVOR_REQUIRE_PEER(available, "pulseaudio and pacat");
    test::PrivatePulseAudio server;
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    auto backend = PulseAudioBackend::connect(u"Capture Loss Test"_s, server.server());
    ASSERT_TRUE(backend) << backend.error().text.toStdString();
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PULSE_SERVER"_s, server.server());
    test::PacatPlayer player(
        directory.path(), u"private_sink"_s, u"loss-player"_s, 440.0, 0.5, environment);
    std::optional<model::AudioSource> source;
    ASSERT_TRUE(test::processEventsUntil([&] {
        for (const auto& application : ProcessTapManager::listAudioProcesses(**backend)) {
            if (application.pid && *application.pid == player.pid()) {
                source = application;
            }
        }
        return source.has_value();
    })) << "the player never showed up";

    test::LogCapture log;
    std::atomic<int> frames{0};
    std::atomic<int> audible{0};
    std::vector<QString> errors;
    AudioCaptureManager capture(*backend);
    capture.setOnError([&errors](const QString& text) { errors.push_back(text); });
    capture.setOnAudioBuffer([&](const common::AudioBuffer& buffer) {
        frames += buffer.frameCount();
        for (const float sample : buffer.channel(0)) {
            if (std::abs(sample) > 0.1F) {
                ++audible;
            }
        }
    });
    capture.startCapture(*source, false);
    ASSERT_TRUE(capture.isCapturing());
    ASSERT_TRUE(test::processEventsUntil([&audible] { return audible > 4800; }))
        << "the player is never heard";

    server.kill();
    ASSERT_TRUE(test::processEventsUntil([&errors] { return !errors.empty(); }));
    // A second after the most the player's slot can still hold has played out.
    const int reported = frames;
    const int held =
        int(internal::CaptureSlot::kMaxReserveFrames + internal::CaptureSlot::kHeadroomFrames);
    ASSERT_TRUE(test::processEventsUntil([&] { return frames > reported + held + 48000; }));
    EXPECT_EQ(errors.size(), 1u);
    capture.stopCapture();
    const QStringList told = log.lines().filter(u"because the capture was lost"_s);
    ASSERT_EQ(told.size(), 1) << log.lines().join(u'\n').toStdString();
    const QRegularExpressionMatch counted =
        QRegularExpression(u"\\((\\d+) frames\\)"_s).match(told[0]);
    ASSERT_TRUE(counted.hasMatch()) << told[0].toStdString();
    const std::uint64_t lost = counted.captured(1).toULongLong();
    EXPECT_GT(lost, 48000u);
    EXPECT_LE(lost, capture.starvedFrames());
    EXPECT_LE(capture.starvedFrames(), std::uint64_t(frames.load()));
}

} // namespace
} // namespace zelvor::audio
