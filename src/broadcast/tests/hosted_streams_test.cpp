// The hosted streams: the start with the service (its key only to the service's own server, the
// token only to the service), the fallback when the start fails, a late answer that only ends
// its stream, the listener counts and the end.

#include "account/stream_api_client.h"
#include "broadcast/internal/destination_session.h"
#include "broadcast/internal/hosted_streams.h"
#include "common/settings_store.h"
#include "support/event_loop.h"
#include "support/https_test_server.h"
#include "support/manual_clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace zelvor::broadcast::internal {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::HttpsTestServer;

// A run of slashes at an end goes as a whole, the one inside "a/b" stays, and a string of slashes
// alone comes out empty, as a null one does. The failed start below expects the same form as
// stream id: "fallback" for "/fallback".
TEST(TrimmedMountpoint, LosesItsSlashesAtBothEndsOnly)
{
    EXPECT_EQ(trimmedMountpoint(u"/live"_s), u"live"_s);
    EXPECT_EQ(trimmedMountpoint(u"//live/"_s), u"live"_s);
    EXPECT_EQ(trimmedMountpoint(u"/a/b/"_s), u"a/b"_s);
    EXPECT_EQ(trimmedMountpoint(u"///"_s), QString());
    EXPECT_EQ(trimmedMountpoint(QString()), QString());
}

// Stands in for the controller: the callbacks answer from `session` and `live` and record what
// they are told in `connected`, `errors` and `listenerChanges`, which the tests then check.
class HostedStreamsTest : public ::testing::Test
{
protected:
    // The service has to listen first, because its URL goes into both the client options and the
    // destination.
    void SetUp() override
    {
        ASSERT_TRUE(api.listen());
        options.trustedBaseURL = api.url();
        options.extraCaCertificates = HttpsTestServer::caCertificates();
        // The hosted service's own Icecast server, as this installation's settings say.
        settings.setValue(QString::fromLatin1(model::kZelvorOnlineHostKey), u"127.0.0.1"_s);
        // Host and port differ from the destination's elsewhere.example:8000, so a test can tell
        // which of the two was chosen. Nothing connects there, as the connect callback only notes
        // a name.
        settings.setValue(QString::fromLatin1(model::kZelvorOnlinePortKey), 8765);
        streams = std::make_unique<HostedStreams>(
            clock,
            options,
            settings,
            HostedStreams::Controller{
                .sessionOf = [this](const QUuid&) { return live ? session : nullptr; },
                .currentSession =
                    [this](std::uint64_t generation, const QUuid&) {
                        // Only generation 1 is current, so the tests pass 1 to start(). With
                        // `live` false both lookups return null, as after a stop.
                        return live && generation == 1 ? session : nullptr;
                    },
                .generation = [] { return std::uint64_t{1}; },
                .connect =
                    [this](std::uint64_t, const HostedStreams::DestinationPtr& d) {
                        connected.append(d->name());
                    },
                .reportError = [this](const QString& message) { errors.append(message); },
                .listenersChanged = [this] { ++listenerChanges; },
            });
        // The API URL equals the trusted one in the options, which makes this a destination of the
        // hosted service. The stream key stays empty, so a service key written into the
        // configuration would show.
        model::StreamConfig config;
        config.serverURL = u"elsewhere.example"_s;
        config.port = 8000;
        config.apiBaseURL = api.url().toString();
        config.mountpoint = u"/fallback"_s;
        destination = std::make_shared<model::ServerDestination>(
            QUuid::createUuid(), config, u"Hosted"_s, true);
    }

    // Deletes the clients while the whole fixture still exists. `session`, `connected` and
    // `errors` are declared after `streams` and would otherwise be destroyed before it, though its
    // callbacks use them.
    void TearDown() override { streams->deleteClients(); }

    bool waitFor(const std::function<bool()>& done) { return test::processEventsUntil(done, 20s); }

    // Requests count from 0 in the order they arrived; the start is request 0 in each test.
    QByteArray target(std::size_t request) const
    {
        const HttpsTestServer::Request& r = api.requests().at(request);
        return r.method + ' ' + r.target;
    }

    QTemporaryDir dir;
    // Needs `dir` above it: members are initialised in the order of declaration, and the path
    // comes from `dir`.
    common::SettingsStore settings{dir.filePath(u"settings.ini"_s)};
    test::ManualClock clock;
    account::StreamAPIClientOptions options;
    HttpsTestServer api;
    std::unique_ptr<HostedStreams> streams;
    std::shared_ptr<model::ServerDestination> destination;
    std::shared_ptr<DestinationSession> session = std::make_shared<DestinationSession>(1);
    // A test clears it to play a broadcast that has stopped while the service's answer is still
    // due.
    bool live = true;
    QStringList connected;
    QStringList errors;
    int listenerChanges = 0;
};

