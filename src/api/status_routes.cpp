#include "api/status_routes.h"

namespace zelvor::api {

std::vector<Route> statusRoutes()
{
    return {};
}

} // namespace zelvor::api
