#pragma once

#include "api/route.h"

#include <vector>

namespace zelvor::api {

/// Starting and stopping the broadcast, its titles, loudness normalisation, the source preview,
/// reconnection and the adaptive-bitrate switch.
std::vector<Route> broadcastRoutes();

} // namespace zelvor::api
