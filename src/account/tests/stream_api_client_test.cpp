// The hosted stream API client against a fake API over TLS (a test CA): the requests it sends
// (paths, headers, bodies), how it reads the answers, the retries of server errors on the
// client's clock, and where the access token may and may not go.

#include "account/stream_api_client.h"
#include "support/event_loop.h"
#include "support/https_test_server.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/scripted_tcp_server.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace zelvor::account {
namespace {

using common::Expected;
using test::HttpsTestServer;
using Response = HttpsTestServer::Response;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// One distinctive value for the tests that send a token, so that TearDown can search the log for
// it.
const QString kToken = u"test-access-token-3f9c"_s;

// Gives each test its own HTTPS server, manual clock and log capture. Clients are created in the
// test bodies and so are destroyed before the clock and the server they were given.
class StreamAPIClientTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that is not listening.
    void SetUp() override
    {
        ASSERT_TRUE(api.listen()) << "the HTTPS test server could not start (openssl missing?)";
    }

    // Runs after each test of the fixture, so every scenario, failures and retries included, also
    // checks that the token was not logged.
    void TearDown() override
    {
        for (const QString& line : log.lines()) {
            EXPECT_FALSE(line.contains(kToken))
                << "the token reached the log: " << line.toStdString();
        }
    }

    // Only the client's own address follows basePath; the trusted one stays "/api" on the test
    // server.
    std::unique_ptr<StreamAPIClient> makeClient(std::optional<QString> token = kToken,
                                                const QString& basePath = u"/api"_s)
    {
        return makeClientFor(api.url(basePath), std::move(token));
    }

    // Keeps the address the client calls apart from the one trusted with the token, so a test can
    // make the two disagree. The test CA has to be passed in for the client to accept the test
    // server's certificate.
    std::unique_ptr<StreamAPIClient> makeClientFor(const QUrl& base, std::optional<QString> token)
    {
        StreamAPIClient::Options options;
        options.trustedBaseURL = api.url(u"/api"_s);
        options.extraCaCertificates = HttpsTestServer::caCertificates();
        return std::make_unique<StreamAPIClient>(base, std::move(token), clock, options);
    }

    // The client's log line is the only sign the tests have that a pause has begun. If its wording
    // changes, this has to change with it, or await leaves the clock standing and the retry never
    // comes.
    int retryLines() const
    {
        int count = 0;
        for (const QString& line : log.lines()) {
            count += line.contains(u"retrying in"_s) ? 1 : 0;
        }
        return count;
    }

    /// Runs until the result is in; each time the client begins a pause between attempts, the
    /// clock is moved by exactly the pause it should take (1 s, then 2 s), so a wrong pause hangs.
    template <typename T>
    Expected<T, StreamAPIError> await(const std::function<void(StreamAPIClient::Callback<T>)>& call)
    {
        // Stays empty until the callback runs, which tells "no answer yet" apart from an answer
        // that holds an error.
        std::optional<Expected<T, StreamAPIError>> result;
        call([&result](Expected<T, StreamAPIError> answer) { result = std::move(answer); });
        int pauses = 0;
        const bool finished = test::processEventsUntil([&] {
            if (result) {
                return true;
            }
            // With two server errors in a row, the first line makes the count 1 > 0 and moves the
            // clock by 1 << 0 = 1 s; the second makes it 2 > 1 and moves it by 1 << 1 = 2 s.
            // Counting the pauses keeps one log line from moving the clock twice.
            if (retryLines() > pauses) {
                clock.advance(std::chrono::seconds(1 << pauses));
                ++pauses;
            }
            return false;
        });
        EXPECT_TRUE(finished) << "no answer";
        // ASSERT_TRUE works only in functions that return void, so a missing answer is recorded as
        // a failure above and handed back as an error, which keeps the empty optional from being
        // dereferenced.
        if (!result) {
            return common::Unexpected(StreamAPIError::transport(u"no answer in the test"_s));
        }
        return std::move(*result);
    }

    template <typename T>
    using Call = std::function<void(StreamAPIClient::Callback<T>)>;

    // Serves two purposes: the retry lines in it drive the clock in await, and TearDown searches
    // it for the token.
    test::LogCapture log;
    // The clients' pauses and time-outs run on this clock, which moves only when a test or await
    // advances it, so the tests need no real waiting.
    test::ManualClock clock;
    HttpsTestServer api;
};

