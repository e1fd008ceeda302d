// Other programs that start and stop recording while all system audio is captured, on a sound
// server of the test's own (PipeWire with its PulseAudio service and WirePlumber, and
// PulseAudio), so that the output carries one tone and the test alone chooses who joins.
//
// A player plays a steady tone near 1 kHz at -20 dBFS; a plain recorder of the output (parec)
// starts before the capture, as the reference; then, a few times over, two programs start
// recording (one of the output, one of the player's own stream, at 50 ms, 250 ms or 2 s) and leave
// again, a third lists the server's clients. A second plain recorder of the output, the twin,
// starts just after the capture. What the capture delivered is judged sample by sample over its
// whole length: every break in it must have one of the reference's or the twin's beside it,
// because the sound server made it. On a loaded machine the server now and then misses a player's
// turn and mixes silence into the output instead; around such a moment PipeWire 0.3.65 may also
// hand one of its recorders a turn of the output less than another (a quantum, 21 ms here) or a
// turn later, and either recorder may be the one: the two recordings then break within a quarter
// of a second of each other, in slightly different ways. While the newcomers join, PipeWire also,
// with no turn missed, now and then holds back one turn from some recorders of the output and not
// from others: the capture and the newcomers lost the same quantum, the reference, the oldest,
// none; the twin, which comes after the capture, shows those. A break of the capture with none of
// either recording that near is the capture's own.
//
// Every wait is a poll with a bounded deadline, counted in captured frames, not in time.

#include "audio/audio_capture_manager.h"
#include "audio/pulse_audio_backend.h"
#include "support/glitch_detector.h"
#include "support/pacat_player.h"
#include "support/parec_recording.h"
#include "support/peer_environment.h"
#include "support/private_sound_server.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

constexpr double kRate = 48000.0;
// 997 Hz: a tone whose samples repeat only once a second, so that the recordings line up by their
// samples alone.
constexpr double kTone = 997.0;
constexpr double kAmplitude = 0.1; // -20 dBFS
constexpr std::size_t kSecond = 48000;
constexpr std::chrono::seconds kDeadline{60};
// How far apart a break of the capture and one of the reference may lie and still be the server's
// (see above), and how much of each recording lines them up, how far from the last offset found.
constexpr std::size_t kServersReach = kSecond / 4;
constexpr std::size_t kLineUp = kSecond / 20;
constexpr std::size_t kLineUpRadius = kSecond / 2;

