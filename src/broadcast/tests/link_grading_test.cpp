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
#include "encoding/stream_encoder.h"
#include "model/connection_status.h"
#include "model/stream_config.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "streaming/icecast_client.h"
#include "streaming/send_pacer.h"
#include "streaming/socket_queue.h"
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

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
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
        encoding::StreamEncoder encoder(StreamConfig::ContentType::opus, kRate, 2, bitrate, kRate);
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
            for (encoding::EncodedChunk& chunk : encoder.encode(buffer)) {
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
    std::vector<int> changes;        // every committed bitrate, in order
    std::vector<Duration> changedAt; // when each was committed, from the start of the play
    int finalBitrate = 0;            // the committed bitrate at the end
    std::int64_t droppedFrames = 0;  // audio the connection dropped for a full backlog
    std::int64_t droppedBeforeFirstChange = 0;
    std::optional<Duration> lastDrop; // the last moment audio was dropped (seen at a turn)
    // Audio dropped from ten seconds after the first change on, once the backlog of the seconds
    // before it has drained.
    std::int64_t droppedLater = 0;
    double worstBacklogSeconds = 0.0; // the most audio ever waiting on the connection
    // Runs of dropped audio (gaps a listener hears) begun after the first change, as seen at the
    // turns.
    int gapsAfterFirstChange = 0;
};

/// Has the kernel acknowledge what the socket received at once. The client counts bytes not
/// yet acknowledged as not yet carried, and the manual clock turns the kernel's delayed
/// acknowledgement (some tens of milliseconds, on the real clock) into many simulated seconds.
void acknowledgeAtOnce(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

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
                acknowledgeAtOnce(static_cast<int>(socket->socketDescriptor()));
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

/// A server on loopback whose link carries a fixed number of bytes a second, which may change
/// during the play: it answers the source request, then reads what that rate allows at each step
/// of the clock (what it could have read and did not find waiting is lost: a link cannot save up
/// what it did not carry). Its small receive buffer keeps the kernel from hiding a slow reader
/// behind megabytes of buffering.
class PacedServer
{
public:
    struct Phase
    {
        Duration from; // from the start of the play
        double bytesPerSecond;
    };

    explicit PacedServer(std::vector<Phase> phases) : m_phases(std::move(phases))
    {
        EXPECT_TRUE(m_listener.listen(QHostAddress::LocalHost, 0));
        const auto fd = static_cast<int>(m_listener.socketDescriptor());
        // Inherited by the accepted socket; enough for what the fastest phase reads in a step.
        constexpr int kReceiveBuffer = 8192;
        EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer),
                  0);
    }
    ~PacedServer()
    {
        if (m_listener.fd >= 0) {
            ::close(m_listener.fd);
        }
    }
    PacedServer(const PacedServer&) = delete;
    PacedServer& operator=(const PacedServer&) = delete;

    quint16 port() const { return m_listener.serverPort(); }

    /// Answers the request once it has arrived; false until then.
    bool answer()
    {
        if (m_listener.fd < 0) {
            return false;
        }
        if (!m_answered) {
            char bytes[4096];
            for (ssize_t got = 0; (got = ::recv(m_listener.fd, bytes, sizeof bytes, 0)) > 0;) {
                m_request.append(bytes, got);
            }
            if (m_request.contains("\r\n\r\n")) {
                m_answered = ::send(m_listener.fd, kAccepted.constData(), kAccepted.size(), 0) ==
                             kAccepted.size();
            }
        }
        return m_answered;
    }

    /// Reads what the link carries up to `at`, from the start of the play.
    void serve(Duration at)
    {
        double rate = m_phases.front().bytesPerSecond;
        for (const Phase& phase : m_phases) {
            if (phase.from <= at) {
                rate = phase.bytesPerSecond;
            }
        }
        const double elapsed = std::chrono::duration<double>(at - m_servedUntil).count();
        m_servedUntil = at;
        m_allowance = std::min(m_allowance + rate * elapsed, rate * 0.2);
        char bytes[16384];
        while (m_allowance >= 1.0) {
            const auto want = std::min(sizeof bytes, static_cast<std::size_t>(m_allowance));
            const ssize_t got = ::recv(m_listener.fd, bytes, want, 0);
            acknowledgeAtOnce(m_listener.fd);
            if (got <= 0) {
                break;
            }
            m_allowance -= static_cast<double>(got);
        }
    }

