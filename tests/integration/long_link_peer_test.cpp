// A destination's connection over a real network path with a round trip (tests/support/
// delay_line.h: two TUN devices in private network namespaces and a thread that carries the
// packets after a delay, as a satellite or mobile link would), to an icecast2 of the test's own
// or a server that reads slowly, in real time: the Opus encoder's chunks of a steady programme,
// 20 ms every 20 ms, through the connection's route, the link graded by the adaptive bitrate's
// own sampler once a second.
//
// Needs root (namespaces and TUN devices) and the ip program; skipped without them, failed in CI.
//
// LongLinkRows.Measure (run by hand with ZELVOR_LONG_LINK_ROWS=1) prints, for the rows of the
// adaptive bitrate's closing note, the first step, the committed changes, the audio dropped after
// the first step and in how many runs, the connections ended and the time to recover.

#include "broadcast/internal/destination_session.h"
#include "broadcast/internal/send_route.h"
#include "common/audio_buffer.h"
#include "common/clock.h"
#include "encoding/stream_encoder.h"
#include "model/connection_status.h"
#include "model/stream_config.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "streaming/icecast_client.h"
#include "support/delay_line.h"
#include "support/event_loop.h"
#include "support/joined_thread.h"
#include "support/peer_environment.h"
#include "support/private_icecast.h"

#include <QByteArray>
#include <QScopeGuard>
#include <QString>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelvor::broadcast::internal {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using model::ConnectionStatus;
using model::StreamConfig;
using streaming::AdaptiveBitrateManager;
using test::DelayLine;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kBitrate = 128'000;
/// What the stream at kBitrate puts on the wire, in bytes a second: the Opus packets with their
/// Ogg pages and the TCP/IP headers.
constexpr double kWireBytesPerSecond = 18'050;

#define REQUIRE_DELAY_LINE()                                                                       \
    ZELVOR_REQUIRE_PEER(DelayLine::isAvailable(), "root with TUN devices and the ip program")

/// What a run saw.
struct Outcome
{
    std::vector<std::pair<double, int>> changes; // seconds from the start, committed bitrate
    int connectionsEnded = 0;                    // the connection left "connected"
    std::int64_t droppedFrames = 0;
    std::int64_t droppedAfterFirstStep = 0;
    int gapsAfterFirstStep = 0;      // runs of drops begun after the first step
    std::optional<double> recovered; // back at the configured bitrate after the last step down
};

/// A server in the far namespace that takes the source request, answers it and then reads at a
/// fixed rate (bytes a second), with a small receive buffer so that the kernel does not hide its
/// pace; a thread of its own.
class SlowReader
{
public:
    SlowReader(const DelayLine& line, double bytesPerSecond) : m_bytesPerSecond(bytesPerSecond)
    {
        std::atomic<bool> ready{false};
        m_thread = std::thread([this, &line, &ready] {
            const test::InNamespace far(line, DelayLine::Side::far);
            m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int buffer = 16 * 1024;
            ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(kPort);
            ::inet_pton(AF_INET, "10.98.0.2", &address.sin_addr);
            const int on = 1;
            ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            m_listening =
                ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                    0 &&
                ::listen(m_listener, 4) == 0;
            ready = true;
            if (m_listening) {
                serve();
            }
        });
        while (!ready) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ~SlowReader()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;

    static constexpr std::uint16_t kPort = 8765;
    bool listening() const { return m_listening; }
    int connections() const { return m_connections; }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd wait{m_listener, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) {
                continue;
            }
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            ++m_connections;
            read(fd);
            ::close(fd);
        }
    }

    void read(int fd)
    {
        QByteArray request;
        char bytes[65536];
        while (!m_stop && !request.contains("\r\n\r\n")) {
            const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
            if (got <= 0) {
                return;
            }
            request.append(bytes, got);
        }
        const char accepted[] = "HTTP/1.0 200 OK\r\n\r\n";
        ::send(fd, accepted, sizeof accepted - 1, MSG_NOSIGNAL);
        // The pace, kept to the clock: every 10 ms what is due, no more.
        const auto start = Clock::now();
        double read = 0;
        while (!m_stop) {
            std::this_thread::sleep_for(10ms);
            const double due =
                std::chrono::duration<double>(Clock::now() - start).count() * m_bytesPerSecond;
            while (read + 1 <= due) {
                const auto want = static_cast<std::size_t>(std::min(due - read, 65536.0));
                const ssize_t got = ::recv(fd, bytes, want, MSG_DONTWAIT);
                if (got == 0) {
                    return; // the client closed
                }
                if (got < 0) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK) {
                        return;
                    }
                    // Nothing there: what the link did not bring is not saved up.
                    read = due;
                    break;
                }
                read += static_cast<double>(got);
            }
        }
    }

    const double m_bytesPerSecond;
    int m_listener = -1;
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

