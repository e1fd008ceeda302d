// The Icecast source client against the real icecast2: what it is given arrives unchanged at a
// listener (MP3 and Ogg Opus); a wrong password and a busy mount stop it for good; it comes back
// by itself after the server restarts; it notices a server that stops reading, by its heartbeat
// and by the kernel's user time-out alike; its title updates reach the server whole; and TLS
// works through a front that only the test CA vouches for, and fails without that CA.
//
// The client runs as in the product: on a network thread of its own, driven through its public
// calls from the test's thread, which also runs the listeners. Its timers run on a manual clock
// wherever the test decides when a reconnection may happen: the clock is moved past the back-off
// once the test is ready for the next attempt, so no test waits for a back-off and none can burn
// its attempts while a server is down. The test of a server that stops reading uses the real
// clock instead, since the heartbeat and the kernel's time-out must both run in real time. Every
// wait is a poll with a bounded deadline.

#include "model/connection_status.h"
#include "model/stream_config.h"
#include "streaming/icecast_client.h"
#include "support/event_loop.h"
#include "support/icecast_listener.h"
#include "support/icecast_status.h"
#include "support/joined_thread.h"
#include "support/manual_clock.h"
#include "support/peer_environment.h"
#include "support/private_icecast.h"
#include "support/scripted_tcp_server.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslSocket>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelvor::model {

std::ostream& operator<<(std::ostream& os, const ConnectionStatus& state)
{
    switch (state.kind) {
    case ConnectionStatus::Kind::reconnecting:
        return os << "reconnecting(" << state.attempt << ", " << state.maxAttempts << ", "
                  << state.retryInterval << ")";
    case ConnectionStatus::Kind::error:
        return os << "error(\"" << state.message.toStdString() << "\")";
    case ConnectionStatus::Kind::disconnected:
        return os << "disconnected";
    case ConnectionStatus::Kind::connecting:
        return os << "connecting";
    case ConnectionStatus::Kind::connected:
        return os << "connected";
    }
    return os;
}

} // namespace zelvor::model

namespace zelvor::streaming {

using State = model::ConnectionStatus;

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using ContentType = model::StreamConfig::ContentType;
using Kind = State::Kind;

constexpr auto kWait = 30s; // only keeps a broken test from hanging
constexpr qsizetype kChunk = 4096;
constexpr std::int64_t kFramesPerChunk = 1152; // any positive count: the chunks carry audio
constexpr std::int64_t kEndless = std::numeric_limits<std::int64_t>::max();

std::ptrdiff_t countOf(const std::vector<State>& states, Kind kind)
{
    return std::count_if(
        states.begin(), states.end(), [kind](const State& state) { return state.kind == kind; });
}

std::string describe(const std::vector<State>& states)
{
    std::string text;
    for (const State& state : states) {
        text += text.empty() ? "" : ", ";
        text += ::testing::PrintToString(state);
    }
    return "[" + text + "]";
}

// ---- The client on its network thread -----------------------------------------------------------

/// The client as the product runs it: created here, moved to a network thread of its own and
/// driven through its public calls, with every state and the bytes its drains took kept.
class NetworkClient
{
public:
    explicit NetworkClient(common::Clock& clock, IcecastClientOptions options = {})
        : m_client(new IcecastClient(clock, std::move(options)))
    {
        m_client->setOnStateChange([this](const State& state) {
            const std::lock_guard lock(m_mutex);
            m_states.push_back(state);
            if (state.kind == Kind::connected) {
                ++m_connections;
            }
        });
        m_client->setOnBytesTaken([this](std::int64_t bytes) {
            const std::lock_guard lock(m_mutex);
            m_confirmed += bytes;
        });
        m_thread.thread()->setObjectName(u"network"_s);
        m_client->moveToThread(m_thread.thread());
        m_thread.start();
    }

    ~NetworkClient()
    {
        QMetaObject::invokeMethod(
            m_client, [client = m_client] { delete client; }, Qt::BlockingQueuedConnection);
        EXPECT_TRUE(m_thread.stop()) << "the network thread does not end";
    }

