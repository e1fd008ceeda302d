#pragma once

// Whole requests to the control API's routes in tests, answered on the test's thread by the
// router, and the answers' bodies as JSON text for readable comparisons.

#include "api/api_response.h"
#include "api/local_api_router.h"
#include "broadcast/broadcaster_state.h"
#include "common/settings_store.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace zelvor::api::testing {

/// The answer to `method path` from the local computer, with `json` as its body when given.
inline ApiResponse request(broadcast::BroadcasterState& state,
                           const QByteArray& method,
                           const QByteArray& path,
                           const QByteArray& json = {})
{
    QByteArray raw = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!json.isNull()) {
        raw +=
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size()) +
            "\r\n";
    }
    raw += "\r\n" + json;
    return LocalAPIRouter().answer(raw, &state);
}

/// An object as compact JSON text (keys sorted).
inline std::string jsonText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

/// The answer's body as compact JSON text; empty without a body.
inline std::string bodyText(const ApiResponse& response)
{
    return response.body ? jsonText(*response.body) : std::string();
}

/// JSON text written by hand in a test, in the same compact form with sorted keys.
inline std::string normalizedJSON(const char* text)
{
    return jsonText(QJsonDocument::fromJson(text).object());
}

/// The bytes of the settings file after everything pending has been written.
inline QByteArray storedSettings(common::SettingsStore& settings, const QString& path)
{
    EXPECT_TRUE(settings.sync());
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace zelvor::api::testing
