// The controller broadcasting: start and fan-out to servers played by local scripted peers, the
// destinations' statuses, hosted streams through a local HTTPS service, and the stop. The sound
// server and time are doubles; the connections are real, on the rig's network thread.

#include "audio/silence_detector.h"
#include "audio/spectrum_analyzer.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/testing/controller_rig.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "streaming/network_monitor.h"
#include "streaming/stream_health_model.h"
#include "support/event_loop.h"
#include "support/https_test_server.h"
#include "support/log_capture.h"
#include "support/scripted_tcp_server.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace zelvor::broadcast {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using model::ConnectionStatus;
using model::ServerDestination;
using ContentType = model::StreamConfig::ContentType;
using Kind = ConnectionStatus::Kind;
using test::HttpsTestServer;
using test::ScriptedTcpServer;
using testing::Rig;

const QByteArray kAccepted = "HTTP/1.0 200 OK\r\n\r\n";
constexpr auto kDeadline = 20s;

/// An Icecast server played by a scripted peer that accepts every source.
struct FakeIcecast
{
    FakeIcecast()
    {
        server.setDefaultScript(ScriptedTcpServer::Script::answer(kAccepted));
        EXPECT_TRUE(server.listen());
    }

    /// What the source sent after its request head on that connection.
    QByteArray body(int connection = 0) const
    {
        const QByteArray all = server.received(connection);
        const qsizetype end = all.indexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : all.mid(end + 4);
    }

    ScriptedTcpServer server;
};

std::shared_ptr<ServerDestination>
destinationAt(const QString& name, quint16 port, ContentType codec, bool enabled = true)
{
    model::StreamConfig config;
    config.serverURL = u"127.0.0.1"_s;
    config.port = port;
    config.streamKey = u"hackme"_s;
    config.contentType = codec;
    config.bitrate = 96000;
    return std::make_shared<ServerDestination>(QUuid::createUuid(), config, name, enabled);
}

class BroadcastTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BroadcasterDependencies d = rig.dependencies(true);
        d.beginActivity = [this](const QString& reason) {
            activityReasons.append(reason);
            return std::make_unique<CountedActivity>(activities);
        };
        state = std::make_unique<BroadcasterState>(std::move(d));
        state->setDestinations({});
    }

    /// Counts the activities held.
    struct CountedActivity final : BroadcastActivity
    {
        explicit CountedActivity(int& count) : m_count(++count) {}
        ~CountedActivity() override { --m_count; }
        CountedActivity(const CountedActivity&) = delete;
        CountedActivity& operator=(const CountedActivity&) = delete;
        int& m_count;
    };

    bool waitFor(const std::function<bool()>& done)
    {
        return test::processEventsUntil(done, kDeadline);
    }

    Kind statusOf(const ServerDestination& destination) const
    {
        return destination.connectionStatus().kind;
    }

    /// Moves the manual clock a second at a time, letting the timers run.
    void advanceSeconds(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            rig.clock.advance(1s);
            test::processPendingEvents();
        }
    }

    Rig rig;
    std::unique_ptr<BroadcasterState> state;
    int activities = 0;
    QStringList activityReasons;
};

QStringList names(const model::ServerDestinationList& destinations)
{
    QStringList all;
    for (const auto& destination : destinations) {
        all.append(destination->name());
    }
    return all;
}

std::ptrdiff_t occurrences(const std::vector<QByteArray>& all, const QByteArray& one)
{
    return std::count(all.begin(), all.end(), one);
}

// The end of an Ogg stream: its last page carries the end-of-stream flag.
bool endsWithEndOfStream(const QByteArray& ogg)
{
    const qsizetype last = ogg.lastIndexOf("OggS");
    return last >= 0 && last + 5 < ogg.size() && (quint8(ogg.at(last + 5)) & 0x04) != 0;
}

TEST_F(BroadcastTest, AStartNeedsAnEnabledDestinationAndHappensOnce)
{
    FakeIcecast server;
    auto disabled = destinationAt(u"Off"_s, server.server.port(), ContentType::opus, false);
    state->setDestinations({disabled});
    state->startBroadcasting();
    EXPECT_FALSE(state->isStreaming());
    ASSERT_TRUE(state->lastError());
    EXPECT_EQ(*state->lastError(), u"No enabled server destinations"_s);
    EXPECT_EQ(statusOf(*disabled), Kind::disconnected);

    auto enabled = destinationAt(u"On"_s, server.server.port(), ContentType::opus);
    state->setDestinations({disabled, enabled});
    state->startBroadcasting();
    ASSERT_TRUE(state->isStreaming());
    const std::uint64_t generation = state->broadcastGeneration();
    state->startBroadcasting();
    EXPECT_EQ(state->broadcastGeneration(), generation) << "a second start changes nothing";
    ASSERT_TRUE(waitFor([&] { return statusOf(*enabled) == Kind::connected; }));
    EXPECT_EQ(server.server.connectionCount(), 1);
    EXPECT_EQ(statusOf(*disabled), Kind::disconnected) << "a disabled destination gets no client";
    state->stopBroadcasting();
}