    NetworkClient(const NetworkClient&) = delete;
    NetworkClient& operator=(const NetworkClient&) = delete;

    IcecastClient* operator->() const { return m_client; }

    /// Waits until the client's thread has done everything queued to it so far, the work a
    /// clock move started included; after that, whatever it did has been reported.
    void sync() const
    {
        QMetaObject::invokeMethod(
            m_client, [] {}, Qt::BlockingQueuedConnection);
    }

    std::vector<State> states() const
    {
        const std::lock_guard lock(m_mutex);
        return m_states;
    }

    /// What the feeder needs at once: accepted connections so far, audio bytes taken so far
    /// and whether the client is connected now.
    struct Progress
    {
        int connections = 0;
        std::int64_t confirmed = 0;
        bool connected = false;
    };

    Progress progress() const
    {
        const std::lock_guard lock(m_mutex);
        return {m_connections,
                m_confirmed,
                !m_states.empty() && m_states.back().kind == Kind::connected};
    }

    /// Waits until a state from index `from` on satisfies `matches`; answers its index.
    std::optional<std::size_t> waitForState(const std::function<bool(const State&)>& matches,
                                            std::size_t from = 0,
                                            std::chrono::milliseconds deadline = kWait) const
    {
        std::optional<std::size_t> found;
        test::processEventsUntil(
            [&] {
                const std::lock_guard lock(m_mutex);
                for (std::size_t i = from; i < m_states.size(); ++i) {
                    if (matches(m_states[i])) {
                        found = i;
                        return true;
                    }
                }
                return false;
            },
            deadline);
        return found;
    }

    std::optional<std::size_t>
    waitForKind(Kind kind, std::size_t from = 0, std::chrono::milliseconds deadline = kWait) const
    {
        return waitForState(
            [kind](const State& state) { return state.kind == kind; }, from, deadline);
    }

private:
    IcecastClient* m_client; // lives on m_thread, deleted there
    test::JoinedThread m_thread;

    mutable std::mutex m_mutex;
    std::vector<State> m_states;
    int m_connections = 0;
    std::int64_t m_confirmed = 0;
};

// ---- What the client is fed ---------------------------------------------------------------------

/// A stream in which every stretch tells where it lies: little-endian 32-bit counters.
char patternByte(std::int64_t position)
{
    const auto counter = static_cast<std::uint32_t>(0x5a5a0000u + position / 4);
    return static_cast<char>((counter >> (8 * (position % 4))) & 0xff);
}

QByteArray patternBytes(std::int64_t from, qsizetype length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        bytes[i] = patternByte(from + i);
    }
    return bytes;
}

/// Where in the pattern the received bytes start, when they are one unbroken stretch of it.
std::optional<std::int64_t> positionInPattern(const QByteArray& received)
{
    if (received.size() < 8) {
        return std::nullopt;
    }
    for (int skew = 0; skew < 4; ++skew) {
        std::uint32_t counter = 0;
        for (int i = 3; i >= 0; --i) {
            counter = (counter << 8) | static_cast<std::uint8_t>(received[skew + i]);
        }
        const std::int64_t start = (std::int64_t{counter} - 0x5a5a0000) * 4 - skew;
        if (start >= 0 && received == patternBytes(start, received.size())) {
            return start;
        }
    }
    return std::nullopt;
}

/// Where `received` starts in `sent` at or after `from`, when it is one unbroken stretch of it.
std::optional<qsizetype>
stretchOf(const QByteArray& sent, const QByteArray& received, qsizetype from = 0)
{
    if (received.size() < 64) {
        return std::nullopt;
    }
    const QByteArray head = received.first(64);
    for (qsizetype at = sent.indexOf(head, from); at >= 0; at = sent.indexOf(head, at + 1)) {
        if (at + received.size() <= sent.size() &&
            QByteArrayView(sent).sliced(at, received.size()) == received) {
            return at;
        }
    }
    return std::nullopt;
}

