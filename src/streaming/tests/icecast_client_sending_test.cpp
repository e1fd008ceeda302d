// The Icecast source client against a scripted server on loopback: what it sends and drops, the
// backlog it reports, how it notices a stalled link, how a connection it closes ends (in the clear
// and over TLS), and chunks handed over from other threads.
// The client's timers run on a manual clock; real I/O is awaited with a bounded event loop.

#include "common/timer_queue.h"
#include "icecast_client_test_rig.h"
#include "support/https_test_server.h"
#include "support/log_capture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QSslConfiguration>

namespace zelvor::streaming {
namespace {

// ---- Sending -----------------------------------------------------------------------------------

TEST(IcecastClient, SendsChunksUnchangedInOrderOnlyWhileConnected)
{
    Rig rig;
    // Before connect(): nothing happens and chunks are dropped.
    rig.client.retryNow();
    rig.client.updateMetadata(u"Too early"_s);
    rig.client.sendAudioData("before connect", 1);
    test::processPendingEvents();
    EXPECT_TRUE(rig.states.empty());
    EXPECT_EQ(rig.server.connectionCount(), 0);

    rig.server.queueScript(Script::silent());
    rig.server.queueScript(Script::answer(kAccepted));
    rig.client.connect(rig.config());
    const qsizetype requestSize = rig.waitForRequest(0);
    ASSERT_GT(requestSize, 0);
    rig.client.sendAudioData("while connecting", 1);
    test::processPendingEvents();
    rig.server.write(0, kAccepted);
    ASSERT_TRUE(rig.waitForState(connected()));

    QByteArray body;
    for (int i = 0; i < 50; ++i) {
        const QByteArray chunk = QByteArray::number(i).repeated(i * 7 + 1);
        rig.client.sendAudioData(chunk, 960);
        rig.client.sendAudioData(QByteArray(), 960); // an empty chunk is never sent
        body += chunk;
    }
    ASSERT_TRUE(rig.waitFor([&] {
        return rig.server.received(0).size() >= requestSize + body.size() &&
               rig.bytesTaken >= body.size();
    }));
    EXPECT_EQ(rig.server.received(0).mid(requestSize), body);
    EXPECT_EQ(rig.bytesTaken, body.size()) << "counts the chunks, never the request";

    // While reconnecting chunks are dropped; the next connection gets only what follows it. The
    // client first sees what it wrote carried (at a heartbeat): nothing was lost with the
    // connection.
    ASSERT_TRUE(rig.waitFor([&] { return unacknowledgedBytes(rig.client) == 0; }));
    rig.advance(IcecastTiming{}.heartbeatInterval);
    rig.server.close(0);
    ASSERT_TRUE(rig.waitForState(reconnecting(1, 1)));
    rig.client.sendAudioData("while reconnecting", 1);
    test::processPendingEvents();
    rig.advance(1s);
    ASSERT_TRUE(rig.waitForState(connected()));
    rig.client.sendAudioData("after", 1);
    const qsizetype secondRequest = rig.waitForRequest(1);
    ASSERT_TRUE(rig.waitFor([&] { return rig.server.received(1).endsWith("after"); }));
    EXPECT_EQ(rig.server.received(1).mid(secondRequest), "after");
    EXPECT_EQ(rig.client.droppedFrames(), 0);
}

// Audio handed over the moment a connection is accepted can never come before the stream header:
// the client writes the header itself, on the first connection and on every renewed one.
TEST(IcecastClient, EveryConnectionStartsWithTheStreamHeader)
{
    Rig rig;
    rig.server.setDefaultScript(Script::answer(kAccepted));
    rig.client.setStreamHeader(QByteArray("OggS header pages"));
    rig.client.setOnStateChange([&](const State& state) {
        rig.states.push_back(state);
        if (state == connected()) {
            rig.client.sendAudioData("audio " + QByteArray::number(rig.server.connectionCount()),
                                     960);
        }
    });
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));
    const qsizetype firstRequest = rig.waitForRequest(0);
    ASSERT_TRUE(rig.waitFor([&] { return rig.server.received(0).endsWith("audio 1"); }));
    EXPECT_EQ(rig.server.received(0).mid(firstRequest), "OggS header pagesaudio 1");

    rig.server.close(0);
    ASSERT_TRUE(rig.waitForState(reconnecting(1, 1)));
    rig.advance(1s);
    ASSERT_TRUE(rig.waitForState(connected()));
    const qsizetype secondRequest = rig.waitForRequest(1);
    ASSERT_TRUE(rig.waitFor([&] { return rig.server.received(1).endsWith("audio 2"); }));
    EXPECT_EQ(rig.server.received(1).mid(secondRequest), "OggS header pagesaudio 2");
}

// The backlog says how much waits to go out, in bytes and in the audio of the chunks not yet
// gone, so that it can be graded against seconds of audio whatever the bitrate.
TEST(IcecastClient, BacklogCountsTheBytesAndTheAudioWaitingToGoOut)
{
    const IcecastTiming timing;
    Rig rig(timing, 4096);
    rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));
    const qsizetype requestSize = rig.waitForRequest(0);
    EXPECT_EQ(rig.client.backlog(), IcecastClient::Backlog{});

    // Two chunks of 20 ms each, together below the cap but far more than the server's small
    // receive buffer takes in.
    constexpr qsizetype kChunkSize = qsizetype{32} * 1024;
    rig.client.sendAudioData(QByteArray(kChunkSize, 'a'), 960);
    rig.client.sendAudioData(QByteArray(kChunkSize, 'b'), 960);
    test::processPendingEvents();
    const IcecastClient::Backlog waiting = rig.client.backlog();
    EXPECT_GT(waiting.bytes, kChunkSize);
    EXPECT_LE(waiting.bytes, 2 * kChunkSize);
    EXPECT_DOUBLE_EQ(waiting.seconds, 0.04);
    EXPECT_EQ(rig.client.droppedFrames(), 0);

    // Once everything has gone, the next look (here the heartbeat's) finds nothing waiting.
    rig.server.resumeReading(0);
    ASSERT_TRUE(
        rig.waitFor([&] { return rig.server.received(0).size() == requestSize + 2 * kChunkSize; }));
    ASSERT_TRUE(rig.waitFor([&] { return unacknowledgedBytes(rig.client) == 0; }));
    rig.advance(timing.heartbeatInterval);
    EXPECT_EQ(rig.client.backlog(), IcecastClient::Backlog{});
    EXPECT_EQ(rig.last(), connected());
}

