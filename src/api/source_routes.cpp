#include "api/source_routes.h"

namespace zelvor::api {

std::vector<Route> sourceRoutes()
{
    return {};
}

} // namespace zelvor::api
