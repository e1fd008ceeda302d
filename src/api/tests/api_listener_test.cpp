// The local API's socket side on the test's own thread, with requests held in hand: how callers
// beyond its places are turned away or make room, and how a connection it closes lingers within
// its bounds.

#include "api/internal/api_listener.h"
#include "api/internal/connection_room.h"
#include "api/internal/lingering_closer.h"
#include "api/local_api_server.h"
#include "api_response_printer.h"
#include "common/timer_queue.h"
#include "local_api_test_clients.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

namespace zelvor::api {
namespace {

/// The socket side of the server on the test's own thread, with requests held in hand: a
/// connection whose request is whole stays open until the test answers it.
class ApiListenerTest : public ::testing::Test
{
protected:
    ApiListenerTest()
        : listener(router,
                   clock,
                   {.port = 0,
                    .connectionDeadline = 10s,
                    .restartDelay = 2s,
                    .maxConnections = LocalAPIServerOptions().maxConnections},
                   [this](std::uint64_t connection, const Route*, const QJsonObject&) {
                       inHand.push_back(connection);
                   })
    {
        listener.listen();
    }

    /// Connects a client that sends a whole request, and waits until the request is in hand.
    std::unique_ptr<Client> holdRequest()
    {
        const std::size_t before = inHand.size();
        auto client = std::make_unique<Client>(listener.port(), "GET /title HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(processEventsUntil([&] { return inHand.size() == before + 1; }));
        return client;
    }

    const LocalAPIRouter router = titleRouter();
    test::ManualClock clock;
    std::vector<std::uint64_t> inHand;
    internal::ApiListener listener;
};

TEST_F(ApiListenerTest, AHeadSilentOrBeyondItsTimeMakesRoomAndItsCallerReadsBusy)
{
    using internal::kHeadTime;
    using internal::kIdleGrace;
    using internal::kWaitTime;
    const Ending busy{.received = responseBytes(ApiResponse::error(503, u"Busy"_s))};
    std::vector<std::unique_ptr<Client>> held;
    std::unique_ptr<PlainClient> dripping; // sends its head a byte at a time
    std::unique_ptr<PlainClient> silent;   // sends nothing
    for (int i = 0; i < 30; ++i) {
        if (i == 10) {
            dripping = std::make_unique<PlainClient>(listener.port(), "GET /title HT");
        }
        if (i == 20) {
            silent = std::make_unique<PlainClient>(listener.port());
        }
        held.push_back(holdRequest());
    }
    ASSERT_TRUE(processEventsUntil([&] { return listener.openConnections() == 32; }));
    const auto drip = [](PlainClient& client) {
        client.write("T");
        test::processPendingEvents();
    };

    // Within their grace both keep their places: a caller waits beside them, and its whole
    // request is served all the same.
    clock.advance(kIdleGrace - 100ms);
    held.push_back(holdRequest());
    EXPECT_EQ(listener.openConnections(), 33);
    EXPECT_TRUE(dripping->isWaiting());
    EXPECT_TRUE(silent->isWaiting());

    // A byte keeps a head; the silent one makes room for the next newcomer.
    drip(*dripping);
    clock.advance(200ms);
    PlainClient taker(listener.port(), "GET /ti");
    EXPECT_EQ(silent->readToEnd(), busy);
    EXPECT_TRUE(dripping->isWaiting());

    // Coming straight back, it finds the one that took its place young: it waits beside the
    // places, and reads why once its wait is over.
    PlainClient back(listener.port());
    test::processPendingEvents();
    EXPECT_EQ(listener.openConnections(), 34);
    EXPECT_TRUE(taker.isWaiting());
    for (auto waited = 0ms; waited < kHeadTime - kIdleGrace; waited += 300ms) {
        clock.advance(300ms);
        drip(*dripping);
        drip(taker);
    }
    EXPECT_EQ(back.readToEnd(), busy);

    // The time counts from the arrival: a head that goes on sending a byte now and then makes
    // room once it has taken longer than a head takes.
    held.push_back(holdRequest());
    EXPECT_EQ(dripping->readToEnd(), busy);
    EXPECT_TRUE(taker.isWaiting());

    const ApiResponse answer = ApiResponse::ok({{u"title"_s, u"Held"_s}});
    for (const std::uint64_t connection : inHand) {
        listener.answer(connection, answer);
    }
    for (const auto& client : held) {
        EXPECT_EQ(client->answer(), responseBytes(answer));
    }
    static_assert(kWaitTime < kHeadTime - kIdleGrace + 200ms, "the wait ends within the drips");
}

TEST_F(ApiListenerTest, WithEveryPlaceNeededAndEveryWaitTakenACallerIsTurnedAway)
{
    const Ending busy{.received = responseBytes(ApiResponse::error(503, u"Busy"_s))};
    const int places = LocalAPIServerOptions().maxConnections;
    // The places and the waits for whole requests hold requests being handled; all but one of
    // the waits for unfinished ones are held by connections that send nothing.
    std::vector<std::unique_ptr<Client>> held;
    held.reserve(2 * std::size_t(places));
    for (int i = 0; i < 2 * places; ++i) {
        held.push_back(holdRequest());
    }
    std::vector<std::unique_ptr<PlainClient>> idle;
    idle.reserve(std::size_t(places - 1));
    for (int i = 0; i < places - 1; ++i) {
        idle.push_back(std::make_unique<PlainClient>(listener.port()));
    }
    ASSERT_TRUE(processEventsUntil([&] { return listener.openConnections() == 3 * places - 1; }));

    // A caller whose whole request comes with it is turned away at once, and nobody else.
    EXPECT_EQ(PlainClient(listener.port(), "GET /title HTTP/1.1\r\n\r\n").readToEnd(), busy);
    // One whose request comes later waits for it, and is turned away once it has come.
    PlainClient late(listener.port());
    test::processPendingEvents();
    EXPECT_TRUE(late.isWaiting());
    late.write("GET /title HTTP/1.1\r\n\r\n");
    EXPECT_EQ(late.readToEnd(), busy);
    // A wait for an unfinished request is free again: the next head may wait.
    PlainClient head(listener.port(), "GET /ti");
    test::processPendingEvents();
    EXPECT_TRUE(head.isWaiting());
    EXPECT_EQ(listener.openConnections(), 3 * places);

    const ApiResponse answer = ApiResponse::ok({{u"title"_s, u"Held"_s}});
    for (const std::uint64_t connection : inHand) {
        listener.answer(connection, answer);
    }
    for (const auto& client : held) {
        EXPECT_EQ(client->answer(), responseBytes(answer));
    }
    EXPECT_EQ(inHand.size(), std::size_t(2 * places));
}

/// More than the system holds for a peer that never reads: the rest stays with the server.
qsizetype largerThanTheSystemSendBuffers()
{
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    long long minimum = 0;
    long long initial = 0;
    long long maximum = 0;
    limits >> minimum >> initial >> maximum;
    return qsizetype(std::max(maximum, 4LL << 20) + (1LL << 20));
}

TEST_F(ApiListenerTest, AnswersNeverTakenMakeRoomAfterTheirGrace)
{
    using internal::ApiListener;
    std::vector<std::uint64_t> requests;
    ApiListener small(
        router,
        clock,
        {.port = 0, .connectionDeadline = 10s, .restartDelay = 2s, .maxConnections = 2},
        [&](std::uint64_t connection, const Route*, const QJsonObject&) {
            requests.push_back(connection);
        });
    small.listen();

    // Both places hold a whole request whose large answer is never read (the readers' receive
    // buffers are as small as the system allows).
    const ApiResponse large =
        ApiResponse::ok({{u"title"_s, QString(largerThanTheSystemSendBuffers(), u'x')}});
    std::vector<std::unique_ptr<PlainClient>> nonReaders;
    for (std::size_t i = 1; i <= 2; ++i) {
        nonReaders.push_back(std::make_unique<PlainClient>(
            small.port(), "GET /title HTTP/1.1\r\n\r\n", /*receiveBuffer=*/1));
        ASSERT_TRUE(processEventsUntil([&] { return requests.size() == i; }));
        small.answer(requests.back(), large);
    }
    test::processPendingEvents();

    // Before the grace the answers keep their places: a caller waits beside them.
    const ApiResponse answer = ApiResponse::ok({{u"title"_s, u"Through"_s}});
    clock.advance(internal::kAnswerGrace - 500ms);
    {
        PlainClient waiting(small.port(), "GET /title HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(processEventsUntil([&] { return requests.size() == 3; }));
        EXPECT_EQ(small.openConnections(), 3);
        small.answer(requests.back(), answer);
        EXPECT_EQ(waiting.readToEnd(), Ending{.received = responseBytes(answer)});
    }

    // After it, the answer handed over first makes room.
    clock.advance(500ms);
    PlainClient caller(small.port(), "GET /title HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(processEventsUntil([&] { return requests.size() == 4; }));
    EXPECT_EQ(small.openConnections(), 2);
    small.answer(requests.back(), answer);
    EXPECT_EQ(caller.readToEnd(), Ending{.received = responseBytes(answer)});
}

TEST(LingeringCloserTest, ACallerThatNeitherClosesNorStopsIsClosedAfterItsBound)
{
    test::ManualClock clock;
    common::TimerQueue timers(clock);
    internal::LingeringCloser closer(timers, {.time = 2s, .bytes = 1000, .connections = 2});
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto handOver = [&] {
        EXPECT_TRUE(processEventsUntil([&] { return server.hasPendingConnections(); }));
        closer.close(server.nextPendingConnection(), "Busy");
    };

    // The caller reads the answer and the end, but keeps its side open: the bound closes it.
    PlainClient staying(server.serverPort(), "GET / HTTP/1.1\r\n");
    handOver();
    EXPECT_EQ(staying.readToEnd(), Ending{.received = "Busy"});
    EXPECT_EQ(closer.lingering(), 1);
    clock.advance(2s);
    EXPECT_TRUE(processEventsUntil([&] { return closer.lingering() == 0; }));

    // One that goes on sending is closed once it passes the bound of bytes.
    PlainClient sending(server.serverPort(), "GET / HTTP/1.1\r\n");
    handOver();
    sending.write(QByteArray(1000, 'x'));
    EXPECT_TRUE(processEventsUntil([&] { return closer.lingering() == 0; }));

    // Beyond the bound of connections, the oldest is closed at once.
    std::vector<std::unique_ptr<PlainClient>> callers;
    callers.reserve(3);
    for (int i = 0; i < 3; ++i) {
        callers.push_back(std::make_unique<PlainClient>(server.serverPort()));
        handOver();
    }
    EXPECT_EQ(closer.lingering(), 2);
    // The one that closes its side lets go at once.
    ::shutdown(callers.back()->descriptor(), SHUT_WR);
    EXPECT_TRUE(processEventsUntil([&] { return closer.lingering() == 1; }));
}

} // namespace
} // namespace zelvor::api
