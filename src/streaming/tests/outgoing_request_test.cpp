// Where the redirects of outgoing requests may go, against two HTTPS servers on 127.0.0.1 (a test
// CA, trusted through the request's extra certificates): the server asked and another origin.

#include "streaming/outgoing_request.h"
#include "support/event_loop.h"
#include "support/https_test_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

namespace zelvor::streaming {
namespace {

using test::HttpsTestServer;
using Response = HttpsTestServer::Response;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

TEST(OutgoingRequest, OnlyARequestWithoutCredentialsFollowsARedirectToAnotherOrigin)
{
    struct Row
    {
        const char* name;
        RequestCredentials credentials;
        bool toOtherOrigin;
        bool followed;
        // Requests expected at the server asked first: 2 when /start and /moved both land there, 1
        // when only /start does.
        std::size_t askedServerRequests;
        std::size_t otherOriginRequests;
    };
    const Row rows[] = {
        {"credentials, same origin", RequestCredentials::carried, false, true, 2, 0},
        {"credentials, other origin", RequestCredentials::carried, true, false, 1, 0},
        {"no credentials, same origin", RequestCredentials::none, false, true, 2, 0},
        {"no credentials, other origin", RequestCredentials::none, true, true, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // New servers for each row, so that the request counts start from zero.
        HttpsTestServer asked;
        HttpsTestServer other;
        ASSERT_TRUE(asked.listen() && other.listen())
            << "the HTTPS test server could not start (openssl missing?)";
        // The path is the same in both cases; only the origin differs. The handler below holds
        // this URL by reference, so it has to live as long as the server can answer.
        const QUrl target = (row.toOtherOrigin ? other : asked).url(u"/moved"_s);
        asked.setHandler([&target](const HttpsTestServer::Request& request) {
            return request.target == "/start" ? Response::redirect(target)
                                              : Response::json(200, "{}");
        });
        other.setHandler([](const auto&) { return Response::json(200, "{}"); });

        QNetworkAccessManager network;
        // Declared after the manager, so the reply is destroyed before it.
        const std::unique_ptr<QNetworkReply> reply(network.get(outgoingRequest(
            asked.url(u"/start"_s), row.credentials, 30s, HttpsTestServer::caCertificates())));
        ASSERT_TRUE(test::processEventsUntil([&] { return reply->isFinished(); }));
        // Gives a request that is still on its way the chance to arrive, so that the zero counts
        // below mean more than an early look.
        test::processPendingEvents();

        EXPECT_EQ(asked.requests().size(), row.askedServerRequests);
        EXPECT_EQ(other.requests().size(), row.otherOriginRequests);
        // A redirect that is not followed must end the reply with an error, not pass as a success.
        EXPECT_EQ(reply->error() == QNetworkReply::NoError, row.followed)
            << reply->errorString().toStdString();
        // Covers the redirected requests too, so the header has to survive the change of origin.
        for (const auto* server : {&asked, &other}) {
            for (const HttpsTestServer::Request& request : server->requests()) {
                EXPECT_EQ(request.header("User-Agent"), "ZelvorBroadcaster/1.0");
            }
        }
    }
}

} // namespace
} // namespace zelvor::streaming
