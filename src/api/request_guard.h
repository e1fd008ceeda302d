#pragma once

#include "api/http_request.h"

namespace zelvor::api {

/// Whether a request comes from this computer's own programs or pages rather than from a web
/// site the user happens to visit. The API has no sign-in, so a browser must not be able to
/// drive it for a foreign page: a Host field (when there is one) must name the loopback as
/// "127.0.0.1" or "localhost", with or without a port, which shuts out DNS rebinding; an Origin
/// field (when there is one) must be a loopback origin, "http://127.0.0.1" or "http://localhost"
/// with or without a port, which shuts out cross-site requests. Scripts and tools that send
/// neither field, and pages served from the loopback, are served.
bool comesFromThisComputer(const HttpRequest& request);

} // namespace zelvor::api