TEST(IcecastClient, StalledLinkIsDeclaredDeadByTheHeartbeat)
{
    const IcecastTiming timing;
    Rig rig(timing, 4096);
    rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));

    // Stream headers are never dropped, so all of this waits to go out.
    for (int i = 0; i < 64; ++i) {
        rig.client.sendAudioData(QByteArray(qsizetype{16} * 1024, 'h'), 0);
    }
    test::processPendingEvents();
    for (int tick = 0; tick < 10 && rig.last() == connected(); ++tick) {
        rig.advance(timing.heartbeatInterval);
    }
    EXPECT_EQ(rig.states, (std::vector{connecting(), connected(), reconnecting(1, 1)}));
}

// The audio waiting on a connection that ends before it has gone is lost with it, and counted as
// dropped: a second a chunk, within the cap, to a server that reads nothing, on a connection given
// up (no progress for a heartbeat) or closed by a disconnect that gives up after its time-out,
// whether Qt's own buffer still holds bytes (chunks bigger than the kernel's send buffer) or the
// kernel holds them all (a send buffer set big enough), or that fails while it waits (the server
// resets it). A close that gives up reports its loss once, for whoever sums up the broadcast
// after the client is gone, and logs it; it resets the connection, so that a server that reads
// again afterwards gets nothing of the audio counted as lost (the kernel would otherwise go on
// sending it after the close).
TEST(IcecastClient, AudioWaitingOnAConnectionThatEndsCountsAsDropped)
{
    enum class Ending
    {
        givenUp,
        closeTimesOut,
        closeTimesOutInTheKernel,
        closeTimesOutThenTheServerReads,
        closeFails,
    };
    struct Row
    {
        const char* what;
        Ending ending;
        qsizetype chunkSize;
    };
    for (const Row& row :
         {Row{"given up", Ending::givenUp, qsizetype{64} * 1024},
          Row{"close times out", Ending::closeTimesOut, qsizetype{2} * 1024 * 1024},
          Row{"close times out, all in the kernel",
              Ending::closeTimesOutInTheKernel,
              qsizetype{16} * 1024},
          Row{"close times out, all in the kernel, then the server reads again",
              Ending::closeTimesOutThenTheServerReads,
              qsizetype{16} * 1024},
          Row{"close fails, all in the kernel", Ending::closeFails, qsizetype{16} * 1024}}) {
        SCOPED_TRACE(row.what);
        const bool closes = row.ending != Ending::givenUp;
        const bool inTheKernel = row.ending == Ending::closeTimesOutInTheKernel ||
                                 row.ending == Ending::closeTimesOutThenTheServerReads ||
                                 row.ending == Ending::closeFails;
        const IcecastTiming timing;
        Rig rig(timing, 4096);
        LogCapture log;
        std::vector<std::int64_t> lostAtClose;
        rig.client.setOnAudioLostAtClose(
            [&lostAtClose](std::int64_t frames) { lostAtClose.push_back(frames); });
        rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
        rig.client.connect(rig.config());
        ASSERT_TRUE(rig.waitForState(connected()));
        QTcpSocket* socket = rig.client.findChild<QTcpSocket*>();
        ASSERT_NE(socket, nullptr);
        if (inTheKernel) {
            // Room for the four chunks, whatever the machine's defaults.
            const int sendBuffer = 128 * 1024;
            ASSERT_EQ(::setsockopt(static_cast<int>(socket->socketDescriptor()),
                                   SOL_SOCKET,
                                   SO_SNDBUF,
                                   &sendBuffer,
                                   sizeof sendBuffer),
                      0);
        }

        constexpr std::int64_t kFrames = common::kAudioFrameRate;
        for (int i = 0; i < 4; ++i) {
            rig.client.sendAudioData(QByteArray(row.chunkSize, 'a'), kFrames);
        }
        test::processPendingEvents();
        if (inTheKernel) {
            ASSERT_EQ(socket->bytesToWrite(), 0) << "the kernel took every chunk";
            ASSERT_GT(unacknowledgedBytes(rig.client), 3 * row.chunkSize);
        }
        if (closes) {
            rig.client.disconnect();
        }
        test::processPendingEvents();
        ASSERT_EQ(rig.client.droppedFrames(), 0) << "four seconds fit under the cap";
        switch (row.ending) {
        case Ending::givenUp:
            for (int tick = 0; tick < 10 && rig.last() == connected(); ++tick) {
                rig.advance(timing.heartbeatInterval);
            }
            ASSERT_EQ(rig.last(), reconnecting(1, 1));
            break;
        case Ending::closeTimesOut:
        case Ending::closeTimesOutInTheKernel:
        case Ending::closeTimesOutThenTheServerReads:
            rig.advance(timing.closeTimeout / 2);
            ASSERT_EQ(rig.client.droppedFrames(), 0) << "the close still waits";
            rig.advance(timing.closeTimeout / 2);
            break;
        case Ending::closeFails:
            // The close looks at what is left, then the server resets the connection.
            rig.advance(timing.closeTimeout / 2);
            rig.server.close(0);
            break;
        }
        // The server's small buffer took part of the first chunk at most: the rest is lost.
        EXPECT_TRUE(rig.waitFor([&] { return rig.client.droppedFrames() >= 3 * kFrames; }));
        EXPECT_LE(rig.client.droppedFrames(), 4 * kFrames);
        test::processPendingEvents();
        if (closes) {
            EXPECT_EQ(lostAtClose, std::vector{rig.client.droppedFrames()});
            EXPECT_EQ(log.clientLines(u"Connection closing failed"_s).size(), 1)
                << log.lines().join(u'\n').toStdString();
        } else {
            EXPECT_TRUE(lostAtClose.empty()) << "a connection given up while streaming is no close";
        }
        if (row.ending == Ending::closeTimesOutThenTheServerReads) {
            // Reading again, the server gets at most the part of the first lost chunk that it
            // had taken in before the close gave up.
            const qsizetype requestSize = rig.waitForRequest(0);
            rig.server.resumeReading(0);
            ASSERT_TRUE(rig.waitFor([&] { return !rig.server.isOpen(0); }));
            const std::int64_t lostChunks = rig.client.droppedFrames() / kFrames;
            EXPECT_LT(rig.server.received(0).size() - requestSize,
                      (4 - lostChunks + 1) * row.chunkSize)
                << "the server got audio counted as lost";
        }
    }
}