/// Hands a client one chunk after another, as an encoder does, while the client reports itself
/// connected: at most one chunk every couple of milliseconds, and never more than kWindow bytes
/// handed over on the current connection that the client has not confirmed yet, so that a test
/// knows what reached the connection and nothing waits long in the client.
class Feeder
{
public:
    using Source = std::function<QByteArray(std::int64_t position, qsizetype size)>;

    Feeder(const NetworkClient& client, Source source)
        : m_client(client), m_source(std::move(source))
    {
        m_timer.setInterval(2ms);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { feed(); });
        m_timer.start();
    }

    /// Nothing at or beyond this position of the source is handed over (until raised).
    void setLimit(std::int64_t limit) { m_limit = limit; }
    /// Bytes of the source handed over so far.
    std::int64_t position() const { return m_position; }
    /// The position at which the feeder saw the current connection accepted.
    std::int64_t positionAtConnection() const { return m_positionAtConnection; }

private:
    void feed()
    {
        const NetworkClient::Progress progress = m_client.progress();
        if (!progress.connected || m_position >= m_limit) {
            return;
        }
        if (progress.connections != m_connections) {
            // A new connection: whatever was handed to an earlier one is gone with it.
            m_connections = progress.connections;
            m_positionAtConnection = m_position;
            m_confirmedAtConnection = progress.confirmed;
        }
        const std::int64_t unconfirmed =
            (m_position - m_positionAtConnection) - (progress.confirmed - m_confirmedAtConnection);
        if (unconfirmed >= kWindow) {
            return;
        }
        const auto size =
            static_cast<qsizetype>(std::min<std::int64_t>(kChunk, m_limit - m_position));
        const QByteArray chunk = m_source(m_position, size);
        m_client->sendAudioData(chunk, kFramesPerChunk);
        m_position += chunk.size();
    }

    const NetworkClient& m_client;
    static constexpr std::int64_t kWindow = 16 * kChunk;

    Source m_source;
    QTimer m_timer;
    std::int64_t m_limit = kEndless;
    std::int64_t m_position = 0;
    int m_connections = 0;
    std::int64_t m_positionAtConnection = 0;
    std::int64_t m_confirmedAtConnection = 0;
};

Feeder::Source patternSource()
{
    return [](std::int64_t position, qsizetype size) {
        return patternBytes(position, size);
    };
}

Feeder::Source bytesSource(const QByteArray& bytes)
{
    return [&bytes](std::int64_t position, qsizetype size) {
        return bytes.sliced(static_cast<qsizetype>(position),
                            std::min<qsizetype>(size, bytes.size() - position));
    };
}

// ---- The server's side --------------------------------------------------------------------------

using Listener = test::IcecastListener;

// ---- Fixtures -----------------------------------------------------------------------------------

QString uniqueMount(ContentType type = ContentType::mp3)
{
    return u"/zelvor-client-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u"."_s +
           model::fileExtension(type);
}

model::StreamConfig
streamConfig(const QString& host, std::uint16_t port, const QString& password, const QString& mount)
{
    model::StreamConfig config;
    config.serverURL = host;
    config.port = port;
    config.mountpoint = mount;
    config.username = u"source"_s;
    config.streamKey = password;
    config.contentType = ContentType::mp3;
    config.bitrate = 128'000;
    return config;
}

/// Options for tests that compare bytes: a backlog cap far above what the feeder ever leaves
/// waiting, so that a slow moment of a busy machine cannot drop a chunk.
IcecastClientOptions roomyOptions()
{
    IcecastClientOptions options;
    options.timing.maxBacklog = 60s;
    return options;
}

class IcecastClientPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto found = test::icecastPeer();
        ZELVOR_REQUIRE_PEER(found, "icecast2");
        peer = *found;
    }

    model::StreamConfig sharedServerConfig(const QString& mount) const
    {
        return streamConfig(peer.host, peer.port, peer.sourcePassword, mount);
    }

    test::IcecastPeer peer;
    test::ManualClock clock;
};

