#pragma once

#include "api/route.h"

#include <vector>

namespace zelvor::api {

/// The local recording and the broadcast schedule.
std::vector<Route> recordingRoutes();

} // namespace zelvor::api
