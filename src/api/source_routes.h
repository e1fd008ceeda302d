#pragma once

#include "api/route.h"

#include <vector>

namespace zelvor::api {

/// The capturable sources: listing, refreshing, choosing one, and composing several applications.
std::vector<Route> sourceRoutes();

} // namespace zelvor::api
