/*
 * Builds, changes and stores streaming targets. A target comes either from the hosted-service
 * settings or from a JSON object, and decoding returns at the first fault, so an object is made
 * only once its values have passed. The setters store a differing value first and signal
 * afterwards. The connection status goes its own way under a mutex, because encoding workers read
 * it too. Writing and reading share one set of key names.
 */
#include "model/server_destination.h"

#include <QJsonValue>
#include <QRegularExpression>

namespace zelvor::model {

using namespace Qt::StringLiterals;
using common::Expected;
using common::Unexpected;

namespace {

namespace key {
// These names are the stored format: fromJson() requires each of them, so renaming one makes
// destinations already written fail with missingKey.
const QString id = u"id"_s;
const QString config = u"config"_s;
const QString name = u"name"_s;
const QString isEnabled = u"isEnabled"_s;
} // namespace key

/// The stored form of an id: 8-4-4-4-12 hexadecimal digits in upper case.
QString idText(const QUuid& id)
{
    // QUuid writes lower-case digits, hence toUpper(); uuidFromText() takes either case, so the
    // text reads back to the same id.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

/// Accepts exactly the 8-4-4-4-12 form (either case), without braces or anything around it.
std::optional<QUuid> uuidFromText(const QString& text)
{
    static const QRegularExpression form(
        u"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"_s);
    if (!form.match(text).hasMatch()) {
        return std::nullopt;
    }
    return QUuid::fromString(text);
}

} // namespace

QString ServerDestinationDecodeError::description() const
{
    switch (reason) {
    case Reason::missingKey:
        // Here key is the error's own member, which hides the namespace of that name.
        return u"The server destination has no \"%1\"."_s.arg(key);
    case Reason::wrongType:
        return u"The server destination's \"%1\" has the wrong type."_s.arg(key);
    case Reason::invalidId:
        return u"The server destination's \"id\" is not a UUID."_s;
    case Reason::badConfig:
        return u"The server destination's \"config\" cannot be read."_s;
    case Reason::notAnArray:
        return u"The stored server destinations are not a list."_s;
    }
    return {};
}

StreamKeyServer StreamKeyServer::of(const StreamConfig& config)
{
    // Mountpoint, user name and codec are left out, so a change to those still compares equal,
    // while moving from port 8088 to 8089 makes a different server.
    return StreamKeyServer{config.serverURL, config.port, config.useTLS, config.apiBaseURL};
}

ServerDestination::ServerDestination(QUuid id, StreamConfig config, QString name, bool isEnabled)
    : m_id(id), m_config(std::move(config)), m_name(std::move(name)), m_isEnabled(isEnabled)
{}

ServerDestination::~ServerDestination() = default;

std::shared_ptr<ServerDestination>
ServerDestination::zelvorOnline(const common::SettingsStore& settings)
{
    // A fresh id on every call makes two results distinct destinations even when their
    // configurations match.
    return std::make_shared<ServerDestination>(
        QUuid::createUuid(), zelvorOnlineConfig(settings), u"Zelvor Online"_s, true);
}

StreamConfig ServerDestination::zelvorOnlineConfig(const common::SettingsStore& settings)
{
    StreamConfig config;
    const QVariant host = settings.value(QString::fromLatin1(kZelvorOnlineHostKey));
    // Only an invalid QVariant brings in the default; a valid but empty text is kept as it is.
    config.serverURL =
        host.isValid() ? host.toString() : QString::fromLatin1(kZelvorOnlineDefaultHost);

    config.port = kZelvorOnlineDefaultPort;
    const QVariant port = settings.value(QString::fromLatin1(kZelvorOnlinePortKey));
    if (port.isValid()) {
        bool ok = false;
        const int value = port.toInt(&ok);
        // A port that is no number or lies outside 0 to 65535 leaves the default in place: 70000
        // converts but fails this check, so 8088 stays, where the bare cast would have wrapped it
        // to 4464.
        if (ok && value >= 0 && value <= 65535) {
            config.port = static_cast<std::uint16_t>(value);
        }
    }

    const QVariant useTLS = settings.value(QString::fromLatin1(kZelvorOnlineUseTLSKey));
    config.useTLS = useTLS.isValid() ? useTLS.toBool() : kZelvorOnlineDefaultUseTLS;

    const QVariant api = settings.value(QString::fromLatin1(kZelvorOnlineAPIBaseURLKey));
    config.apiBaseURL =
        api.isValid() ? api.toString() : QString::fromLatin1(kZelvorOnlineDefaultAPIBaseURL);

    config.mountpoint = u"/live"_s;
    config.username = u"source"_s;
    config.streamKey.clear();
    config.contentType = StreamConfig::ContentType::opus;
    config.bitrate = 128000;
    config.keepInMenuBar = true;
    config.normalizeLoudness = false;
    return config;
}

void ServerDestination::setConfig(const StreamConfig& config)
{
    if (config == m_config) {
        return;
    }
    // Stored before the signal, so a slot that reads config() or isAPIBacked() gets the new value.
    m_config = config;
    Q_EMIT configChanged();
}

void ServerDestination::setName(const QString& name)
{
    if (name == m_name) {
        return;
    }
    m_name = name;
    Q_EMIT nameChanged();
}

void ServerDestination::setEnabled(bool isEnabled)
{
    if (isEnabled == m_isEnabled) {
        return;
    }
    m_isEnabled = isEnabled;
    Q_EMIT isEnabledChanged();
}

ConnectionStatus ServerDestination::connectionStatus() const
{
    const std::lock_guard lock(m_statusMutex);
    // The copy is complete before the guard unlocks, so a worker never gets a status half changed
    // by setConnectionStatus().
    return m_connectionStatus;
}

void ServerDestination::setConnectionStatus(const ConnectionStatus& status)
{
    const std::lock_guard lock(m_statusMutex);
    m_connectionStatus = status;
}

QJsonObject ServerDestination::toJson() const
{
    return QJsonObject{
        {key::id, idText(m_id)},
        {key::config, m_config.toJson()},
        {key::name, m_name},
        {key::isEnabled, m_isEnabled},
    };
}

Expected<std::shared_ptr<ServerDestination>, ServerDestinationDecodeError>
ServerDestination::fromJson(const QJsonObject& json)
{
    using Reason = ServerDestinationDecodeError::Reason;
    // Presence is checked for all four keys before any type: an object holding only a numeric "id"
    // reports missingKey for "config", not wrongType for "id".
    for (const QString& required : {key::id, key::config, key::name, key::isEnabled}) {
        if (!json.contains(required)) {
            return Unexpected(ServerDestinationDecodeError{Reason::missingKey, required});
        }
    }
    const QJsonValue idValue = json.value(key::id);
    if (!idValue.isString()) {
        return Unexpected(ServerDestinationDecodeError{Reason::wrongType, key::id});
    }
    const std::optional<QUuid> id = uuidFromText(idValue.toString());
    if (!id) {
        return Unexpected(ServerDestinationDecodeError{Reason::invalidId, key::id});
    }
    const QJsonValue configValue = json.value(key::config);
    if (!configValue.isObject()) {
        return Unexpected(ServerDestinationDecodeError{Reason::wrongType, key::config});
    }
    auto config = StreamConfig::fromJson(configValue.toObject());
    if (!config) {
        // The inner error names the faulty field, but only "config" is passed on.
        return Unexpected(ServerDestinationDecodeError{Reason::badConfig, key::config});
    }
    const QJsonValue nameValue = json.value(key::name);
    if (!nameValue.isString()) {
        return Unexpected(ServerDestinationDecodeError{Reason::wrongType, key::name});
    }
    const QJsonValue enabledValue = json.value(key::isEnabled);
    if (!enabledValue.isBool()) {
        return Unexpected(ServerDestinationDecodeError{Reason::wrongType, key::isEnabled});
    }
    return std::make_shared<ServerDestination>(
        *id, std::move(config).value(), nameValue.toString(), enabledValue.toBool());
}

} // namespace zelvor::model
