#include "api/microphone_routes.h"

namespace zelvor::api {

std::vector<Route> microphoneRoutes()
{
    return {};
}

} // namespace zelvor::api
