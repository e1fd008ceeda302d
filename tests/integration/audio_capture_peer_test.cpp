// Capture against the real PulseAudio daemon: players run as separate programs (pacat) or as
// separate clients of our own, and what the capture side delivers is analysed for their tones.
// Frequencies are unusual on purpose: other tests may play into the same sinks at the same time,
// and a tone is measured only in its own frequency bin.

#include "audio/audio_capture_manager.h"
#include "audio/pulse_audio_backend.h"
#include "support/peer_environment.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

constexpr double kRate = 48000.0;
constexpr float kAmplitude = 0.5F;
constexpr std::size_t kWindow = 24000; // half a second: every even frequency sits on a bin
constexpr std::chrono::seconds kDeadline{30};

/// The amplitude of the sine at frequency in samples (Goertzel, one bin).
double amplitudeAt(const std::vector<float>& samples, double frequency)
{
    const double omega = 2.0 * std::numbers::pi * frequency / kRate;
    const double coefficient = 2.0 * std::cos(omega);
    double s1 = 0.0;
    double s2 = 0.0;
    for (const float sample : samples) {
        const double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
}

/// Keeps a copy of every buffer the capture delivers (its left channel).
class Recording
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

    /// Waits until count more frames than now have arrived; false at the deadline.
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

    /// The newest kWindow frames.
    std::vector<float> lastWindow() const
    {
        const std::lock_guard lock(m_mutex);
        const std::size_t first = m_left.size() > kWindow ? m_left.size() - kWindow : 0;
        return {m_left.begin() + std::ptrdiff_t(first), m_left.end()};
    }

private:
    mutable std::mutex m_mutex;
    std::vector<float> m_left;
};

/// pacat playing a sine from a raw float file into a sink, as a program of its own.
class PacatPlayer
{
public:
    PacatPlayer(const QString& directory, const QString& sink, const QString& name, double freq)
    {
        const QString path = directory + u"/"_s + name + u".raw"_s;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return;
        }
        // Forty seconds, longer than any test runs.
        const std::size_t frames = std::size_t(kRate) * 40;
        std::vector<float> samples(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            const auto value =
                float(kAmplitude * std::sin(2.0 * std::numbers::pi * freq * double(i) / kRate));
            samples[2 * i] = samples[2 * i + 1] = value;
        }
        file.write(reinterpret_cast<const char*>(samples.data()),
                   qint64(samples.size() * sizeof(float)));
        file.close();
        m_process.setStandardInputFile(path);
        m_process.start(u"pacat"_s,
                        {u"--playback"_s,
                         u"--raw"_s,
                         u"--device="_s + sink,
                         u"--format=float32le"_s,
                         u"--rate=48000"_s,
                         u"--channels=2"_s,
                         u"--latency-msec=100"_s,
                         u"--client-name="_s + name});
        m_process.waitForStarted();
    }
    ~PacatPlayer() { stop(); }
    PacatPlayer(const PacatPlayer&) = delete;
    PacatPlayer& operator=(const PacatPlayer&) = delete;

    qint64 pid() const { return m_process.processId(); }
    void pause() { ::kill(pid_t(pid()), SIGSTOP); }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(pid()), SIGCONT);
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QProcess m_process;
};

/// A client of our own that plays a sine through one playback stream at a time.
class ClientPlayer
{
public:
    explicit ClientPlayer(std::shared_ptr<PulseAudioBackend> backend)
        : m_backend(std::move(backend))
    {}
    ~ClientPlayer() { stopStream(); }
    ClientPlayer(const ClientPlayer&) = delete;
    ClientPlayer& operator=(const ClientPlayer&) = delete;

