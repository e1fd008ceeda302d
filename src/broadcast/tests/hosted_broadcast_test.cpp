// The controller broadcasting to hosted destinations: their streams started, titled, counted and
// ended through a local HTTPS service, beside servers played by local scripted peers.

#include "audio/silence_detector.h"
#include "audio/spectrum_analyzer.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/tests/broadcast_fixture.h"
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

using namespace testing; // the shared fixture (broadcast_fixture.h)
using test::HttpsTestServer;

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
