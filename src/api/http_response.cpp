/*
 * Turns an ApiResponse into the bytes a connection sends. The body is checked and serialized
 * before the head is begun, because the status and the length in the head both depend on how that
 * went. Nothing here keeps state between calls.
 */
#include "api/http_response.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace zelvor::api {

using namespace Qt::StringLiterals;

namespace {

// Walks nested arrays and objects and stops at the first infinity or not-a-number. Without it
// QJsonDocument would write such a number as null, and the caller would not learn of the loss.
bool holdsOnlyFiniteNumbers(const QJsonValue& value)
{
    if (value.isDouble()) {
        return std::isfinite(value.toDouble());
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), [](const QJsonValue& element) {
            return holdsOnlyFiniteNumbers(element);
        });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // Iterating a QJsonObject yields its values, not its keys.
        return std::all_of(object.begin(), object.end(), [](const QJsonValue& member) {
            return holdsOnlyFiniteNumbers(member);
        });
    }
    return true;
}

} // namespace

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

std::optional<QByteArray> jsonBytes(const QJsonObject& object)
{
    if (!holdsOnlyFiniteNumbers(object)) {
        return std::nullopt;
    }
    // A "/" can only stand inside a string in JSON text, so replacing every one escapes exactly
    // those. QJsonObject keeps its keys sorted, and the compact form adds no blanks.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).replace("/", "\\/");
}

QByteArray responseBytes(const ApiResponse& response)
{
    int status = response.status;
    QByteArray body;
    if (response.body) {
        const std::optional<QByteArray> written = jsonBytes(*response.body);
        if (written) {
            body = *written;
        } else {
            // Status and body change together, so the head never announces the old status over the
            // error text. That text holds only a string, so writing it cannot fail in turn.
            status = 500;
            body = *jsonBytes(ApiResponse::error(500, u"Internal error"_s).body.value());
        }
    }
    QByteArray bytes;
    // Only a first guess: a 500 head is longer than 220 bytes, and the array then grows.
    bytes.reserve(220 + body.size());
    bytes += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    bytes += "Content-Type: application/json\r\n";
    // Counts bytes after escaping: {"a":"/"} is 9 bytes but goes out as 10. Without a body it is
    // 0.
    bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    bytes += "Access-Control-Allow-Origin: *\r\n";
    bytes += "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n";
    bytes += "Access-Control-Allow-Headers: Content-Type\r\n";
    bytes += "Connection: close\r\n";
    bytes += "\r\n";
    bytes += body;
    return bytes;
}

} // namespace zelvor::api
