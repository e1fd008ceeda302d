// The controller broadcasting: start and fan-out to servers played by local scripted peers, the
// destinations' statuses and the stop. The sound server and time are doubles; the connections are
// real, on the rig's network thread.

#include "audio/silence_detector.h"
#include "audio/spectrum_analyzer.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/tests/broadcast_fixture.h"
#include "encoding/encoding_pipeline.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "streaming/network_monitor.h"
#include "streaming/stream_health_model.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/scripted_tcp_server.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace zelvor::broadcast {
namespace {

using namespace testing; // the shared fixture (broadcast_fixture.h)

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

// Audio the capture has to throw away (here more than its second of room handed over at once),
// of the output, of the microphone, or of both at once as a stall of the capture leaves it,
// counts in the summary's dropped frames, a moment lost on both once, and the log tells each
// stretch once: the frames its lines name add up to the summary's.
TEST_F(BroadcastTest, AudioTheCaptureThrowsAwayCountsInTheSummaryAndIsLoggedOnce)
{
    constexpr int kRoom = 48000;
    constexpr int kOver = 2048;
    // The microphone's backlog, when the cycles take it, is cut to the 4096 frames it keeps.
    constexpr int kMicrophoneCut = kRoom - 4096;
    struct Row
    {
        const char* name;
        bool output;     // the burst comes to the output
        bool microphone; // and to the microphone (on)
        int dropped;     // at least, in the summary
        int lines;       // of audio dropped
    };
    FakeIcecast server;
    state->setDestinations({destinationAt(u"D"_s, server.server.port(), ContentType::opus)});
    for (const Row& row : {Row{"output", true, false, kOver, 1},
                           Row{"microphone", false, true, kOver, 1},
                           Row{"both", true, true, kOver + kMicrophoneCut, 2}}) {
        SCOPED_TRACE(row.name);
        state->setMicEnabled(row.microphone);
        const test::LogCapture log;
        state->startBroadcasting();
        ASSERT_TRUE(waitFor([&] { return state->connectionStatus().kind == Kind::connected; }));
        const std::vector<float> burst(std::size_t{kRoom + kOver} * 2, 0.1F);
        // The microphone's first: the output's paces the cycles, which then find both full.
        if (row.microphone) {
            const auto stream = rig.backend->recordStream(u"mic.usb"_s, std::nullopt);
            ASSERT_TRUE(stream);
            rig.backend->deliver(*stream, burst.data(), kRoom + kOver);
        }
        if (row.output) {
            const auto stream = rig.backend->recordStream(u"speakers.monitor"_s, std::nullopt);
            ASSERT_TRUE(stream);
            rig.backend->deliver(*stream, burst.data(), kRoom + kOver);
            // The capture takes in its second of room, a cycle at a time, on its own thread.
            const encoding::EncodingPipeline* pipeline = state->primaryPipeline();
            ASSERT_TRUE(pipeline);
            ASSERT_TRUE(waitFor(
                [&] { return pipeline->handledFrames() >= std::int64_t{kRoom / 512} * 512; }));
        }
        advanceSeconds(11);
        state->stopBroadcasting();
        ASSERT_TRUE(state->lastStreamSummary());
        // What did not fit, and what the microphone's resampler held besides.
        const int dropped = state->lastStreamSummary()->droppedFrames;
        EXPECT_GE(dropped, row.dropped);
        EXPECT_LE(dropped, row.dropped + 512);
        EXPECT_EQ(log.lines().filter(u"of audio were dropped"_s).size(), row.lines)
            << log.lines().join(u'\n').toStdString();
        EXPECT_EQ(test::lossFramesTold(log.lines()), dropped)
            << log.lines().join(u'\n').toStdString();
    }
}

// The figures at the stop are read once the capture has stopped: what it loses until then (here
// a sound server that hands over nothing but gaps while the stop runs, as the silence of a lost
// capture goes on) counts in the summary and the health figures as the log's lines tell it, to the
// frame.
TEST_F(BroadcastTest, TheStopsFiguresAgreeWithTheLogWhileTheCaptureStillLoses)
{
    FakeIcecast server;
    state->setDestinations({destinationAt(u"D"_s, server.server.port(), ContentType::opus)});
    const test::LogCapture log;
    state->startBroadcasting();
    ASSERT_TRUE(waitFor([&] { return state->connectionStatus().kind == Kind::connected; }));
    advanceSeconds(11);

    std::atomic<bool> stopped{false};
    std::atomic<int> gaps{0};
    std::thread soundServer([&] {
        // Until the capture closes its stream.
        while (!stopped.load()) {
            const auto monitor = rig.backend->recordStream(u"speakers.monitor"_s, std::nullopt);
            if (!monitor) {
                return;
            }
            rig.backend->deliver(*monitor, nullptr, 512);
            gaps.fetch_add(1);
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(waitFor([&] { return gaps.load() > 100; }));
    state->stopBroadcasting();
    stopped.store(true);
    soundServer.join();

    ASSERT_TRUE(state->lastStreamSummary());
    const int dropped = state->lastStreamSummary()->droppedFrames;
    EXPECT_GE(dropped, 100 * 512);
    EXPECT_EQ(test::lossFramesTold(log.lines()), dropped) << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(state->streamHealthModel().droppedFrames(), dropped);
}

// Audio a connection loses as it closes after the stop counts in the summary of the broadcast it
// happened in, and in no other: not in the summary of a later broadcast that stopped before the
// close gave up, nor, for a broadcast too short for a summary of its own, in the summary of the
// one before it. The broadcast to a server that reads everything plays at the capture's pace and
// loses nothing, so its summary holds exactly no dropped frames, before the close and after it.
TEST_F(BroadcastTest, ALossAtACloseCountsOnlyInItsOwnBroadcastsSummary)
{
    // The close gives up when its server resets it, never on its time-out here.
    BroadcasterDependencies d = rig.dependencies(true);
    d.icecastOptions.timing.closeTimeout = 1h;
    state.reset();
    state = std::make_unique<BroadcasterState>(std::move(d));
    struct Broadcast
    {
        bool starved; // to a server that stops reading, whose close then gives up
        int seconds;
    };
    struct Row
    {
        const char* name;
        Broadcast first;
        Broadcast second;
    };
    for (const Row& row :
         {Row{"an older broadcast's loss after a newer summary", {true, 11}, {false, 11}},
          Row{"a loss of a broadcast without a summary", {false, 11}, {true, 5}}}) {
        SCOPED_TRACE(row.name);
        ScriptedTcpServer starved;
        starved.setDefaultScript(ScriptedTcpServer::Script::answer(
            kAccepted, ScriptedTcpServer::Script::Then::stopReading));
        ASSERT_TRUE(starved.listen(4096));
        FakeIcecast reading;
        std::uint64_t summedUp = 0; // the broadcast to the reading server
        const auto broadcast = [&](const Broadcast& b) {
            const auto destination =
                b.starved ? destinationAt(u"Starved"_s, starved.port(), ContentType::mp3)
                          : destinationAt(u"Reading"_s, reading.server.port(), ContentType::mp3);
            state->setDestinations({destination});
            state->startBroadcasting();
            if (!b.starved) {
                summedUp = state->broadcastGeneration();
            }
            ASSERT_TRUE(waitFor([&] { return statusOf(*destination) == Kind::connected; }));
            ASSERT_TRUE(rig.playSeconds(*state, b.seconds));
            state->stopBroadcasting();
        };
        const test::LogCapture log;
        ASSERT_NO_FATAL_FAILURE(broadcast(row.first));
        ASSERT_NO_FATAL_FAILURE(broadcast(row.second));
        ASSERT_TRUE(state->lastStreamSummary().has_value());
        EXPECT_EQ(state->lastStreamSummaryGeneration(), summedUp);
        ASSERT_EQ(state->lastStreamSummary()->droppedFrames, 0);
        ASSERT_FALSE(log.contains(u"Connection closing failed"_s)) << "a close gave up too early";

        starved.close(0);
        ASSERT_TRUE(waitFor([&] { return log.contains(u"Connection closing failed"_s); }));
        const QStringList gaveUp = log.lines().filter(u"Connection closing failed"_s);
        ASSERT_EQ(gaveUp.size(), 1);
        ASSERT_FALSE(gaveUp.front().contains(u"aborted with 0.0 s"_s)) << "the close lost no audio";
        // The loss is reported before it is logged; the controller hears of it on its next turn.
        test::processPendingEvents();
        EXPECT_EQ(state->lastStreamSummaryGeneration(), summedUp);
        EXPECT_EQ(state->lastStreamSummary()->droppedFrames, 0)
            << "the starved broadcast's loss went into the other one's summary";
        // The reading server's connection has closed by the time the server goes with the row.
        ASSERT_TRUE(waitFor([&] { return !reading.server.isOpen(0); }));
    }
}

// The live timers keep their schedule: a tick that came late does not put off the ones after it
// (nor would the meters' readings, which the glides of the windows' meters wait for).
TEST_F(BroadcastTest, ALateTickDoesNotPutOffTheNextOne)
{
    FakeIcecast server;
    state->setDestinations({destinationAt(u"D"_s, server.server.port(), ContentType::mp3)});
    state->startBroadcasting();

    struct Step
    {
        std::chrono::milliseconds advance;
        double duration; // what the last tick read
        const char* what;
    };
    for (const Step& step : {Step{1300ms, 1.3, "the first tick, 0.3 s late"},
                             Step{800ms, 2.1, "the second, due at 2 s"},
                             Step{5s, 7.1, "one tick for a jump over several"},
                             Step{900ms, 7.1, "after a jump, the next a second from it"},
                             Step{100ms, 8.1, "after a jump, the next a second from it"}}) {
        rig.clock.advance(step.advance);
        test::processPendingEvents();
        EXPECT_DOUBLE_EQ(state->streamDuration(), step.duration) << step.what;
    }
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

} // namespace
} // namespace zelvor::broadcast
