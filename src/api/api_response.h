#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zelvor::api {

/// One answer of the control API: a status code and, except for 204, a JSON object. Every
/// refusal carries {"error": <text>}; every successful change carries "ok": true.
struct ApiResponse
{
    int status = 200;
    std::optional<QJsonObject> body;

    /// 200 with the object.
    static ApiResponse ok(QJsonObject body);
    /// The object with "ok": true added, 200.
    static ApiResponse changed(QJsonObject body);
    /// {"error": text} with the status.
    static ApiResponse error(int status, const QString& text);
    /// 204 without a body.
    static ApiResponse noContent();

    /// The error text of a refusal; empty for any other answer.
    QString errorText() const;

    friend bool operator==(const ApiResponse&, const ApiResponse&) = default;
};

} // namespace zelvor::api