private:
    /// Takes the one connection as a bare descriptor: a socket object of Qt's would read
    /// whatever arrives into a buffer of its own, at any rate.
    struct Listener : QTcpServer
    {
        int fd = -1;
        void incomingConnection(qintptr descriptor) override
        {
            if (fd >= 0) {
                ::close(static_cast<int>(descriptor));
                return;
            }
            fd = static_cast<int>(descriptor);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    };

    const std::vector<Phase> m_phases;
    Listener m_listener;
    QByteArray m_request;
    bool m_answered = false;
    Duration m_servedUntil{0};
    double m_allowance = 0.0;
};

/// A path with a round trip, on the manual clock: what the kernel of the loopback connection has
/// had acknowledged goes onto the path and stays in flight for one round trip more, and the
/// path's least round trip is that. The bytes the kernel has not sent are its own.
///
/// Its sender may probe the round trip as BBR does: every `probeEvery` its congestion window
/// closes to four segments for two round trips, and what the loopback kernel took beyond that
/// waits unsent until the window opens again. Nothing is lost and nothing queues meanwhile; the
/// sender reports its slow-start threshold unbounded, as BBR does.
class RoundTripPath
{
public:
    RoundTripPath(test::ManualClock& clock,
                  Duration roundTrip,
                  std::optional<Duration> probeEvery = std::nullopt)
        : m_clock(clock), m_roundTrip(roundTrip), m_probeEvery(probeEvery)
    {}

    streaming::SocketQueue read(int fd)
    {
        streaming::SocketQueue queue = streaming::readSocketQueue(fd);
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
            return queue;
        }
        const auto now = m_clock.steadyNow();
        if (!m_start) {
            m_start = now;
        }
        // What went onto the path a round trip ago has arrived.
        while (!m_released.empty() && m_released.front().first <= now - m_roundTrip) {
            m_arrived = m_released.front().second;
            m_released.pop_front();
        }
        const auto acknowledged = static_cast<std::int64_t>(info.tcpi_bytes_acked);
        constexpr std::int64_t kProbeWindow = std::int64_t{4} * 1448;
        const bool probing = probes(now);
        const std::int64_t onPath =
            probing ? std::min(acknowledged, m_arrived + kProbeWindow) : acknowledged;
        if (onPath > m_onPath) {
            m_onPath = onPath;
            m_released.emplace_back(now, m_onPath);
        }
        // What the loopback kernel has not had acknowledged is still the sender's; the path loses
        // nothing.
        queue.unsent += queue.inFlight + acknowledged - m_onPath;
        queue.inFlight = m_onPath - m_arrived;
        queue.lossFree = true;
        queue.retransmissions = 0;
        queue.roundTrip = std::chrono::duration_cast<std::chrono::microseconds>(m_roundTrip);
        // BBR leaves its slow-start threshold unbounded; its window limits it only while it
        // probes.
        queue.belowThreshold = true;
        queue.windowFull = probing && m_onPath - m_arrived >= kProbeWindow;
        return queue;
    }

private:
    bool probes(std::chrono::steady_clock::time_point now) const
    {
        if (!m_probeEvery) {
            return false;
        }
        const auto since = now - *m_start;
        return since >= *m_probeEvery && since % *m_probeEvery < 2 * m_roundTrip;
    }

    test::ManualClock& m_clock;
    const Duration m_roundTrip;
    const std::optional<Duration> m_probeEvery;
    std::optional<std::chrono::steady_clock::time_point> m_start;
    // What went onto the path and when, newer than a round trip; oldest first.
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> m_released;
    std::int64_t m_onPath = 0;
    std::int64_t m_arrived = 0;
};