// A TLS connection closes with its closing alert once the server has acknowledged everything,
// and the alert leaves on a later turn of the thread's event loop. A time-out that comes before
// it has left (the look that found everything gone came just before the time-out, and the event
// loop did not turn in between) still ends the connection at once.
TEST(IcecastClient, ATlsCloseWhoseClosingAlertHasNotLeftIsAbortedAtTheTimeOut)
{
    ASSERT_TRUE(QSslSocket::supportsSsl()) << "Qt has no TLS backend";
    const std::optional<QSslConfiguration> tls = test::HttpsTestServer::serverConfiguration();
    ASSERT_TRUE(tls.has_value()) << "no test certificate";
    const IcecastTiming timing;
    test::ManualClock clock;
    test::ScriptedTcpServer server;
    ASSERT_TRUE(server.listenEncrypted(*tls, 4096));
    server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    IcecastClient client(
        clock, IcecastClientOptions{timing, test::HttpsTestServer::caCertificates(), nullptr, {}});
    bool isConnected = false;
    client.setOnStateChange([&](const State& state) { isConnected = state == connected(); });
    model::StreamConfig config = streamConfig(server.port());
    config.useTLS = true;
    client.connect(config);
    ASSERT_TRUE(test::processEventsUntil([&] { return isConnected; }, kWait));
    const QPointer<QSslSocket> socket = client.findChild<QSslSocket*>();
    ASSERT_NE(socket, nullptr);

    // The close's first look finds audio the server has not taken in.
    constexpr qsizetype kAudio = qsizetype{64} * 1024;
    client.sendAudioData(QByteArray(kAudio, 'a'), common::kAudioFrameRate);
    test::processPendingEvents();
    client.disconnect();
    test::processPendingEvents();
    ASSERT_EQ(socket->state(), QAbstractSocket::ConnectedState) << "the close waits";

    // The server takes it all in before the close looks again.
    const qsizetype requestSize = server.received(0).indexOf("\r\n\r\n") + 4;
    server.resumeReading(0);
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            int unacknowledged = -1;
            const auto fd = static_cast<int>(socket->socketDescriptor());
            return server.received(0).size() >= requestSize + kAudio &&
                   socket->bytesToWrite() == 0 && socket->encryptedBytesToWrite() == 0 &&
                   ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
        },
        kWait));

    // The close looks again just before its time-out, and the time-out comes before the event
    // loop turns again: only the client's timers run.
    common::TimerQueue* timers = client.findChild<common::TimerQueue*>();
    ASSERT_NE(timers, nullptr);
    clock.advance(timing.closeTimeout - 1ms);
    QCoreApplication::sendPostedEvents(timers, QEvent::MetaCall);
    ASSERT_TRUE(socket);
    ASSERT_EQ(socket->state(), QAbstractSocket::ClosingState) << "the closing alert waits";
    clock.advance(1ms);
    QCoreApplication::sendPostedEvents(timers, QEvent::MetaCall);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState) << "still closing";
    test::processPendingEvents();
    EXPECT_TRUE(socket.isNull()) << "the closed connection is deleted";
    EXPECT_EQ(client.droppedFrames(), 0) << "the server had everything";
}

TEST(IcecastClient, QuietLinkWithNothingWaitingStaysUp)
{
    const IcecastTiming timing;
    Rig rig(timing);
    rig.server.setDefaultScript(Script::answer(kAccepted));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));
    rig.client.sendAudioData(QByteArray(1000, 'a'), 960);
    ASSERT_TRUE(rig.waitFor([&] { return rig.bytesTaken == 1000; }));
    // The manual clock moves while real time stands still: let the kernel see the bytes
    // acknowledged first, as it would long before a heartbeat in real time.
    ASSERT_TRUE(rig.waitFor([&] { return unacknowledgedBytes(rig.client) == 0; }));

    for (int tick = 0; tick < 5; ++tick) {
        rig.advance(timing.heartbeatInterval);
    }
    test::processPendingEvents();
    EXPECT_EQ(rig.states, (std::vector{connecting(), connected()}));
    EXPECT_EQ(rig.server.connectionCount(), 1);
}

