#include "api/broadcast_routes.h"

namespace zelvor::api {

std::vector<Route> broadcastRoutes()
{
    return {};
}

} // namespace zelvor::api