TEST_F(BroadcastTest, CanStartWhenASourceAndAnEnabledDestinationWithAKeyOrAnAPIExist)
{
    struct Row
    {
        const char* name;
        QString server;
        QString key;
        QString api;
        bool enabled;
        bool source;
        bool canStart;
    };
    const Row rows[] = {
        {"server and key", u"s"_s, u"k"_s, {}, true, true, true},
        {"server and API, no key", u"s"_s, {}, u"https://api"_s, true, true, true},
        {"no server", {}, u"k"_s, {}, true, true, false},
        {"neither key nor API", u"s"_s, {}, {}, true, true, false},
        {"disabled", u"s"_s, u"k"_s, {}, false, true, false},
        {"no source", u"s"_s, u"k"_s, {}, true, false, false},
        {"white space counts", u" "_s, u" "_s, {}, true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model::StreamConfig config;
        config.serverURL = row.server;
        config.streamKey = row.key;
        config.apiBaseURL = row.api;
        state->setDestinations({std::make_shared<ServerDestination>(
            QUuid::createUuid(), config, u"D"_s, row.enabled)});
        state->setSelectedSource(row.source ? std::optional(model::AudioSource::systemWide())
                                            : std::nullopt);
        EXPECT_EQ(state->canStartStreaming(), row.canStart);
    }
}

// MP3 first, then two Opus destinations: the MP3 encoder is the primary, the Opus one a
// secondary fed by it, shared by both Opus destinations. Each connection starts with its own
// codec's stream (the Ogg header pages for Opus), and at the stop the Ogg streams end with their
// end-of-stream page before the connections close.
TEST_F(BroadcastTest, EachDestinationGetsItsOwnCodecFromTheStartToTheEnd)
{
    FakeIcecast mp3Server;
    FakeIcecast opusServerA;
    FakeIcecast opusServerB;
    auto mp3 = destinationAt(u"MP3"_s, mp3Server.server.port(), ContentType::mp3);
    auto opusA = destinationAt(u"Opus A"_s, opusServerA.server.port(), ContentType::opus);
    auto opusB = destinationAt(u"Opus B"_s, opusServerB.server.port(), ContentType::opus);
    opusB->editConfig([](model::StreamConfig& config) { config.bitrate = 32000; });
    state->setDestinations({mp3, opusA, opusB});

    state->startBroadcasting();
    EXPECT_EQ(state->streamHealthModel().targetBitrate(), 96000) << "the first destination's";
    ASSERT_TRUE(waitFor([&] {
        return state->connectionStatus().kind == Kind::connected &&
               statusOf(*mp3) == Kind::connected && statusOf(*opusA) == Kind::connected &&
               statusOf(*opusB) == Kind::connected;
    }));
    // A little audio at each look, so that the encoders' queues never overflow on a slow machine.
    ASSERT_TRUE(waitFor([&] {
        rig.playTone(5);
        return mp3Server.body().size() > 20'000 && opusServerA.body().size() > 20'000 &&
               opusServerB.body().size() > 20'000;
    }));

    EXPECT_TRUE(opusServerA.body().startsWith("OggS"));
    EXPECT_TRUE(opusServerA.body().left(200).contains("OpusHead"));
    EXPECT_EQ(opusServerA.body().left(200), opusServerB.body().left(200))
        << "one encoder for both Opus destinations, configured from the first";
    EXPECT_FALSE(mp3Server.body().contains("OggS"));
    EXPECT_EQ(quint8(mp3Server.body().at(0)), 0xFF) << "an MP3 frame first";
    rig.clock.advance(1s);
    state->adaptiveBitrateManager().captureThroughputSample();
    EXPECT_GT(state->adaptiveBitrateManager().meanThroughputBytesPerSecond(), 0.0)
        << "the connections tell the adaptive bitrate what they carried";

    state->stopBroadcasting();
    ASSERT_TRUE(waitFor([&] {
        return !opusServerA.server.isOpen(0) && !opusServerB.server.isOpen(0) &&
               !mp3Server.server.isOpen(0);
    }));
    EXPECT_TRUE(endsWithEndOfStream(opusServerA.body()));
    EXPECT_TRUE(endsWithEndOfStream(opusServerB.body()));
    EXPECT_EQ(statusOf(*opusA), Kind::disconnected);

    const QFileInfo copy(QDir(rig.dir.filePath(u"logs"_s)).filePath(u"debug_encoded.ogg"_s));
    ASSERT_TRUE(copy.exists());
    EXPECT_FALSE(QFileInfo::exists(rig.dir.filePath(u"recordings/debug_encoded.ogg"_s)))
        << "nothing but recordings among the user's recordings";
    EXPECT_GT(copy.size(), 0);
    EXPECT_LT(copy.size(), 160'000 + 20'000);
}

// Statuses, the overall status, the countdown and connected time, as the clients report them: one
// server accepts, the other closes every connection at once, so its client keeps reconnecting
// after its back-off, which only the manual clock moves on.
TEST_F(BroadcastTest, StatusesCountdownAndConnectedTimeFollowTheConnections)
{
    FakeIcecast good;
    ScriptedTcpServer closing;
    closing.setDefaultScript(ScriptedTcpServer::Script::closeAfterRequest());
    ASSERT_TRUE(closing.listen());
    auto a = destinationAt(u"A"_s, good.server.port(), ContentType::opus);
    auto b = destinationAt(u"B"_s, closing.port(), ContentType::opus);
    state->setDestinations({a, b});

    state->startBroadcasting();
    EXPECT_EQ(state->connectionStatus().kind, Kind::connecting);
    ASSERT_TRUE(waitFor(
        [&] { return statusOf(*a) == Kind::connected && statusOf(*b) == Kind::reconnecting; }));
    EXPECT_EQ(state->connectionStatus().kind, Kind::connected) << "one connected is enough";
    EXPECT_EQ(state->reconnectCountdown(), 1) << "the first retry after a second";

    advanceSeconds(5);
    EXPECT_NEAR(state->connectedDuration(), 5.0, 1.01);
    EXPECT_NEAR(state->streamDuration(), 5.0, 0.01);

    // Cancelling ends every connection, the good one too; the broadcast goes on.
    test::LogCapture log;
    state->cancelReconnection();
    EXPECT_EQ(statusOf(*a), Kind::disconnected);
    EXPECT_EQ(statusOf(*b), Kind::disconnected);
    EXPECT_EQ(state->connectionStatus().kind, Kind::disconnected);
    EXPECT_EQ(state->reconnectCountdown(), 0);
    EXPECT_TRUE(state->isStreaming());
    const double connected = state->connectedDuration();
    // What the clients reported before they took the cancel arrives first; once both have taken
    // it, nothing reaches any server.
    ASSERT_TRUE(waitFor(
        [&] { return log.lines().filter(u"Reconnection cancelled by user"_s).size() == 2; }));
    test::processPendingEvents();
    EXPECT_EQ(statusOf(*b), Kind::disconnected);
    advanceSeconds(3);
    EXPECT_EQ(int(state->streamHealthModel().qualityTier()), int(streaming::QualityTier::poor));
    EXPECT_EQ(state->connectedDuration(), connected) << "the interval closed with the connection";

    // Retrying connects the good one again.
    state->retryConnection();
    ASSERT_TRUE(waitFor([&] { return statusOf(*a) == Kind::connected; }));
    EXPECT_EQ(state->connectionStatus().kind, Kind::connected);
    state->stopBroadcasting();
}

// A report of a connection of an earlier broadcast arrives after the next one has started: it
// changes nothing of the new broadcast.
TEST_F(BroadcastTest, AReportOfAnEarlierBroadcastChangesNothing)
{
    ScriptedTcpServer server;
    server.queueScript(ScriptedTcpServer::Script::answer(kAccepted));
    server.setDefaultScript(ScriptedTcpServer::Script::silent()); // later ones wait for a reply
    ASSERT_TRUE(server.listen());
    auto d = destinationAt(u"D"_s, server.port(), ContentType::mp3);
    state->setDestinations({d});
    state->startBroadcasting();
    ASSERT_TRUE(waitFor([&] { return statusOf(*d) == Kind::connected; }));

    // The old client's closing and its "disconnected" report come while the new broadcast's
    // connection waits for the server's reply.
    state->stopBroadcasting();
    state->startBroadcasting();
    ASSERT_TRUE(waitFor([&] { return !server.isOpen(0) && server.connectionCount() == 2; }));
    test::processPendingEvents();
    EXPECT_EQ(statusOf(*d), Kind::connecting);
    EXPECT_EQ(state->connectionStatus().kind, Kind::connecting);
    state->stopBroadcasting();
}

TEST_F(BroadcastTest, TheSummaryNeedsMoreThanTenSecondsAndNamesTheFirstDestinationsCodec)
{
    FakeIcecast server;
    auto first = destinationAt(u"First"_s, server.server.port(), ContentType::aac, false);
    auto second = destinationAt(u"Second"_s, server.server.port(), ContentType::opus);
    state->setDestinations({first, second});

    state->startBroadcasting();
    EXPECT_EQ(activities, 1) << "the system kept from idling while live";
    EXPECT_EQ(activityReasons, QStringList{u"Live audio broadcasting"_s});
    advanceSeconds(10);
    EXPECT_EQ(state->streamDuration(), 10.0);
    const auto& events = state->errorEvents();
    EXPECT_EQ(std::count_if(events.begin(),
                            events.end(),
                            [](const BroadcasterEvent& event) {
                                return event.source == u"Debug"_s ||
                                       event.message.startsWith(u"Tap: "_s);
                            }),
              0)
        << "the capture's diagnostic is a log line, never a warning";
    state->stopBroadcasting();
    EXPECT_FALSE(state->lastStreamSummary()) << "exactly ten seconds is too short";
    EXPECT_FALSE(state->showStreamSummary());

    state->startBroadcasting();
    advanceSeconds(11);
    state->stopBroadcasting();
    ASSERT_TRUE(state->lastStreamSummary());
    EXPECT_TRUE(state->showStreamSummary());
    const StreamSummary& summary = *state->lastStreamSummary();
    EXPECT_EQ(summary.totalDuration, 11.0);
    EXPECT_EQ(summary.codec, u"AAC (ADTS)"_s) << "the first destination's, enabled or not";
    EXPECT_EQ(summary.destinationCount, 1);
    EXPECT_EQ(summary.averageBitrate, 96000.0) << "the mean of the samples' bitrates";

    // At rest again.
    EXPECT_EQ(activities, 0);
    EXPECT_EQ(state->streamDuration(), 0.0);
    EXPECT_EQ(state->leftLevel(), BroadcasterState::kSilentLevel);
    EXPECT_TRUE(std::isinf(state->integratedLUFS()));
    EXPECT_EQ(state->spectrumBands(), QList<float>(64, BroadcasterState::kSpectrumFloor));
    EXPECT_EQ(state->connectionStatus().kind, Kind::disconnected);
}

// The meters reach the model 15 times a second, the spectrum only while its analyser is on; the
// title goes to every connected server.
TEST_F(BroadcastTest, MetersAndTitlesReachTheModelAndTheServers)
{
    FakeIcecast server;
    auto d = destinationAt(u"D"_s, server.server.port(), ContentType::mp3);
    state->setDestinations({d});
    state->spectrumAnalyzer().setEnabled(false);
    state->startBroadcasting();
    ASSERT_TRUE(waitFor([&] { return statusOf(*d) == Kind::connected; }));
    EXPECT_EQ(state->leftLevel(), BroadcasterState::kSilentLevel) << "before the first buffer";

    ASSERT_TRUE(waitFor([&] {
        rig.playTone(2);
        rig.clock.advance(67ms);
        return state->leftLevel() > -20.0F && state->peakLeft() > -20.0F &&
               std::isfinite(state->momentaryLUFS());
    }));
    EXPECT_EQ(state->spectrumBands(), QList<float>(64, BroadcasterState::kSpectrumFloor))
        << "a switched-off analyser leaves the bands as they were";

    StreamMetadata metadata;
    metadata.title = u"Café"_s;
    metadata.artist = u"Zoë"_s;
    state->updateMetadata(metadata);
    EXPECT_EQ(state->currentMetadata(), metadata);
    ASSERT_TRUE(waitFor([&] { return server.server.connectionCount() == 2; }));
    ASSERT_TRUE(waitFor([&] { return server.server.received(1).contains("\r\n\r\n"); }));
    const QByteArray request = server.server.received(1);
    EXPECT_TRUE(request.startsWith("GET /admin/metadata?")) << request.left(120).toStdString();
    EXPECT_TRUE(request.contains("mode=updinfo"));
    EXPECT_TRUE(request.contains("song=Caf%C3%A9%20-%20Zo%C3%AB"))
        << request.left(200).toStdString();
    state->stopBroadcasting();
}

// A title set before going live reaches each mount as soon as it is connected, without waiting
// for the next song.
TEST_F(BroadcastTest, TheTitleOnAirReachesEachMountAsItConnects)
{
    FakeIcecast server;
    auto d = destinationAt(u"D"_s, server.server.port(), ContentType::opus);
    state->setDestinations({d});
    StreamMetadata metadata;
    metadata.title = u"Before"_s;
    state->updateMetadata(metadata);

    state->startBroadcasting();
    ASSERT_TRUE(waitFor([&] { return server.server.connectionCount() == 2; }));
    ASSERT_TRUE(waitFor([&] { return server.server.received(1).contains("\r\n\r\n"); }));
    const QByteArray request = server.server.received(1);
    EXPECT_TRUE(request.startsWith("GET /admin/metadata?")) << request.left(120).toStdString();
    EXPECT_TRUE(request.contains("song=Before")) << request.left(200).toStdString();
    state->stopBroadcasting();
}

// "All servers failed" is told once every server has answered, here each with a refusal.
TEST_F(BroadcastTest, EveryServerRefusingIsToldOnceAllHaveAnswered)
{
    const QByteArray refused = "HTTP/1.0 401 Unauthorized\r\n\r\n";
    FakeIcecast one;
    FakeIcecast two;
    one.server.setDefaultScript(ScriptedTcpServer::Script::answer(refused));
    two.server.setDefaultScript(ScriptedTcpServer::Script::answer(refused));
    state->setDestinations({destinationAt(u"One"_s, one.server.port(), ContentType::opus),
                            destinationAt(u"Two"_s, two.server.port(), ContentType::mp3)});

    state->startBroadcasting();
    const QString allFailed = u"All servers failed to connect. Check your connection settings."_s;
    ASSERT_TRUE(waitFor([&] { return state->lastError() == allFailed; }));
    advanceSeconds(3);
    const auto& events = state->errorEvents();
    EXPECT_EQ(
        std::count_if(events.begin(),
                      events.end(),
                      [&](const BroadcasterEvent& event) { return event.message == allFailed; }),
        1);
    state->stopBroadcasting();
}

// A destination removed during the broadcast leaves the adaptive bitrate's grading at the next
// sample, although the encoder's route still holds its session: from then on the encoder follows
// the destination left alone. Judged by what the manager grades, not by the bitrate it comes to:
// how much of each second a link carries within that second on loopback is the machine's load.
TEST_F(BroadcastTest, ARemovedDestinationNoLongerGradesTheEncoder)
{
    FakeIcecast kept;
    FakeIcecast removed;
    auto keptDestination = destinationAt(u"Kept"_s, kept.server.port(), ContentType::opus);
    auto removedDestination = destinationAt(u"Removed"_s, removed.server.port(), ContentType::opus);
    state->setDestinations({keptDestination, removedDestination});
    state->startBroadcasting();
    ASSERT_TRUE(waitFor([&] {
        return statusOf(*keptDestination) == Kind::connected &&
               statusOf(*removedDestination) == Kind::connected;
    }));
    streaming::AdaptiveBitrateManager& manager = state->adaptiveBitrateManager();
    EXPECT_EQ(manager.linkCount(), 2U) << "both destinations grade the one encoder";

    state->removeDestination(removedDestination->id());
    manager.captureThroughputSample();
    EXPECT_EQ(manager.linkCount(), 1U) << "the removed destination still grades the encoder";
    EXPECT_EQ(names(state->broadcastDestinations()), QStringList{u"Kept"_s});
    state->stopBroadcasting();
}

// MP3 and AAC encoders keep the bitrate they started with, so their destinations behind servers
// that carry nothing take no step: the target bitrate, the tier and the log name the bitrate on
// the wire, 96 kbit/s, however long the links stay in trouble with adaptive bitrate on.
TEST_F(BroadcastTest, MP3AndAACBehindASlowServerKeepTheBitrateOnTheWire)
{
    const auto starved = [] {
        auto server = std::make_unique<ScriptedTcpServer>();
        server->setDefaultScript(ScriptedTcpServer::Script::answer(
            kAccepted, ScriptedTcpServer::Script::Then::stopReading));
        EXPECT_TRUE(server->listen(4096));
        return server;
    };
    const auto mp3Server = starved();
    const auto aacServer = starved();
    auto mp3 = destinationAt(u"MP3"_s, mp3Server->port(), ContentType::mp3);
    auto aac = destinationAt(u"AAC"_s, aacServer->port(), ContentType::aac);
    state->setDestinations({mp3, aac});
    test::LogCapture logs;
    state->startBroadcasting();
    ASSERT_TRUE(waitFor(
        [&] { return statusOf(*mp3) == Kind::connected && statusOf(*aac) == Kind::connected; }));
    streaming::AdaptiveBitrateManager& manager = state->adaptiveBitrateManager();
    manager.setEnabled(true);
    for (int second = 0; second < 30; ++second) {
        rig.playTone(94); // a second of audio
        test::processPendingEvents();
        rig.clock.advance(1s);
        manager.captureThroughputSample();
        test::processPendingEvents();
    }
    EXPECT_GT(mp3Server->received(0).size(), 0);
    EXPECT_EQ(manager.currentBitrate(), 96000);
    EXPECT_EQ(manager.currentTier(), streaming::QualityTier::excellent);
    EXPECT_EQ(state->streamHealthModel().targetBitrate(), 96000);
    EXPECT_FALSE(logs.contains(u"Quality tier"_s)) << logs.lines().join(u'\n').toStdString();
    EXPECT_FALSE(logs.contains(u"Adaptive bitrate changed"_s));
    state->stopBroadcasting();
}

// The tick's dead-air feed (only while the detector is on) and its one warning per network loss.
TEST_F(BroadcastTest, TheTickFeedsTheDeadAirAlarmAndWarnsOncePerNetworkLoss)
{
    for (const bool detectorOn : {true, false}) {
        SCOPED_TRACE(detectorOn ? "detector on" : "detector off");
        FakeIcecast server;
        state->setDestinations({destinationAt(u"D"_s, server.server.port(), ContentType::opus)});
        state->silenceDetector().setEnabled(detectorOn);
        state->startBroadcasting();
        advanceSeconds(12); // nothing plays: the levels stay at silence
        EXPECT_EQ(state->isSilenceDetected(), detectorOn);
        EXPECT_EQ(state->silenceDurationSeconds() >= 10.0, detectorOn);
        state->stopBroadcasting();
    }

    FakeIcecast server;
    state->setDestinations({destinationAt(u"D"_s, server.server.port(), ContentType::opus)});
    QStringList warnings;
    QObject::connect(state.get(), &BroadcasterState::errorEventsChanged, [&] {
        if (state->errorEvents().last().source == u"Network"_s) {
            warnings.append(state->errorEvents().last().message);
        }
    });
    state->startBroadcasting();
    for (const bool up : {false, false, false, true, false}) {
        state->networkMonitor().setIsConnected(up);
        advanceSeconds(1);
    }
    EXPECT_EQ(warnings, QStringList(2, u"Network connection lost"_s));
    state->stopBroadcasting();
}

// The enable switch counts for the next broadcast: a destination switched on while live gets no
// connection and counts in no figure of the running broadcast, and joins the next one.
TEST_F(BroadcastTest, ADestinationSwitchedOnWhileLiveJoinsTheNextBroadcast)
{
    FakeIcecast onServer;
    FakeIcecast laterServer;
    auto on = destinationAt(u"On"_s, onServer.server.port(), ContentType::opus);
    auto later = destinationAt(u"Later"_s, laterServer.server.port(), ContentType::mp3, false);
    state->setDestinations({on, later});
    state->startBroadcasting();
    ASSERT_TRUE(waitFor([&] { return statusOf(*on) == Kind::connected; }));

    later->setEnabled(true);
    EXPECT_EQ(names(state->broadcastDestinations()), QStringList{u"On"_s});
    advanceSeconds(11);
    state->retryConnection();
    test::processPendingEvents();
    EXPECT_EQ(laterServer.server.connectionCount(), 0);
    EXPECT_EQ(statusOf(*later), Kind::disconnected);
    state->stopBroadcasting();
    ASSERT_TRUE(state->lastStreamSummary());
    EXPECT_EQ(state->lastStreamSummary()->destinationCount, 1);

    state->startBroadcasting();
    ASSERT_TRUE(waitFor([&] { return statusOf(*later) == Kind::connected; }));
    EXPECT_EQ(names(state->broadcastDestinations()), (QStringList{u"On"_s, u"Later"_s}));
    state->stopBroadcasting();
}

// A destination switched off while it reconnects is still in the broadcast: another one's
// connecting does not end the countdown to its next attempt.
TEST_F(BroadcastTest, ADestinationSwitchedOffWhileItReconnectsKeepsItsCountdown)
{
    ScriptedTcpServer waiting; // answers when the test says
    ASSERT_TRUE(waiting.listen());
    ScriptedTcpServer closing;
    closing.setDefaultScript(ScriptedTcpServer::Script::closeAfterRequest());
    ASSERT_TRUE(closing.listen());
    auto a = destinationAt(u"A"_s, waiting.port(), ContentType::opus);
    auto b = destinationAt(u"B"_s, closing.port(), ContentType::opus);
    state->setDestinations({a, b});
    state->startBroadcasting();
    ASSERT_TRUE(waitFor([&] {
        return statusOf(*b) == Kind::reconnecting && waiting.connectionCount() == 1 &&
               waiting.received(0).contains("\r\n\r\n");
    }));
    ASSERT_EQ(state->reconnectCountdown(), 1);

    b->setEnabled(false);
    waiting.write(0, kAccepted);
    ASSERT_TRUE(waitFor([&] { return statusOf(*a) == Kind::connected; }));
    EXPECT_EQ(statusOf(*b), Kind::reconnecting);
    EXPECT_EQ(state->reconnectCountdown(), 1);
    state->stopBroadcasting();
}

// ---- Hosted streams --------------------------------------------------------------------------

class HostedBroadcastTest : public BroadcastTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(api.listen());
        BroadcasterDependencies d = rig.dependencies(true);
        d.streamAPIOptions.trustedBaseURL = api.url();
        d.streamAPIOptions.extraCaCertificates = HttpsTestServer::caCertificates();
        state = std::make_unique<BroadcasterState>(std::move(d));
        state->setDestinations({});
        state->setAuthToken(u"token"_s);
    }

    /// Where the hosted service's own Icecast server is, as this installation's settings say.
    void serviceServerAt(quint16 port)
    {
        rig.settings.setValue(QString::fromLatin1(model::kZelvorOnlineHostKey), u"127.0.0.1"_s);
        rig.settings.setValue(QString::fromLatin1(model::kZelvorOnlinePortKey), int(port));
    }

    /// The service starts every stream as "s-1" with its key and mountpoint, and counts 7
    /// listeners.
    void answerStreamsWithListeners()
    {
        api.setHandler([](const HttpsTestServer::Request& request) {
            if (request.target.endsWith("/listeners")) {
                return HttpsTestServer::Response::json(200, R"({"current":7,"peak":9})");
            }
            return HttpsTestServer::Response::json(
                200, R"({"streamId":"s-1","sourcePassword":"from-api","mountpoint":"/m1"})");
        });
    }

    /// A hosted destination at the service's own server, which is at `port`.
    std::shared_ptr<ServerDestination> hosted(const QString& name, quint16 port, QString key = {})
    {
        serviceServerAt(port);
        auto d = destinationAt(name, port, ContentType::opus);
        d->editConfig([&](model::StreamConfig& config) {
            config.apiBaseURL = api.url().toString();
            config.streamKey = key;
            config.mountpoint = u"/fallback"_s;
        });
        return d;
    }

    std::vector<QByteArray> targets() const
    {
        std::vector<QByteArray> all;
        for (const auto& request : api.requests()) {
            all.push_back(request.method + ' ' + request.target);
        }
        return all;
    }

    HttpsTestServer api;
};