TEST(IcecastClient, BacklogCapDropsWholeAudioChunksButNeverStreamHeaders)
{
    // A second of audio a chunk: the cap of five seconds is far below what is sent while the
    // server reads nothing.
    Rig rig({}, 4096);
    rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));
    const qsizetype requestSize = rig.waitForRequest(0);

    // Headers as big as audio chunks: they would not fit either if the cap applied to them.
    constexpr int kAudioChunks = 40;
    constexpr int kHeaderEvery = 8;
    constexpr qsizetype kChunkSize = 4096;
    constexpr std::int64_t kFrames = common::kAudioFrameRate;
    auto chunk = [](char kind, int i) {
        return QByteArray(kind + QByteArray::number(i).rightJustified(4, '0'))
            .leftJustified(kChunkSize, '.');
    };
    QList<QByteArray> sent;
    for (int i = 0; i < kAudioChunks; ++i) {
        if (i % kHeaderEvery == 0) {
            sent.append(chunk('H', i / kHeaderEvery));
            rig.client.sendAudioData(sent.back(), 0);
        }
        sent.append(chunk('A', i));
        rig.client.sendAudioData(sent.back(), kFrames);
    }
    test::processPendingEvents();
    const std::int64_t dropped = rig.client.droppedFrames();
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(dropped % kFrames, 0) << "chunks are dropped whole";
    const auto keptAudio = static_cast<int>(kAudioChunks - dropped / kFrames);
    constexpr int kHeaders = kAudioChunks / kHeaderEvery;
    const qsizetype bodySize = (kHeaders + keptAudio) * kChunkSize;

    rig.server.resumeReading(0);
    ASSERT_TRUE(
        rig.waitFor([&] { return rig.server.received(0).size() >= requestSize + bodySize; }));
    const QByteArray body = rig.server.received(0).mid(requestSize);
    ASSERT_EQ(body.size(), bodySize);

    // What arrives is whole chunks in the order sent, every header among them.
    QList<QByteArray> arrived;
    for (qsizetype at = 0; at < body.size(); at += kChunkSize) {
        arrived.append(body.mid(at, kChunkSize));
    }
    QList<QByteArray> expected;
    std::copy_if(sent.begin(), sent.end(), std::back_inserter(expected), [&](const QByteArray& c) {
        return c.startsWith('H') || arrived.contains(c);
    });
    EXPECT_EQ(arrived, expected);
    EXPECT_EQ(arrived.size(), kHeaders + keptAudio);
}

// Far more than the kernel takes at once, handed over while the server reads nothing and again
// while it catches up: what the kernel cannot take waits in the client's buffer, and every byte
// arrives once, in order, and is reported sent.
TEST(IcecastClient, WritesTheKernelCannotTakeAtOnceArriveInOrder)
{
    Rig rig({}, 4096);
    rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));
    const qsizetype requestSize = rig.waitForRequest(0);

    // Stream headers, which no backlog drops, 4 MiB in all: the first half is already more than
    // the kernel takes while the server reads nothing.
    constexpr int kBatches = 8;
    constexpr int kChunks = 32;
    QByteArray body;
    const auto handOver = [&](int batch) {
        for (int i = 0; i < kChunks; ++i) {
            const QByteArray name = QByteArray::number(batch) + ':' + QByteArray::number(i);
            const QByteArray chunk = name.leftJustified(qsizetype{16} * 1024, '.');
            rig.client.sendAudioData(chunk, 0);
            body += chunk;
        }
        test::processPendingEvents();
    };
    for (int batch = 0; batch < kBatches / 2; ++batch) {
        handOver(batch);
    }
    rig.server.resumeReading(0);
    for (int batch = kBatches / 2; batch < kBatches; ++batch) {
        handOver(batch);
    }
    ASSERT_TRUE(
        rig.waitFor([&] { return rig.server.received(0).size() >= requestSize + body.size(); }));
    EXPECT_TRUE(rig.server.received(0).mid(requestSize) == body);
    EXPECT_EQ(rig.bytesTaken, body.size());
    EXPECT_EQ(rig.last(), connected());
}

// Once chunks flow, a paced client writes them at its turns instead of waking its thread for each:
// what comes between two turns goes out as one write at the next. A call never waits for a turn,
// and a turn that finds nothing ends the pacing, so the next chunk goes out at once.
TEST(IcecastClient, PacedChunksGoOutTogetherAtEachTurnAndCallsDoNotWait)
{
    test::ManualClock clock;
    test::ScriptedTcpServer server;
    ASSERT_TRUE(server.listen());
    server.setDefaultScript(Script::answer(kAccepted));
    const auto pacer = std::make_shared<SendPacer>(clock, 40ms);
    IcecastClient client(clock, IcecastClientOptions{{}, {}, pacer, {}});
    bool isConnected = false;
    client.setOnStateChange([&](const State& state) { isConnected = state == connected(); });
    std::vector<std::int64_t> writes; // what each drain took, and so wrote
    client.setOnBytesTaken([&](std::int64_t bytes) { writes.push_back(bytes); });
    const auto received = [&] {
        const QByteArray all = server.received(0);
        return all.mid(all.indexOf("\r\n\r\n") + 4);
    };
    const auto advance = [&](std::chrono::milliseconds by) {
        clock.advance(by);
        test::processPendingEvents();
    };
    client.connect(streamConfig(server.port()));
    ASSERT_TRUE(test::processEventsUntil([&] { return isConnected; }, kWait));

    client.sendAudioData("first", 960); // nothing flowed yet: out at once
    ASSERT_TRUE(test::processEventsUntil([&] { return received() == "first"; }, kWait));

    client.sendAudioData("second", 960);
    client.sendAudioData("third", 960);
    test::processPendingEvents();
    advance(39ms);
    EXPECT_EQ(writes, std::vector<std::int64_t>{5}) << "the chunks wait for the turn";
    advance(1ms);
    EXPECT_EQ(writes, (std::vector<std::int64_t>{5, 11})) << "one write for both";
    ASSERT_TRUE(test::processEventsUntil([&] { return received() == "firstsecondthird"; }, kWait));

    advance(40ms); // a turn with nothing to write: the pacing ends
    client.sendAudioData("fourth", 960);
    ASSERT_TRUE(
        test::processEventsUntil([&] { return received() == "firstsecondthirdfourth"; }, kWait));

    // Paced again; the disconnect takes the chunk before it along without waiting for the turn.
    client.sendAudioData("fifth", 960);
    client.disconnect();
    ASSERT_TRUE(test::processEventsUntil([&] { return !server.isOpen(0); }, kWait));
    EXPECT_EQ(received(), "firstsecondthirdfourthfifth");
    EXPECT_EQ(server.connectionCount(), 1);
}

