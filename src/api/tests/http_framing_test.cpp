/*
 * Tests the way of a local API request from raw bytes to answer bytes, with no socket and no
 * controller behind it. HttpRequestFramer gathers what each read delivers and decides when a
 * request is whole, refused or still open. LocalAPIRouter then takes the whole request and either
 * answers it at once or names the route that should run, and responseBytes turns an ApiResponse
 * into the bytes to send. The stages are first tested apart, largely through tables of cases, with
 * a router built on a small table of test routes. The last test joins them: randomly damaged
 * requests go through framer, router and response writer in that order.
 */
#include "api/http_request_parser.h"
#include "api/http_response.h"
#include "api/local_api_router.h"
#include "api/request_guard.h"
#include "api_response_printer.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace zelvor::api {
namespace {

using namespace Qt::StringLiterals;
using State = HttpRequestFramer::State;

// Framing: when a request is whole, however the connection splits it.
TEST(HttpRequestFramer, ARequestIsWholeWhenItsHeadAndItsContentLengthHaveArrived)
{
    struct Case
    {
        const char* name;
        // Each element is handed to append() as one read, so the places where the list is split
        // are the places where the connection splits the request.
        std::vector<QByteArray> reads;
        State state;
        QByteArray request; // when complete
    };
    // These are 23 bytes. The cases below cut them at 3 and 8, giving pieces of 3, 5 and 15 bytes,
    // and stop at 10 for the short body, so a replacement must stay longer than 10 bytes.
    const QByteArray body = R"({"title":"Night Shift"})";
    // The length is computed from the body, so the two still agree when the body text is changed.
    const QByteArray head = "POST /metadata HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n";
    // The length cases fix these rules: digits only, at most 18 of them with leading zeros
    // counted, and repeated fields must agree. Any number of 18 digits fits a signed 64-bit
    // integer, so the digit limit also rules out overflow. A bad or oversized length is refused as
    // soon as the head is whole, without waiting for a body. Bytes after the declared body are
    // left out of request(), and a head without a length ends at its blank line.
    const Case cases[] = {
        {"head without length, one read",
         {"GET /status HTTP/1.1\r\n\r\n"},
         State::complete,
         "GET /status HTTP/1.1\r\n\r\n"},
        {"head split inside its blank line",
         {"GET /status HTTP/1.1\r\n\r", "\n"},
         State::complete,
         "GET /status HTTP/1.1\r\n\r\n"},
        {"head still open", {"GET /status HTTP/1.1\r\nHost: x\r\n"}, State::incomplete, {}},
        {"head and body in separate writes", {head, body}, State::complete, head + body},
        {"body in three pieces",
         {head + body.first(3), body.sliced(3, 5), body.sliced(8)},
         State::complete,
         head + body},
        {"body short of its length", {head, body.first(10)}, State::incomplete, {}},
        {"a second request after the body is not read",
         {head + body + "GET /status HTTP/1.1\r\n\r\n"},
         State::complete,
         head + body},
        {"field name in any case",
         {"POST /x HTTP/1.1\r\ncontent-LENGTH: 2\r\n\r\n{", "}"},
         State::complete,
         "POST /x HTTP/1.1\r\ncontent-LENGTH: 2\r\n\r\n{}"},
        {"length in letters",
         {"POST /x HTTP/1.1\r\nContent-Length: ten\r\n\r\n{"},
         State::invalidLength,
         {}},
        {"negative length",
         {"POST /x HTTP/1.1\r\nContent-Length: -2\r\n\r\n{}"},
         State::invalidLength,
         {}},
        {"empty length", {"POST /x HTTP/1.1\r\nContent-Length:\r\n\r\n"}, State::invalidLength, {}},
        {"length of 19 digits",
         {"POST /x HTTP/1.1\r\nContent-Length: 0000000000000000002\r\n\r\n{}"},
         State::invalidLength,
         {}},
        {"length of 18 digits is read",
         {"POST /x HTTP/1.1\r\nContent-Length: 000000000000000002\r\n\r\n{}"},
         State::complete,
         "POST /x HTTP/1.1\r\nContent-Length: 000000000000000002\r\n\r\n{}"},
        {"two lengths that disagree, refused before any body",
         {"POST /x HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n"},
         State::invalidLength,
         {}},
        {"a disagreeing length after a good one, bare line feeds",
         {"POST /x HTTP/1.1\nContent-Length: 2\ncontent-length: 2\nContent-Length: 20\n\n{}"},
         State::invalidLength,
         {}},
        {"the same length twice is one length",
         {"POST /x HTTP/1.1\r\nContent-Length: 2\r\ncontent-length:  2\r\n\r\n{", "}"},
         State::complete,
         "POST /x HTTP/1.1\r\nContent-Length: 2\r\ncontent-length:  2\r\n\r\n{}"},
        {"head of bare line feeds",
         {"GET /status HTTP/1.1\nHost: x\n\n"},
         State::complete,
         "GET /status HTTP/1.1\nHost: x\n\n"},
        {"length beyond the limit",
         {"POST /x HTTP/1.1\r\nContent-Length: 65537\r\n\r\n"},
         State::tooLarge,
         {}},
        {"head beyond the limit", {"GET /" + QByteArray(70'000, 'a')}, State::tooLarge, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framer accumulates reads, so each case needs a new one.
        HttpRequestFramer framer;
        for (const QByteArray& read : c.reads) {
            framer.append(read);
        }
        // The state is looked at only after the last read; what the earlier reads returned is not
        // checked here.
        EXPECT_EQ(framer.state(), c.state);
        // In the states other than complete the expected request is empty, so a caller gets no
        // partial bytes from a refused or unfinished request.
        EXPECT_EQ(framer.request(), c.request);
    }
}

TEST(HttpRequestFramer, APeerThatStopsSendingHasSentItsRequestUnlessItSentNothing)
{
    // The head promises 40 bytes and only 4 arrive. finish() accepts what is there as the whole
    // request, leaving it to the later stages to judge the short body.
    HttpRequestFramer cut;
    cut.append("POST /metadata HTTP/1.1\r\nContent-Length: 40\r\n\r\n{\"ti");
    EXPECT_EQ(cut.finish(), State::complete);
    EXPECT_EQ(cut.request(), "POST /metadata HTTP/1.1\r\nContent-Length: 40\r\n\r\n{\"ti");

    // With no bytes at all there is nothing to answer, so finish() must not report a complete
    // request.
    HttpRequestFramer silent;
    EXPECT_EQ(silent.finish(), State::incomplete);

    // A head cut short is no way around a length that cannot be read.
    HttpRequestFramer cutHead;
    // The blank line is missing, so finish() is what ends this head. The length check has to run
    // on that path too, or the cut request would pass as complete.
    cutHead.append("POST /metadata HTTP/1.1\r\nContent-Length: -1\r\n");
    EXPECT_EQ(cutHead.finish(), State::invalidLength);
    EXPECT_EQ(cutHead.request(), QByteArray());
}

TEST(HttpRequestFramer, ARequestOfExactlyTheLimitIsServedAndOneByteMoreIsNot)
{
    // The limit covers head and body together, so the test needs requests whose total size is
    // exact to the byte.
    const QByteArray head = "POST /metadata HTTP/1.1\r\nContent-Length: ";
    // Builds a request of exactly the given total size, filling the body with spaces. It returns
    // an empty array if no body size fits, which can happen where one more digit in the length
    // makes the sum jump by two.
    const auto requestOf = [&](qsizetype total) -> QByteArray {
        // The length field's digits are part of the head: find the body size that fits.
        for (qsizetype bodySize = total - head.size() - 9; bodySize < total; ++bodySize) {
            const QByteArray request = head + QByteArray::number(bodySize) + "\r\n\r\n";
            if (request.size() + bodySize == total) {
                return QByteArray(request + QByteArray(bodySize, ' '));
            }
        }
        return QByteArray();
    };
    HttpRequestFramer atLimit;
    EXPECT_EQ(atLimit.append(requestOf(kMaxRequestBytes)), State::complete);
    HttpRequestFramer overLimit;
    EXPECT_EQ(overLimit.append(requestOf(kMaxRequestBytes + 1)), State::tooLarge);
}

// Parsing and routing without a controller: a table of three routes whose handlers only say
// that they were reached.
ApiResponse reached(broadcast::BroadcasterState& /*state*/, const QJsonObject& body)
{
    // dispatch() is given no BroadcasterState to pass on, so the tests below recognise a match by
    // the route it returns, not by this body.
    return ApiResponse::ok({{u"reached"_s, true}, {u"body"_s, body}});
}

LocalAPIRouter testRouter()
{
    // The table holds one route that requires a body and two that do not read theirs, one GET and
    // one POST, so that the body rule can be told apart from the method.
    return LocalAPIRouter({{"GET"_L1, "/status"_L1, BodyRule::notRead, &reached},
                           {"POST"_L1, "/metadata"_L1, BodyRule::required, &reached},
                           {"POST"_L1, "/broadcast/start"_L1, BodyRule::notRead, &reached}});
}

TEST(LocalAPIRouter, FramingAndRoutingAnswersOfRequestsTheControllerNeverSees)
{
    struct Case
    {
        const char* name;
        QByteArray request;
        // Rows that expect a route carry 0 here. It is not compared, because the loop moves on
        // before the status check.
        int status;
        QString error; // empty: the route's handler is reached
    };
    // The method is matched in any case and shown in capitals in the 404 text, while the path must
    // match exactly once its query is removed. The encoding check covers the whole request: the
    // cut sequence in a body gives 400 even on /status, which reads no body. The framer accepts a
    // head of bare line feeds, but here a body counts only after a blank line written with
    // carriage returns. When editing the hex escapes, keep a character that is not a hex digit
    // behind them, since C++ lets an escape run on through hex digits.
    const Case cases[] = {
        {"query ignored", "GET /status?verbose=1 HTTP/1.1\r\n\r\n", 0, {}},
        {"lower-case method", "get /status HTTP/1.1\r\n\r\n", 0, {}},
        {"runs of spaces", "GET    /status   HTTP/1.1\r\n\r\n", 0, {}},
        {"no protocol", "GET /status\r\n\r\n", 0, {}},
        {"path case matters", "GET /Status HTTP/1.1\r\n\r\n", 404, u"Not found: GET /Status"_s},
        {"trailing slash", "GET /status/ HTTP/1.1\r\n\r\n", 404, u"Not found: GET /status/"_s},
        {"unknown method", "DELETE /status HTTP/1.1\r\n\r\n", 404, u"Not found: DELETE /status"_s},
        {"known path, other method",
         "GET /broadcast/start HTTP/1.1\r\n\r\n",
         404,
         u"Not found: GET /broadcast/start"_s},
        {"404 names the path without its query",
         "get /stats?x=1 HTTP/1.1\r\n\r\n",
         404,
         u"Not found: GET /stats"_s},
        {"method alone", "GET\r\n\r\n", 400, u"Malformed request line"_s},
        {"empty request line", "\r\n\r\n", 400, u"Malformed request line"_s},
        {"not UTF-8", "GET /st\xff\xfe HTTP/1.1\r\n\r\n", 400, u"Invalid request encoding"_s},
        {"cut UTF-8 sequence",
         "GET /status HTTP/1.1\r\n\r\n{\"t\":\"\xc3",
         400,
         u"Invalid request encoding"_s},
        {"body route without blank line",
         "POST /metadata HTTP/1.1\r\nHost: localhost",
         400,
         u"Missing JSON body"_s},
        {"empty body", "POST /metadata HTTP/1.1\r\n\r\n", 400, u"Missing JSON body"_s},
        {"array body", "POST /metadata HTTP/1.1\r\n\r\n[1,2]", 400, u"Missing JSON body"_s},
        {"cut-off object",
         "POST /metadata HTTP/1.1\r\n\r\n{\"title\":",
         400,
         u"Missing JSON body"_s},
        {"bare line feeds never carry a body",
         "POST /metadata HTTP/1.1\n\n{\"title\":\"x\"}",
         400,
         u"Missing JSON body"_s},
        {"malformed body on a route that reads none",
         "POST /broadcast/start HTTP/1.1\r\n\r\n{",
         0,
         {}},
        {"object body", "POST /metadata HTTP/1.1\r\n\r\n{\"title\":\"x\"}", 0, {}},
    };
    const LocalAPIRouter router = testRouter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Dispatch dispatched = router.dispatch(c.request);
        // A dispatch has one of two outcomes: an answer that is already final, or a route still to
        // be run. A row without an error text expects the second.
        if (c.error.isEmpty()) {
            ASSERT_FALSE(dispatched.answer);
            ASSERT_NE(dispatched.route, nullptr);
            continue;
        }
        // This has to be an ASSERT, since the lines after it dereference the optional answer.
        ASSERT_TRUE(dispatched.answer);
        EXPECT_EQ(dispatched.answer->status, c.status);
        EXPECT_EQ(dispatched.answer->errorText(), c.error);
        EXPECT_EQ(dispatched.answer->body->size(), 1); // {"error": ...} and nothing else
    }
}

TEST(LocalAPIRouter, ABrowserPreflightGets204WhateverItsPathOrOrigin)
{
    // The second request has both an unknown path and a foreign origin, which on other methods
    // lead to 404 and 403. A 204 for it shows that OPTIONS is answered ahead of the route lookup
    // and the origin check.
    const LocalAPIRouter router = testRouter();
    for (const QByteArray& request :
         {QByteArray("OPTIONS /status HTTP/1.1\r\n\r\n"),
          QByteArray("options /no/such/path HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n")}) {
        EXPECT_EQ(router.dispatch(request).answer, ApiResponse::noContent());
    }
}

TEST(LocalAPIRouter, TheControllerGoneAnswers503ButAMissingBodyIsStill400)
{
    // The null pointer stands for a controller that is gone. The required body is checked before
    // the controller is, so the second request gets its 400 although no handler could have run
    // anyway.
    const LocalAPIRouter router = testRouter();
    EXPECT_EQ(router.answer("GET /status HTTP/1.1\r\n\r\n", nullptr),
              ApiResponse::error(503, u"Broadcaster not available"_s));
    EXPECT_EQ(router.answer("POST /metadata HTTP/1.1\r\n\r\n", nullptr),
              ApiResponse::error(400, u"Missing JSON body"_s));
}

// Who may ask: only this computer's own programs and pages.
TEST(RequestGuard, OnlyLoopbackHostsAndOriginsAreServed)
{
    struct Case
    {
        // Complete header lines, each with its own line ending, placed between the request line
        // and the blank line. An empty string means that neither Host nor Origin is sent.
        QByteArray headers;
        bool allowed;
    };
    // A missing Host or Origin is accepted, but a Host that is present and empty is refused. Names
    // are compared whole, so localhost.evil.example does not pass for localhost, and a port must
    // be a number. A second Host line counts as well: one foreign name refuses the request. An
    // Origin must be plain http with a loopback host, an optional port and no path.
    const Case cases[] = {
        {"", true},
        {"Host: 127.0.0.1\r\n", true},
        {"Host: 127.0.0.1:19876\r\n", true},
        {"host: LOCALHOST:8080\r\n", true},
        {"Host:   localhost   \r\n", true},
        {"Host: evil.example\r\n", false},
        {"Host: evil.example:19876\r\n", false},
        {"Host: localhost.evil.example\r\n", false},
        {"Host: 127.0.0.1:abc\r\n", false},
        {"Host: 127.0.0.1\r\nHost: evil.example\r\n", false},
        {"Host: \r\n", false},
        {"Origin: http://127.0.0.1:19876\r\n", true},
        {"Origin: http://localhost\r\n", true},
        {"Origin: http://evil.example\r\n", false},
        {"Origin: https://localhost\r\n", false},
        {"Origin: null\r\n", false},
        {"Origin: http://localhost.evil.example\r\n", false},
        {"Origin: http://127.0.0.1/path\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers.toStdString());
        const auto request =
            parseHttpRequest(QByteArray("GET /status HTTP/1.1\r\n" + c.headers + "\r\n"));
        ASSERT_TRUE(request);
        EXPECT_EQ(comesFromThisComputer(*request), c.allowed);
    }
    // The guard runs before routing. The first request would match a route, and the second would
    // otherwise be a 404; both get 403 instead. The second also shows that headers separated by
    // bare line feeds are still checked.
    const LocalAPIRouter router = testRouter();
    EXPECT_EQ(
        router.dispatch("POST /broadcast/start HTTP/1.1\r\nHost: evil.example\r\n\r\n").answer,
        ApiResponse::error(403, u"Forbidden"_s));
    EXPECT_EQ(router.dispatch("GET /nothing HTTP/1.1\nOrigin: http://evil.example\n\n").answer,
              ApiResponse::error(403, u"Forbidden"_s));
}

// The bytes of an answer.
TEST(HttpResponse, AnAnswerIsItsSevenHeadLinesAndItsSortedCompactJson)
{
    // changed() adds "ok":true to the fields it is given. The keys go in unsorted and come out in
    // alphabetical order. Each of the three slashes in the URL is written with a backslash, which
    // makes the body 73 bytes long instead of 70.
    const ApiResponse answer = ApiResponse::changed(
        {{u"message"_s, u"Broadcasting started"_s}, {u"url"_s, u"http://a/b"_s}, {u"n"_s, 59}});
    EXPECT_EQ(responseBytes(answer),
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: 73\r\n"
              "Access-Control-Allow-Origin: *\r\n"
              "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
              "Access-Control-Allow-Headers: Content-Type\r\n"
              "Connection: close\r\n"
              "\r\n"
              R"({"message":"Broadcasting started","n":59,"ok":true,"url":"http:\/\/a\/b"})");
    // A 204 keeps the same head lines with a length of 0 and ends at the blank line, without even
    // an empty JSON object.
    EXPECT_EQ(responseBytes(ApiResponse::noContent()),
              "HTTP/1.1 204 No Content\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: 0\r\n"
              "Access-Control-Allow-Origin: *\r\n"
              "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
              "Access-Control-Allow-Headers: Content-Type\r\n"
              "Connection: close\r\n"
              "\r\n");
}

TEST(HttpResponse, StatusLinesOfEveryAnswerTheApiGives)
{
    // A status without a known phrase, such as 418, gets the word Unknown, so the status line
    // always keeps its three parts.
    const std::pair<int, QByteArray> cases[] = {
        {200, "HTTP/1.1 200 OK"},
        {204, "HTTP/1.1 204 No Content"},
        {400, "HTTP/1.1 400 Bad Request"},
        {403, "HTTP/1.1 403 Forbidden"},
        {404, "HTTP/1.1 404 Not Found"},
        {409, "HTTP/1.1 409 Conflict"},
        {413, "HTTP/1.1 413 Payload Too Large"},
        {500, "HTTP/1.1 500 Internal Server Error"},
        {503, "HTTP/1.1 503 Service Unavailable"},
        {418, "HTTP/1.1 418 Unknown"},
    };
    // error() is used even for 200 and 204, because only the number decides the first line. The
    // appended line ending makes the comparison cover the whole phrase and not just its beginning.
    for (const auto& [status, line] : cases) {
        EXPECT_TRUE(
            responseBytes(ApiResponse::error(status, u"x"_s)).startsWith(QByteArray(line + "\r\n")))
            << status;
    }
}

TEST(HttpResponse, ABodyJsonCannotCarryIsA500NeverAnEmptySuccess)
{
    // JSON has no way to write infinity or NaN as a number.
    const double notFinite[] = {std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
    for (const double value : notFinite) {
        // The value sits one object deeper than the top, so a check of the outer fields alone
        // would miss it.
        const QJsonObject nested{{u"loudness"_s, QJsonObject{{u"range"_s, value}}}};
        EXPECT_FALSE(jsonBytes(nested));
        // The caller asked for a 200, but the body cannot be written, so both status line and body
        // are replaced by the 500.
        const QByteArray bytes = responseBytes(ApiResponse::ok(nested));
        EXPECT_TRUE(bytes.startsWith("HTTP/1.1 500 Internal Server Error\r\n"));
        EXPECT_TRUE(bytes.endsWith("\r\n\r\n{\"error\":\"Internal error\"}"));
    }
    // A float widened to a double reads back as the same double.
    const double widened = double(0.8F);
    const QByteArray text = *jsonBytes({{u"gain"_s, widened}});
    EXPECT_EQ(QJsonDocument::fromJson(text).object().value(u"gain"_s).toDouble(), widened);
}

// Random requests: never a crash, a hang or a read past the bytes given (the sanitizer build
// runs this).
TEST(HttpRequestFramer, RandomBytesAndMutatedRequestsAreAnsweredOrWaitedForNeverMisread)
{
    const QByteArray seeds[] = {
        "POST /metadata HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        "17\r\n\r\n{\"title\":\"Song\"}",
        "GET /status?x=1 HTTP/1.1\r\nOrigin: http://localhost:19876\r\n\r\n",
        "OPTIONS * HTTP/1.1\n\n",
    };
    // The seed is fixed so that a failing round can be repeated. The standard leaves the algorithm
    // of the distributions open, so another standard library may produce other inputs.
    std::mt19937 random(20261214);
    const LocalAPIRouter router = testRouter();
    // Draws an int because the standard does not allow char as the type of this distribution. The
    // cast then gives any of the 256 byte values.
    const auto byte = [&] {
        return static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
    };
    for (int round = 0; round < 20'000; ++round) {
        QByteArray input = seeds[round % std::size(seeds)];
        const int edits = std::uniform_int_distribution<int>(1, 8)(random);
        for (int e = 0; e < edits; ++e) {
            // The upper bound is the size itself, so an insert can also append. At that position
            // the removal and the cut change nothing, and an input that has become empty still
            // gives the valid range 0 to 0.
            const auto at = std::uniform_int_distribution<qsizetype>(0, input.size())(random);
            switch (std::uniform_int_distribution<int>(0, 3)(random)) {
            case 0:
                input.insert(at, byte());
                break;
            case 1:
                input.remove(at, 1);
                break;
            case 2:
                input.insert(at, "\r\n\r\n"); // a blank line in a random place
                break;
            default:
                input = input.left(at); // a request cut anywhere
                break;
            }
        }
        HttpRequestFramer framer;
        // Delivered in random pieces.
        for (qsizetype offset = 0; offset < input.size();) {
            const auto piece = std::uniform_int_distribution<qsizetype>(1, 16)(random);
            framer.append(
                QByteArrayView(input).sliced(offset, std::min(piece, input.size() - offset)));
            offset += piece;
        }
        // Ends the input as a closing peer would, so that requests cut before their end also reach
        // the router.
        framer.finish();
        if (framer.state() != State::complete) {
            continue;
        }
        const QByteArray request = framer.request();
        // A complete request must be an unchanged prefix of what was delivered: nothing added,
        // skipped or reordered.
        ASSERT_LE(request.size(), input.size());
        ASSERT_TRUE(input.startsWith(request));
        const Dispatch dispatched = router.dispatch(request);
        // Whatever the framer calls complete must lead somewhere, to an answer or to a route; a
        // dispatch with neither would leave the peer without a reply.
        ASSERT_TRUE(dispatched.answer || dispatched.route != nullptr);
        if (dispatched.answer) {
            ASSERT_FALSE(responseBytes(*dispatched.answer).isEmpty());
        }
    }
}

} // namespace
} // namespace zelvor::api