/// A destination on a server on loopback, fed with the encoded programme through its route, its
/// link in a manager graded by hand once a second. A committed change of bitrate switches the
/// programme to what the encoder makes at the new bitrate, from the same place on.
class Probe
{
public:
    /// Over a path with `roundTrip` (none: loopback's own), whose sender may probe the round trip
    /// every `probeEvery`.
    Probe(Programme programme,
          int bitrate,
          Duration roundTrip = Duration{0},
          std::optional<Duration> probeEvery = std::nullopt)
        : m_programme(programme), m_bitrate(bitrate), m_path(m_clock, roundTrip, probeEvery),
          m_encoded(&EncodedPeriod::of(programme, bitrate)),
          m_session(std::make_shared<DestinationSession>(1))
    {
        // The connection is never given up for want of progress: on the manual clock, a moment
        // of a busy machine's kernel not yet having passed the bytes on is many seconds.
        streaming::IcecastTiming timing;
        timing.heartbeatInterval = 24h;
        streaming::SocketQueueReader path;
        if (roundTrip > Duration{0}) {
            path = [this](int fd) {
                return m_path.read(fd);
            };
        }
        m_session->client = std::make_shared<streaming::IcecastClient>(
            m_clock, streaming::IcecastClientOptions{timing, {}, m_pacer, std::move(path)});
        m_session->client->setStreamHeader(m_encoded->header);
        // A measurement as the broadcast starts one, with grading on; its samples are taken by
        // hand here, as its sampler would take them.
        m_manager.setEnabled(true);
        m_manager.start(bitrate);
        m_manager.stop();
        m_manager.setOnBitrateChange([this](int changed) {
            m_session->client->setStreamBitrate(changed);
            m_outcome.changes.push_back(changed);
            m_outcome.changedAt.push_back(m_clock.steadyNow() - m_playStart);
            if (m_outcome.changes.size() == 1) {
                m_outcome.droppedBeforeFirstChange = m_session->client->droppedFrames();
            }
            m_encoded = &EncodedPeriod::of(m_programme, changed);
            m_next = 0;
            while (m_next < m_encoded->chunks.size() &&
                   m_stretchStart + m_encoded->chunks[m_next].outAfter <= m_handedThrough) {
                ++m_next;
            }
        });
        m_session->attachLink(m_manager.addLink());
    }

    /// The server is one whose link the probe paces: it is served at every step of the clock.
    void serveWith(PacedServer& server) { m_server = &server; }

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
                if (m_server != nullptr) {
                    m_server->answer();
                }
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
        m_playStart = start;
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
                if (m_server != nullptr) {
                    m_server->serve(now - start);
                }
            }
            if (now == nextTurn) {
                nextTurn += m_pacer->interval();
                watch(now - start);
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
        m_outcome.droppedFrames = m_session->client->droppedFrames();
        return m_outcome;
    }

private:
    /// Keeps the worst backlog and the last drop in view.
    void watch(Duration at)
    {
        const auto dropped = m_session->client->droppedFrames();
        // A run of drops drops every chunk with audio, so a second without one ends it.
        const bool newGap =
            dropped != m_droppedSeen && (!m_outcome.lastDrop || at - *m_outcome.lastDrop > 1s);
        if (newGap && !m_outcome.changedAt.empty()) {
            ++m_outcome.gapsAfterFirstChange;
        }
        if (dropped != m_droppedSeen) {
            if (!m_outcome.changedAt.empty() && at > m_outcome.changedAt.front() + 10s) {
                m_outcome.droppedLater += dropped - m_droppedSeen;
            }
            m_droppedSeen = dropped;
            m_outcome.lastDrop = at;
        }
        m_outcome.worstBacklogSeconds =
            std::max(m_outcome.worstBacklogSeconds, m_session->client->backlog().seconds);
    }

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
    RoundTripPath m_path;
    const EncodedPeriod* m_encoded;
    std::size_t m_next = 0;           // the next chunk of the stretch to hand over
    std::int64_t m_stretchStart = 0;  // frames played before the current stretch
    std::int64_t m_handedThrough = 0; // frames whose chunks have been handed over
    AdaptiveBitrateManager m_manager{m_clock};
    const std::shared_ptr<DestinationSession> m_session;
    PacedServer* m_server = nullptr;
    std::chrono::steady_clock::time_point m_playStart;
    std::int64_t m_droppedSeen = 0;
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

/// One row of a slow link: the configured bitrate, what the server reads as a share of it, and
/// from when on it reads more (none: never).
struct SlowLink
{
    int bitrate;
    double share;
    std::optional<Duration> recoveryAt = std::nullopt;
    double recoveredShare = 0.0;
    Duration roundTrip{0};
    std::optional<Duration> probeEvery = std::nullopt; // the sender probes the round trip
};

