#include "api/processor_routes.h"

namespace zelvor::api {

std::vector<Route> processorRoutes()
{
    return {};
}

} // namespace zelvor::api