// What the connection took is reported when a drain takes it, not when it is handed over: a paced
// chunk counts only at its turn, and just before the progress measured once it is written, so
// that what the link carried is never counted before what it was given.
TEST(IcecastClient, PacedChunksCountAsTakenAtTheirTurnWithWhatWasWrittenOfThem)
{
    test::ManualClock clock;
    test::ScriptedTcpServer server;
    ASSERT_TRUE(server.listen());
    server.setDefaultScript(Script::answer(kAccepted));
    const auto pacer = std::make_shared<SendPacer>(clock, 40ms);
    IcecastClient client(clock, IcecastClientOptions{{}, {}, pacer, {}});
    bool isConnected = false;
    client.setOnStateChange([&](const State& state) { isConnected = state == connected(); });
    // 't'aken with its bytes, or 'p'rogress measured, in order.
    std::vector<std::pair<char, std::int64_t>> reports;
    client.setOnBytesTaken([&](std::int64_t bytes) { reports.emplace_back('t', bytes); });
    client.setOnProgress(
        [&](std::int64_t, const IcecastClient::Backlog&) { reports.emplace_back('p', 0); });
    const auto advance = [&](std::chrono::milliseconds by) {
        clock.advance(by);
        test::processPendingEvents();
    };
    client.connect(streamConfig(server.port()));
    ASSERT_TRUE(test::processEventsUntil([&] { return isConnected; }, kWait));

    using Reports = std::vector<std::pair<char, std::int64_t>>;
    client.sendAudioData("first", 960); // nothing flowed yet: taken at once
    ASSERT_TRUE(test::processEventsUntil([&] { return reports.size() >= 3; }, kWait));
    EXPECT_EQ(reports, (Reports{{'p', 0}, {'t', 5}, {'p', 0}}));

    client.sendAudioData("second", 960);
    client.sendAudioData("third", 960);
    test::processPendingEvents();
    advance(39ms);
    EXPECT_EQ(reports.size(), 3U) << "handed over, but not taken before the turn";
    advance(1ms);
    EXPECT_EQ(reports, (Reports{{'p', 0}, {'t', 5}, {'p', 0}, {'p', 0}, {'t', 11}, {'p', 0}}));
}

// A chunk the backlog cap drops was taken all the same: it counts as taken and is never written,
// so a link that cannot keep up shows it.
TEST(IcecastClient, ChunksTheBacklogCapDropsCountAsTakenButNeverAsWritten)
{
    Rig rig({}, 4096);
    rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    std::int64_t taken = 0;
    rig.client.setOnBytesTaken([&](std::int64_t bytes) { taken += bytes; });
    rig.client.connect(rig.config());
    ASSERT_TRUE(rig.waitForState(connected()));
    const qsizetype requestSize = rig.waitForRequest(0);

    // A second of audio a chunk: the cap of five seconds is far below what is sent.
    constexpr int kChunks = 40;
    constexpr qsizetype kChunkSize = 4096;
    constexpr std::int64_t kFrames = common::kAudioFrameRate;
    for (int i = 0; i < kChunks; ++i) {
        rig.client.sendAudioData(QByteArray(kChunkSize, 'a'), kFrames);
    }
    test::processPendingEvents();
    EXPECT_EQ(taken, kChunks * kChunkSize);
    const std::int64_t droppedChunks = rig.client.droppedFrames() / kFrames;
    EXPECT_GT(droppedChunks, 0);

    rig.server.resumeReading(0);
    const qsizetype written = (kChunks - droppedChunks) * kChunkSize;
    ASSERT_TRUE(
        rig.waitFor([&] { return rig.server.received(0).size() >= requestSize + written; }));
    test::processPendingEvents();
    EXPECT_EQ(rig.server.received(0).size(), requestSize + written);
    EXPECT_EQ(taken, kChunks * kChunkSize);
}

