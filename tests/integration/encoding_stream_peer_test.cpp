// The first stream end to end, without the controller: a player (pacat) plays a 440 Hz tone into
// the sound server's null sink; the capture side taps that application's stream; its buffers
// enter a primary Opus pipeline, which hands its processed buffers to a secondary MP3 pipeline;
// each pipeline's bytes go to an Icecast source client of its own, on one network thread, into
// two mounts of the real icecast2. Listeners of both mounts record what the audience gets, ffmpeg
// decodes it, and the tone that was played is what comes out, at its frequency and without a
// break, unless the sound server's own recording of the player breaks as well (a loaded machine).
//
// Only the player's own stream is captured, so tones that other tests play into the same sink
// at the same time stay out.

#include "audio/audio_capture_manager.h"
#include "audio/process_tap_manager.h"
#include "audio/pulse_audio_backend.h"
#include "common/clock.h"
#include "encoding/encoding_pipeline.h"
#include "model/connection_status.h"
#include "model/stream_config.h"
#include "streaming/icecast_client.h"
#include "support/event_loop.h"
#include "support/glitch_detector.h"
#include "support/icecast_listener.h"
#include "support/joined_thread.h"
#include "support/mono_decode.h"
#include "support/pacat_player.h"
#include "support/peer_environment.h"
#include "support/server_recording.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <tuple>
#include <vector>

namespace zelvor {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using ContentType = model::StreamConfig::ContentType;
using streaming::IcecastClient;

constexpr double kToneHz = 440.0;
constexpr double kToneAmplitude = 0.08; // the shared sink carries other tests' tones as well
constexpr int kSeconds = 6;

QString uniqueMount(const char* suffix)
{
    return u"/zelvor-e2e-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) +
           QLatin1String(suffix);
}

model::StreamConfig
destination(const test::IcecastPeer& peer, const QString& mount, ContentType type)
{
    model::StreamConfig config;
    config.serverURL = peer.host;
    config.port = peer.port;
    config.mountpoint = mount;
    config.username = u"source"_s;
    config.streamKey = peer.sourcePassword;
    config.contentType = type;
    config.bitrate = 128000;
    return config;
}

/// The bytes a listener received, as the mono audio ffmpeg decodes from them at `rate`.
test::MonoAudio decode(const QByteArray& bytes, const QString& suffix, int rate)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"received."_s + suffix);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return {};
    }
    file.close();
    return test::decodeToMono(path, rate);
}

/// The middle half of what was heard, away from where the listener joined and the end.
std::span<const float> middleOf(const std::vector<float>& samples)
{
    return std::span(samples).subspan(samples.size() / 4, samples.size() / 2);
}

/// The frequency of decoded mono audio, from the median time between upward zero crossings
/// (placed between samples), so that a break in the tone does not move it.
double zeroCrossingFrequency(std::span<const float> samples, int rate)
{
    std::vector<double> crossings;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            crossings.push_back(double(i) - samples[i] / (samples[i] - samples[i - 1]));
        }
    }
    if (crossings.size() < 3) {
        return 0.0;
    }
    std::vector<double> periods;
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        periods.push_back(crossings[i] - crossings[i - 1]);
    }
    const auto middle = periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2);
    std::nth_element(periods.begin(), middle, periods.end());
    return static_cast<double>(rate) / *middle;
}

// An Icecast client on a network thread, as the product runs it.
class NetworkClients
{
public:
    NetworkClients()
    {
        m_thread.thread()->setObjectName(u"network"_s);
        m_thread.start();
    }

    ~NetworkClients()
    {
        for (IcecastClient* client : m_clients) {
            QMetaObject::invokeMethod(
                client, [client] { delete client; }, Qt::BlockingQueuedConnection);
        }
        EXPECT_TRUE(m_thread.stop());
    }

    NetworkClients(const NetworkClients&) = delete;
    NetworkClients& operator=(const NetworkClients&) = delete;

    IcecastClient* add()
    {
        auto* client = new IcecastClient(m_clock);
        auto connected = std::make_shared<std::atomic<bool>>(false);
        client->setOnStateChange([connected](const model::ConnectionStatus& state) {
            connected->store(state.kind == model::ConnectionStatus::Kind::connected);
        });
        m_connected.push_back(connected);
        client->moveToThread(m_thread.thread());
        m_clients.push_back(client);
        return client;
    }

    bool waitUntilAllConnected()
    {
        return test::processEventsUntil([this] {
            return std::all_of(m_connected.begin(), m_connected.end(), [](const auto& flag) {
                return flag->load();
            });
        });
    }

private:
    common::SystemClock m_clock;
    test::JoinedThread m_thread;
    std::vector<IcecastClient*> m_clients;
    std::vector<std::shared_ptr<std::atomic<bool>>> m_connected;
};