// The hosted destination connects with the key and mountpoint the service gave (the mountpoint
// stays in its configuration, the key only in the broadcast); the stop ends the stream.
TEST_F(HostedBroadcastTest, AHostedDestinationConnectsWithWhatTheServiceGave)
{
    FakeIcecast server;
    auto plain = destinationAt(u"Plain"_s, server.server.port(), ContentType::opus);
    auto service = hosted(u"Hosted"_s, server.server.port());
    state->setDestinations({plain, service});
    answerStreamsWithListeners();

    state->startBroadcasting();
    ASSERT_TRUE(waitFor([&] { return statusOf(*service) == Kind::connected; }));
    EXPECT_EQ(statusOf(*plain), Kind::connected);
    EXPECT_EQ(service->config().streamKey, QString()) << "never stored";
    EXPECT_EQ(service->config().mountpoint, u"/m1"_s);
    EXPECT_EQ(service->activeStreamId, u"s-1"_s);
    EXPECT_TRUE(server.server.received(1).startsWith("PUT /m1 "));
    ASSERT_FALSE(api.requests().empty());
    EXPECT_EQ(api.requests()[0].header("Authorization"), QByteArray("Bearer token"));

    // Every tenth second the service is asked for the listeners.
    advanceSeconds(9);
    EXPECT_EQ(api.requests().size(), 1u);
    advanceSeconds(1);
    ASSERT_TRUE(waitFor([&] { return state->listenerCount() == 7; }));
    EXPECT_EQ(targets()[1], "GET /streams/s-1/listeners");
    advanceSeconds(1);
    EXPECT_EQ(state->peakListenerCount(), 7);

    StreamMetadata metadata;
    metadata.title = u"Title"_s;
    metadata.artist = u"Artist"_s;
    metadata.genre = u"Jazz"_s;
    state->updateMetadata(metadata);
    ASSERT_TRUE(waitFor([&] { return api.requests().size() == 3; }));
    EXPECT_EQ(targets()[2], "PATCH /streams/s-1");
    const QJsonObject body = QJsonDocument::fromJson(api.requests()[2].body).object();
    EXPECT_EQ(body,
              (QJsonObject{
                  {u"title"_s, u"Title"_s}, {u"artist"_s, u"Artist"_s}, {u"genre"_s, u"Jazz"_s}}));

    state->stopBroadcasting();
    EXPECT_TRUE(state->isEndingHostedStreams()) << "quitting waits for the end's answer";
    ASSERT_TRUE(waitFor([&] { return api.requests().size() == 4; }));
    EXPECT_EQ(targets()[3], "POST /streams/s-1/end");
    EXPECT_TRUE(waitFor([&] { return !state->isEndingHostedStreams(); }));
    EXPECT_EQ(state->listenerCount(), 0);
    EXPECT_EQ(service->config().streamKey, QString());
}

