#include "api/api_response.h"

namespace zelvor::api {

using namespace Qt::StringLiterals;

ApiResponse ApiResponse::ok(QJsonObject body)
{
    return {200, std::move(body)};
}

ApiResponse ApiResponse::changed(QJsonObject body)
{
    body.insert(u"ok"_s, true);
    return {200, std::move(body)};
}

ApiResponse ApiResponse::error(int status, const QString& text)
{
    return {status, QJsonObject{{u"error"_s, text}}};
}

ApiResponse ApiResponse::noContent()
{
    return {204, std::nullopt};
}

QString ApiResponse::errorText() const
{
    return body ? body->value(u"error"_s).toString() : QString();
}

} // namespace zelvor::api
