#pragma once

#include "api/route.h"

#include <vector>

namespace zelvor::api {

/// The equaliser and the audio processor's settings and presets.
std::vector<Route> processorRoutes();

} // namespace zelvor::api