// The key the hosted service hands out goes to the service's own Icecast server, never to the
// server a destination names (another program may have pointed it at its own); the key of
// another API goes to the destination's server. Neither answer replaces a key the user stored.
TEST_F(HostedBroadcastTest, AnAnswerOfAStreamAPIGoesOnlyWhereItBelongsAndReplacesNoStoredKey)
{
    FakeIcecast own;
    FakeIcecast elsewhere;
    HttpsTestServer::Response answer = HttpsTestServer::Response::json(
        200, R"({"streamId":"s-1","sourcePassword":"from-api","mountpoint":"/m1"})");
    api.setHandler([&](const HttpsTestServer::Request&) { return answer; });
    ScriptedTcpServer otherAPI;
    const QByteArray otherAnswer = R"({"streamId":"o-1","sourcePassword":"other-key-12"})";
    otherAPI.setDefaultScript(ScriptedTcpServer::Script::answer(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        QByteArray::number(otherAnswer.size()) + "\r\nConnection: close\r\n\r\n" + otherAnswer));
    ASSERT_TRUE(otherAPI.listen());

    auto moved = hosted(u"Moved"_s, elsewhere.server.port(), u"user-key"_s);
    serviceServerAt(own.server.port());
    auto other = destinationAt(u"Other API"_s, elsewhere.server.port(), ContentType::mp3);
    other->editConfig([&](model::StreamConfig& config) {
        config.apiBaseURL = u"http://127.0.0.1:%1/api"_s.arg(otherAPI.port());
        config.streamKey = u"user-key-2"_s;
    });
    state->setDestinations({moved, other});
    state->startBroadcasting();
    ASSERT_TRUE(waitFor([&] {
        return statusOf(*moved) == Kind::connected && statusOf(*other) == Kind::connected;
    }));
    const QByteArray serviceKey = QByteArray("source:from-api").toBase64();
    ASSERT_EQ(own.server.connectionCount(), 1);
    EXPECT_TRUE(own.server.received(0).startsWith("PUT /m1 "));
    EXPECT_TRUE(own.server.received(0).contains(serviceKey));
    for (int i = 0; i < elsewhere.server.connectionCount(); ++i) {
        EXPECT_FALSE(elsewhere.server.received(i).contains(serviceKey));
    }
    ASSERT_EQ(elsewhere.server.connectionCount(), 1) << "the other API's stream only";
    EXPECT_TRUE(
        elsewhere.server.received(0).contains(QByteArray("source:other-key-12").toBase64()));
    EXPECT_EQ(moved->config().streamKey, u"user-key"_s);
    EXPECT_EQ(other->config().streamKey, u"user-key-2"_s);
    state->stopBroadcasting();
}