TEST(EncodingStreamPeer, PlayedToneReachesListenersOfAnOpusAndAnMp3Mount)
{
    const auto foundIcecast = test::icecastPeer();
    ZELVOR_REQUIRE_PEER(foundIcecast, "icecast2");
    const auto foundPulse = test::pulsePeer();
    ZELVOR_REQUIRE_PEER(foundPulse, test::soundServerName());
    const test::IcecastPeer& peer = *foundIcecast;
    const QString opusMount = uniqueMount(".opus");
    const QString mp3Mount = uniqueMount(".mp3");

    // The player, and the capture of its stream alone.
    QTemporaryDir directory;
    test::PacatPlayer player(
        directory.path(), foundPulse->sink, u"e2e-tone"_s, kToneHz, kToneAmplitude);
    auto backend = audio::PulseAudioBackend::connect(u"Stream Test"_s, foundPulse->server);
    ASSERT_TRUE(backend) << backend.error().text.toStdString();
    std::optional<model::AudioSource> source;
    test::processEventsUntil([&] {
        for (const auto& candidate : audio::ProcessTapManager::listAudioProcesses(**backend)) {
            if (candidate.pid && *candidate.pid == player.pid()) {
                source = candidate;
            }
        }
        return source.has_value();
    });
    ASSERT_TRUE(source.has_value()) << "the player never showed up as an application";
    std::optional<std::uint32_t> stream;
    const auto inputs = (*backend)->sinkInputs();
    ASSERT_TRUE(inputs);
    for (const audio::SinkInputInfo& input : *inputs) {
        if (input.clientIndex && *input.clientIndex + 1 == source->id) {
            stream = input.index;
        }
    }
    ASSERT_TRUE(stream) << "the player's stream is gone";

    NetworkClients clients;
    IcecastClient* opusClient = clients.add();
    IcecastClient* mp3Client = clients.add();

    // The primary is the first destination's codec; the secondary encodes the primary's
    // processed buffers at its own rate.
    encoding::EncodingPipeline primary;
    const auto secondary = std::make_shared<encoding::EncodingPipeline>();
    primary.addSecondary(secondary, encoding::EncodingPipeline::SecondaryInput::processed);
    primary.setNormalizeLoudness(true);
    const auto sendTo = [](IcecastClient* client) {
        return [client](const QByteArray& chunk, std::int64_t audioFrames) {
            client->sendAudioData(chunk, audioFrames);
        };
    };
    secondary->start(44100, 2, sendTo(mp3Client), destination(peer, mp3Mount, ContentType::mp3));
    primary.start(48000, 2, sendTo(opusClient), destination(peer, opusMount, ContentType::opus));
    // The Opus connection starts with the stream's header pages, before any audio page.
    opusClient->setStreamHeader(primary.pendingHeader());
    opusClient->connect(destination(peer, opusMount, ContentType::opus));
    mp3Client->connect(destination(peer, mp3Mount, ContentType::mp3));
    ASSERT_TRUE(clients.waitUntilAllConnected());

    test::IcecastListener opusListener(peer.host, peer.port, opusMount);
    test::IcecastListener mp3Listener(peer.host, peer.port, mp3Mount);

    // The capture clock hands every buffer to the primary, on the capture thread.
    std::atomic<int> captured{0};
    audio::AudioCaptureManager capture(*backend);
    capture.setOnAudioBuffer([&](const common::AudioBuffer& buffer) {
        primary.processBuffer(buffer);
        captured.fetch_add(buffer.frameCount());
    });
    // The server's own recording of the player, from before the capture to after it.
    test::ServerRecording reference(*stream);
    ASSERT_TRUE(reference.waitUntilRecording());
    capture.startCapture(*source, false);
    ASSERT_TRUE(opusListener.waitForHead());
    ASSERT_TRUE(mp3Listener.waitForHead());
    EXPECT_EQ(opusListener.status(), 200) << opusListener.head().toStdString();
    EXPECT_EQ(mp3Listener.status(), 200) << mp3Listener.head().toStdString();
    ASSERT_TRUE(test::processEventsUntil([&] { return captured.load() >= kSeconds * 48000; }, 60s))
        << "capture stalled after " << captured.load() << " frames";
    capture.stopCapture();
    const std::vector<float> recorded = reference.stop();
    primary.stop(); // and its secondary
    EXPECT_EQ(primary.droppedFrames() + secondary->droppedFrames(), 0);

    // A few seconds of 128 kbit/s each have reached the audience.
    ASSERT_TRUE(opusListener.waitForBody(40000)) << opusListener.body().size();
    ASSERT_TRUE(mp3Listener.waitForBody(40000)) << mp3Listener.body().size();
    test::processEventsUntil([] { return false; }, 500ms); // the last pages on their way

    EXPECT_TRUE(opusListener.body().startsWith("OggS"));
    EXPECT_TRUE(opusListener.body().left(200).contains("OpusHead"));
    constexpr std::size_t kMargin = 4800; // a tenth of a second after the onset, before the end
    const auto servers = test::soundingPart(recorded, float(kToneAmplitude / 2), kMargin);
    ASSERT_FALSE(servers.empty()) << "the server's recording of the player is silent";
    const test::ToneJudgement referenceJudgement =
        test::GlitchDetector(kToneHz, 48000, test::GlitchDetector::kCapturedThreshold)
            .judge(servers);
    for (const auto& [listener, suffix, rate] :
         {std::tuple{&opusListener, u"opus"_s, 48000}, std::tuple{&mp3Listener, u"mp3"_s, 44100}}) {
        SCOPED_TRACE(suffix.toStdString());
        const test::MonoAudio decoded = decode(listener->body(), suffix, rate);
        ASSERT_TRUE(decoded.ok) << decoded.report.toStdString();
        const auto heard = middleOf(decoded.samples);
        EXPECT_NEAR(zeroCrossingFrequency(heard, rate), kToneHz, 2.0);
        const test::ToneJudgement judgement =
            test::GlitchDetector(kToneHz, rate, test::GlitchDetector::kDecodedThreshold)
                .judge(heard);
        EXPECT_LE(judgement.glitches.size(), referenceJudgement.glitches.size())
            << "heard: " << judgement << "\nthe server's own recording: " << referenceJudgement;
    }

    QMetaObject::invokeMethod(opusClient, [opusClient] { opusClient->disconnect(); });
    QMetaObject::invokeMethod(mp3Client, [mp3Client] { mp3Client->disconnect(); });
}

} // namespace
} // namespace zelvor
