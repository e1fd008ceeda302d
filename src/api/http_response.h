#pragma once

// The bytes of the control API's answers. Every answer has the same seven head lines (status,
// JSON content type, length, the three cross-origin lines, "Connection: close"), then its body:
// the JSON object written compactly with its keys sorted and every "/" escaped, so that callers
// that compare answers byte for byte see the same text each time.

#include "api/api_response.h"

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace zelvor::api {

/// "OK", "No Content", "Bad Request", "Forbidden", "Not Found", "Conflict", "Payload Too Large",
/// "Internal Server Error", "Service Unavailable"; "Unknown" for any other status.
QByteArray reasonPhrase(int status);

/// The object as compact JSON text with sorted keys and "/" written as "\/"; none when it holds a
/// number that JSON cannot carry (an infinity or not-a-number).
std::optional<QByteArray> jsonBytes(const QJsonObject& object);

/// The whole answer: head and body. A body that cannot be written turns the answer into 500
/// {"error": "Internal error"}: an answer never reports success without its content.
QByteArray responseBytes(const ApiResponse& response);

} // namespace zelvor::api