TEST_F(HostedBroadcastTest, WithoutAKeyFromTheServiceEveryDestinationFailsAndTheUserIsTold)
{
    auto one = hosted(u"One"_s, 1);
    auto two = hosted(u"Two"_s, 1);
    state->setDestinations({one, two});
    api.setHandler([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Response::json(401, R"({"error":"unauthorized"})");
    });
    QStringList messages;
    QObject::connect(state.get(), &BroadcasterState::errorEventsChanged, [&] {
        messages.append(state->errorEvents().last().message);
    });

    state->startBroadcasting();
    ASSERT_TRUE(waitFor([&] {
        return messages.contains(
            u"All servers failed to connect. Check your connection settings."_s);
    }));
    test::processPendingEvents();
    EXPECT_EQ(one->connectionStatus(), ConnectionStatus::error(u"No stream key available"_s));
    EXPECT_EQ(two->connectionStatus(), ConnectionStatus::error(u"No stream key available"_s));
    EXPECT_EQ(messages.filter(u": Failed to start stream — "_s).size(), 2);
    EXPECT_TRUE(messages.filter(u"One: Failed"_s).size() == 1);
    EXPECT_EQ(messages.count(u"All servers failed to connect. Check your connection settings."_s),
              1);
    EXPECT_EQ(one->activeStreamId, u"fallback"_s) << "the mountpoint stands in for the id";

    state->stopBroadcasting();
    ASSERT_TRUE(waitFor([&] { return api.requests().size() == 4; }));
    EXPECT_EQ(targets()[2], "POST /streams/fallback/end");
}

