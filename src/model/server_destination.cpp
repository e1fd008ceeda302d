#include "model/server_destination.h"

#include "common/app_identity.h"
#include "common/logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace zelvor::model {

ZELVOR_LOGGING_CATEGORY(lcServerDestination, "ServerDestination")

using namespace Qt::StringLiterals;
using common::Expected;
using common::Unexpected;

namespace {

namespace key {
const QString id = u"id"_s;
const QString config = u"config"_s;
const QString name = u"name"_s;
const QString isEnabled = u"isEnabled"_s;
const QString streamKey = u"streamKey"_s;
// Set (true) on a destination whose key was forgotten while the keyring could still hold it.
const QString streamKeyForgotten = u"streamKeyForgotten"_s;
} // namespace key

// The members of one key in the keyring's entry.
namespace keyring {
const QString key = u"key"_s;
const QString serverURL = u"serverURL"_s;
const QString port = u"port"_s;
const QString useTLS = u"useTLS"_s;
const QString apiBaseURL = u"apiBaseURL"_s;
} // namespace keyring

/// One key of the keyring's entry and the server it was stored with; none for a key an older
/// version stored as a bare text.
struct StoredKey
{
    QString key;
    std::optional<StreamKeyServer> server;

    /// Whether the key may go to a destination configured as `now`, which had `loaded` when the
    /// list was read.
    bool belongsTo(const StreamConfig& now, const StreamConfig& loaded) const
    {
        const StreamKeyServer current = StreamKeyServer::of(now);
        return server ? *server == current : StreamKeyServer::of(loaded) == current;
    }

