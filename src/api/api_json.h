#pragma once

// JSON forms of the model's values that several routes answer with.

#include "model/audio_source.h"
#include "model/connection_status.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace zelvor::api {

/// The text, or JSON null when there is none.
QJsonValue textOrNull(const std::optional<QString>& text);

/// "connected", "connecting", "disconnected", "error: <message>" or
/// "reconnecting (<attempt>/<limit>)" (the wait before the attempt is not shown).
QString connectionStatusString(const model::ConnectionStatus& status);

/// A source as callers see it: "id", "name", "isSystemWide", "isComposite", "isZelvorApp",
/// "isFileSource", "componentPIDs", and "bundleIdentifier" and "pid" only when the source has
/// them. The file's location and the components' own ids stay private.
QJsonObject sourceJSON(const model::AudioSource& source);

} // namespace zelvor::api
