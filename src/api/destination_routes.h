#pragma once

#include "api/route.h"

#include <vector>

namespace zelvor::api {

/// The destinations: listing, adding, enabling, changing and removing them, and adding the hosted
/// service.
std::vector<Route> destinationRoutes();

} // namespace zelvor::api
