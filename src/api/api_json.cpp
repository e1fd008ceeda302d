#include "api/api_json.h"

#include <QJsonArray>

namespace zelvor::api {

using namespace Qt::StringLiterals;
using Kind = model::ConnectionStatus::Kind;

QJsonValue textOrNull(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QString connectionStatusString(const model::ConnectionStatus& status)
{
    switch (status.kind) {
    case Kind::reconnecting:
        return u"reconnecting (%1/%2)"_s.arg(status.attempt).arg(status.maxAttempts);
    case Kind::error:
        return u"error: "_s + status.message;
    case Kind::disconnected:
        return u"disconnected"_s;
    case Kind::connecting:
        return u"connecting"_s;
    case Kind::connected:
        return u"connected"_s;
    }
    return u"disconnected"_s;
}

QJsonObject sourceJSON(const model::AudioSource& source)
{
    QJsonArray componentPIDs;
    for (const std::int32_t pid : source.componentPIDs) {
        componentPIDs.append(pid);
    }
    QJsonObject json{
        {u"id"_s, static_cast<qint64>(source.id)},
        {u"name"_s, source.name},
        {u"isSystemWide"_s, source.isSystemWide},
        {u"isComposite"_s, source.isComposite},
        {u"isZelvorApp"_s, source.isZelvorApp()},
        {u"isFileSource"_s, source.isFileSource()},
        {u"componentPIDs"_s, componentPIDs},
    };
    if (source.bundleIdentifier) {
        json.insert(u"bundleIdentifier"_s, *source.bundleIdentifier);
    }
    if (source.pid) {
        json.insert(u"pid"_s, *source.pid);
    }
    return json;
}

} // namespace zelvor::api
