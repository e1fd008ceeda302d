// How the adaptive bitrate grades a destination's link, end to end below the controller: the real
// Opus encoder's chunks go, as the pipeline sends them, through the destination's route to its
// connection, which writes them at the shared pacer's turns (one every tenth of a second) to a
// server on loopback; once a second the manager grades the link. The capture delivers 2048 frames
// at a time, which the pipeline encodes at once (in buffers of 512): every chunk is handed over
// in the delivery that completes it. Everything runs on a manual clock, so ten minutes of
// programme take seconds of real time.
//
// Both programmes repeat exactly, and so, once it has warmed up, does what the encoder makes of
// them. Encoding ten minutes would cost most of the test's time, so a stretch of whole periods
// and whole Opus packets is encoded once (after the same stretch to warm the encoder up) at each
// bitrate the test comes to, chunk by chunk with the input frame after which each came out, and
// played over and over.

#include "broadcast/internal/destination_session.h"
#include "broadcast/internal/send_route.h"
#include "common/audio_buffer.h"
#include "encoding/internal/stream_encoder.h"
#include "model/connection_status.h"
#include "model/stream_config.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "streaming/icecast_client.h"
#include "streaming/send_pacer.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"
#include "support/scripted_tcp_server.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace zelvor::broadcast::internal {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using model::StreamConfig;
using streaming::AdaptiveBitrateManager;
using test::ScriptedTcpServer;
using Duration = std::chrono::steady_clock::duration;

constexpr int kRate = 48000;
constexpr int kDeliveryFrames = 2048; // what the capture hands over at once

const QByteArray kAccepted = "HTTP/1.0 200 OK\r\n\r\n";

/// What plays.
enum class Programme
{
    /// Speech-like: two seconds of a voice with syllables, then 1.93 s of the exact zeros the
    /// processor's gate leaves in a pause; a variable-rate encoder produces next to nothing there.
    gatedSpeech,
    /// Music-like: tones under a slow tremolo over quiet noise, never silent.
    steady,
};

/// One period of the programme, interleaved stereo.
class ProgrammePeriod
{
public:
    static const std::vector<float>& of(Programme programme)
    {
        static const std::vector<float> speech = make(Programme::gatedSpeech);
        static const std::vector<float> steady = make(Programme::steady);
        return programme == Programme::gatedSpeech ? speech : steady;
    }

private:
    static constexpr int kVoiced = 2 * kRate;                        // 2.0 s
    static constexpr int kSpeechCycle = kVoiced + 193 * kRate / 100; // and 1.93 s of pause
    static constexpr int kSteadyCycle = 2 * kRate;                   // the tremolo's period

    static std::vector<float> make(Programme programme)
    {
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 0.01);
        const int frames = programme == Programme::gatedSpeech ? kSpeechCycle : kSteadyCycle;
        std::vector<float> out(static_cast<std::size_t>(frames) * 2, 0.0F);
        double phase = 0.0;
        for (int i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            double left = 0.0;
            double right = 0.0;
            if (programme == Programme::steady) {
                const double tremolo = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.5 * t);
                const double tones = 0.2 * std::sin(2 * std::numbers::pi * 220 * t) +
                                     0.1 * std::sin(2 * std::numbers::pi * 1330 * t) +
                                     0.05 * std::sin(2 * std::numbers::pi * 5100 * t);
                left = tremolo * tones + noise(random);
                right = tremolo * tones + noise(random);
            } else if (i < kVoiced) {
                // A voice at about 120 Hz, its harmonics shaped by two formants, four syllables a
                // second. The pause after it stays exactly zero.
                const double pitch = 120.0 * (1.0 + 0.05 * std::sin(2 * std::numbers::pi * t));
                phase += 2 * std::numbers::pi * pitch / kRate;
                double voice = 0.0;
                for (int h = 1; h <= 30; ++h) {
                    const double f = pitch * h;
                    const double formants = std::exp(-std::pow((f - 700.0) / 300.0, 2)) +
                                            0.6 * std::exp(-std::pow((f - 1800.0) / 400.0, 2));
                    voice += (0.15 / h + formants * 0.1) * std::sin(h * phase);
                }
                const double syllables = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4.0 * t);
                left = syllables * (voice + 4.0 * noise(random));
                right = 0.95 * left;
            }
            out[2 * static_cast<std::size_t>(i)] = static_cast<float>(left);
            out[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(right);
        }
        return out;
    }
};