// A hosted destination removed while the service has not yet answered leaves the check of the
// first attempts to the others.
TEST_F(HostedBroadcastTest, RemovingAHostedDestinationWhileItsStreamStartsKeepsTheCheck)
{
    FakeIcecast refusing;
    refusing.server.setDefaultScript(
        ScriptedTcpServer::Script::answer("HTTP/1.0 401 Unauthorized\r\n\r\n"));
    auto plain = destinationAt(u"Plain"_s, refusing.server.port(), ContentType::opus);
    auto service = hosted(u"Hosted"_s, refusing.server.port());
    state->setDestinations({plain, service});
    api.setHandler([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Response::json(
            200, R"({"streamId":"s-1","sourcePassword":"from-api","mountpoint":"/m1"})");
    });

    // The request to the service leaves from the event loop, so it is still unanswered here.
    state->startBroadcasting();
    state->removeDestination(service->id());
    EXPECT_TRUE(waitFor([&] {
        return state->lastError() ==
               u"All servers failed to connect. Check your connection settings."_s;
    }));
    state->stopBroadcasting();
}

// The service answers after the broadcast has stopped: that stream is ended at once, and nothing
// of the destination changes.
TEST_F(HostedBroadcastTest, ALateAnswerEndsItsStreamAndChangesNothing)
{
    auto service = hosted(u"Hosted"_s, 1, u"old-key"_s);
    state->setDestinations({service});
    api.queueResponse(HttpsTestServer::Response::json(
        200, R"({"streamId":"late","sourcePassword":"new-key","mountpoint":"/new"})"));
    // The request leaves from the event loop, so the answer comes after the stop.
    state->startBroadcasting();
    state->stopBroadcasting();
    ASSERT_TRUE(waitFor([&] { return api.requests().size() == 2; }));
    EXPECT_EQ(targets()[1], "POST /streams/late/end");
    EXPECT_EQ(service->config().streamKey, u"old-key"_s);
    EXPECT_EQ(service->config().mountpoint, u"/fallback"_s);
    EXPECT_FALSE(service->activeStreamId);
    EXPECT_FALSE(state->activeStreamId());
}