/// A destination's connection in the near namespace, fed in real time with a steady programme
/// at 128 kbit/s Opus through its route, graded by an adaptive bitrate of its own.
class LongLinkRig
{
public:
    explicit LongLinkRig(const DelayLine& line) : m_session(std::make_shared<DestinationSession>(1))
    {
        {
            // The network thread, and so every socket it makes, is in the near namespace.
            const test::InNamespace near(line, DelayLine::Side::near);
            m_network.start();
        }
        streaming::IcecastClientOptions options;
        if (const char* path = std::getenv("ZELVOR_LONG_LINK_SOCKET_TRACE"); path != nullptr) {
            m_socketTrace = std::fopen(path, "w");
            options.socketQueue = [this](int fd) {
                return traceSocket(fd);
            };
        }
        m_session->client =
            streaming::IcecastClient::create(m_clock, std::move(options), m_network.thread());
        m_client = m_session->client.get();
        m_session->client->setOnStateChange([this](const ConnectionStatus& state) {
            const std::lock_guard lock(m_mutex);
            if (m_connected && state.kind != ConnectionStatus::Kind::connected) {
                ++m_run.connectionsEnded;
            }
            m_connected = state.kind == ConnectionStatus::Kind::connected;
            m_session->isConnected.store(m_connected);
        });
        m_session->client->setStreamHeader(m_encoder.header());
        m_manager.setOnBitrateChange([this](int bitrate) {
            m_bitrate = bitrate;
            m_session->client->setStreamBitrate(bitrate);
            const std::lock_guard lock(m_mutex);
            m_run.changes.emplace_back(secondsSinceStart(), bitrate);
            if (m_run.changes.size() == 1) {
                m_droppedAtFirstStep = m_session->client->droppedFrames();
            }
        });
        m_session->attachLink(m_manager.addLink());
    }

    ~LongLinkRig()
    {
        const auto closeTrace = qScopeGuard([this] {
            if (m_socketTrace != nullptr) {
                std::fclose(m_socketTrace);
            }
        });
        m_stop = true;
        if (m_feeder.joinable()) {
            m_feeder.join();
        }
        m_manager.stop();
        m_session->client->disconnect();
        m_session->client.reset();
        m_session->link.reset();
        // A connection with bytes still to send closes by itself on the network thread, as at the
        // application's quit (a slow reader takes seconds, the close's time-out at most): it must
        // be gone before that thread ends.
        EXPECT_TRUE(test::processEventsUntil(
            [] { return streaming::IcecastClient::connectionsInUse() == 0; }, 30s));
        EXPECT_TRUE(m_network.stop());
    }

    LongLinkRig(const LongLinkRig&) = delete;
    LongLinkRig& operator=(const LongLinkRig&) = delete;

    bool connect(const QString& host, std::uint16_t port, const QString& password)
    {
        StreamConfig config;
        config.serverURL = host;
        config.port = port;
        config.mountpoint = u"/long-link.ogg"_s;
        config.username = u"source"_s;
        config.streamKey = password;
        config.contentType = StreamConfig::ContentType::opus;
        config.bitrate = kBitrate;
        m_session->client->connect(config);
        return test::processEventsUntil([&] { return m_session->isConnected.load(); }, 30s);
    }

    enum class Grading
    {
        on,
        off,
    };

    /// Starts the programme and the adaptive bitrate; from now on the run's seconds count.
    void start(Grading grading = Grading::on)
    {
        m_start = Clock::now();
        m_manager.setEnabled(grading == Grading::on);
        m_manager.start(kBitrate);
        m_feeder = std::thread([this] { feed(); });
    }

    /// Prints the backlog every five seconds of a watch.
    void trace() { m_trace = true; }