// ---- Streaming ----------------------------------------------------------------------------------

/// A short Ogg Opus stream made by ffmpeg, the offsets of its pages, and the size of its header
/// pages (identification and comment), which the server keeps and sends to every listener first.
/// Nothing when ffmpeg or its Opus encoder is missing.
struct OggStream
{
    QByteArray bytes;
    qsizetype headerBytes = 0;
    std::vector<qsizetype> pageStarts;
};

std::optional<OggStream> makeOggOpusStream(const QTemporaryDir& folder, QString* whyNot)
{
    const QString ffmpeg = QStandardPaths::findExecutable(u"ffmpeg"_s);
    if (ffmpeg.isEmpty()) {
        *whyNot = u"ffmpeg is not installed"_s;
        return std::nullopt;
    }
    QProcess encoders;
    encoders.start(ffmpeg, {u"-hide_banner"_s, u"-encoders"_s});
    if (!encoders.waitForFinished(30'000) ||
        !encoders.readAllStandardOutput().contains(" libopus ")) {
        *whyNot = u"ffmpeg has no libopus encoder"_s;
        return std::nullopt;
    }
    const QString path = folder.filePath(u"tone.opus.ogg"_s);
    QProcess encode;
    encode.setProcessChannelMode(QProcess::MergedChannels);
    // Pages of 20 ms, as a live muxer writes them, rather than ffmpeg's default of one second.
    const QStringList arguments =
        u"-hide_banner -loglevel error -f lavfi -i sine=frequency=440:duration=30 -ac 2 "
        u"-c:a libopus -b:a 64k -page_duration 20000 -f ogg"_s.split(u' ');
    encode.start(ffmpeg, arguments + QStringList{path});
    if (!encode.waitForFinished(60'000) || encode.exitCode() != 0) {
        *whyNot = u"ffmpeg failed: "_s + QString::fromUtf8(encode.readAll());
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *whyNot = u"cannot read "_s + path;
        return std::nullopt;
    }
    OggStream stream{file.readAll(), 0, {}};
    // An Ogg page: "OggS", 22 more header bytes, the segment count, the segment sizes, the data.
    for (qsizetype at = 0; at + 27 <= stream.bytes.size();) {
        if (!stream.bytes.sliced(at).startsWith("OggS")) {
            *whyNot = u"ffmpeg wrote no Ogg pages"_s;
            return std::nullopt;
        }
        const auto segments = static_cast<std::uint8_t>(stream.bytes[at + 26]);
        qsizetype size = 27 + segments;
        for (int i = 0; i < segments; ++i) {
            size += static_cast<std::uint8_t>(stream.bytes[at + 27 + i]);
        }
        stream.pageStarts.push_back(at);
        at += size;
    }
    if (stream.pageStarts.size() < 100) {
        *whyNot = u"ffmpeg wrote too few Ogg pages"_s;
        return std::nullopt;
    }
    stream.headerBytes = stream.pageStarts[2]; // Opus: one identification, one comment page
    return stream;
}

struct StreamCase
{
    const char* name;
    ContentType type;
};

std::ostream& operator<<(std::ostream& out, const StreamCase& row)
{
    return out << row.name;
}

class IcecastClientStreams : public IcecastClientPeerTest,
                             public ::testing::WithParamInterface<StreamCase>
{};

// The client's request opens a mount of the right type, and a listener that joins halfway
// receives exactly what the client was given: for MP3 one unbroken stretch of it; for Ogg, whose
// pages the server parses, the header pages and then an unbroken stretch from a page boundary.
TEST_P(IcecastClientStreams, ListenerReceivesWhatTheClientWasGiven)
{
    const StreamCase& row = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QByteArray content;
    std::optional<OggStream> ogg;
    if (row.type == ContentType::opus) {
        QString whyNot;
        ogg = makeOggOpusStream(folder, &whyNot);
        if (!ogg) {
            GTEST_SKIP() << whyNot.toStdString();
        }
        content = ogg->bytes;
    } else {
        content = patternBytes(0, 256 * kChunk);
    }

    const QString mount = uniqueMount(row.type);
    model::StreamConfig config = sharedServerConfig(mount);
    config.contentType = row.type;
    NetworkClient client(clock, roomyOptions());
    client->connect(config);
    ASSERT_TRUE(client.waitForKind(Kind::connected)) << describe(client.states());
    EXPECT_EQ(client.states(), (std::vector{State::connecting(), State::connected()}));

    // The first half before anyone listens, the rest while the listener is there.
    Feeder feeder(client, bytesSource(content));
    feeder.setLimit(content.size() / 2);
    ASSERT_TRUE(test::processEventsUntil([&] {
        return client.progress().confirmed == content.size() / 2;
    })) << client.progress().confirmed
        << " of " << content.size() / 2 << " bytes confirmed";

    Listener listener(peer.host, peer.port, mount);
    ASSERT_TRUE(listener.waitForHead());
    ASSERT_EQ(listener.status(), 200) << listener.head().toStdString();
    EXPECT_EQ(listener.header("Content-Type").value_or("(none)").toStdString(),
              model::rawValue(row.type).toStdString());

    feeder.setLimit(content.size());
    ASSERT_TRUE(test::processEventsUntil([&] {
        return client.progress().confirmed == content.size();
    })) << client.progress().confirmed
        << " of " << content.size() << " bytes confirmed";
    EXPECT_EQ(client->droppedFrames(), 0);
    // Whatever the server sent of the first half, then all of the second (but for the newest Ogg
    // page, which the server holds back until the next one begins).
    const qsizetype wanted = content.size() / 2 + kChunk;
    ASSERT_TRUE(listener.waitForBody(wanted))
        << "the listener got " << listener.body().size() << " of " << wanted << " bytes";

    const QByteArray received = listener.body();
    if (row.type == ContentType::opus) {
        ASSERT_TRUE(received.startsWith(content.first(ogg->headerBytes)))
            << "the listener did not get the stream's header pages first";
        const auto at = stretchOf(content, received.sliced(ogg->headerBytes), ogg->headerBytes);
        ASSERT_TRUE(at.has_value()) << "the " << received.size() - ogg->headerBytes
                                    << " bytes after the header pages are not one stretch of "
                                       "what the client was given";
        EXPECT_TRUE(std::binary_search(ogg->pageStarts.begin(), ogg->pageStarts.end(), *at))
            << "the stretch does not start at a page";
    } else {
        EXPECT_TRUE(stretchOf(content, received).has_value())
            << "the listener's " << received.size()
            << " bytes are not one stretch of what the client was given";
    }
}

INSTANTIATE_TEST_SUITE_P(ContentTypes,
                         IcecastClientStreams,
                         ::testing::Values(StreamCase{"Mp3", ContentType::mp3},
                                           StreamCase{"OggOpus", ContentType::opus}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- Refusals -----------------------------------------------------------------------------------

/// Moves the clock past the longest back-off several times and lets each client act on it.
void advancePastSeveralBackOffs(test::ManualClock& clock,
                                std::initializer_list<const NetworkClient*> clients)
{
    for (int round = 0; round < 5; ++round) {
        clock.advance(kMaxReconnectDelay + 1s);
        for (const NetworkClient* client : clients) {
            client->sync();
        }
        test::processPendingEvents();
    }
}

// The server answers a wrong password with 401; the client reports it and never tries again by
// itself, however long it waits.
TEST_F(IcecastClientPeerTest, WrongPasswordIsReportedAndNotRetried)
{
    model::StreamConfig config = sharedServerConfig(uniqueMount());
    config.streamKey = peer.sourcePassword + u"-wrong"_s;
    NetworkClient client(clock);
    client->connect(config);
    ASSERT_TRUE(client.waitForKind(Kind::error)) << describe(client.states());

    advancePastSeveralBackOffs(clock, {&client});

    EXPECT_EQ(client.states(),
              (std::vector{State::connecting(), State::error(u"Authentication failed"_s)}));
}

// A second source on a live mount gets "403 Mountpoint in use": the client reports the busy mount
// (not a wrong password) and does not retry, while the first source streams on untouched. The
// first client keeps a clock of its own that never moves, so that the jumps of the second one's
// clock cannot make its heartbeat judge a connection that real time has not tested.
TEST_F(IcecastClientPeerTest, SecondSourceOnABusyMountIsReportedAndNotRetried)
{
    const model::StreamConfig config = sharedServerConfig(uniqueMount());
    test::ManualClock firstClock;
    NetworkClient first(firstClock);
    first->connect(config);
    ASSERT_TRUE(first.waitForKind(Kind::connected)) << describe(first.states());
    Feeder feeder(first, patternSource());
    ASSERT_TRUE(
        test::processEventsUntil([&] { return first.progress().confirmed >= 16 * kChunk; }));

    NetworkClient second(clock);
    second->connect(config);
    ASSERT_TRUE(second.waitForKind(Kind::error)) << describe(second.states());

    advancePastSeveralBackOffs(clock, {&second});

    EXPECT_EQ(second.states(),
              (std::vector{State::connecting(), State::error(u"Mountpoint already in use"_s)}));
    const std::int64_t confirmed = first.progress().confirmed;
    ASSERT_TRUE(test::processEventsUntil([&] { return first.progress().confirmed > confirmed; }))
        << "the first source stopped streaming";
    EXPECT_EQ(first.states(), (std::vector{State::connecting(), State::connected()}));
}

// ---- Losses -------------------------------------------------------------------------------------

// The server is stopped under a streaming client and started again on the same port: the client
// reports the loss, schedules a reconnection, and once the clock reaches it streams again by
// itself, so that a listener of the new server gets an unbroken stretch of the audio that followed.
TEST_F(IcecastClientPeerTest, StreamsAgainAfterTheServerRestarts)
{
    test::PrivateIcecast server(peer.binary);
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    const QString mount = uniqueMount();
    NetworkClient client(clock, roomyOptions());
    client->connect(streamConfig(server.host(), server.port(), server.sourcePassword(), mount));
    ASSERT_TRUE(client.waitForKind(Kind::connected)) << describe(client.states());
    Feeder feeder(client, patternSource());
    ASSERT_TRUE(
        test::processEventsUntil([&] { return client.progress().confirmed >= 32 * kChunk; }));

    ASSERT_TRUE(server.terminate()) << server.errorText().toStdString();
    const auto lost =
        client.waitForState([](const State& state) { return state.kind != Kind::connected; }, 2);
    ASSERT_TRUE(lost) << describe(client.states());
    EXPECT_EQ(client.states()[*lost], State::reconnecting(1, kMaxReconnectAttempts, 1.0))
        << describe(client.states());
    // What waited on the connection that broke is lost, and counted; nothing after it.
    const std::int64_t droppedAtTheLoss = client->droppedFrames();

    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    clock.advance(1s);
    ASSERT_TRUE(client.waitForKind(Kind::connected, *lost)) << describe(client.states());
    const std::vector<State> states = client.states();
    EXPECT_EQ(std::vector(states.begin() + static_cast<std::ptrdiff_t>(*lost), states.end()),
              (std::vector{State::reconnecting(1, kMaxReconnectAttempts, 1.0),
                           State::connecting(),
                           State::connected()}));

    Listener listener(server.host(), server.port(), mount);
    ASSERT_TRUE(listener.waitForHead());
    ASSERT_EQ(listener.status(), 200) << listener.head().toStdString();
    ASSERT_TRUE(listener.waitForBody(32 * kChunk))
        << "the listener got " << listener.body().size() << " bytes";
    const auto position = positionInPattern(listener.body());
    ASSERT_TRUE(position.has_value()) << "the listener's bytes are not one stretch of the audio";
    EXPECT_GE(*position, feeder.positionAtConnection())
        << "the new server sent audio from before the reconnection";
    EXPECT_EQ(client->droppedFrames(), droppedAtTheLoss);
}

struct DeadLinkCase
{
    const char* name;
    std::chrono::milliseconds heartbeatInterval;
};

std::ostream& operator<<(std::ostream& out, const DeadLinkCase& row)
{
    return out << row.name;
}

class IcecastClientDeadLink : public ::testing::TestWithParam<DeadLinkCase>
{};

// A server that accepts the stream and then reads nothing more (a hung process: its kernel
// still holds the connection open and answers window probes) never closes the connection, so
// nothing but the client's own watch can notice it. The server's receive buffer is kept small:
// with the kernel's own sizing, a machine whose maximum is tens of megabytes would absorb the
// audio for minutes before anything waited. The heartbeat sees bytes waiting without progress
// (the kernel has no user time-out, which would also end a slow peer that still reads), and the
// client leaves "connected" for a reconnection. Real time: these are the kernel's and the
// heartbeat's own clocks.
TEST_P(IcecastClientDeadLink, ServerThatStopsReadingIsNoticed)
{
    const DeadLinkCase& row = GetParam();
    test::ScriptedTcpServer server;
    ASSERT_TRUE(server.listen(4096));
    server.setDefaultScript(test::ScriptedTcpServer::Script::answer(
        "HTTP/1.0 200 OK\r\n\r\n", test::ScriptedTcpServer::Script::Then::stopReading));

    common::SystemClock systemClock;
    IcecastClientOptions options;
    options.timing.heartbeatInterval = row.heartbeatInterval;
    options.timing.replyTimeout = 2s;
    NetworkClient client(systemClock, options);
    client->connect(streamConfig(u"127.0.0.1"_s, server.port(), u"hackme"_s, uniqueMount()));
    ASSERT_TRUE(client.waitForKind(Kind::connected)) << describe(client.states());
    const Feeder feeder(client, patternSource());

    const auto lost = client.waitForState(
        [](const State& state) { return state.kind != Kind::connected; }, 2, 60s);
    const std::vector<State> states = client.states();
    ASSERT_TRUE(lost) << "still connected to a server that reads nothing: " << describe(states);
    EXPECT_EQ(states[*lost], State::reconnecting(1, kMaxReconnectAttempts, 1.0))
        << describe(states);
}

INSTANTIATE_TEST_SUITE_P(Watches,
                         IcecastClientDeadLink,
                         ::testing::Values(DeadLinkCase{"Heartbeat", 1s}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- Titles -------------------------------------------------------------------------------------

// A title with non-ASCII letters, "&", quotes and spaces reaches the server whole through the
// metadata update, on a mountpoint stored without its leading "/" (which the client adds both in
// the source request and in the update); the station texts of the source request show as sent.
// The letters stay within Latin-1: icecast keeps an MP3 mount's titles in the mount's character
// set, Latin-1 unless configured otherwise. The station texts stay ASCII: icecast reads request
// header values of an MP3 mount as Latin-1.
TEST_F(IcecastClientPeerTest, TitleUpdateReachesTheServerWhole)
{
    const QString mount = uniqueMount();
    NetworkClient client(clock);
    const IceMetadata station{u"Zelvor Test Radio"_s, u"Songs & talk: live"_s, u"Jazz"_s};
    client->setIceMetadata(station);
    client->connect(sharedServerConfig(mount.sliced(1)));
    ASSERT_TRUE(client.waitForKind(Kind::connected)) << describe(client.states());
    // The server lists a mount once audio flows, and drops a source that sends none.
    Feeder feeder(client, patternSource());

    const QString title = u"Café Zoë & Jürgen - \"Straße\" = 100% #1"_s;
    client->updateMetadata(title);
    const auto status =
        test::waitForMountStatus(peer.host, peer.port, mount, [&](const QJsonObject& s) {
            return s["title"_L1].toString() == title;
        });
    ASSERT_TRUE(status.has_value()) << "the server does not list " << mount.toStdString();
    EXPECT_EQ((*status)["title"_L1].toString().toStdString(), title.toStdString());
    EXPECT_EQ((*status)["server_name"_L1].toString().toStdString(), station.name.toStdString());
    EXPECT_EQ((*status)["server_description"_L1].toString().toStdString(),
              station.description.toStdString());
    EXPECT_EQ((*status)["genre"_L1].toString().toStdString(), station.genre.toStdString());
}

// ---- TLS ----------------------------------------------------------------------------------------

/// The client of the TLS front, by the name its certificate gives ("localhost"), which no CA of
/// the system vouches for.
model::StreamConfig tlsFrontConfig(const test::IcecastPeer& peer, const QString& mount)
{
    model::StreamConfig config =
        streamConfig(u"localhost"_s, peer.tlsPort, peer.sourcePassword, mount);
    config.useTLS = true;
    return config;
}

// With the test CA among the extra CAs, the client connects to the TLS front, its audio reaches
// a listener of the server behind the front unchanged, and its title update (over TLS as well,
// with the same CAs) arrives.
TEST_F(IcecastClientPeerTest, TlsWithTheTestCaCarriesAudioAndTitles)
{
    ASSERT_TRUE(QSslSocket::supportsSsl()) << "Qt has no TLS backend";
    IcecastClientOptions options = roomyOptions();
    options.extraCaCertificates = QSslCertificate::fromPath(peer.caFile);
    ASSERT_FALSE(options.extraCaCertificates.isEmpty()) << "cannot read the test CA";
    const QString mount = uniqueMount();
    NetworkClient client(clock, options);
    client->connect(tlsFrontConfig(peer, mount));
    ASSERT_TRUE(client.waitForKind(Kind::connected)) << describe(client.states());

    Feeder feeder(client, patternSource());
    ASSERT_TRUE(
        test::processEventsUntil([&] { return client.progress().confirmed >= 32 * kChunk; }));
    Listener listener(peer.host, peer.port, mount);
    ASSERT_TRUE(listener.waitForHead());
    ASSERT_EQ(listener.status(), 200) << listener.head().toStdString();
    ASSERT_TRUE(listener.waitForBody(32 * kChunk))
        << "the listener got " << listener.body().size() << " bytes";
    EXPECT_TRUE(positionInPattern(listener.body()).has_value())
        << "the listener's bytes are not one stretch of the audio";

    const QString title = u"Über TLS & zurück"_s;
    client->updateMetadata(title);
    const auto status =
        test::waitForMountStatus(peer.host, peer.port, mount, [&](const QJsonObject& s) {
            return s["title"_L1].toString() == title;
        });
    ASSERT_TRUE(status.has_value()) << "the server does not list " << mount.toStdString();
    EXPECT_EQ((*status)["title"_L1].toString().toStdString(), title.toStdString());
}

// Without the test CA the handshake fails: an error, handled as a failed connection (retried
// after the back-off), and however often the client tries, never "connected".
TEST_F(IcecastClientPeerTest, TlsWithoutTheTestCaNeverConnects)
{
    ASSERT_TRUE(QSslSocket::supportsSsl()) << "Qt has no TLS backend";
    NetworkClient client(clock);
    client->connect(tlsFrontConfig(peer, uniqueMount()));

    for (int attempt = 1; attempt <= 3; ++attempt) {
        const auto scheduled = client.waitForState([attempt](const State& state) {
            return state.kind == Kind::reconnecting && state.attempt == attempt;
        });
        ASSERT_TRUE(scheduled) << describe(client.states());
        if (attempt < 3) {
            clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::duration<double>(client.states()[*scheduled].retryInterval)));
        }
    }
    const std::vector<State> states = client.states();
    EXPECT_EQ(countOf(states, Kind::connecting), 3) << describe(states);
    EXPECT_EQ(countOf(states, Kind::error), 3) << describe(states);
    EXPECT_EQ(countOf(states, Kind::connected), 0) << describe(states);
}

} // namespace
} // namespace zelvor::streaming