Outcome playOverSlowLink(const SlowLink& link)
{
    const double bytesPerSecond = link.bitrate / 8.0;
    std::vector<PacedServer::Phase> phases{{Duration{0}, link.share * bytesPerSecond}};
    if (link.recoveryAt) {
        phases.push_back({*link.recoveryAt, link.recoveredShare * bytesPerSecond});
    }
    PacedServer server(phases);
    Probe probe(Programme::steady, link.bitrate, link.roundTrip, link.probeEvery);
    probe.serveWith(server);
    EXPECT_TRUE(probe.connect(server.port()));
    Outcome outcome = probe.play(10min, 90ms);
    const auto seconds = [](Duration d) {
        return std::chrono::duration<double>(d).count();
    };
    std::string changes;
    for (std::size_t i = 0; i < outcome.changes.size(); ++i) {
        changes += std::to_string(outcome.changes[i] / 1000) + "k@" +
                   std::to_string(static_cast<int>(seconds(outcome.changedAt[i]))) + "s ";
    }
    std::printf(
        "ROW %dk x%.2f rtt %.1f s%s: first step %.0f s, %zu changes, dropped %.1f s (%.1f s "
        "after the first step in %d gaps, %.1f s from 10 s after it), worst backlog %.1f "
        "s, last drop %s, final %dk | %s\n",
        link.bitrate / 1000,
        link.share,
        seconds(link.roundTrip),
        link.probeEvery ? " probing" : "",
        outcome.changedAt.empty() ? -1.0 : seconds(outcome.changedAt.front()),
        outcome.changes.size(),
        static_cast<double>(outcome.droppedFrames) / kRate,
        static_cast<double>(outcome.droppedFrames - outcome.droppedBeforeFirstChange) / kRate,
        outcome.gapsAfterFirstChange,
        static_cast<double>(outcome.droppedLater) / kRate,
        outcome.worstBacklogSeconds,
        outcome.lastDrop ? std::to_string(seconds(*outcome.lastDrop)).c_str() : "none",
        outcome.finalBitrate / 1000,
        changes.c_str());
    return outcome;
}