    double secondsSinceStart() const
    {
        return std::chrono::duration<double>(Clock::now() - m_start).count();
    }

    /// Watches drops (a run of drops is a gap; a second without one ends it) until `until` seconds
    /// from the start.
    void watchUntil(double until)
    {
        double traced = 0;
        while (secondsSinceStart() < until) {
            test::processPendingEvents();
            std::this_thread::sleep_for(50ms);
            if (m_trace && secondsSinceStart() >= traced + 5) {
                traced = secondsSinceStart();
                const auto backlog = m_session->client->backlog();
                std::printf(
                    "TRACE %.0f s: bitrate %d, backlog %.2f s (%lld bytes), dropped %.2f s\n",
                    traced,
                    m_bitrate.load(),
                    backlog.seconds,
                    static_cast<long long>(backlog.bytes),
                    static_cast<double>(m_session->client->droppedFrames()) / kRate);
            }
            const std::int64_t dropped = m_session->client->droppedFrames();
            if (dropped == m_droppedSeen) {
                continue;
            }
            const double now = secondsSinceStart();
            const std::lock_guard lock(m_mutex);
            if (!m_run.changes.empty() && (!m_lastDrop || now - *m_lastDrop > 1.0)) {
                ++m_run.gapsAfterFirstStep;
            }
            m_lastDrop = now;
            m_droppedSeen = dropped;
        }
    }

    /// Watches, as watchUntil() does, until the bitrate is back at the configured one after a step
    /// down, or until `until` seconds from the start; answers whether it is.
    bool watchForRecoveryUntil(double until)
    {
        const auto recovered = [this] {
            const std::lock_guard lock(m_mutex);
            return !m_run.changes.empty() && m_run.changes.back().second == kBitrate;
        };
        while (!recovered() && secondsSinceStart() < until) {
            watchUntil(std::min(secondsSinceStart() + 1.0, until));
        }
        return recovered();
    }

    Outcome result(std::optional<double> liftedAt = std::nullopt) const
    {
        const std::lock_guard lock(m_mutex);
        Outcome run = m_run;
        run.droppedFrames = m_session->client->droppedFrames();
        run.droppedAfterFirstStep =
            run.changes.empty() ? 0 : run.droppedFrames - m_droppedAtFirstStep;
        if (liftedAt && !run.changes.empty() && run.changes.back().second == kBitrate) {
            run.recovered = run.changes.back().first - *liftedAt;
        }
        return run;
    }

private:
    /// Reads the socket's queue as the client does, and writes it with the kernel's congestion
    /// state to the trace, a line a look, for a row's analysis by hand.
    streaming::SocketQueue traceSocket(int fd)
    {
        const streaming::SocketQueue queue = streaming::readSocketQueue(fd);
        tcp_info info{};
        socklen_t size = sizeof info;
        ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size);
        std::fprintf(m_socketTrace,
                     "%.3f unsent %lld inflight %lld full %d below %d lossfree %d retrans %u "
                     "rwnd %lld cwnd %u ssthresh %u state %u pacing %llu backlog %lld\n",
                     secondsSinceStart(),
                     static_cast<long long>(queue.unsent),
                     static_cast<long long>(queue.inFlight),
                     queue.windowFull,
                     queue.belowThreshold,
                     queue.lossFree,
                     queue.retransmissions,
                     static_cast<long long>(queue.receiverLimited.count()),
                     info.tcpi_snd_cwnd,
                     info.tcpi_snd_ssthresh,
                     static_cast<unsigned>(info.tcpi_ca_state),
                     static_cast<unsigned long long>(info.tcpi_pacing_rate),
                     static_cast<long long>(m_client->backlog().bytes));
        return queue;
    }

    /// 20 ms of the programme every 20 ms, on the clock, as a capture would deliver it.
    void feed()
    {
        constexpr int kFrames = 960;
        common::AudioBuffer buffer(2, kFrames, kRate);
        const SendRoute route({m_session}, nullptr);
        std::int64_t fed = 0;
        int encodedAt = kBitrate;
        while (!m_stop) {
            const int bitrate = m_bitrate;
            if (bitrate != encodedAt) {
                m_encoder.updateBitrate(bitrate);
                encodedAt = bitrate;
            }
            for (int i = 0; i < kFrames; ++i) {
                const double t = static_cast<double>(fed + i) / kRate;
                const double tremolo = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.5 * t);
                const double tones = 0.2 * std::sin(2 * std::numbers::pi * 220 * t) +
                                     0.1 * std::sin(2 * std::numbers::pi * 1330 * t) +
                                     0.05 * std::sin(2 * std::numbers::pi * 5100 * t);
                // A little deterministic noise keeps the encoder busy at its bitrate.
                const double noise = 0.01 * std::sin(static_cast<double>((fed + i) * 7919 % 10007));
                buffer.channel(0)[static_cast<std::size_t>(i)] =
                    static_cast<float>(tremolo * tones + noise);
                buffer.channel(1)[static_cast<std::size_t>(i)] =
                    static_cast<float>(tremolo * tones - noise);
            }
            for (const encoding::EncodedChunk& chunk : m_encoder.encode(buffer)) {
                route(chunk.bytes, chunk.audioFrames);
            }
            fed += kFrames;
            std::this_thread::sleep_until(
                m_start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(static_cast<double>(fed) / kRate)));
        }
    }

    common::SystemClock m_clock;
    std::FILE* m_socketTrace = nullptr; // the network thread writes it
    // The client, for the trace: its socket reader runs only within the client's own calls.
    streaming::IcecastClient* m_client = nullptr;
    test::JoinedThread m_network;
    encoding::StreamEncoder m_encoder{StreamConfig::ContentType::opus, kRate, 2, kBitrate, kRate};
    AdaptiveBitrateManager m_manager{m_clock, kBitrate};
    const std::shared_ptr<DestinationSession> m_session;
    std::atomic<int> m_bitrate{kBitrate};
    std::atomic<bool> m_stop{false};
    std::thread m_feeder;
    Clock::time_point m_start;
    mutable std::mutex m_mutex;
    bool m_connected = false;
    bool m_trace = false;
    std::int64_t m_droppedAtFirstStep = 0;
    // What the watches saw last, across watches: a run of drops goes on from one to the next.
    std::optional<double> m_lastDrop;
    std::int64_t m_droppedSeen = 0;
    Outcome m_run;
};

