#pragma once

#include "api/route.h"

#include <vector>

namespace zelvor::api {

/// The microphone and the mixer: switch, mute, gains, device and ducking.
std::vector<Route> microphoneRoutes();

} // namespace zelvor::api