    bool playStream(double frequency)
    {
        stopStream();
        m_frequency = frequency;
        m_phase = 0.0;
        PlaybackCallbacks callbacks;
        callbacks.onNeedFrames = [this](float* out, std::size_t frames) {
            const double step = 2.0 * std::numbers::pi * m_frequency / kRate;
            for (std::size_t i = 0; i < frames; ++i) {
                out[2 * i] = out[2 * i + 1] = float(kAmplitude * std::sin(m_phase));
                m_phase = std::fmod(m_phase + step, 2.0 * std::numbers::pi);
            }
            return frames;
        };
        PlaybackStreamRequest request;
        request.streamName = u"tone"_s;
        const auto stream = m_backend->openPlaybackStream(request, std::move(callbacks));
        if (stream) {
            m_stream = *stream;
        }
        return stream.has_value();
    }
    void stopStream()
    {
        if (m_stream) {
            m_backend->closeStream(*m_stream);
            m_stream.reset();
        }
    }

private:
    std::shared_ptr<PulseAudioBackend> m_backend;
    std::optional<AudioBackend::StreamId> m_stream;
    double m_frequency = 0.0; // audio thread while a stream plays
    double m_phase = 0.0;
};

class AudioCapturePeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto found = test::pulsePeer();
        ZELVOR_REQUIRE_PEER(found, "PulseAudio");
        peer = *found;
        auto connected = PulseAudioBackend::connect(u"Capture Test"_s, peer.server);
        ASSERT_TRUE(connected) << connected.error().text.toStdString();
        backend = *connected;
        ASSERT_TRUE(directory.isValid());
        capture = std::make_unique<AudioCaptureManager>(backend);
        capture->setOnError([this](const QString& text) { errors.push_back(text); });
        capture->setOnAudioBuffer(
            [this](const common::AudioBuffer& buffer) { recording.append(buffer); });
    }

    void TearDown() override
    {
        if (capture) {
            capture->stopCapture();
        }
    }

    /// Waits until the program with that process id plays, and returns it as a source.
    std::optional<model::AudioSource> applicationWithPid(qint64 pid)
    {
        const QDeadlineTimer deadline(kDeadline);
        while (!deadline.hasExpired()) {
            for (const auto& source : ProcessTapManager::listAudioProcesses(*backend)) {
                if (source.pid && *source.pid == pid) {
                    return source;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    std::optional<model::AudioSource> applicationNamed(const QString& name)
    {
        const QDeadlineTimer deadline(kDeadline);
        while (!deadline.hasExpired()) {
            for (const auto& source : ProcessTapManager::listAudioProcesses(*backend)) {
                if (source.name == name) {
                    return source;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    /// Waits for a little more than a window of new audio and measures it.
    std::vector<float> settledWindow(std::size_t settleFrames = kWindow / 2)
    {
        EXPECT_TRUE(recording.waitFor(settleFrames + kWindow)) << "capture stalled";
        return recording.lastWindow();
    }

    test::PulsePeer peer;
    std::shared_ptr<PulseAudioBackend> backend;
    QTemporaryDir directory;
    Recording recording;
    std::vector<QString> errors;
    std::unique_ptr<AudioCaptureManager> capture;
};

TEST_F(AudioCapturePeerTest, HearsAllOneOrSeveralApplicationsAsChosen)
{
    constexpr double kToneA = 524.0;
    constexpr double kToneB = 1186.0;
    PacatPlayer a(directory.path(), peer.sink, u"tone-a"_s, kToneA);
    PacatPlayer b(directory.path(), peer.sink, u"tone-b"_s, kToneB);
    const auto sourceA = applicationWithPid(a.pid());
    const auto sourceB = applicationWithPid(b.pid());
    ASSERT_TRUE(sourceA && sourceB) << "the players never showed up";

    struct Row
    {
        const char* name;
        model::AudioSource source;
        bool hearsA;
        bool hearsB;
    };
    const Row rows[] = {
        {"all system audio", model::AudioSource::systemWide(), true, true},
        {"one application", *sourceA, true, false},
        {"the other application", *sourceB, false, true},
        {"a composite of both",
         model::AudioSource::composite(u"A + B"_s, {*sourceA, *sourceB}),
         true,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        capture->startCapture(row.source, false);
        ASSERT_TRUE(capture->isCapturing()) << (errors.empty() ? "" : errors.back().toStdString());
        const auto window = settledWindow(kWindow);
        const double levelA = amplitudeAt(window, kToneA);
        const double levelB = amplitudeAt(window, kToneB);
        if (row.hearsA) {
            EXPECT_NEAR(levelA, kAmplitude, 0.1 * kAmplitude);
        } else {
            EXPECT_LT(levelA, 0.01);
        }
        if (row.hearsB) {
            EXPECT_NEAR(levelB, kAmplitude, 0.1 * kAmplitude);
        } else {
            EXPECT_LT(levelB, 0.01);
        }
        capture->stopCapture();
    }
}

TEST_F(AudioCapturePeerTest, APausedOrExitedPlayerGivesSilenceNotAStall)
{
    constexpr double kTone = 746.0;
    PacatPlayer player(directory.path(), peer.sink, u"tone-pause"_s, kTone);
    const auto source = applicationWithPid(player.pid());
    ASSERT_TRUE(source);
    capture->startCapture(*source, false);
    ASSERT_TRUE(capture->isCapturing());
    EXPECT_NEAR(amplitudeAt(settledWindow(), kTone), kAmplitude, 0.1 * kAmplitude);

    player.pause();
    // Two seconds of buffers keep coming; the end of them is silent.
    ASSERT_TRUE(recording.waitFor(std::size_t(kRate) * 2)) << "capture stalled while paused";
    EXPECT_LT(amplitudeAt(recording.lastWindow(), kTone), 0.01);

    player.stop();
    ASSERT_TRUE(recording.waitFor(std::size_t(kRate))) << "capture stalled after the exit";
    EXPECT_LT(amplitudeAt(recording.lastWindow(), kTone), 0.01);
    EXPECT_TRUE(capture->isCapturing());
}

TEST_F(AudioCapturePeerTest, FollowsAnApplicationIntoItsNextStream)
{
    auto playerBackend = PulseAudioBackend::connect(u"Follow Player"_s, peer.server);
    ASSERT_TRUE(playerBackend);
    ClientPlayer player(*playerBackend);
    ASSERT_TRUE(player.playStream(662.0));
    const auto source = applicationNamed(u"Follow Player"_s);
    ASSERT_TRUE(source);
    capture->startCapture(*source, false);
    ASSERT_TRUE(capture->isCapturing());
    EXPECT_NEAR(amplitudeAt(settledWindow(), 662.0), kAmplitude, 0.1 * kAmplitude);

    // The next track: the old stream ends, a new one starts.
    ASSERT_TRUE(player.playStream(902.0));
    const auto window = settledWindow();
    EXPECT_NEAR(amplitudeAt(window, 902.0), kAmplitude, 0.1 * kAmplitude);
    EXPECT_LT(amplitudeAt(window, 662.0), 0.01);
}

TEST_F(AudioCapturePeerTest, TheMicrophoneIsMixedAtItsGainAndDucksTheSystemAudio)
{
    constexpr double kMusic = 614.0;
    constexpr double kVoice = 1502.0;
    PacatPlayer music(directory.path(), peer.sink, u"music"_s, kMusic);
    PacatPlayer voice(directory.path(), peer.microphoneFeed, u"voice"_s, kVoice);
    ASSERT_TRUE(applicationWithPid(music.pid()) && applicationWithPid(voice.pid()));

    capture->setSelectedMicDeviceUID(peer.microphone);
    capture->setMicGain(0.5F);
    capture->setDuckingEnabled(true);
    capture->setMicFadeImmediate(1.0F);
    capture->startCapture(model::AudioSource::systemWide(), true);
    ASSERT_TRUE(capture->isCapturing());
    ASSERT_TRUE(capture->isMicRunning()) << (errors.empty() ? "" : errors.back().toStdString());

    // Voice at half gain; the music ducked to 0.3 of its level.
    auto window = settledWindow(kWindow);
    EXPECT_NEAR(amplitudeAt(window, kVoice), 0.5 * kAmplitude, 0.1 * 0.5 * kAmplitude);
    EXPECT_NEAR(amplitudeAt(window, kMusic), 0.3 * kAmplitude, 0.1 * 0.3 * kAmplitude);

    // Microphone off: no voice, and the music comes back to its full level (eight release
    // time constants later).
    capture->fadeMic(0.0F);
    capture->setMicEnabled(false);
    window = settledWindow(std::size_t(kRate * 3.2));
    EXPECT_LT(amplitudeAt(window, kVoice), 0.01);
    EXPECT_NEAR(amplitudeAt(window, kMusic), kAmplitude, 0.1 * kAmplitude);
}

} // namespace
} // namespace zelvor::audio
