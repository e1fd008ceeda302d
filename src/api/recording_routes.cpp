#include "api/recording_routes.h"

namespace zelvor::api {

std::vector<Route> recordingRoutes()
{
    return {};
}

} // namespace zelvor::api