/// An icecast2 of the test's own in the far namespace, listening on the far end's address.
struct FarIcecast
{
    FarIcecast(const DelayLine& line, const QString& binary) : server(binary)
    {
        const test::InNamespace far(line, DelayLine::Side::far);
        server.alsoListenOn(DelayLine::address(DelayLine::Side::far));
        started = far.entered() && server.start();
    }
    test::PrivateIcecast server;
    bool started = false;
};

/// A delay line with an icecast2 of the test's own at its far end and a rig connected to it from
/// the near end.
struct IcecastOverALongLink
{
    explicit IcecastOverALongLink(std::chrono::milliseconds roundTrip,
                                  const QString& congestionControl = {})
        : line(roundTrip, lineError, congestionControl)
    {}

    /// Starts the icecast2 at `binary` and connects the rig to it; an empty text when it worked.
    std::string connect(const QString& binary)
    {
        if (!lineError.isEmpty()) {
            return lineError.toStdString();
        }
        far.emplace(line, binary);
        if (!far->started) {
            return far->server.errorText().toStdString();
        }
        rig.emplace(line);
        if (!rig->connect(DelayLine::address(DelayLine::Side::far),
                          far->server.port(),
                          far->server.sourcePassword())) {
            return "the source did not connect";
        }
        return {};
    }

    QString lineError;
    DelayLine line;
    std::optional<FarIcecast> far;
    std::optional<LongLinkRig> rig; // made last, so that it goes first
};

/// The seconds of a run of `length` seconds spent at the configured bitrate.
double secondsAtConfigured(const Outcome& run, double length)
{
    double at = 0;
    double since = 0;
    int bitrate = kBitrate;
    for (const auto& [when, to] : run.changes) {
        if (bitrate == kBitrate) {
            at += when - since;
        }
        since = when;
        bitrate = to;
    }
    return bitrate == kBitrate ? at + length - since : at;
}