// A body that is not a JSON object gives an empty object, so the comparison in the test fails
// instead of the parsing.
QJsonObject jsonBody(const HttpsTestServer::Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

TEST_F(StreamAPIClientTest, StartSendsTitleDescriptionAndGenreWithTheTokenAndReadsTheStream)
{
    // The password in this answer is there for the last check of the test: it may reach the caller
    // but not the log.
    api.queueResponse(Response::json(
        200, R"({"streamId":"s-1","mountpoint":"/m-1","sourcePassword":"source-pw-81"})"));
    // A base address that ends in "/" gets no second one.
    auto client = makeClient(kToken, u"/api/"_s);
    const auto info = await<StreamInfo>(
        [&](auto done) { client->startStream(u"Night Set"_s, u""_s, u""_s, std::move(done)); });
    ASSERT_TRUE(info.has_value()) << info.error().description().toStdString();
    EXPECT_EQ(info->resolvedId(), u"s-1"_s);
    EXPECT_EQ(info->mountpoint, u"/m-1"_s);

    ASSERT_EQ(api.requests().size(), 1u);
    const auto& request = api.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/streams/start");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "ZelvorBroadcaster/1.0");
    // Compared inside EXPECT_TRUE, so a failure does not print the header with the token as
    // EXPECT_EQ would.
    EXPECT_TRUE(request.header("Authorization") == "Bearer " + kToken.toUtf8());
    // An empty description and genre are sent as empty strings here, unlike the empty genre that
    // updateMetadata leaves out.
    EXPECT_EQ(jsonBody(request),
              (QJsonObject{
                  {u"title"_s, u"Night Set"_s}, {u"description"_s, u""_s}, {u"genre"_s, u""_s}}));
    EXPECT_FALSE(log.contains(u"source-pw-81"_s));
}

TEST_F(StreamAPIClientTest, ServerErrorsAreRetriedAfterOneThenTwoSeconds)
{
    // Queued answers are used up in order, one for each request, so the id "third" can only come
    // from the third attempt.
    api.queueResponse(Response::json(503, {}));
    api.queueResponse(Response::json(503, {}));
    api.queueResponse(Response::json(200, R"({"id":"third"})"));
    auto client = makeClient();
    const auto steadyStart = clock.steadyNow();
    const auto info = await<StreamInfo>(
        [&](auto done) { client->startStream(u"t"_s, u"d"_s, u"g"_s, std::move(done)); });
    ASSERT_TRUE(info.has_value()) << info.error().description().toStdString();
    EXPECT_EQ(info->resolvedId(), u"third"_s);
    EXPECT_EQ(api.requests().size(), 3u);
    // The clock moves only by what await adds, so the two pauses must make up the whole
    // difference: 1 s + 2 s = 3 s.
    EXPECT_EQ(clock.steadyNow() - steadyStart, 3s);
    // The attempt number is that of the request that just failed, out of three in all; the third
    // has no pause after it.
    EXPECT_TRUE(log.contains(u"Server error (HTTP 503), retrying in 1.000000s (attempt 1/3)"_s));
    EXPECT_TRUE(log.contains(u"Server error (HTTP 503), retrying in 2.000000s (attempt 2/3)"_s));
}

TEST_F(StreamAPIClientTest, OnlyStatusesFrom500To599AreRetriedAndAtMostThreeTimes)
{
    // The attempts include the first request, so 3 means two retries. The rows 499 and 600 sit
    // just outside the retried range, 500 and 599 on its edges. Status 401 has a description of
    // its own instead of the one with the number.
    const struct
    {
        int status;
        std::size_t attempts;
        QString description;
    } cases[] = {
        {500, 3, u"Stream API error (HTTP 500)"_s},
        {599, 3, u"Stream API error (HTTP 599)"_s},
        {499, 1, u"Stream API error (HTTP 499)"_s},
        {600, 1, u"Stream API error (HTTP 600)"_s},
        {403, 1, u"Stream API error (HTTP 403)"_s},
        {404, 1, u"Stream API error (HTTP 404)"_s},
        {401, 1, u"Not authorized. Please sign in."_s},
    };
    for (const auto& c : cases) {
        // A server for each case, so that its request count belongs to that case alone.
        HttpsTestServer server;
        ASSERT_TRUE(server.listen());
        // A handler gives the same status to every request, however many attempts the client
        // makes; a queue would have to know the number beforehand.
        server.setHandler([&c](const auto&) { return Response::json(c.status, "{}"); });
        StreamAPIClient::Options options;
        options.trustedBaseURL = server.url();
        options.extraCaCertificates = HttpsTestServer::caCertificates();
        StreamAPIClient client(server.url(), kToken, clock, options);
        const auto count = await<std::int64_t>(
            [&](auto done) { client.getListenerCount(u"s"_s, std::move(done)); });
        ASSERT_FALSE(count.has_value()) << c.status;
        EXPECT_EQ(count.error().description(), c.description) << c.status;
        EXPECT_EQ(server.requests().size(), c.attempts) << c.status;
    }
}

TEST_F(StreamAPIClientTest, AnswersAreDecodedOrFailWithoutRetry)
{
    // One client makes all five calls below, each with a single queued answer. The request count
    // at the end therefore also shows that an unreadable answer is not asked for again.
    auto client = makeClient();

    // Valid JSON of the wrong shape counts as a decoding error, not as a stream without fields.
    api.queueResponse(Response::json(200, R"(["not","an","object"])"));
    const auto start = await<StreamInfo>(
        [&](auto done) { client->startStream(u"t"_s, u""_s, u""_s, std::move(done)); });
    ASSERT_FALSE(start.has_value());
    EXPECT_EQ(start.error().kind, StreamAPIError::Kind::decoding);

    api.queueResponse(Response::json(200, R"({"id":"a","createdAt":"2025-01-02"})"));
    const auto badDate = await<StreamInfo>(
        [&](auto done) { client->startStream(u"t"_s, u""_s, u""_s, std::move(done)); });
    ASSERT_FALSE(badDate.has_value());
    EXPECT_EQ(badDate.error().description(), u"Cannot parse date: 2025-01-02"_s);

    // The caller only gets the current count, yet an answer without "peak" is still refused as a
    // whole.
    api.queueResponse(Response::json(200, R"({"current":12})"));
    const auto noPeak =
        await<std::int64_t>([&](auto done) { client->getListenerCount(u"s"_s, std::move(done)); });
    EXPECT_FALSE(noPeak.has_value());

    api.queueResponse(Response::json(200, R"({"current":12,"peak":40})"));
    const auto count =
        await<std::int64_t>([&](auto done) { client->getListenerCount(u"s"_s, std::move(done)); });
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, 12);

    // Ending a stream needs no body in the answer: an empty 204 is a success.
    api.queueResponse(Response{204, {}, {}});
    const auto ended = await<void>([&](auto done) { client->endStream(u"s"_s, std::move(done)); });
    EXPECT_TRUE(ended.has_value());

    // Has to be fatal, because the checks below index the list. Requests 0 and 1 are the stream
    // starts, 2 and 3 the listener counts, and 4 the end of the stream.
    ASSERT_EQ(api.requests().size(), 5u);
    EXPECT_EQ(api.requests()[3].method, "GET");
    EXPECT_EQ(api.requests()[3].target, "/api/streams/s/listeners");
    // The JSON content type is sent even with a GET that has no body.
    EXPECT_EQ(api.requests()[3].header("Content-Type"), "application/json");
    EXPECT_EQ(api.requests()[4].method, "POST");
    EXPECT_EQ(api.requests()[4].target, "/api/streams/s/end");
    EXPECT_TRUE(api.requests()[4].body.isEmpty());
}

