#pragma once

#include "api/api_response.h"
#include "api/route.h"

#include <QByteArrayView>
#include <QJsonObject>

#include <optional>
#include <vector>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::api {

/// What becomes of one whole request.
struct Dispatch
{
    /// The answer, when the request is answered without the controller.
    std::optional<ApiResponse> answer;
    /// Otherwise the route whose handler answers, with the body it reads.
    const Route* route = nullptr;
    QJsonObject body;
};

/// The control API's rules from a request's bytes to its answer, without any I/O. In order:
/// the request is parsed (400 for bytes that are not UTF-8 or a request line of fewer than two
/// words); any OPTIONS request is a browser's preflight and gets 204; a request from a foreign
/// web page (Host or Origin not the loopback) gets 403 {"error": "Forbidden"} before anything
/// else is looked at; a method and path of no route get 404 "Not found: <METHOD> <path>" (there
/// is no 405); a route that requires a body and has none gets 400 "Missing JSON body". Only then
/// does the route's handler run, with the controller.
///
/// Thread: dispatch() on any thread; run() on the controller's (main) thread.
class LocalAPIRouter
{
public:
    /// Every route of the control API.
    LocalAPIRouter();
    explicit LocalAPIRouter(std::vector<Route> routes);

    Dispatch dispatch(QByteArrayView request) const;

    /// The route's answer; 503 {"error": "Broadcaster not available"} when the controller is
    /// gone, and 503 {"error": "Broadcaster is quitting"} for any route but a GET once the
    /// application quits.
    static ApiResponse
    run(const Route& route, broadcast::BroadcasterState* state, const QJsonObject& body);

    /// dispatch() and then run() on one thread: the whole answer to a request.
    ApiResponse answer(QByteArrayView request, broadcast::BroadcasterState* state) const;

    const std::vector<Route>& routes() const { return m_routes; }

private:
    std::vector<Route> m_routes;
};

} // namespace zelvor::api