// Each stretch of audio a connection drops is one line, with its frames and why, once a second of
// audio has gone out without a new drop, or at the disconnect: the frames the lines name add up
// to the connection's dropped frames.
TEST(IcecastClient, EachStretchOfDroppedAudioIsOneLineWithItsFrames)
{
    constexpr qsizetype kChunkSize = 4096;
    constexpr std::int64_t kFrames = common::kAudioFrameRate; // a second of audio a chunk
    for (const bool endsByDisconnect : {false, true}) {
        SCOPED_TRACE(endsByDisconnect ? "ended by the disconnect" : "ended by audio going out");
        const test::LogCapture log;
        Rig rig({}, 4096);
        rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
        rig.client.connect(rig.config());
        ASSERT_TRUE(rig.waitForState(connected()));
        const qsizetype requestSize = rig.waitForRequest(0);
        const auto send = [&](int chunks) {
            for (int i = 0; i < chunks; ++i) {
                rig.client.sendAudioData(QByteArray(kChunkSize, 'a'), kFrames);
            }
            test::processPendingEvents();
        };
        const auto told = [&log] {
            static const QRegularExpression count(u"\\((\\d+) frames\\)"_s);
            const QStringList lines = log.lines().filter(u"of audio were dropped because"_s);
            std::int64_t frames = 0;
            for (const QString& line : lines) {
                frames += count.match(line).captured(1).toLongLong();
            }
            return std::pair{lines.size(), frames};
        };

        send(20);
        const std::int64_t dropped = rig.client.droppedFrames();
        ASSERT_GT(dropped, 0);
        EXPECT_EQ(told().first, 0) << "the stretch goes on while nothing has gone out";
        if (endsByDisconnect) {
            rig.client.disconnect();
        } else {
            // The server reads again; once what waited has gone, the next second of audio goes
            // out and ends the stretch.
            rig.server.resumeReading(0);
            const qsizetype kept = (20 - dropped / kFrames) * kChunkSize;
            ASSERT_TRUE(
                rig.waitFor([&] { return rig.server.received(0).size() >= requestSize + kept; }));
            send(1);
        }
        ASSERT_TRUE(rig.waitFor([&] { return told().first == 1; }));
        EXPECT_EQ(told().second, dropped);
        const QString line = log.lines().filter(u"of audio were dropped because"_s).front();
        EXPECT_TRUE(line.contains(u"Stream to 127.0.0.1:%1/live: "_s.arg(rig.server.port())))
            << line.toStdString();
        EXPECT_TRUE(line.endsWith(u"because the link did not carry them in time (the backlog "
                                  u"reached its cap)"_s))
            << line.toStdString();
    }
}

// The backlog cap is audio time, counted from the chunks themselves: after a step down from 256 to
// 64 kbit/s the chunks still waiting, four times as many bytes a second as the new ones, are
// never what makes the cap drop, and the cap still holds five seconds. The link is told only of
// bytes that have left the kernel's queue as carried: the server that stops reading leaves what
// waits there uncarried, until it reads again.
TEST(IcecastClient, TheBacklogCapIsAudioTimeAcrossAStepDownAndWaitingBytesAreNotCarried)
{
    Rig rig({}, 4096);
    rig.server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    std::int64_t carried = 0;
    std::int64_t waiting = 0;
    rig.client.setOnProgress([&](std::int64_t bytes, const IcecastClient::Backlog& backlog) {
        carried += bytes;
        waiting = backlog.bytes;
    });
    model::StreamConfig config = rig.config();
    config.bitrate = 256'000;
    rig.client.connect(config);
    ASSERT_TRUE(rig.waitForState(connected()));
    const qsizetype requestSize = rig.waitForRequest(0);

    // 128 ms a chunk: 4096 bytes at 256 kbit/s, 1024 bytes at 64 kbit/s.
    constexpr std::int64_t kFrames = common::kAudioFrameRate * 128 / 1000;
    constexpr int kBeforeStep = 30; // 3.84 s, well within the cap
    for (int i = 0; i < kBeforeStep; ++i) {
        rig.client.sendAudioData(QByteArray(4096, 'a'), kFrames);
    }
    test::processPendingEvents();
    EXPECT_EQ(rig.client.droppedFrames(), 0);
    rig.client.setStreamBitrate(64'000);
    constexpr int kAfterStep = 30;
    for (int i = 0; i < kAfterStep; ++i) {
        rig.client.sendAudioData(QByteArray(1024, 'b'), kFrames);
    }
    test::processPendingEvents();

    // The server's small receive buffer took the first few kilobytes: what still waits is what
    // the cap holds.
    const std::int64_t dropped = rig.client.droppedFrames() / kFrames;
    const std::int64_t keptAfter = kAfterStep - dropped;
    EXPECT_GT(dropped, 0);
    EXPECT_LE(rig.client.backlog().seconds, 5.0);
    EXPECT_GT(rig.client.backlog().seconds, 5.0 - 0.128)
        << "the cap holds about five seconds after the step";
    EXPECT_EQ(waiting, rig.client.backlog().bytes);
    const qsizetype kept = qsizetype{kBeforeStep} * 4096 + qsizetype{keptAfter} * 1024;
    EXPECT_LT(carried, kept) << "what waits in the kernel is not carried";

    rig.server.resumeReading(0);
    ASSERT_TRUE(rig.waitFor([&] { return rig.server.received(0).size() >= requestSize + kept; }));
    EXPECT_EQ(rig.server.received(0).mid(requestSize, qsizetype{kBeforeStep} * 4096),
              QByteArray(qsizetype{kBeforeStep} * 4096, 'a'))
        << "nothing that waited before the step was dropped";
    // Each further chunk makes the client look again.
    ASSERT_TRUE(rig.waitFor([&] {
        rig.client.sendAudioData("c", 0);
        return carried >= kept;
    }));
}

// ---- Threads -----------------------------------------------------------------------------------

/// The threads' tests hand over minutes of audio in a burst, far faster than it plays: a cap that
/// holds all of it, so that only order and completeness are looked at. Nor is a connection ever
/// given up for want of progress: the manual clock runs far ahead of the kernel's delayed
/// acknowledgements, which keep bytes outstanding for a moment of real time.
IcecastClientOptions burstOptions(std::shared_ptr<SendPacer> pacer = nullptr)
{
    IcecastTiming timing;
    timing.maxBacklog = std::chrono::hours{1};
    timing.heartbeatInterval = std::chrono::hours{24};
    timing.closeTimeout = std::chrono::hours{24};
    return IcecastClientOptions{timing, {}, std::move(pacer), {}};
}

TEST(IcecastClientThreads, ChunksFromAnotherThreadArriveInOrder)
{
    test::ManualClock clock;
    test::ScriptedTcpServer server;
    ASSERT_TRUE(server.listen());
    server.setDefaultScript(Script::answer(kAccepted));

    test::JoinedThread network;
    network.start();
    std::shared_ptr<IcecastClient> client =
        IcecastClient::create(clock, burstOptions(), network.thread());
    // Reports come on the client's thread, whoever made the calls.
    std::atomic<int> reportsElsewhere{0};
    auto onNetworkThread = [&] {
        if (QThread::currentThread() != network.thread()) {
            ++reportsElsewhere;
        }
    };
    client->setOnStateChange([&](const State&) { onNetworkThread(); });
    client->setOnBytesTaken([&](std::int64_t) { onNetworkThread(); });
    std::atomic<QThread*> deletedOn{nullptr};
    QObject::connect(
        client.get(),
        &QObject::destroyed,
        client.get(),
        [&] { deletedOn = QThread::currentThread(); },
        Qt::DirectConnection);
    model::StreamConfig config;
    config.serverURL = u"127.0.0.1"_s;
    config.port = server.port();
    config.streamKey = u"hackme"_s;
    client->connect(config);
    ASSERT_TRUE(test::processEventsUntil([&] { return client->state() == connected(); }, kWait));

    // Less than the backlog cap in all, so that nothing may be dropped however slow the socket.
    std::vector<QByteArray> chunks;
    QByteArray body;
    for (int i = 0; i < 200; ++i) {
        chunks.push_back(QByteArray::number(i).leftJustified(300, '.'));
        body += chunks.back();
    }
    std::thread encoder([&chunks, held = client] {
        for (const QByteArray& chunk : chunks) {
            held->sendAudioData(chunk, 960);
        }
    });
    encoder.join();

    const auto requestSize = [&] {
        return server.received(0).indexOf("\r\n\r\n") + 4;
    };
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return server.received(0).size() >= requestSize() + body.size(); }, kWait));
    EXPECT_EQ(server.received(0).mid(requestSize()), body);
    EXPECT_EQ(client->droppedFrames(), 0);
    EXPECT_EQ(reportsElsewhere, 0);

    // The last owner lets go on another thread; the client is deleted on its own.
    std::thread([last = std::move(client)]() mutable { last.reset(); }).join();
    EXPECT_TRUE(test::processEventsUntil([&] { return deletedOn.load() != nullptr; }, kWait));
    EXPECT_EQ(deletedOn.load(), network.thread());
    EXPECT_TRUE(network.stop());
}