// The enable switch counts for the next broadcast: destinations switched off while live, a plain
// one and a hosted one, stay in the running broadcast until its stop. They keep streaming, and
// every live figure and control counts them: the health, the listeners, the titles, the cancel
// and the retry, the overall status, the summary.
TEST_F(HostedBroadcastTest, DestinationsSwitchedOffWhileLiveStayInTheBroadcastUntilItsStop)
{
    FakeIcecast plainServer;
    FakeIcecast hostedServer;
    auto plain = destinationAt(u"Plain"_s, plainServer.server.port(), ContentType::opus);
    auto service = hosted(u"Hosted"_s, hostedServer.server.port());
    state->setDestinations({plain, service});
    answerStreamsWithListeners();
    const auto bothConnected = [&] {
        return statusOf(*plain) == Kind::connected && statusOf(*service) == Kind::connected &&
               state->connectionStatus().kind == Kind::connected;
    };
    state->startBroadcasting();
    ASSERT_TRUE(waitFor(bothConnected));

    plain->setEnabled(false);
    service->setEnabled(false);
    EXPECT_EQ(names(state->broadcastDestinations()), (QStringList{u"Plain"_s, u"Hosted"_s}));
    const qsizetype plainSent = plainServer.body().size();
    const qsizetype hostedSent = hostedServer.body().size();
    ASSERT_TRUE(waitFor([&] {
        rig.playTone(5);
        return plainServer.body().size() > plainSent + 10'000 &&
               hostedServer.body().size() > hostedSent + 10'000;
    })) << "still streaming";

    // The tenth tick asks the service for the listeners; more than ten seconds leave a summary.
    advanceSeconds(11);
    EXPECT_NE(state->streamHealthModel().qualityTier(), streaming::QualityTier::poor)
        << "graded as if no destination were connected";
    ASSERT_TRUE(waitFor([&] { return state->listenerCount() == 7; }));

    StreamMetadata metadata;
    metadata.title = u"Title"_s;
    state->updateMetadata(metadata);
    ASSERT_TRUE(waitFor([&] {
        return plainServer.server.connectionCount() == 2 &&
               plainServer.server.received(1).contains("\r\n\r\n") &&
               occurrences(targets(), "PATCH /streams/s-1") == 1;
    })) << "the title reaches the server and the hosted stream";
    EXPECT_TRUE(plainServer.server.received(1).startsWith("GET /admin/metadata?"));

    state->cancelReconnection();
    EXPECT_EQ(statusOf(*plain), Kind::disconnected);
    EXPECT_EQ(statusOf(*service), Kind::disconnected);
    EXPECT_EQ(state->connectionStatus().kind, Kind::disconnected);
    ASSERT_TRUE(
        waitFor([&] { return !plainServer.server.isOpen(0) && !hostedServer.server.isOpen(0); }));
    state->retryConnection();
    ASSERT_TRUE(waitFor(bothConnected)) << "the retry reaches them and the overall status follows";

    state->stopBroadcasting();
    ASSERT_TRUE(state->lastStreamSummary());
    EXPECT_EQ(state->lastStreamSummary()->destinationCount, 2);
    ASSERT_TRUE(waitFor([&] { return !state->isEndingHostedStreams(); }));
    EXPECT_EQ(occurrences(targets(), "POST /streams/s-1/end"), 1);

    // The next broadcast goes to the enabled destinations only: none.
    state->startBroadcasting();
    EXPECT_FALSE(state->isStreaming());
}