/// A stretch of the programme, whole periods and whole Opus packets, as the Opus encoder makes it
/// at one bitrate: the chunks in order, each with the number of the stretch's frames fed in when
/// it came out.
struct EncodedPeriod
{
    struct Chunk
    {
        QByteArray bytes;
        std::int64_t audioFrames = 0;
        std::int64_t outAfter = 0; // frames of the stretch fed in when the chunk came out
    };

    std::int64_t frames = 0;
    std::vector<Chunk> chunks;
    QByteArray header;

    /// Made once for each programme and bitrate. The stretch is fed twice, in buffers of 64
    /// frames (each chunk's place is known to that): the second time's chunks are kept, since
    /// the first time's start from an encoder that has heard nothing yet. Whole packets, so that
    /// every repetition cuts them alike.
    static const EncodedPeriod& of(Programme programme, int bitrate)
    {
        static std::map<std::pair<Programme, int>, EncodedPeriod> made;
        auto found = made.find({programme, bitrate});
        if (found == made.end()) {
            found = made.emplace(std::pair{programme, bitrate}, encode(programme, bitrate)).first;
        }
        return found->second;
    }

private:
    static EncodedPeriod encode(Programme programme, int bitrate)
    {
        constexpr int kPacketFrames = 960; // 20 ms
        constexpr int kStep = 64;
        const std::vector<float>& period = ProgrammePeriod::of(programme);
        const auto periodFrames = static_cast<std::int64_t>(period.size() / 2);
        // Whole packets: one period of the programme, or two.
        const std::int64_t frames =
            periodFrames % kPacketFrames == 0 ? periodFrames : 2 * periodFrames;
        EXPECT_EQ(frames % kPacketFrames, 0);
        encoding::internal::StreamEncoder encoder(
            StreamConfig::ContentType::opus, kRate, 2, bitrate, kRate);
        EncodedPeriod encoded;
        encoded.frames = frames;
        encoded.header = encoder.header().value_or(QByteArray());
        common::AudioBuffer buffer(2, kStep, kRate);
        for (std::int64_t fed = 0; fed < 2 * frames; fed += kStep) {
            for (int i = 0; i < kStep; ++i) {
                const auto at = static_cast<std::size_t>((fed + i) % periodFrames);
                buffer.channel(0)[static_cast<std::size_t>(i)] = period[2 * at];
                buffer.channel(1)[static_cast<std::size_t>(i)] = period[2 * at + 1];
            }
            for (encoding::internal::EncodedChunk& chunk : encoder.encode(buffer)) {
                if (fed >= frames) {
                    encoded.chunks.push_back(
                        {std::move(chunk.bytes), chunk.audioFrames, fed + kStep - frames});
                }
            }
        }
        return encoded;
    }
};

/// What a run of the probe saw.
struct Outcome
{
    std::vector<int> changes; // every committed bitrate, in order
    int finalBitrate = 0;     // the committed bitrate at the end
};

/// A server on loopback that accepts a source and reads away whatever it sends, keeping none of it:
/// ten minutes of a stream are megabytes that no test looks at.
class SinkServer
{
public:
    SinkServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }

    quint16 port() const { return m_server.serverPort(); }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // The request, until it is answered; from then on the stream goes nowhere.
            auto request = std::make_shared<std::optional<QByteArray>>(QByteArray());
            QObject::connect(socket, &QIODevice::readyRead, socket, [socket, request] {
                const QByteArray bytes = socket->readAll();
                if (!*request) {
                    return;
                }
                (*request)->append(bytes);
                if ((*request)->contains("\r\n\r\n")) {
                    socket->write(kAccepted);
                    request->reset();
                }
            });
        }
    }

    QTcpServer m_server;
};