    friend bool operator==(const StoredKey&, const StoredKey&) = default;
};

using StoredKeys = QHash<QString, StoredKey>; // by destination id, upper-case text

QString destinationsKey()
{
    return QString::fromLatin1(kServerDestinationsKey);
}

QString legacyKey()
{
    return QString::fromLatin1(kLegacyStreamConfigKey);
}

QString keyringService()
{
    return QString::fromLatin1(common::kApplicationId);
}

QString keyringAccount()
{
    return QString::fromLatin1(kStreamKeysAccount);
}

/// The stored form of an id: 8-4-4-4-12 hexadecimal digits in upper case.
QString idText(const QUuid& id)
{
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

Expected<ServerDestinationList, ServerDestinationDecodeError> decodeList(const QByteArray& bytes)
{
    using Reason = ServerDestinationDecodeError::Reason;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isArray()) {
        return Unexpected(ServerDestinationDecodeError{Reason::notAnArray, {}});
    }
    ServerDestinationList list;
    const QJsonArray array = document.array();
    for (const QJsonValue element : array) {
        if (!element.isObject()) {
            return Unexpected(ServerDestinationDecodeError{Reason::notAnArray, {}});
        }
        auto destination = ServerDestination::fromJson(element.toObject());
        if (!destination) {
            return Unexpected(destination.error());
        }
        list.append(std::move(destination).value());
    }
    return list;
}

ServerDestinationStoreWarning keyringWarning(ServerDestinationStoreWarning::Kind kind,
                                             const common::SecretStoreError& error)
{
    return {kind, error, std::nullopt};
}

/// Whether the keyring has simply not settled the stream keys yet: no failure.
bool isPending(const ServerDestinationStoreWarning& warning)
{
    return warning.kind == ServerDestinationStoreWarning::Kind::keyringReadFailed &&
           warning.keyringError && warning.keyringError->code == common::SecretStoreError::kPending;
}

/// One key of the keyring's entry: an object of the key and its server, or a bare text.
std::optional<StoredKey> storedKeyFrom(const QJsonValue& value)
{
    if (value.isString()) {
        return StoredKey{value.toString(), std::nullopt};
    }
    const QJsonObject object = value.toObject();
    const QJsonValue key = object.value(keyring::key);
    const QJsonValue serverURL = object.value(keyring::serverURL);
    const QJsonValue port = object.value(keyring::port);
    const QJsonValue useTLS = object.value(keyring::useTLS);
    const QJsonValue apiBaseURL = object.value(keyring::apiBaseURL);
    const double portNumber = port.toDouble(-1.0);
    if (!key.isString() || !serverURL.isString() || !port.isDouble() || !useTLS.isBool() ||
        !apiBaseURL.isString() || portNumber < 0.0 || portNumber > 65535.0 ||
        portNumber != std::trunc(portNumber)) {
        return std::nullopt;
    }
    return StoredKey{key.toString(),
                     StreamKeyServer{serverURL.toString(),
                                     static_cast<std::uint16_t>(portNumber),
                                     useTLS.toBool(),
                                     apiBaseURL.toString()}};
}

QJsonObject storedKeyJson(const StoredKey& stored)
{
    const StreamKeyServer& server = stored.server.value();
    return QJsonObject{
        {keyring::key, stored.key},
        {keyring::serverURL, server.serverURL},
        {keyring::port, int(server.port)},
        {keyring::useTLS, server.useTLS},
        {keyring::apiBaseURL, server.apiBaseURL},
    };
}

/// The stream keys stored in the keyring by destination id (upper-case text).
Expected<StoredKeys, ServerDestinationStoreWarning> readStreamKeys(common::SecretStore& secrets)
{
    using Kind = ServerDestinationStoreWarning::Kind;
    const auto stored = secrets.get(keyringAccount(), keyringService());
    if (!stored && stored.error().code == common::SecretStoreError::kPending) {
        return Unexpected(keyringWarning(Kind::keyringReadFailed, stored.error()));
    }
    if (!stored) {
        qCWarning(lcServerDestination,
                  "reading the stream keys from the keyring failed (status %d)",
                  static_cast<int>(stored.error().code));
        return Unexpected(keyringWarning(Kind::keyringReadFailed, stored.error()));
    }
    StoredKeys keys;
    if (!stored->has_value()) {
        return keys;
    }
    const QJsonDocument document = QJsonDocument::fromJson(stored->value().toUtf8());
    if (!document.isObject()) {
        qCWarning(lcServerDestination, "the keyring entry of the stream keys is damaged");
        return Unexpected(ServerDestinationStoreWarning{Kind::keyringDataDamaged, {}, {}});
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::optional<StoredKey> key = storedKeyFrom(it.value());
        if (!key) {
            qCWarning(lcServerDestination, "the keyring entry of the stream keys is damaged");
            return Unexpected(ServerDestinationStoreWarning{Kind::keyringDataDamaged, {}, {}});
        }
        keys.insert(it.key().toUpper(), *key);
    }
    return keys;
}

Expected<void, ServerDestinationStoreWarning> syncSettings(common::SettingsStore& settings)
{
    const auto synced = settings.sync();
    if (!synced) {
        qCWarning(lcServerDestination, "the destination list could not be written to the settings");
        return Unexpected(ServerDestinationStoreWarning{
            ServerDestinationStoreWarning::Kind::settingsWriteFailed, {}, synced.error()});
    }
    return {};
}

/// The keyring entry's text: a JSON object from destination id to its key and server.
QString keysText(const StoredKeys& keys)
{
    QJsonObject object;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        object.insert(it.key(), storedKeyJson(it.value()));
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

/// The destinations of a stored list marked as having had their key forgotten.
QSet<QUuid> forgottenKeysIn(const QByteArray& stored)
{
    QSet<QUuid> forgotten;
    const QJsonArray array = QJsonDocument::fromJson(stored).array();
    for (const QJsonValue element : array) {
        const QJsonObject object = element.toObject();
        if (object.value(key::streamKeyForgotten).toBool()) {
            if (const auto id = uuidFromText(object.value(key::id).toString())) {
                forgotten.insert(*id);
            }
        }
    }
    return forgotten;
}

bool holdsKeysWithoutServer(const StoredKeys& keys)
{
    return std::any_of(
        keys.begin(), keys.end(), [](const StoredKey& stored) { return !stored.server; });
}

/// Whether the settings hold a stream key in the clear: in a list stored by an older version, or
/// in the older single configuration.
bool settingsHoldKeys(const common::SettingsStore& settings)
{
    if (const std::optional<QByteArray> stored = settings.data(destinationsKey())) {
        const QJsonArray array = QJsonDocument::fromJson(*stored).array();
        for (const QJsonValue element : array) {
            const QJsonValue key =
                element.toObject().value(key::config).toObject().value(key::streamKey);
            if (key.isString() && !key.toString().isEmpty()) {
                return true;
            }
        }
    }
    if (const std::optional<QByteArray> legacy = settings.data(legacyKey())) {
        const auto config = StreamConfig::fromJson(*legacy);
        if (config && !config->streamKey.isEmpty()) {
            return true;
        }
    }
    return false;
}

} // namespace

QString ServerDestinationDecodeError::description() const
{
    switch (reason) {
    case Reason::missingKey:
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

QString ServerDestinationStoreWarning::description() const
{
    switch (kind) {
    case Kind::keyringWriteFailed:
        return u"The stream keys could not be saved in the keyring; they are kept until the "
               u"application quits."_s;
    case Kind::listNotSaved:
        return u"The stream keys could not be moved to the keyring; the server list was not "
               u"saved and your changes last until the application quits."_s;
    case Kind::keyringReadFailed:
        return u"The stream keys could not be read from the keyring."_s;
    case Kind::keyringDataDamaged:
        return u"The stream keys stored in the keyring cannot be read."_s;
    case Kind::settingsWriteFailed:
        return u"The server list could not be saved in the settings file."_s;
    }
    return {};
}

StreamKeyServer StreamKeyServer::of(const StreamConfig& config)
{
    return StreamKeyServer{config.serverURL, config.port, config.useTLS, config.apiBaseURL};
}

ServerDestination::ServerDestination(QUuid id, StreamConfig config, QString name, bool isEnabled)
    : m_id(id), m_config(std::move(config)), m_name(std::move(name)), m_isEnabled(isEnabled)
{}

ServerDestination::~ServerDestination() = default;

std::shared_ptr<ServerDestination>
ServerDestination::zelvorOnline(const common::SettingsStore& settings)
{
    return std::make_shared<ServerDestination>(
        QUuid::createUuid(), zelvorOnlineConfig(settings), u"Zelvor Online"_s, true);
}

StreamConfig ServerDestination::zelvorOnlineConfig(const common::SettingsStore& settings)
{
    StreamConfig config;
    const QVariant host = settings.value(QString::fromLatin1(kZelvorOnlineHostKey));
    config.serverURL =
        host.isValid() ? host.toString() : QString::fromLatin1(kZelvorOnlineDefaultHost);

    config.port = kZelvorOnlineDefaultPort;
    const QVariant port = settings.value(QString::fromLatin1(kZelvorOnlinePortKey));
    if (port.isValid()) {
        bool ok = false;
        const int value = port.toInt(&ok);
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

Expected<ServerDestinationSave, ServerDestinationStoreWarning>
ServerDestination::saveAll(const ServerDestinationList& destinations,
                           common::SettingsStore& settings,
                           common::SecretStore& secrets)
{
    QSet<QUuid> none;
    return saveAll(destinations, settings, secrets, none);
}

Expected<ServerDestinationSave, ServerDestinationStoreWarning>
ServerDestination::saveAll(const ServerDestinationList& destinations,
                           common::SettingsStore& settings,
                           common::SecretStore& secrets,
                           QSet<QUuid>& keysForgotten)
{
    using Kind = ServerDestinationStoreWarning::Kind;
    StoredKeys keys;
    QSet<QUuid> listed;
    for (const auto& destination : destinations) {
        listed.insert(destination->id());
        // A key held in memory belongs to the server its destination points at now: a change
        // that sends it elsewhere without the user (the control API) forgets the key.
        if (!destination->config().streamKey.isEmpty()) {
            keys.insert(idText(destination->id()),
                        StoredKey{destination->config().streamKey,
                                  StreamKeyServer::of(destination->config())});
        }
    }
    keysForgotten.intersect(listed);

    // The keyring is written only when the keys change, so that a desktop without a keyring
    // still keeps its list, and never over keys it could not read back, which would lose them.
    std::optional<ServerDestinationStoreWarning> keyringProblem;
    bool notReadBack = false;
    bool writeUnderWay = false;
    // Whether the keyring is known to hold exactly the list's keys, each with its server.
    bool keyringInStep = false;
    const auto stored = readStreamKeys(secrets);
    if (stored && *stored == keys) {
        // Nothing to change in the keyring.
        keyringInStep = true;
    } else if (!stored && isPending(stored.error())) {
        // Not read back yet (or our last write still under way): the keys wait in memory.
        notReadBack = true;
    } else if (!stored && stored.error().kind == Kind::keyringReadFailed) {
        // Without a readable keyring no key can be written; with no key to keep, nothing is lost.
        if (!keys.isEmpty()) {
            keyringProblem = keyringWarning(Kind::keyringWriteFailed, *stored.error().keyringError);
        }
    } else {
        // A damaged entry holds no key that could be read back: it is replaced.
        const auto written = keys.isEmpty()
                                 ? secrets.remove(keyringAccount(), keyringService())
                                 : secrets.set(keysText(keys), keyringAccount(), keyringService());
        if (!written && written.error().code == common::SecretStoreError::kPending) {
            writeUnderWay = true;
        } else if (!written) {
            keyringProblem = keyringWarning(Kind::keyringWriteFailed, written.error());
        } else {
            keyringInStep = true;
        }
    }
    // A forgotten key is gone for good once the keyring holds only the list's keys.
    if (keyringInStep) {
        keysForgotten.clear();
    }
    if (keyringProblem) {
        qCWarning(lcServerDestination,
                  "storing the stream keys in the keyring failed (status %d); they are kept for "
                  "this session only",
                  static_cast<int>(keyringProblem->keyringError->code));
        // Keys still stored in the clear (by an older version) stay until the keyring has them.
        if (settingsHoldKeys(settings)) {
            keyringProblem->kind = Kind::listNotSaved;
            return Unexpected(*keyringProblem);
        }
    }
    if ((notReadBack || writeUnderWay) && settingsHoldKeys(settings)) {
        // Likewise until the keyring has answered.
        return ServerDestinationSave::awaitingKeyring;
    }

    QJsonArray array;
    for (const auto& destination : destinations) {
        QJsonObject json = destination->toJson();
        QJsonObject config = json.value(key::config).toObject();
        config.insert(key::streamKey, QString());
        json.insert(key::config, config);
        // In the same write as the server it was forgotten for: a next start that reads the
        // list also knows that no key the keyring still holds is this destination's.
        if (keysForgotten.contains(destination->id())) {
            json.insert(key::streamKeyForgotten, true);
        }
        array.append(json);
    }
    settings.setValue(destinationsKey(), QJsonDocument(array).toJson(QJsonDocument::Compact));
    if (auto synced = syncSettings(settings); !synced) {
        return Unexpected(synced.error());
    }
    if (keyringProblem) {
        return Unexpected(*keyringProblem);
    }
    const bool marksWaitForWrite = writeUnderWay && !keysForgotten.isEmpty();
    return notReadBack || marksWaitForWrite ? ServerDestinationSave::awaitingKeyring
                                            : ServerDestinationSave::stored;
}

LoadedServerDestinations ServerDestination::loadAll(common::SettingsStore& settings,
                                                    common::SecretStore& secrets)
{
    LoadedServerDestinations result;
    bool storedDataUnreadable = false;

    if (const std::optional<QByteArray> stored = settings.data(destinationsKey())) {
        auto decoded = decodeList(*stored);
        if (decoded && !decoded->isEmpty()) {
            result.destinations = std::move(decoded).value();
            QSet<QUuid> listed;
            bool keysInClear = false;
            bool needsKeyring = false;
            for (const auto& destination : result.destinations) {
                listed.insert(destination->id());
                (destination->config().streamKey.isEmpty() ? needsKeyring : keysInClear) = true;
            }
            result.keysForgotten = forgottenKeysIn(*stored).intersect(listed);
            bool keyringRead = true;
            bool rewriteKeyring = false;
            if (needsKeyring) {
                const auto keys = readStreamKeys(secrets);
                if (keys) {
                    for (const auto& destination : result.destinations) {
                        const StoredKey found = keys->value(idText(destination->id()));
                        const StreamConfig& config = destination->config();
                        if (config.streamKey.isEmpty() && !found.key.isEmpty() &&
                            !result.keysForgotten.contains(destination->id()) &&
                            found.belongsTo(config, config)) {
                            destination->editConfig(
                                [&found](StreamConfig& edited) { edited.streamKey = found.key; });
                        }
                    }
                    // Rewritten at once: each key with the server it was given to now, no
                    // forgotten one, so that a later move cannot take a key along.
                    rewriteKeyring =
                        holdsKeysWithoutServer(*keys) || !result.keysForgotten.isEmpty();
                } else {
                    keyringRead = false;
                    if (isPending(keys.error())) {
                        result.awaitingKeyring = keysInClear;
                    } else {
                        result.warning = keys.error();
                    }
                }
            }
            // A list stored with keys in the clear moves them to the keyring; not when the keyring
            // could not be read, since storing would replace the keys it could not give back.
            if ((keysInClear || rewriteKeyring) && keyringRead) {
                const auto saved =
                    saveAll(result.destinations, settings, secrets, result.keysForgotten);
                if (!saved) {
                    result.warning = saved.error();
                } else {
                    result.awaitingKeyring = *saved == ServerDestinationSave::awaitingKeyring;
                }
            }
            return result;
        }
        // Unreadable stored data is not reported: the migration list stands in for it.
        storedDataUnreadable = !decoded;
    }

    const StreamConfig config = StreamConfig::load(settings);
    const bool hasServer = !config.serverURL.isEmpty();
    result.destinations.append(
        std::make_shared<ServerDestination>(QUuid::createUuid(),
                                            config,
                                            hasServer ? config.serverURL : u"Default Server"_s,
                                            hasServer));

    if (storedDataUnreadable) {
        // Left for the next saveAll() to replace, so that nothing stored is lost here.
        return result;
    }
    const auto saved = saveAll(result.destinations, settings, secrets);
    if (!saved) {
        result.warning = saved.error();
        return result;
    }
    if (*saved == ServerDestinationSave::awaitingKeyring) {
        result.awaitingKeyring = true;
        result.olderConfigurationStays = true;
        return result;
    }
    // The older configuration has moved (its key into the keyring); only now is it removed.
    if (auto removed = removeOlderConfiguration(settings); !removed) {
        result.warning = removed.error();
    }
    return result;
}

std::optional<ServerDestinationStoreWarning>
ServerDestination::applyStoredKeys(const ServerDestinationList& destinations,
                                   const QHash<QUuid, StreamConfig>& loaded,
                                   common::SecretStore& secrets)
{
    const auto keys = readStreamKeys(secrets);
    if (!keys) {
        if (keys.error().kind == ServerDestinationStoreWarning::Kind::keyringDataDamaged) {
            return keys.error();
        }
        return std::nullopt;
    }
    for (const auto& destination : destinations) {
        const auto before = loaded.constFind(destination->id());
        const StoredKey found = keys->value(idText(destination->id()));
        if (before == loaded.constEnd() || found.key.isEmpty() ||
            !destination->config().streamKey.isEmpty() ||
            !found.belongsTo(destination->config(), *before)) {
            continue;
        }
        destination->editConfig([&found](StreamConfig& edited) { edited.streamKey = found.key; });
    }
    return std::nullopt;
}

bool ServerDestination::keyringHoldsKeysWithoutServer(common::SecretStore& secrets)
{
    const auto keys = readStreamKeys(secrets);
    return keys && holdsKeysWithoutServer(*keys);
}

QHash<QUuid, StreamConfig> LoadedServerDestinations::awaitingKeys() const
{
    QHash<QUuid, StreamConfig> loaded;
    for (const auto& destination : destinations) {
        if (!keysForgotten.contains(destination->id())) {
            loaded.insert(destination->id(), destination->config());
        }
    }
    return loaded;
}

Expected<void, ServerDestinationStoreWarning>
ServerDestination::removeOlderConfiguration(common::SettingsStore& settings)
{
    const std::optional<QByteArray> legacy = settings.data(legacyKey());
    if (!legacy || !StreamConfig::fromJson(*legacy)) {
        return {};
    }
    settings.remove(legacyKey());
    return syncSettings(settings);
}

} // namespace zelvor::model
