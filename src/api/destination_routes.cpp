#include "api/destination_routes.h"

namespace zelvor::api {

std::vector<Route> destinationRoutes()
{
    return {};
}

} // namespace zelvor::api