/// A destination on a server on loopback, fed with the encoded programme through its route, its
/// link in a manager graded by hand once a second. A committed change of bitrate switches the
/// programme to what the encoder makes at the new bitrate, from the same place on.
class Probe
{
public:
    Probe(Programme programme, int bitrate)
        : m_programme(programme), m_bitrate(bitrate),
          m_encoded(&EncodedPeriod::of(programme, bitrate)),
          m_session(std::make_shared<DestinationSession>(1))
    {
        m_session->client = std::make_shared<streaming::IcecastClient>(
            m_clock, streaming::IcecastClientOptions{{}, {}, m_pacer});
        m_session->client->setStreamHeader(m_encoded->header);
        // A measurement as the broadcast starts one, with grading on; its samples are taken by
        // hand here, as its sampler would take them.
        m_manager.setEnabled(true);
        m_manager.start(bitrate);
        m_manager.stop();
        m_manager.setOnBitrateChange([this](int changed) {
            m_outcome.changes.push_back(changed);
            m_encoded = &EncodedPeriod::of(m_programme, changed);
            m_next = 0;
            while (m_next < m_encoded->chunks.size() &&
                   m_stretchStart + m_encoded->chunks[m_next].outAfter <= m_handedThrough) {
                ++m_next;
            }
        });
        m_session->attachLink(m_manager.addLink());
    }

    /// Connects to the server at `port`; false when it did not accept.
    bool connect(quint16 port)
    {
        StreamConfig config;
        config.serverURL = u"127.0.0.1"_s;
        config.port = port;
        config.mountpoint = u"/live"_s;
        config.username = u"source"_s;
        config.streamKey = u"hackme"_s;
        config.contentType = StreamConfig::ContentType::opus;
        config.bitrate = m_bitrate;
        m_session->client->connect(config);
        const bool connected = test::processEventsUntil(
            [&] {
                return m_session->client->state().kind == model::ConnectionStatus::Kind::connected;
            },
            10s);
        m_session->isConnected.store(connected);
        return connected;
    }

    /// Plays `length` of the programme. Deliveries start now, the connection's turns follow the
    /// first, and the link is graded `sampleDelay` after a turn, once a second.
    Outcome play(std::chrono::seconds length, std::chrono::milliseconds sampleDelay)
    {
        const SendRoute route({m_session}, nullptr);
        const auto start = m_clock.steadyNow();
        const auto end = start + length;
        std::int64_t deliveries = 0;
        const auto deliveryAt = [&](std::int64_t k) {
            return start + std::chrono::duration_cast<Duration>(
                               std::chrono::duration<double>(double(k) * kDeliveryFrames / kRate));
        };
        // The pacer's turns fall every interval after the first chunk's drain: chunks flow all
        // along (even silence is encoded), so the turns never stop.
        auto nextTurn = start + m_pacer->interval();
        auto nextSample = start + sampleDelay;
        for (;;) {
            const auto nextDelivery = deliveryAt(deliveries);
            const auto now = std::min({nextDelivery, nextTurn, nextSample});
            if (now >= end) {
                break;
            }
            // Only the turns, the samples and the first delivery need the clock moved: handing a
            // chunk over to a paced connection is all a later delivery does.
            if (now != nextDelivery || deliveries == 0) {
                m_clock.advance(now - m_clock.steadyNow());
                test::processPendingEvents();
            }
            if (now == nextTurn) {
                nextTurn += m_pacer->interval();
            }
            if (now == nextDelivery) {
                ++deliveries;
                handThrough(deliveries * kDeliveryFrames, route);
                // A chunk that wakes the connection (no turn asked yet) is taken now.
                QCoreApplication::sendPostedEvents();
            }
            if (now == nextSample) {
                m_manager.captureThroughputSample();
                nextSample += 1s;
            }
        }
        m_outcome.finalBitrate = m_manager.currentBitrate();
        return m_outcome;
    }

private:
    /// Hands over the chunks that come out once the programme's frames up to `frames` are fed
    /// in: those of one delivery.
    void handThrough(std::int64_t frames, const SendRoute& route)
    {
        for (;;) {
            if (m_next == m_encoded->chunks.size()) {
                m_next = 0;
                m_stretchStart += m_encoded->frames;
            }
            const EncodedPeriod::Chunk& chunk = m_encoded->chunks[m_next];
            if (m_stretchStart + chunk.outAfter > frames) {
                break;
            }
            route(chunk.bytes, chunk.audioFrames);
            ++m_next;
        }
        m_handedThrough = frames;
    }