// Two paced clients sharing the network thread's turns, each fed by an encoder on a thread of its
// own while the turns come: whenever a chunk arrives against a turn that is just ending, it is
// either taken by that turn or wakes the thread, so every chunk reaches its mount in order.
TEST(IcecastClientThreads, PacedClientsGetEveryChunkOfTheirEncodersInOrder)
{
    test::ManualClock clock;
    test::ScriptedTcpServer server;
    ASSERT_TRUE(server.listen());
    server.setDefaultScript(Script::answer(kAccepted));
    test::JoinedThread network;
    network.start();
    const std::shared_ptr<SendPacer> pacer = SendPacer::create(clock, network.thread());

    constexpr int kClients = 2;
    std::vector<std::shared_ptr<IcecastClient>> clients;
    std::vector<QByteArray> bodies(kClients);
    std::vector<std::vector<QByteArray>> chunks(kClients);
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(IcecastClient::create(clock, burstOptions(pacer), network.thread()));
        clients.back()->connect(streamConfig(server.port()));
        ASSERT_TRUE(test::processEventsUntil([&] { return clients.back()->state() == connected(); },
                                             kWait));
        for (int i = 0; i < 2000; ++i) {
            chunks[c].push_back(QByteArray::number(c) + ':' + QByteArray::number(i) + ';');
            bodies[c] += chunks[c].back();
        }
    }
    std::vector<std::thread> encoders;
    encoders.reserve(kClients);
    std::array<std::atomic<qsizetype>, kClients> handed{};
    for (int c = 0; c < kClients; ++c) {
        encoders.emplace_back([&chunks, &handed, c, held = clients[c]] {
            for (std::size_t i = 0; i < chunks[c].size(); ++i) {
                held->sendAudioData(chunks[c][i], 960);
                handed[c] += chunks[c][i].size();
                if (i % 16 == 0) {
                    std::this_thread::yield(); // lets turns end between the chunks
                }
            }
        });
    }
    const auto body = [&](int connection) {
        const QByteArray all = server.received(connection);
        return all.mid(all.indexOf("\r\n\r\n") + 4);
    };
    // The turns come as fast as the test moves the clock, while the encoders hand over. The clock
    // moves only while something handed over has not arrived, and one turn at a time: neither
    // encoders nor a network thread held back by a busy machine may look like a silent connection
    // to the clients' watch for a dead link.
    EXPECT_TRUE(test::processEventsUntil(
        [&] {
            bool waiting = false;
            for (int c = 0; c < kClients; ++c) {
                waiting = waiting || body(c).size() < handed[c].load();
            }
            if (waiting) {
                clock.advance(SendPacer::kDefaultInterval);
                network.drain();
            }
            return body(0).size() >= bodies[0].size() && body(1).size() >= bodies[1].size();
        },
        kWait));
    for (std::thread& encoder : encoders) {
        encoder.join();
    }
    for (int c = 0; c < kClients; ++c) {
        EXPECT_EQ(body(c), bodies[c]) << "connection " << c;
        EXPECT_EQ(clients[c]->droppedFrames(), 0);
    }
    clients.clear();
    EXPECT_TRUE(network.stop());
}

