#pragma once

#include "api/route.h"

#include <vector>

namespace zelvor::api {

/// The read-only snapshots: GET /status, GET /health and GET /now-playing.
std::vector<Route> statusRoutes();

} // namespace zelvor::api