/// Keeps the left channel of every buffer the capture delivers.
class Captured
{
public:
    void append(const common::AudioBuffer& buffer)
    {
        const std::lock_guard lock(m_mutex);
        const auto left = buffer.channel(0);
        m_left.insert(m_left.end(), left.begin(), left.end());
    }
    std::size_t frames() const
    {
        const std::lock_guard lock(m_mutex);
        return m_left.size();
    }
    std::vector<float> all() const
    {
        const std::lock_guard lock(m_mutex);
        return m_left;
    }
    /// Waits until `count` frames more than now have come; false at the deadline.
    bool waitFor(std::size_t count) const
    {
        const std::size_t target = frames() + count;
        const QDeadlineTimer deadline(kDeadline);
        while (frames() < target) {
            if (deadline.hasExpired()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<float> m_left;
};

bool runsToTheEnd(const QProcessEnvironment& environment,
                  const QString& program,
                  const QStringList& arguments,
                  QString* output = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(20'000) || process.exitCode() != 0) {
        return false;
    }
    if (output) {
        *output = QString::fromUtf8(process.readAllStandardOutput());
    }
    return true;
}

using Judged = test::JudgedRecording;

Judged judge(const std::vector<float>& recording)
{
    return test::judgeRecording(
        recording,
        test::GlitchDetector(kTone, kRate, test::GlitchDetector::kCapturedThreshold),
        float(kAmplitude / 2),
        kSecond / 10);
}

std::string describe(const std::vector<test::Glitch>& glitches)
{
    std::ostringstream text;
    text << glitches.size() << ':';
    for (const test::Glitch& glitch : glitches) {
        text << ' ' << glitch;
    }
    return text.str();
}

using Kind = test::PrivateSoundServer::Kind;

/// A sound server of the test's own whose output plays the tone.
class CaptureNewcomersPeer : public ::testing::TestWithParam<Kind>
{
protected:
    void SetUp() override
    {
        ZELVOR_REQUIRE_PEER(test::PrivateSoundServer::available(GetParam()),
                            GetParam() == Kind::pipeWire ? "PipeWire" : "PulseAudio");
        server = test::PrivateSoundServer::make(GetParam());
        ASSERT_TRUE(server->start()) << server->errorText().toStdString();
        clients = server->clientEnvironment();
        ASSERT_TRUE(folder.isValid());
        player = std::make_unique<test::PacatPlayer>(
            folder.path(), server->sink(), u"tone"_s, kTone, kAmplitude, clients);
        monitor = u"--device="_s + server->sink() + u".monitor"_s;
    }

    /// A plain recorder of the output at the capture's latency, as client `name`.
    std::unique_ptr<test::ParecRecording> recordTheOutput(const QString& name) const
    {
        return std::make_unique<test::ParecRecording>(
            folder.filePath(name + u".raw"_s),
            QStringList{monitor, u"--latency-msec=43"_s, u"--client-name="_s + name},
            clients);
    }

    /// Starts capturing all system audio into `captured` and waits for its first buffer.
    void startCapture(const QString& clientName)
    {
        auto backend = PulseAudioBackend::connect(clientName, server->server());
        ASSERT_TRUE(backend) << backend.error().text.toStdString();
        capture = std::make_unique<AudioCaptureManager>(*backend);
        capture->setOnAudioBuffer(
            [this](const common::AudioBuffer& buffer) { captured.append(buffer); });
        capture->startCapture(model::AudioSource::systemWide(), false);
        ASSERT_TRUE(capture->isCapturing());
        ASSERT_TRUE(captured.waitFor(1));
    }

    std::unique_ptr<test::PrivateSoundServer> server;
    QProcessEnvironment clients;
    QTemporaryDir folder;
    std::unique_ptr<test::PacatPlayer> player;
    /// parec's argument for a recording of the output.
    QString monitor;
    Captured captured;
    std::unique_ptr<AudioCaptureManager> capture;
};

TEST_P(CaptureNewcomersPeer, OtherProgramsRecordingNeverBreakTheCaptureOfAllSystemAudio)
{
    QString playing;
    const QDeadlineTimer playerDeadline(kDeadline);
    while (playing.isEmpty() && !playerDeadline.hasExpired()) {
        runsToTheEnd(clients, u"pactl"_s, {u"list"_s, u"short"_s, u"sink-inputs"_s}, &playing);
    }
    ASSERT_FALSE(playing.isEmpty()) << "the player never played";
    const QString playerStream = playing.section(u'\t', 0, 0);

    const auto reference = recordTheOutput(u"reference"_s);
    ASSERT_TRUE(reference->waitForFrames(kSecond / 10)) << "the reference does not record";

    ASSERT_NO_FATAL_FAILURE(startCapture(u"Newcomers Test"_s));
    const std::size_t referenceAtStart = reference->frames();
    const auto twin = recordTheOutput(u"twin"_s);
    ASSERT_TRUE(twin->waitForFrames(1)) << "the twin does not record";
    const auto twinAtStart = static_cast<std::ptrdiff_t>(twin->frames()) -
                             static_cast<std::ptrdiff_t>(captured.frames());
    ASSERT_TRUE(captured.waitFor(kSecond / 2)) << "capture stalled";

    // The newcomers: each round at its own latency, joining and leaving while the capture runs.
    ASSERT_TRUE(test::newcomersJoinAndLeave(
        folder.path(),
        monitor,
        playerStream,
        clients,
        [&] { return runsToTheEnd(clients, u"pactl"_s, {u"list"_s}); },
        [&](std::size_t frames) { return captured.waitFor(frames); }));
    capture->stopCapture();
    // The reference covers the capture to its end and a little more.
    const std::size_t referenceEnd = referenceAtStart + captured.frames() + kSecond / 2;
    EXPECT_TRUE(reference->waitForFrames(referenceEnd)) << "the reference stalled";
    const auto twinEnd = static_cast<std::size_t>(
        std::max<std::ptrdiff_t>(0, twinAtStart + std::ptrdiff_t(captured.frames() + kSecond / 2)));
    EXPECT_TRUE(twin->waitForFrames(twinEnd)) << "the twin stalled";
    const std::vector<float> theirs = reference->stop();
    const std::vector<float> twins = twin->stop();
    const std::vector<float> ours = captured.all();

    const Judged ourJudgement = judge(ours);
    const Judged referenceJudgement = judge(theirs);
    ASSERT_GT(ours.size(), kSecond * 10);
    EXPECT_NEAR(ourJudgement.judgement.amplitude, kAmplitude, 0.1 * kAmplitude);
    const Judged twinJudgement = judge(twins);
    const test::Witness witnesses[] = {
        {theirs, referenceJudgement.glitches, static_cast<std::ptrdiff_t>(referenceAtStart)},
        {twins, twinJudgement.glitches, twinAtStart},
    };
    const std::vector<test::Glitch> ourOwn = test::unwitnessedGlitches(
        ours, ourJudgement.glitches, witnesses, kLineUp, kLineUpRadius, kServersReach);
    EXPECT_TRUE(ourOwn.empty()) << "breaks of the capture's own, " << describe(ourOwn)
                                << "\nall the capture's, " << describe(ourJudgement.glitches)
                                << "\nthe reference's (its frame " << referenceAtStart
                                << " came with the capture's first), "
                                << describe(referenceJudgement.glitches)
                                << "\nthe twin's (its frame " << twinAtStart
                                << " came with the capture's first), "
                                << describe(twinJudgement.glitches)
                                << "\nsilence the capture counted: " << capture->starvedFrames()
                                << " frames";
}

// Two programs that start recording the output together while the capture has run for five
// seconds: the moment the sound server's graph changes under a capture that is already running.
// The twins are plain recorders, the control: every break of the capture must have one of theirs,
// or one of the reference's, beside it.
TEST_P(CaptureNewcomersPeer, TwinsThatStartRecordingFiveSecondsInLeaveTheCaptureWhole)
{
    const auto reference = recordTheOutput(u"reference"_s);
    ASSERT_TRUE(reference->waitForFrames(kSecond / 10)) << "the reference does not record";

    ASSERT_NO_FATAL_FAILURE(startCapture(u"Twins Test"_s));
    const auto referenceAtStart = static_cast<std::ptrdiff_t>(reference->frames());
    ASSERT_TRUE(captured.waitFor(kSecond * 5)) << "capture stalled";

    const auto joinedAt = captured.frames();
    const std::array twins{recordTheOutput(u"twin-1"_s), recordTheOutput(u"twin-2"_s)};
    // Where each twin's first frames lie in the capture, roughly: a program takes its time to
    // start on a busy machine.
    std::array<std::ptrdiff_t, 2> twinsAtStart{};
    for (std::size_t i = 0; i < twins.size(); ++i) {
        ASSERT_TRUE(twins[i]->waitForFrames(1)) << "twin " << i + 1 << " does not record";
        twinsAtStart[i] = static_cast<std::ptrdiff_t>(twins[i]->frames()) -
                          static_cast<std::ptrdiff_t>(captured.frames());
    }
    ASSERT_TRUE(captured.waitFor(kSecond * 4)) << "capture stalled after the twins joined";
    capture->stopCapture();
    // Every recording covers the capture to its end.
    const auto end = static_cast<std::ptrdiff_t>(captured.frames() + kSecond / 2);
    EXPECT_TRUE(reference->waitForFrames(std::size_t(referenceAtStart + end)));
    for (std::size_t i = 0; i < twins.size(); ++i) {
        EXPECT_TRUE(twins[i]->waitForFrames(
            std::size_t(std::max<std::ptrdiff_t>(0, twinsAtStart[i] + end))));
    }
    const std::vector<float> ours = captured.all();
    const std::vector<float> theirs = reference->stop();
    const std::array twinRecordings{twins[0]->stop(), twins[1]->stop()};

    ASSERT_GT(ours.size(), kSecond * 8);
    const Judged ourJudgement = judge(ours);
    EXPECT_NEAR(ourJudgement.judgement.amplitude, kAmplitude, 0.1 * kAmplitude);
    const Judged referenceJudgement = judge(theirs);
    const std::array twinJudgements{judge(twinRecordings[0]), judge(twinRecordings[1])};
    const test::Witness witnesses[] = {
        {theirs, referenceJudgement.glitches, referenceAtStart},
        {twinRecordings[0], twinJudgements[0].glitches, twinsAtStart[0]},
        {twinRecordings[1], twinJudgements[1].glitches, twinsAtStart[1]},
    };
    const std::vector<test::Glitch> ourOwn = test::unwitnessedGlitches(
        ours, ourJudgement.glitches, witnesses, kLineUp, kLineUpRadius, kServersReach);
    EXPECT_TRUE(ourOwn.empty()) << "breaks of the capture's own, " << describe(ourOwn)
                                << " (the twins joined at frame " << joinedAt << ")"
                                << "\nall the capture's, " << describe(ourJudgement.glitches)
                                << "\nthe reference's, " << describe(referenceJudgement.glitches)
                                << "\nthe twins', " << describe(twinJudgements[0].glitches)
                                << " and " << describe(twinJudgements[1].glitches)
                                << "\nsilence the capture counted: " << capture->starvedFrames()
                                << " frames";
}

INSTANTIATE_TEST_SUITE_P(SoundServers,
                         CaptureNewcomersPeer,
                         ::testing::Values(Kind::pipeWire, Kind::pulseAudio),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                             return param.param == Kind::pipeWire ? "PipeWire" : "PulseAudio";
                         });

} // namespace
} // namespace zelvor::audio