// An encoder's bursts, each followed at once, on the same thread, by a disconnect and a new
// connection: whatever a burst's chunks share on their way to the network thread, each connection
// gets its own burst whole and in order, and never a chunk handed over before it was made.
TEST(IcecastClientThreads, EachBurstReachesItsOwnConnectionWholeAndNothingLater)
{
    test::ManualClock clock;
    test::ScriptedTcpServer server;
    ASSERT_TRUE(server.listen());
    server.setDefaultScript(Script::answer(kAccepted));
    test::JoinedThread network;
    network.start();
    std::shared_ptr<IcecastClient> client =
        IcecastClient::create(clock, burstOptions(), network.thread());
    std::mutex mutex;
    std::condition_variable connectedAgain;
    int connections = 0;
    client->setOnStateChange([&](const State& state) {
        if (state == connected()) {
            const std::lock_guard lock(mutex);
            ++connections;
            connectedAgain.notify_all();
        }
    });

    // Each burst stays below the backlog cap, so that nothing may be dropped however slow the
    // socket.
    constexpr int kBursts = 4;
    constexpr int kChunks = 400;
    const auto chunk = [](int burst, int i) {
        const QByteArray name = '<' + QByteArray::number(burst) + ':' + QByteArray::number(i);
        return name.leftJustified(150, '.');
    };
    std::atomic<bool> encoderDone{false};
    std::atomic<bool> encoderTimedOut{false};
    std::thread encoder([&, held = client, config = streamConfig(server.port())] {
        held->connect(config);
        for (int burst = 0; burst < kBursts; ++burst) {
            std::unique_lock lock(mutex);
            if (!connectedAgain.wait_for(lock, kWait, [&] { return connections > burst; })) {
                encoderTimedOut = true;
                break;
            }
            lock.unlock();
            for (int i = 0; i < kChunks; ++i) {
                held->sendAudioData(chunk(burst, i), 960);
            }
            held->disconnect();
            if (burst + 1 < kBursts) {
                held->connect(config);
            }
        }
        encoderDone = true;
    });
    const bool allClosed = test::processEventsUntil(
        [&] {
            if (!encoderDone || server.connectionCount() < kBursts) {
                return false;
            }
            for (int connection = 0; connection < kBursts; ++connection) {
                if (server.isOpen(connection)) {
                    // A closing connection looks for its bytes acknowledged on the client's clock.
                    clock.advance(1s);
                    return false;
                }
            }
            return true;
        },
        kWait);
    encoder.join();
    ASSERT_FALSE(encoderTimedOut);
    ASSERT_TRUE(allClosed);

    EXPECT_EQ(server.connectionCount(), kBursts);
    for (int burst = 0; burst < kBursts; ++burst) {
        SCOPED_TRACE(burst);
        QByteArray expected;
        for (int i = 0; i < kChunks; ++i) {
            expected += chunk(burst, i);
        }
        const QByteArray received = server.received(burst);
        const qsizetype requestSize = received.indexOf("\r\n\r\n") + 4;
        EXPECT_TRUE(received.mid(requestSize) == expected)
            << received.size() - requestSize << " bytes for " << expected.size();
    }
    EXPECT_EQ(client->droppedFrames(), 0);
    client.reset();
    EXPECT_TRUE(network.stop());
}

// A close still waiting when its network thread ends (the application quits while a server reads
// nothing, the client long gone) gives up then, as the thread ends: what the server has not
// acknowledged is lost and reported once, and the connection goes with the thread instead of
// staying behind with its socket open.
TEST(IcecastClientThreads, ACloseStillWaitingWhenItsThreadEndsGivesUp)
{
    test::ManualClock clock;
    test::ScriptedTcpServer server;
    ASSERT_TRUE(server.listen(4096));
    server.setDefaultScript(Script::answer(kAccepted, Then::stopReading));
    const int inUseBefore = IcecastClient::connectionsInUse();
    test::JoinedThread network;
    network.start();
    std::shared_ptr<IcecastClient> client =
        IcecastClient::create(clock, burstOptions(), network.thread());
    std::atomic<std::int64_t> lostAtClose{0};
    std::atomic<int> reports{0};
    client->setOnAudioLostAtClose([&](std::int64_t frames) {
        lostAtClose += frames;
        ++reports;
    });
    client->connect(streamConfig(server.port()));
    ASSERT_TRUE(test::processEventsUntil([&] { return client->state() == connected(); }, kWait));

    constexpr std::int64_t kFrames = common::kAudioFrameRate;
    for (int i = 0; i < 4; ++i) {
        client->sendAudioData(QByteArray(qsizetype{16} * 1024, 'a'), kFrames);
    }
    client->disconnect();
    client.reset();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return IcecastClient::connectionsInUse() == inUseBefore + 1; }, kWait))
        << "the client is gone and its close waits";
    EXPECT_EQ(reports, 0);

    EXPECT_TRUE(network.stop());
    EXPECT_EQ(IcecastClient::connectionsInUse(), inUseBefore) << "the close stayed behind";
    EXPECT_EQ(reports, 1);
    // The server's small buffer took part of the first chunk at most: the rest is lost.
    EXPECT_GE(lostAtClose, 3 * kFrames);
    EXPECT_LE(lostAtClose, 4 * kFrames);
    server.resumeReading(0);
    EXPECT_TRUE(test::processEventsUntil([&] { return !server.isOpen(0); }, kWait))
        << "the connection is still open";
}

} // namespace
} // namespace zelvor::streaming
