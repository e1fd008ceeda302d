#pragma once

#include "api/api_response.h"
#include "api/http_response.h"

#include <ostream>

namespace zelvor::api {

/// Shows an answer in a failed expectation as its status and JSON text.
inline void PrintTo(const ApiResponse& response, std::ostream* out)
{
    *out << response.status << ' '
         << (response.body ? jsonBytes(*response.body).value_or("<not JSON>").toStdString()
                           : std::string("<no body>"));
}

} // namespace zelvor::api