    test::ManualClock m_clock;
    const std::shared_ptr<streaming::SendPacer> m_pacer =
        std::make_shared<streaming::SendPacer>(m_clock);
    const Programme m_programme;
    const int m_bitrate;
    const EncodedPeriod* m_encoded;
    std::size_t m_next = 0;           // the next chunk of the stretch to hand over
    std::int64_t m_stretchStart = 0;  // frames played before the current stretch
    std::int64_t m_handedThrough = 0; // frames whose chunks have been handed over
    AdaptiveBitrateManager m_manager{m_clock};
    const std::shared_ptr<DestinationSession> m_session;
    Outcome m_outcome;
};

// A link that carries every chunk at the first turn after it was handed keeps its bitrate through
// ten minutes, whatever the programme: pauses of exact zeros, in which the encoder produces next
// to nothing, and onsets that end a window with a turn's worth of chunks still waiting for the
// link, are the music, not the link. The samples fall late in a turn's interval, where most of
// what was handed since the last turn is still waiting.
TEST(LinkGrading, AHealthyLinkKeepsItsBitrateThroughTenMinutesOfAnyProgramme)
{
    struct Case
    {
        const char* name;
        Programme programme;
        int bitrate;
    };
    const Case cases[] = {
        {"gated speech at 256 kbit/s", Programme::gatedSpeech, 256'000},
        {"gated speech at 192 kbit/s", Programme::gatedSpeech, 192'000},
        {"steady programme at 256 kbit/s", Programme::steady, 256'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SinkServer server;
        Probe probe(c.programme, c.bitrate);
        ASSERT_TRUE(probe.connect(server.port()));
        const Outcome outcome = probe.play(10min, 90ms);
        EXPECT_EQ(outcome.changes, std::vector<int>{});
        EXPECT_EQ(outcome.finalBitrate, c.bitrate);
    }
}

// A link that stops carrying is still graded down: what its backlog cap drops was taken by the
// link and never carried, so it counts against it. Its backlog fills within seconds; the half
// minute ends before the connection, making no progress, would be given up.
TEST(LinkGrading, AStarvedLinkIsGradedDown)
{
    // The server stops reading once it has accepted, and its small receive buffer soon leaves
    // the link carrying nothing.
    ScriptedTcpServer server;
    server.setDefaultScript(
        ScriptedTcpServer::Script::answer(kAccepted, ScriptedTcpServer::Script::Then::stopReading));
    ASSERT_TRUE(server.listen(4096));
    Probe probe(Programme::steady, 256'000);
    ASSERT_TRUE(probe.connect(server.port()));
    const Outcome outcome = probe.play(30s, 90ms);
    EXPECT_EQ(outcome.changes, std::vector<int>{AdaptiveBitrateManager::kMinimumBitrate});
}

} // namespace
} // namespace zelvor::broadcast::internal