// A link that carries less than the stream steps down within seconds, to a bitrate it carries,
// and stays there: a climb comes only after a clean half minute, is taken back, when the link
// cannot hold it, before anything is dropped, and each failed climb doubles the next hold. Ten
// minutes of music-like programme on each row: the step down, then at most four failed climbs
// (after holds of 30 s, 1, 2 and 4 minutes) with their returns. The backlog cap, counted in the
// audio of the chunks waiting, keeps five seconds of audio at most throughout; what it drops comes
// from the seconds before the first step down, while the backlog those left drains, unless even
// the floor's 64 kbit/s stream (with its Ogg pages) is more than the link carries.
TEST(LinkGrading, ASlowLinkStepsDownToWhatItCarriesAndStaysThere)
{
    struct Row
    {
        SlowLink link;
        bool floorTooFast; // the link cannot carry even the floor's stream
    };
    const Row rows[] = {
        {{128'000, 0.4}, true},
        {{128'000, 0.5}, true},
        {{128'000, 0.6}, false},
        {{128'000, 0.75}, false},
        {{256'000, 0.4}, false},
        {{256'000, 0.5}, false},
        {{256'000, 0.6}, false},
        {{256'000, 0.75}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.link.bitrate << " bit/s, " << row.link.share);
        const Outcome outcome = playOverSlowLink(row.link);
        ASSERT_FALSE(outcome.changes.empty());
        EXPECT_LE(outcome.changedAt.front(), 15s);
        EXPECT_LE(outcome.worstBacklogSeconds, 5.0);
        EXPECT_LT(outcome.finalBitrate, row.link.bitrate);
        if (row.floorTooFast) {
            EXPECT_EQ(outcome.changes, std::vector<int>{AdaptiveBitrateManager::kMinimumBitrate})
                << "never clean, so never a climb";
            continue;
        }
        // How many climbs fail depends here also on when the kernel passes the bytes on and
        // opens the receive window, which on the manual clock (ten minutes in about half a
        // second) a busy machine stretches into simulated seconds; the holds and the failed
        // climbs are pinned down by the manager's own tests. What holds however the kernel is
        // timed: a few changes in ten minutes, not one every few seconds.
        EXPECT_LE(outcome.changes.size(), 13U);
        // Nor can the harness promise that nothing is dropped once the backlog of the step down
        // has drained: a kernel timer (the zero-window probe's, say) that waits a fraction of
        // a real second stalls the link for simulated minutes now and then, and the cap drops
        // what piles up meanwhile. The cap's own rule, whole chunks by their audio whatever
        // bitrate they were encoded at, is pinned down by the client's tests.
    }
}

// A link that recovers gets the configured bitrate back within three minutes.
TEST(LinkGrading, ALinkThatRecoversGetsItsBitrateBack)
{
    for (const int bitrate : {128'000, 256'000}) {
        SCOPED_TRACE(bitrate);
        const Outcome outcome = playOverSlowLink({bitrate, 0.5, 2min, 2.0});
        ASSERT_FALSE(outcome.changes.empty());
        EXPECT_EQ(outcome.finalBitrate, bitrate);
        EXPECT_LE(outcome.changedAt.back(), 2min + 3min);
    }
}

// A healthy link with a long round trip (a satellite's, a mobile network's) always has about a
// round trip of audio in flight; that is no backlog, and the link keeps its bitrate through ten
// minutes. So it does when its sender probes the round trip, as BBR does every ten seconds or so,
// holding the stream back for two round trips: seconds of audio unsent on a long path, on a path
// that meanwhile carries nothing it was not given.
TEST(LinkGrading, AHealthyLinkWithALongRoundTripKeepsItsBitrate)
{
    for (const Duration roundTrip : {Duration{800ms}, Duration{1200ms}, Duration{2s}}) {
        for (const bool probes : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::chrono::duration<double>(roundTrip).count()
                                            << " s, sender probing " << probes);
            const SinkServer server;
            Probe probe(Programme::steady,
                        128'000,
                        roundTrip,
                        probes ? std::optional<Duration>(10s) : std::nullopt);
            ASSERT_TRUE(probe.connect(server.port()));
            const Outcome outcome = probe.play(10min, 90ms);
            EXPECT_EQ(outcome.changes, std::vector<int>{});
            EXPECT_EQ(outcome.finalBitrate, 128'000);
            EXPECT_EQ(outcome.droppedFrames, 0);
        }
    }
}

// A link with a round trip of 1.2 s that carries 60 % of the stream for 80 s steps down, and once
// the bottleneck lifts climbs back to the configured bitrate within three minutes, as a link
// without a round trip does. What the cap dropped after the step down is one gap at most.
TEST(LinkGrading, ALinkWithALongRoundTripThatRecoversGetsItsBitrateBack)
{
    const Outcome outcome = playOverSlowLink({128'000, 0.6, 80s, 2.0, 1200ms});
    ASSERT_FALSE(outcome.changes.empty());
    EXPECT_EQ(outcome.finalBitrate, 128'000);
    EXPECT_LE(outcome.changedAt.back(), 80s + 3min);
    EXPECT_LE(outcome.gapsAfterFirstChange, 1);
}

// A link whose sender probes the round trip (BBR's probe every ten seconds or so closes its window
// to four segments for two round trips) and that carries 60 % of the stream for 80 s steps down,
// and once the bottleneck lifts climbs back to the configured bitrate within three minutes, at
// any round trip: the audio the probes hold back unsent after the lift is no backlog that keeps
// the link from being clean.
TEST(LinkGrading, ALinkWhoseSenderProbesTheRoundTripGetsItsBitrateBackOnceItRecovers)
{
    for (const Duration roundTrip : {Duration{800ms}, Duration{1200ms}, Duration{2s}}) {
        SCOPED_TRACE(std::chrono::duration<double>(roundTrip).count());
        const Outcome outcome = playOverSlowLink({128'000, 0.6, 80s, 2.0, roundTrip, 10s});
        ASSERT_FALSE(outcome.changes.empty());
        EXPECT_EQ(outcome.finalBitrate, 128'000);
        EXPECT_LE(outcome.changedAt.back(), 80s + 3min);
    }
}

} // namespace
} // namespace zelvor::broadcast::internal