std::string describe(const Outcome& run)
{
    std::string text;
    char line[256];
    std::snprintf(line,
                  sizeof line,
                  "first step %s, %zu changes, dropped %.2f s (after the first step %.2f s in %d "
                  "gaps), connections ended %d, recovered %s |",
                  run.changes.empty() ? "none" : std::to_string(run.changes.front().first).c_str(),
                  run.changes.size(),
                  static_cast<double>(run.droppedFrames) / kRate,
                  static_cast<double>(run.droppedAfterFirstStep) / kRate,
                  run.gapsAfterFirstStep,
                  run.connectionsEnded,
                  run.recovered ? (std::to_string(*run.recovered) + " s").c_str() : "no");
    text = line;
    for (const auto& [at, bitrate] : run.changes) {
        text += " " + std::to_string(bitrate / 1000) + "k@" + std::to_string(int(at)) + "s";
    }
    return text;
}

/// An icecast2 at the far end of a delay line with a round trip of 1.2 s, the rig connected to it.
class IcecastOverALinkOf1200ms : public testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_DELAY_LINE();
        const auto icecast = test::icecastPeer();
        ZELVOR_REQUIRE_PEER(icecast.has_value() && !icecast->binary.isEmpty(), "icecast2");
        link.emplace(1200ms);
        const std::string error = link->connect(icecast->binary);
        ASSERT_TRUE(error.empty()) << error;
    }

    std::optional<IcecastOverALongLink> link;
};

// A healthy link with a round trip of 1.2 s carries the whole stream: with adaptive bitrate on,
// nothing changes in two minutes, nothing is dropped and the connection stays.
TEST_F(IcecastOverALinkOf1200ms, AHealthyLinkWithARoundTripOfOverASecondKeepsItsBitrate)
{
    LongLinkRig& rig = *link->rig;
    rig.start();
    rig.watchUntil(120);
    const Outcome run = rig.result();
    std::printf("LONG LINK healthy 1.2 s: %s\n", describe(run).c_str());
    EXPECT_TRUE(run.changes.empty()) << describe(run);
    EXPECT_EQ(run.droppedFrames, 0);
    EXPECT_EQ(run.connectionsEnded, 0);
}

// A link with a round trip of 1.2 s that carries 60 % of the stream for 80 s steps down, and once
// the bottleneck lifts is back at the configured bitrate within three minutes: the kernel's
// congestion control holding the stream back now and then on its own (BBR's round-trip probe
// closes its window for two round trips every ten seconds or so) is no backlog of the link's.
TEST_F(IcecastOverALinkOf1200ms, ALinkWithARoundTripOfOverASecondThatRecoversGetsItsBitrateBack)
{
    LongLinkRig& rig = *link->rig;
    DelayLine& line = link->line;
    constexpr double kLiftAt = 80;
    line.setBottleneck(0.6 * kBitrate / 8);
    rig.start();
    rig.watchUntil(kLiftAt);
    line.setBottleneck(0);
    const Outcome stepped = rig.result();
    ASSERT_FALSE(stepped.changes.empty()) << "the bottleneck steps the link down";
    EXPECT_LT(stepped.changes.back().second, kBitrate);
    const bool recovered = rig.watchForRecoveryUntil(kLiftAt + 180);
    const Outcome run = rig.result(kLiftAt);
    std::printf("LONG LINK 1.2 s, 60 %% lifted at 80 s: %s\n", describe(run).c_str());
    EXPECT_TRUE(recovered) << describe(run);
    EXPECT_EQ(run.connectionsEnded, 0);
}

