#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace zelvor::api {

/// One request as the routes see it.
struct HttpRequest
{
    /// Upper-cased: "get" and "GET" are one method.
    QString method;
    /// The target without its query, which no route reads.
    QString path;
    /// The head's fields in order: names in lower case, values without surrounding blanks.
    QList<std::pair<QByteArray, QByteArray>> headers;
    /// The body when it is a JSON object; none for no body, an empty one, invalid JSON, a body
    /// cut short, a JSON array, or a head ended by bare line feeds.
    std::optional<QJsonObject> body;

    /// Every value of the field named `lowerCaseName`, in order.
    QList<QByteArray> headerValues(QByteArrayView lowerCaseName) const;
};

} // namespace zelvor::api
