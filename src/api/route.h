#pragma once

#include "api/api_response.h"

#include <QJsonObject>

#include <QLatin1StringView>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::api {

/// Whether a route needs a JSON object as its body.
enum class BodyRule
{
    notRead,  ///< any body is ignored
    required, ///< without a JSON object body the request is refused before the controller
};

/// Does a route's work with the controller and gives its one answer. `body` is the request's
/// JSON object for a route that requires one, and empty for the others.
///
/// Thread: main, where the controller lives.
using RouteHandler = ApiResponse (*)(broadcast::BroadcasterState& state, const QJsonObject& body);

/// One row of the route table: method and path compared exactly (the method upper-cased, the
/// path case-sensitively), what the route reads and who answers it.
struct Route
{
    QLatin1StringView method;
    QLatin1StringView path;
    BodyRule body = BodyRule::notRead;
    RouteHandler handler = nullptr;
};

} // namespace zelvor::api