// A server that reads 60 % of the stream for three minutes keeps its connection: its window
// opens now and then by less than a segment, and nothing may end a connection whose peer still
// takes bytes. The adaptive bitrate is off, so the link stays slow throughout.
TEST(LongLink, AServerThatReadsSlowlyKeepsItsConnection)
{
    REQUIRE_DELAY_LINE();
    QString error;
    DelayLine line(40ms, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const SlowReader reader(line, 0.6 * kBitrate / 8);
    ASSERT_TRUE(reader.listening());

    LongLinkRig rig(line);
    ASSERT_TRUE(
        rig.connect(DelayLine::address(DelayLine::Side::far), SlowReader::kPort, u"hackme"_s));
    rig.start(LongLinkRig::Grading::off);
    rig.watchUntil(180);
    const Outcome run = rig.result();
    std::printf("LONG LINK slow reader 60 %%: %s\n", describe(run).c_str());
    EXPECT_EQ(run.connectionsEnded, 0) << describe(run);
    EXPECT_EQ(reader.connections(), 1);
    EXPECT_GT(run.droppedFrames, 0) << "the link was slow";
}

// The rows of the closing note, by hand: ZELVOR_LONG_LINK_ROWS=1; ZELVOR_LONG_LINK_ROW=<name>
// for one row, ZELVOR_LONG_LINK_CC=<name> for a congestion control other than the kernel's
// default.
TEST(LongLinkRows, Measure)
{
    if (std::getenv("ZELVOR_LONG_LINK_ROWS") == nullptr) {
        GTEST_SKIP() << "set ZELVOR_LONG_LINK_ROWS=1 to measure the rows";
    }
    REQUIRE_DELAY_LINE();
    const auto icecast = test::icecastPeer();
    ZELVOR_REQUIRE_PEER(icecast.has_value() && !icecast->binary.isEmpty(), "icecast2");
    struct Row
    {
        const char* name;
        std::chrono::milliseconds roundTrip;
        double bottleneck; // bytes a second the bottleneck carries until liftAt (0: none)
        double liftAt;     // 0: never lifted
        double length;
        double loss = 0; // of the packets towards the server, at random
    };
    constexpr double kStream = kBitrate / 8.0;
    const char* only = std::getenv("ZELVOR_LONG_LINK_ROW");
    const char* congestion = std::getenv("ZELVOR_LONG_LINK_CC");
    const Row rows[] = {
        {"wire", 800ms, 0, 0, 40},
        {"healthy-0.8", 800ms, 0, 0, 180},
        {"healthy-1.2", 1200ms, 0, 0, 180},
        {"healthy-2.0", 2000ms, 0, 0, 180},
        {"bottleneck-2.0", 2000ms, 0.6 * kStream, 80, 80 + 180},
        {"bottleneck-0.8", 800ms, 0.6 * kStream, 80, 80 + 180},
        {"bottleneck-1.2", 1200ms, 0.6 * kStream, 80, 80 + 180},
        {"bottleneck-0", 2ms, 0.6 * kStream, 80, 80 + 180},
        {"headroom-0.8", 800ms, 1.08 * kWireBytesPerSecond, 0, 300},
        {"headroom-1.2", 1200ms, 1.08 * kWireBytesPerSecond, 0, 300},
        {"wire-60-0.8", 800ms, 0.6 * kWireBytesPerSecond, 0, 40},
        {"wire-60-1.2", 1200ms, 0.6 * kWireBytesPerSecond, 0, 40},
        {"wire-90-0.8", 800ms, 0.9 * kWireBytesPerSecond, 0, 60},
        {"wire-90-1.2", 1200ms, 0.9 * kWireBytesPerSecond, 0, 60},
        {"lossy-1.2", 1200ms, 1.2 * kWireBytesPerSecond, 0, 240, 0.01},
    };
    for (const Row& row : rows) {
        if (only != nullptr && std::string(only) != row.name) {
            continue;
        }
        IcecastOverALongLink link(
            row.roundTrip, congestion == nullptr ? QString() : QString::fromUtf8(congestion));
        const std::string error = link.connect(icecast->binary);
        ASSERT_TRUE(error.empty()) << error;
        LongLinkRig& rig = *link.rig;
        DelayLine& line = link.line;
        if (std::getenv("ZELVOR_LONG_LINK_TRACE") != nullptr) {
            rig.trace();
        }
        if (row.bottleneck > 0) {
            line.setBottleneck(row.bottleneck);
        }
        line.setLoss(row.loss);
        rig.start();
        if (row.liftAt > 0) {
            rig.watchUntil(row.liftAt);
            line.setBottleneck(0);
        }
        rig.watchUntil(row.length);
        const Outcome run = rig.result(row.liftAt > 0 ? std::optional(row.liftAt) : std::nullopt);
        std::printf("ROW %s (%s, %.0f B/s on the wire): at %dk for %.0f of %.0f s; %s\n",
                    row.name,
                    congestion == nullptr ? "default" : congestion,
                    static_cast<double>(line.bytesTowardsFar()) / row.length,
                    kBitrate / 1000,
                    secondsAtConfigured(run, row.length),
                    row.length,
                    describe(run).c_str());
        std::fflush(stdout);
    }
}

} // namespace
} // namespace zelvor::broadcast::internal