// A hosted destination removed during the broadcast has its hosted stream ended once: at once
// when the service has answered its start, else as soon as it answers. The stop does not end it
// again.
TEST_F(HostedBroadcastTest, RemovingAHostedDestinationWhileLiveEndsItsStreamOnce)
{
    struct Row
    {
        const char* name;
        QByteArray streamId;
        bool connectedFirst; // else removed while the service has not answered yet
    };
    const Row rows[] = {
        {"connected", "s-1", true},
        {"its stream still starting", "s-2", false},
    };
    FakeIcecast server;
    QByteArray streamId;
    api.setHandler([&](const HttpsTestServer::Request&) {
        return HttpsTestServer::Response::json(
            200, R"({"streamId":")" + streamId + R"(","sourcePassword":"k","mountpoint":"/m"})");
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        streamId = row.streamId;
        auto plain = destinationAt(u"Plain"_s, server.server.port(), ContentType::opus);
        auto service = hosted(u"Hosted"_s, server.server.port());
        state->setDestinations({plain, service});
        const auto ends = [&] {
            return occurrences(targets(), "POST /streams/" + row.streamId + "/end");
        };

        // The request to the service leaves from the event loop, so it is still unanswered
        // right after the start.
        state->startBroadcasting();
        if (row.connectedFirst) {
            ASSERT_TRUE(waitFor([&] { return statusOf(*service) == Kind::connected; }));
        }
        state->removeDestination(service->id());
        ASSERT_TRUE(waitFor([&] { return ends() == 1 && !state->isEndingHostedStreams(); }));
        EXPECT_FALSE(service->activeStreamId);
        ASSERT_TRUE(waitFor([&] { return statusOf(*plain) == Kind::connected; }));

        state->stopBroadcasting();
        EXPECT_FALSE(state->isEndingHostedStreams()) << "the stop ended it again";
        test::processPendingEvents();
        EXPECT_EQ(ends(), 1);
    }
}

} // namespace
} // namespace zelvor::broadcast
