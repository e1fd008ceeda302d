/*
 * Turns a request's bytes into an answer in two steps that can run on different threads.
 * dispatch() reads only the request and the route table, and yields either a finished answer or a
 * route with its body; run() then needs the controller and calls the route's handler. answer()
 * chains both for a caller on one thread. The order of the checks in dispatch() decides which
 * error a request with several faults gets.
 */
#include "api/local_api_router.h"

#include "api/broadcast_routes.h"
#include "api/destination_routes.h"
#include "api/http_request_parser.h"
#include "api/microphone_routes.h"
#include "api/processor_routes.h"
#include "api/recording_routes.h"
#include "api/request_guard.h"
#include "api/source_routes.h"
#include "api/status_routes.h"
#include "broadcast/broadcaster_state.h"

namespace zelvor::api {

using namespace Qt::StringLiterals;

namespace {

std::vector<Route> allRoutes()
{
    std::vector<Route> routes;
    // dispatch() takes the first match, so the order of the groups would matter if two routes
    // shared a method and path.
    for (const std::vector<Route>& group : {statusRoutes(),
                                            broadcastRoutes(),
                                            sourceRoutes(),
                                            destinationRoutes(),
                                            microphoneRoutes(),
                                            recordingRoutes(),
                                            processorRoutes()}) {
        routes.insert(routes.end(), group.begin(), group.end());
    }
    return routes;
}

} // namespace

LocalAPIRouter::LocalAPIRouter() : LocalAPIRouter(allRoutes()) {}

LocalAPIRouter::LocalAPIRouter(std::vector<Route> routes) : m_routes(std::move(routes)) {}

Dispatch LocalAPIRouter::dispatch(QByteArrayView request) const
{
    auto parsed = parseHttpRequest(request);
    if (!parsed) {
        return {std::move(parsed).error(), nullptr, {}};
    }
    const HttpRequest& http = *parsed;
    if (http.method == "OPTIONS"_L1) {
        return {ApiResponse::noContent(), nullptr, {}};
    }
    if (!comesFromThisComputer(http)) {
        return {ApiResponse::error(403, u"Forbidden"_s), nullptr, {}};
    }
    for (const Route& route : m_routes) {
        if (route.method != http.method || route.path != http.path) {
            continue;
        }
        if (route.body == BodyRule::notRead) {
            // The pointer leads into m_routes, so a Dispatch must not outlive its router. A body
            // that came along is left out, and a missing one is no error here.
            return {std::nullopt, &route, {}};
        }
        if (!http.body) {
            return {ApiResponse::error(400, u"Missing JSON body"_s), nullptr, {}};
        }
        return {std::nullopt, &route, *http.body};
    }
    return {
        ApiResponse::error(404, u"Not found: "_s + http.method + u' ' + http.path), nullptr, {}};
}

ApiResponse
LocalAPIRouter::run(const Route& route, broadcast::BroadcasterState* state, const QJsonObject& body)
{
    // This comes first because the quitting check below already uses the controller.
    if (state == nullptr) {
        return ApiResponse::error(503, u"Broadcaster not available"_s);
    }
    // Once the application quits, only reading goes on: nothing starts or changes under its end.
    if (state->isQuitting() && route.method != "GET"_L1) {
        return ApiResponse::error(503, u"Broadcaster is quitting"_s);
    }
    return route.handler(*state, body);
}

ApiResponse LocalAPIRouter::answer(QByteArrayView request, broadcast::BroadcasterState* state) const
{
    Dispatch dispatched = dispatch(request);
    if (dispatched.answer) {
        return std::move(*dispatched.answer);
    }
    // The route is set here: dispatch() leaves it null only when it fills in the answer, and that
    // case has returned above.
    return run(*dispatched.route, state, dispatched.body);
}

} // namespace zelvor::api