TEST_F(HostedStreamsTest, TheServicesKeyGoesOnlyToItsOwnServerForThisBroadcast)
{
    // Only the listeners path has its own answer; the start and the end both get the stream's
    // JSON.
    api.setHandler([](const HttpsTestServer::Request& request) {
        if (request.target.endsWith("/listeners")) {
            return HttpsTestServer::Response::json(200, R"({"current":7,"peak":9})");
        }
        return HttpsTestServer::Response::json(
            200, R"({"streamId":"s-1","sourcePassword":"from-api","mountpoint":"/m1"})");
    });
    StreamMetadata metadata;
    metadata.title = u"Morning"_s;
    streams->start(1, destination, metadata, u"token"_s);
    ASSERT_TRUE(waitFor([&] { return !connected.isEmpty(); }));

    EXPECT_EQ(connected, QStringList{u"Hosted"_s});
    EXPECT_EQ(api.requests()[0].header("Authorization"), QByteArray("Bearer token"));
    // The key lives in the session's configuration, together with the host and port from the
    // settings. The destination's own configuration takes over the mountpoint but keeps its empty
    // key.
    ASSERT_TRUE(session->hostedConfig);
    EXPECT_EQ(session->hostedConfig->streamKey, u"from-api"_s);
    EXPECT_EQ(session->hostedConfig->serverURL, u"127.0.0.1"_s) << "not the server it names";
    EXPECT_EQ(session->hostedConfig->port, 8765);
    EXPECT_EQ(destination->config().streamKey, QString()) << "never stored";
    EXPECT_EQ(destination->config().mountpoint, u"/m1"_s);
    EXPECT_EQ(destination->activeStreamId, u"s-1"_s);
    EXPECT_EQ(streams->activeStreamId(), u"s-1"_s);
    EXPECT_TRUE(errors.isEmpty());

    // The count comes from "current", 7, and not from "peak", 9.
    streams->pollListenerCounts({destination});
    ASSERT_TRUE(waitFor([&] { return listenerChanges == 1; }));
    EXPECT_EQ(destination->listenerCount, 7);
    EXPECT_EQ(target(1), "GET /streams/s-1/listeners");

    // The answer can only be handled once events run, so isEnding() is still true right after the
    // call and turns false during the wait.
    streams->endAll({destination});
    EXPECT_TRUE(streams->isEnding());
    ASSERT_TRUE(waitFor([&] { return !streams->isEnding(); }));
    EXPECT_EQ(target(2), "POST /streams/s-1/end");
}

TEST_F(HostedStreamsTest, AFailedStartIsToldAndConnectsWithTheMountpointAsItsId)
{
    api.setHandler([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Response::json(400, R"({"error":"bad"})");
    });
    // The refusal does not hold back the connection: the destination is still handed to connect,
    // with one error reported, and the session gets no hosted configuration.
    streams->start(1, destination, StreamMetadata{}, u"token"_s);
    ASSERT_TRUE(waitFor([&] { return !connected.isEmpty(); }));

    EXPECT_EQ(destination->activeStreamId, u"fallback"_s);
    EXPECT_EQ(streams->activeStreamId(), u"fallback"_s);
    EXPECT_FALSE(session->hostedConfig) << "no key of the service";
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(u"Hosted: Failed to start stream — "_s))
        << qPrintable(errors[0]);
}

TEST_F(HostedStreamsTest, AnAnswerAfterTheBroadcastOnlyEndsItsStream)
{
    api.setHandler([](const HttpsTestServer::Request& request) {
        if (request.target.endsWith("/end")) {
            return HttpsTestServer::Response::json(200, R"({})");
        }
        return HttpsTestServer::Response::json(
            200, R"({"streamId":"s-1","sourcePassword":"from-api","mountpoint":"/m1"})");
    });
    // The answer is handled only when events run, so `live` is already false by then and
    // currentSession finds no session for generation 1.
    streams->start(1, destination, StreamMetadata{}, u"token"_s);
    live = false; // the broadcast stops before the service answers
    // Two requests show that the end was sent after the start, and isEnding() being false that it
    // is no longer pending.
    ASSERT_TRUE(waitFor([&] { return api.requests().size() == 2 && !streams->isEnding(); }));

    EXPECT_EQ(target(1), "POST /streams/s-1/end");
    EXPECT_TRUE(connected.isEmpty());
    EXPECT_FALSE(destination->activeStreamId);
    EXPECT_FALSE(streams->activeStreamId());
    // The mountpoint "/m1" of the late answer is dropped along with its id and key.
    EXPECT_EQ(destination->config().mountpoint, u"/fallback"_s);
}

} // namespace
} // namespace zelvor::broadcast::internal