TEST_F(StreamAPIClientTest, MetadataSendsTheGenreOnlyWhenGivenAndIsTriedOnce)
{
    // A missing genre and an empty one both leave the member out, while the empty artist is sent
    // in every row.
    const struct
    {
        std::optional<QString> genre;
        QJsonObject body;
    } cases[] = {
        {std::nullopt, {{u"title"_s, u"Song"_s}, {u"artist"_s, u""_s}}},
        {u""_s, {{u"title"_s, u"Song"_s}, {u"artist"_s, u""_s}}},
        {u"Jazz"_s, {{u"title"_s, u"Song"_s}, {u"artist"_s, u""_s}, {u"genre"_s, u"Jazz"_s}}},
    };
    auto client = makeClient();
    for (const auto& c : cases) {
        // An empty body with status 200 is enough for an update to succeed; nothing is decoded.
        api.queueResponse(Response{200, {}, {}});
        const auto updated = await<void>([&](auto done) {
            client->updateMetadata(u"s-9"_s, u"Song"_s, u""_s, c.genre, std::move(done));
        });
        EXPECT_TRUE(updated.has_value());
        EXPECT_EQ(api.requests().back().method, "PATCH");
        EXPECT_EQ(api.requests().back().target, "/api/streams/s-9");
        EXPECT_EQ(jsonBody(api.requests().back()), c.body);
    }
    // The three cases above have already sent requests, so the single attempt is checked as a
    // difference from this count.
    const std::size_t before = api.requests().size();
    // Status 502 lies in the range that is retried for other calls. Only one answer is queued and
    // one request is expected, so a metadata update has to report the error at once.
    api.queueResponse(Response::json(502, {}));
    const auto failed = await<void>([&](auto done) {
        client->updateMetadata(u"s-9"_s, u"Song"_s, u"A"_s, std::nullopt, std::move(done));
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().description(), u"Stream API error (HTTP 502)"_s);
    EXPECT_EQ(api.requests().size(), before + 1);
}

TEST_F(StreamAPIClientTest, TheAuthorizationHeaderFollowsTheToken)
{
    // Without a token the header must be absent altogether, not present and empty.
    const struct
    {
        std::optional<QString> token;
        std::optional<QByteArray> header;
    } cases[] = {
        {std::nullopt, std::nullopt},
        // An empty token is still a token; the server reads "Bearer " as "Bearer".
        {u""_s, QByteArray("Bearer")},
    };
    for (const auto& c : cases) {
        auto client = makeClient(c.token);
        api.queueResponse(Response::json(200, R"({"current":1,"peak":1})"));
        const auto count = await<std::int64_t>(
            [&](auto done) { client->getListenerCount(u"s"_s, std::move(done)); });
        EXPECT_TRUE(count.has_value());
        EXPECT_EQ(api.requests().back().header("Authorization"), c.header);
    }
}

TEST_F(StreamAPIClientTest, StreamIdsStayOneEscapedPathSegment)
{
    // Characters with a meaning in a URL are escaped, and "%" is one of them: "100%2F" goes out as
    // "100%252F", so the server decodes it back to the same id and not to a slash. An id with a
    // "/" is refused instead of escaped, as are "." and "..", which are steps in a path, and the
    // empty id, which would leave no segment.
    const struct
    {
        QString id;
        std::optional<QByteArray> target; // nothing: refused before anything is sent
    } cases[] = {
        {u"a b?c"_s, QByteArray("/api/streams/a%20b%3Fc/listeners")},
        {u"100%2F"_s, QByteArray("/api/streams/100%252F/listeners")},
        {u"x#y"_s, QByteArray("/api/streams/x%23y/listeners")},
        {u"x/../../admin"_s, std::nullopt},
        {u"a/b"_s, std::nullopt},
        {u".."_s, std::nullopt},
        {u"."_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    auto client = makeClient();
    // Answers every request, because the refused ids send none and a queue would fall out of step
    // with the cases.
    api.setHandler([](const auto&) { return Response::json(200, R"({"current":0,"peak":0})"); });
    for (const auto& c : cases) {
        // An accepted id must raise this count by exactly one; a refused one must leave it as it
        // is, which shows that the check comes before any sending.
        const std::size_t before = api.requests().size();
        const auto count = await<std::int64_t>(
            [&](auto done) { client->getListenerCount(c.id, std::move(done)); });
        if (c.target) {
            EXPECT_TRUE(count.has_value()) << c.id.toStdString();
            ASSERT_EQ(api.requests().size(), before + 1) << c.id.toStdString();
            EXPECT_EQ(api.requests().back().target, *c.target);
        } else {
            ASSERT_FALSE(count.has_value()) << c.id.toStdString();
            EXPECT_EQ(count.error().kind, StreamAPIError::Kind::invalidStreamId);
            EXPECT_EQ(api.requests().size(), before) << c.id.toStdString();
        }
    }
    // The other calls that take an id refuse it the same way.
    const auto ended =
        await<void>([&](auto done) { client->endStream(u"../x"_s, std::move(done)); });
    EXPECT_EQ(ended.error().kind, StreamAPIError::Kind::invalidStreamId);
    const auto updated = await<void>([&](auto done) {
        client->updateMetadata(u".."_s, u"t"_s, u"a"_s, std::nullopt, std::move(done));
    });
    EXPECT_EQ(updated.error().kind, StreamAPIError::Kind::invalidStreamId);
}

TEST_F(StreamAPIClientTest, ARedirectToAnotherOriginDoesNotCarryTheToken)
{
    HttpsTestServer elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    // This server would give a valid answer to a stream start, so the call can only fail because
    // the client does not take an answer from there.
    elsewhere.setHandler([](const auto&) { return Response::json(200, R"({"id":"x"})"); });
    api.setHandler([&elsewhere](const auto&) {
        return Response::redirect(elsewhere.url(u"/api/streams/start"_s));
    });
    auto client = makeClient();
    const auto info = await<StreamInfo>(
        [&](auto done) { client->startStream(u"t"_s, u""_s, u""_s, std::move(done)); });
    EXPECT_FALSE(info.has_value());
    // The redirect is not treated as a server error either: the first server is asked once.
    EXPECT_EQ(api.requests().size(), 1u);
    // A request arriving here is allowed as long as it has no Authorization header; with no
    // request at all the loop checks nothing and passes.
    for (const auto& request : elsewhere.requests()) {
        EXPECT_FALSE(request.header("Authorization").has_value());
    }
}

TEST_F(StreamAPIClientTest, TheTokenGoesOnlyOverHttpsToTheConfiguredHost)
{
    HttpsTestServer elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    // Each address differs from the trusted one in its own way: this one only in the scheme, the
    // next only in the host name, and the third is that of a second server. makeClientFor keeps
    // the trusted address at the fixture's server for all three.
    QUrl plain = api.url(u"/api"_s);
    plain.setScheme(u"http"_s);
    QUrl otherName = api.url(u"/api"_s);
    otherName.setHost(u"localhost"_s);
    for (const QUrl& base : {plain, otherName, elsewhere.url(u"/api"_s)}) {
        auto client = makeClientFor(base, kToken);
        const auto info = await<StreamInfo>(
            [&](auto done) { client->startStream(u"t"_s, u""_s, u""_s, std::move(done)); });
        ASSERT_FALSE(info.has_value()) << base.toString().toStdString();
        EXPECT_EQ(info.error().kind, StreamAPIError::Kind::untrustedAddress);
    }
    // Both servers must have seen nothing, so the refusal has to come before a request is sent,
    // not from a failed answer.
    EXPECT_TRUE(api.requests().empty());
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(StreamAPIClientTest, TransportFailuresPassThroughWithTheirOwnDescription)
{
    quint16 closedPort = 0;
    {
        // Listening and then leaving the scope yields a port number that was just free to use and
        // has no listener any more, so the connection fails.
        HttpsTestServer gone;
        ASSERT_TRUE(gone.listen());
        closedPort = gone.port();
    }
    const QUrl base(u"https://127.0.0.1:%1/api"_s.arg(closedPort));
    StreamAPIClient::Options options;
    // The client's address is trusted here; otherwise the call would end with untrustedAddress and
    // never reach the network.
    options.trustedBaseURL = base;
    StreamAPIClient client(base, kToken, clock, options);
    const auto info = await<StreamInfo>(
        [&](auto done) { client.startStream(u"t"_s, u""_s, u""_s, std::move(done)); });
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().kind, StreamAPIError::Kind::transport);
    // Only the presence of a text is checked, not its wording.
    EXPECT_FALSE(info.error().description().isEmpty());
}

TEST_F(StreamAPIClientTest, AnExchangeThatNeverEndsTimesOutOnTheClientsClock)
{
    // A peer that accepts the connection and never says a word, not even TLS.
    test::ScriptedTcpServer silent;
    ASSERT_TRUE(silent.listen());
    const QUrl base(u"https://127.0.0.1:%1/api"_s.arg(silent.port()));
    StreamAPIClient::Options options;
    // Trusted as well, so that the client goes on to connect instead of refusing the address.
    options.trustedBaseURL = base;
    StreamAPIClient client(base, kToken, clock, options);
    std::optional<Expected<StreamInfo, StreamAPIError>> result;
    // Called without await, because the test itself decides how far the clock moves and has to
    // look at the result in between.
    client.startStream(u"t"_s, u""_s, u""_s, [&result](auto answer) { result = answer; });
    // Waits for the connection first, so that the clock is advanced while the exchange is under
    // way.
    ASSERT_TRUE(test::processEventsUntil([&] { return silent.connectionCount() == 1; }));
    // The limit is 30 s: after 29 s and a round of pending events there must be no result, and the
    // one second added below has to bring it.
    clock.advance(29s);
    test::processPendingEvents();
    EXPECT_FALSE(result.has_value());
    clock.advance(1s);
    ASSERT_TRUE(test::processEventsUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().description(), u"The request timed out."_s);
    EXPECT_EQ(silent.connectionCount(), 1); // a time-out is not retried
}

TEST_F(StreamAPIClientTest, AnAbandonedClientNeverCallsBack)
{
    // A server error puts the client into its pause before the second attempt, the moment at which
    // it is to be destroyed.
    api.queueResponse(Response::json(503, {}));
    auto client = makeClient();
    bool called = false;
    client->startStream(u"t"_s, u""_s, u""_s, [&called](auto) { called = true; });
    // The retry line shows that the first answer has been handled and the pause is running.
    ASSERT_TRUE(test::processEventsUntil([&] { return retryLines() == 1; }));
    client.reset();
    // Goes past the first pause of 1 s, and past both together (3 s), so a retry that outlived the
    // client would show up as a call or a second request.
    clock.advance(5s);
    test::processPendingEvents();
    EXPECT_FALSE(called);
    EXPECT_EQ(api.requests().size(), 1u);
}

} // namespace
} // namespace zelvor::account
