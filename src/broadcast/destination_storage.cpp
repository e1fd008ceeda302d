#include "broadcast/destination_storage.h"

#include "common/app_identity.h"
#include "common/logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zelvor::broadcast {

ZELVOR_LOGGING_CATEGORY(lcDestinationStorage, "DestinationStorage")

using namespace Qt::StringLiterals;
using common::Expected;
using common::Unexpected;
using model::ServerDestination;
using model::ServerDestinationList;
using model::StreamConfig;
using model::StreamKeyServer;

namespace {

// The members of a stored destination that only the storage writes.
namespace key {
const QString config = u"config"_s;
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
    /// list was read and whose key may have been forgotten since. A key is judged by the server
    /// it was stored with; one without its server belongs to the server it is read with, unless
    /// the destination's key was forgotten, since that server may not be the one it was typed
    /// for.
    bool belongsTo(const StreamConfig& now, const StreamConfig& loaded, bool forgotten) const
    {
        const StreamKeyServer current = StreamKeyServer::of(now);
        if (server) {
            return *server == current;
        }
        return !forgotten && StreamKeyServer::of(loaded) == current;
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
    return QString::fromLatin1(model::kLegacyStreamConfigKey);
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

/// A stored list as it was read: the destinations and the marks of their forgotten keys.
struct DecodedList
{
    ServerDestinationList destinations;
    QSet<QUuid> keysForgotten;
};

Expected<DecodedList, model::ServerDestinationDecodeError> decodeList(const QByteArray& bytes)
{
    using Reason = model::ServerDestinationDecodeError::Reason;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isArray()) {
        return Unexpected(model::ServerDestinationDecodeError{Reason::notAnArray, {}});
    }
    DecodedList list;
    const QJsonArray array = document.array();
    for (const QJsonValue element : array) {
        if (!element.isObject()) {
            return Unexpected(model::ServerDestinationDecodeError{Reason::notAnArray, {}});
        }
        const QJsonObject object = element.toObject();
        auto destination = ServerDestination::fromJson(object);
        if (!destination) {
            return Unexpected(destination.error());
        }
        if (object.value(key::streamKeyForgotten).toBool()) {
            list.keysForgotten.insert((*destination)->id());
        }
        list.destinations.append(std::move(destination).value());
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
        qCWarning(lcDestinationStorage,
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
        qCWarning(lcDestinationStorage, "the keyring entry of the stream keys is damaged");
        return Unexpected(ServerDestinationStoreWarning{Kind::keyringDataDamaged, {}, {}});
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::optional<StoredKey> key = storedKeyFrom(it.value());
        if (!key) {
            qCWarning(lcDestinationStorage, "the keyring entry of the stream keys is damaged");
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
        qCWarning(lcDestinationStorage,
                  "the destination list could not be written to the settings");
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

QHash<QUuid, StreamConfig> LoadedServerDestinations::awaitingKeys() const
{
    QHash<QUuid, StreamConfig> loaded;
    for (const auto& destination : destinations) {
        loaded.insert(destination->id(), destination->config());
    }
    return loaded;
}

DestinationStorage::DestinationStorage(common::SettingsStore& settings,
                                       common::SecretStore& secrets)
    : m_settings(settings), m_secrets(secrets)
{}

Expected<SavedServerDestinations, ServerDestinationStoreWarning>
DestinationStorage::save(const ServerDestinationList& destinations, QSet<QUuid> keysForgotten)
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
    const auto stored = readStreamKeys(m_secrets);
    if (stored) {
        // A mark refuses only a key without its server: once the keyring holds none for the
        // destination, there is nothing left for it to refuse.
        keysForgotten.removeIf([&stored](const QUuid& id) {
            const auto found = stored->constFind(idText(id));
            return found == stored->constEnd() || found->server.has_value();
        });
    }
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
        const auto written =
            keys.isEmpty() ? m_secrets.remove(keyringAccount(), keyringService())
                           : m_secrets.set(keysText(keys), keyringAccount(), keyringService());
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
        qCWarning(lcDestinationStorage,
                  "storing the stream keys in the keyring failed (status %d); they are kept for "
                  "this session only",
                  static_cast<int>(keyringProblem->keyringError->code));
        // Keys still stored in the clear (by an older version) stay until the keyring has them.
        if (settingsHoldKeys(m_settings)) {
            keyringProblem->kind = Kind::listNotSaved;
            return Unexpected(*keyringProblem);
        }
    }
    if ((notReadBack || writeUnderWay) && settingsHoldKeys(m_settings)) {
        // Likewise until the keyring has answered.
        return SavedServerDestinations{ServerDestinationSave::awaitingKeyring, keysForgotten};
    }

    QJsonArray array;
    for (const auto& destination : destinations) {
        QJsonObject json = destination->toJson();
        QJsonObject config = json.value(key::config).toObject();
        config.insert(key::streamKey, QString());
        json.insert(key::config, config);
        // In the same write as the server it was forgotten for: a next start that reads the
        // list also knows that no key the keyring still holds without its server is this
        // destination's.
        if (keysForgotten.contains(destination->id())) {
            json.insert(key::streamKeyForgotten, true);
        }
        array.append(json);
    }
    m_settings.setValue(destinationsKey(), QJsonDocument(array).toJson(QJsonDocument::Compact));
    if (auto synced = syncSettings(m_settings); !synced) {
        return Unexpected(synced.error());
    }
    if (keyringProblem) {
        return Unexpected(*keyringProblem);
    }
    const bool marksWaitForWrite = writeUnderWay && !keysForgotten.isEmpty();
    return SavedServerDestinations{notReadBack || marksWaitForWrite
                                       ? ServerDestinationSave::awaitingKeyring
                                       : ServerDestinationSave::stored,
                                   keysForgotten};
}

LoadedServerDestinations DestinationStorage::load()
{
    LoadedServerDestinations result;
    bool storedDataUnreadable = false;

    if (const std::optional<QByteArray> stored = m_settings.data(destinationsKey())) {
        auto decoded = decodeList(*stored);
        if (decoded && !decoded->destinations.isEmpty()) {
            result.destinations = std::move(decoded->destinations);
            result.keysForgotten = std::move(decoded->keysForgotten);
            bool keysInClear = false;
            bool needsKeyring = false;
            for (const auto& destination : result.destinations) {
                (destination->config().streamKey.isEmpty() ? needsKeyring : keysInClear) = true;
            }
            bool keyringRead = true;
            bool rewriteKeyring = false;
            if (needsKeyring) {
                const auto keys = readStreamKeys(m_secrets);
                if (keys) {
                    for (const auto& destination : result.destinations) {
                        const StoredKey found = keys->value(idText(destination->id()));
                        const StreamConfig& config = destination->config();
                        const bool forgotten = result.keysForgotten.contains(destination->id());
                        if (config.streamKey.isEmpty() && !found.key.isEmpty() &&
                            found.belongsTo(config, config, forgotten)) {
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
                const auto saved = save(result.destinations, result.keysForgotten);
                if (!saved) {
                    result.warning = saved.error();
                } else {
                    result.keysForgotten = saved->keysForgotten;
                    result.awaitingKeyring =
                        saved->progress == ServerDestinationSave::awaitingKeyring;
                }
            }
            return result;
        }
        // Unreadable stored data is not reported: the migration list stands in for it.
        storedDataUnreadable = !decoded;
    }

    const StreamConfig config = StreamConfig::load(m_settings);
    const bool hasServer = !config.serverURL.isEmpty();
    result.destinations.append(
        std::make_shared<ServerDestination>(QUuid::createUuid(),
                                            config,
                                            hasServer ? config.serverURL : u"Default Server"_s,
                                            hasServer));

    if (storedDataUnreadable) {
        // Left for the next save() to replace, so that nothing stored is lost here.
        return result;
    }
    const auto saved = save(result.destinations);
    if (!saved) {
        result.warning = saved.error();
        return result;
    }
    if (saved->progress == ServerDestinationSave::awaitingKeyring) {
        result.awaitingKeyring = true;
        result.olderConfigurationStays = true;
        return result;
    }
    // The older configuration has moved (its key into the keyring); only now is it removed.
    if (auto removed = removeOlderConfiguration(); !removed) {
        result.warning = removed.error();
    }
    return result;
}

std::optional<ServerDestinationStoreWarning>
DestinationStorage::applyStoredKeys(const ServerDestinationList& destinations,
                                    const QHash<QUuid, StreamConfig>& loaded,
                                    const QSet<QUuid>& keysForgotten)
{
    const auto keys = readStreamKeys(m_secrets);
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
            !found.belongsTo(
                destination->config(), *before, keysForgotten.contains(destination->id()))) {
            continue;
        }
        destination->editConfig([&found](StreamConfig& edited) { edited.streamKey = found.key; });
    }
    return std::nullopt;
}

bool DestinationStorage::keyringHoldsKeysWithoutServer()
{
    const auto keys = readStreamKeys(m_secrets);
    return keys && holdsKeysWithoutServer(*keys);
}

Expected<void, ServerDestinationStoreWarning> DestinationStorage::removeOlderConfiguration()
{
    const std::optional<QByteArray> legacy = m_settings.data(legacyKey());
    if (!legacy || !StreamConfig::fromJson(*legacy)) {
        return {};
    }
    m_settings.remove(legacyKey());
    return syncSettings(m_settings);
}

} // namespace zelvor::broadcast
