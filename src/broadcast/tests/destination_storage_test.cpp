// How the destination list is kept: the settings' JSON form without keys, the keyring's one
// entry of keys bound to their servers, the marks of forgotten keys, and the move of what older
// versions stored, against a settings file on disk and a keyring that fails or answers late when
// the test says so.

#include "broadcast/internal/destination_storage.h"
#include "common/app_identity.h"
#include "common/settings_store.h"
#include "common/testing/flaky_secret_store.h"
#include "model/server_destination.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zelvor::broadcast::internal {
namespace {

using namespace Qt::StringLiterals;
using Kind = ServerDestinationStoreWarning::Kind;
using common::testing::FlakySecretStore;
using model::ConnectionStatus;
using model::ServerDestination;
using model::ServerDestinationList;
using model::StreamConfig;

const QString kDestinationsKey = QString::fromLatin1(kServerDestinationsKey);
const QString kLegacyKey = QString::fromLatin1(model::kLegacyStreamConfigKey);
const QString kService = QString::fromLatin1(common::kApplicationId);
const QString kAccount = QString::fromLatin1(kStreamKeysAccount);

StreamConfig configFor(const QString& server, const QString& key)
{
    StreamConfig config;
    config.serverURL = server;
    config.streamKey = key;
    return config;
}

class DestinationStorageTest : public ::testing::Test
{
protected:
    QString iniPath() const { return m_dir.filePath(u"settings.ini"_s); }

    /// The settings file as written on disk.
    QByteArray fileBytes()
    {
        EXPECT_TRUE(settings->sync());
        QFile file(iniPath());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return file.readAll();
    }

    /// The keys of the one keyring entry by destination id; empty when there is none.
    QJsonObject keyringMap()
    {
        QJsonObject keys = keyringEntry();
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if (it.value().isObject()) {
                it.value() = it.value().toObject().value(u"key"_s);
            }
        }
        return keys;
    }

    /// The one keyring entry, decoded; empty when there is none.
    QJsonObject keyringEntry()
    {
        const auto stored = secrets.get(kAccount, kService);
        EXPECT_TRUE(stored);
        if (!stored || !stored->has_value()) {
            return {};
        }
        return QJsonDocument::fromJson(stored->value().toUtf8()).object();
    }

    void storeRaw(const QString& key, const QByteArray& bytes)
    {
        settings->setValue(key, bytes);
        ASSERT_TRUE(settings->sync());
    }

    DestinationStorage storage() { return DestinationStorage(*settings, secrets); }

    QTemporaryDir m_dir;
    std::unique_ptr<common::SettingsStore> settings =
        std::make_unique<common::SettingsStore>(iniPath());
    FlakySecretStore secrets;
};

// ---------------------------------------------------------------------------------------------
// Storing and loading the list

TEST_F(DestinationStorageTest, RoundTripKeepsEverythingAndTheKeysOnlyInTheKeyring)
{
    StreamConfig api = configFor(u"b.example"_s, u"key-\u00e9\"b"_s);
    api.apiBaseURL = u"https://api.example/api"_s;
    api.contentType = StreamConfig::ContentType::mp3;
    const ServerDestinationList saved{
        std::make_shared<ServerDestination>(
            QUuid::createUuid(), configFor(u"a.example"_s, u"secret-A-1"_s), u"A"_s, true),
        std::make_shared<ServerDestination>(QUuid::createUuid(), api, u"B"_s, false),
        std::make_shared<ServerDestination>(
            QUuid::createUuid(), configFor(u"c.example"_s, {}), u"C"_s, true),
    };
    saved[0]->setConnectionStatus(ConnectionStatus::connected());
    saved[0]->listenerCount = 12;
    saved[0]->activeStreamId = u"s1"_s;

    ASSERT_TRUE(storage().save(saved));

    const QByteArray file = fileBytes();
    EXPECT_FALSE(file.contains("secret-A-1"));
    EXPECT_FALSE(file.contains("key-"));
    const QJsonArray stored = QJsonDocument::fromJson(*settings->data(kDestinationsKey)).array();
    ASSERT_EQ(stored.size(), 3);
    for (const QJsonValue entry : stored) {
        EXPECT_EQ(entry[u"config"_s][u"streamKey"_s], u""_s);
    }
    EXPECT_EQ(keyringMap().size(), 2) << "one map entry per non-empty key";

    settings = std::make_unique<common::SettingsStore>(iniPath());
    const LoadedServerDestinations loaded = storage().load();
    EXPECT_FALSE(loaded.warning.has_value());
    ASSERT_EQ(loaded.destinations.size(), saved.size());
    for (qsizetype i = 0; i < saved.size(); ++i) {
        const auto& back = *loaded.destinations[i];
        EXPECT_EQ(back.id(), saved[i]->id());
        EXPECT_EQ(back.config(), saved[i]->config()) << "keys included";
        EXPECT_EQ(back.name(), saved[i]->name());
        EXPECT_EQ(back.isEnabled(), saved[i]->isEnabled());
        EXPECT_EQ(back.connectionStatus(), ConnectionStatus::disconnected());
        EXPECT_EQ(back.listenerCount, 0);
        EXPECT_FALSE(back.activeStreamId.has_value());
    }
}

TEST_F(DestinationStorageTest, RemovingADestinationRemovesItsKeyAtTheNextSave)
{
    auto kept = std::make_shared<ServerDestination>(
        QUuid::createUuid(), configFor(u"a"_s, u"keep-me"_s), u"A"_s);
    auto removed = std::make_shared<ServerDestination>(
        QUuid::createUuid(), configFor(u"b"_s, u"drop-me"_s), u"B"_s);
    ASSERT_TRUE(storage().save({kept, removed}));
    ASSERT_EQ(keyringMap().size(), 2);

    ASSERT_TRUE(storage().save({kept}));
    const QJsonObject keys = keyringMap();
    EXPECT_EQ(keys.size(), 1);
    EXPECT_EQ(keys.value(kept->id().toString(QUuid::WithoutBraces).toUpper()), u"keep-me"_s);

    kept->editConfig([](StreamConfig& config) { config.streamKey.clear(); });
    ASSERT_TRUE(storage().save({kept}));
    EXPECT_FALSE(secrets.get(kAccount, kService)->has_value()) << "no key left: the entry is gone";
}

TEST_F(DestinationStorageTest, AListStoredWithKeysInTheClearMovesThemToTheKeyring)
{
    const ServerDestination inClear(QUuid::createUuid(), configFor(u"a"_s, u"clear-key"_s), u"A"_s);
    const ServerDestination inKeyring(QUuid::createUuid(), configFor(u"b"_s, {}), u"B"_s);
    ASSERT_TRUE(secrets.set(
        QString::fromUtf8(
            QJsonDocument(QJsonObject{{inKeyring.id().toString(QUuid::WithoutBraces).toUpper(),
                                       u"kept-key"_s}})
                .toJson()),
        kAccount,
        kService));
    storeRaw(kDestinationsKey,
             QJsonDocument(QJsonArray{inClear.toJson(), inKeyring.toJson()}).toJson());

    const auto loaded = storage().load();
    EXPECT_FALSE(loaded.warning.has_value());
    ASSERT_EQ(loaded.destinations.size(), 2);
    EXPECT_EQ(loaded.destinations[0]->config().streamKey, u"clear-key"_s);
    EXPECT_EQ(loaded.destinations[1]->config().streamKey, u"kept-key"_s);
    EXPECT_FALSE(fileBytes().contains("clear-key"));
    EXPECT_EQ(keyringMap().size(), 2);
}

TEST_F(DestinationStorageTest, KeysInTheClearStayPutWhileTheKeyringFails)
{
    const ServerDestination inClear(QUuid::createUuid(), configFor(u"a"_s, u"clear-key"_s), u"A"_s);
    storeRaw(kDestinationsKey, QJsonDocument(QJsonArray{inClear.toJson()}).toJson());
    const QByteArray before = fileBytes();
    secrets.failWrite = true;

    const auto loaded = storage().load();
    ASSERT_EQ(loaded.destinations.size(), 1);
    EXPECT_EQ(loaded.destinations[0]->config().streamKey, u"clear-key"_s);
    ASSERT_TRUE(loaded.warning.has_value());
    EXPECT_EQ(loaded.warning->kind, Kind::listNotSaved);
    EXPECT_EQ(fileBytes(), before) << "the only copy of the key must not be dropped";
}

TEST_F(DestinationStorageTest, AKeyringThatCannotBeReadLosesNoStoredKey)
{
    const ServerDestination inClear(QUuid::createUuid(), configFor(u"a"_s, u"clear-key"_s), u"A"_s);
    const ServerDestination inKeyring(QUuid::createUuid(), configFor(u"b"_s, {}), u"B"_s);
    const QString map = QString::fromUtf8(
        QJsonDocument(
            QJsonObject{{inKeyring.id().toString(QUuid::WithoutBraces).toUpper(), u"kept-key"_s}})
            .toJson());
    ASSERT_TRUE(secrets.set(map, kAccount, kService));
    storeRaw(kDestinationsKey,
             QJsonDocument(QJsonArray{inClear.toJson(), inKeyring.toJson()}).toJson());
    const QByteArray before = fileBytes();
    const int writesBefore = secrets.writes;
    secrets.failGet = true;

    const auto loaded = storage().load();
    ASSERT_EQ(loaded.destinations.size(), 2);
    EXPECT_EQ(loaded.destinations[0]->config().streamKey, u"clear-key"_s);
    EXPECT_EQ(loaded.destinations[1]->config().streamKey, u""_s);
    ASSERT_TRUE(loaded.warning.has_value());
    EXPECT_EQ(loaded.warning->kind, Kind::keyringReadFailed);
    EXPECT_EQ(loaded.warning->keyringError, FlakySecretStore::kFailure);
    EXPECT_EQ(secrets.writes, writesBefore) << "a rewrite would replace the unread keys";
    EXPECT_EQ(fileBytes(), before);
}

// ---------------------------------------------------------------------------------------------
// Migration of the single configuration stored by older versions

TEST_F(DestinationStorageTest, MigratesWhenNoUsableListIsStored)
{
    StreamConfig legacy = configFor(u"radio.example"_s, u"legacy-key"_s);
    legacy.port = 8000;
    const struct
    {
        const char* what;
        std::optional<QByteArray> list;
        std::optional<StreamConfig> legacy;
        QString expectedName;
        bool expectedEnabled;
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, u"Default Server"_s, false},
        {"legacy only", std::nullopt, legacy, u"radio.example"_s, true},
        {"empty array and legacy", QByteArray("[]"), legacy, u"radio.example"_s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings->remove(kDestinationsKey);
        settings->remove(kLegacyKey);
        ASSERT_TRUE(secrets.remove(kAccount, kService));
        if (c.list) {
            storeRaw(kDestinationsKey, *c.list);
        }
        if (c.legacy) {
            storeRaw(kLegacyKey, QJsonDocument(c.legacy->toJson()).toJson());
        }

        const auto loaded = storage().load();
        EXPECT_FALSE(loaded.warning.has_value());
        ASSERT_EQ(loaded.destinations.size(), 1);
        const auto& migrated = *loaded.destinations[0];
        EXPECT_EQ(migrated.name(), c.expectedName);
        EXPECT_EQ(migrated.isEnabled(), c.expectedEnabled);
        EXPECT_EQ(migrated.config(), c.legacy.value_or(StreamConfig()));

        EXPECT_FALSE(settings->contains(kLegacyKey)) << "migrated, so removed";
        EXPECT_FALSE(fileBytes().contains("legacy-key"));
        EXPECT_EQ(keyringMap().size(), c.legacy ? 1 : 0);

        // The stored list is the migrated one, key included.
        const auto again = storage().load();
        ASSERT_EQ(again.destinations.size(), 1);
        EXPECT_EQ(again.destinations[0]->id(), migrated.id());
        EXPECT_EQ(again.destinations[0]->config(), migrated.config());
    }
}

TEST_F(DestinationStorageTest, MigrationWithAFailingKeyringTouchesNothing)
{
    const StreamConfig legacy = configFor(u"radio.example"_s, u"legacy-key"_s);
    storeRaw(kLegacyKey, QJsonDocument(legacy.toJson()).toJson());
    const QByteArray before = fileBytes();
    secrets.failWrite = true;

    const auto loaded = storage().load();
    ASSERT_EQ(loaded.destinations.size(), 1);
    EXPECT_EQ(loaded.destinations[0]->config(), legacy) << "the key lasts for the session";
    ASSERT_TRUE(loaded.warning.has_value());
    EXPECT_EQ(loaded.warning->kind, Kind::listNotSaved);
    EXPECT_FALSE(loaded.warning->description().contains(u"legacy-key"_s));
    EXPECT_EQ(fileBytes(), before) << "legacy kept, no list written";

    // Once the keyring works again, the next start migrates.
    secrets.failWrite = false;
    const auto retried = storage().load();
    EXPECT_FALSE(retried.warning.has_value());
    EXPECT_FALSE(settings->contains(kLegacyKey));
    EXPECT_EQ(keyringMap().size(), 1);
}

TEST_F(DestinationStorageTest, AnUnreadableListGivesTheMigrationListAndStaysStored)
{
    QJsonObject lacking = ServerDestination().toJson();
    lacking.remove(u"isEnabled"_s);
    const QByteArray oneWithoutFlag =
        QJsonDocument(QJsonArray{ServerDestination().toJson(), lacking}).toJson();
    const StreamConfig legacy = configFor(u"radio.example"_s, u"legacy-key"_s);
    ASSERT_TRUE(secrets.set(u"{\"X\":\"kept\"}"_s, kAccount, kService));

    for (const QByteArray& unreadable :
         {oneWithoutFlag, QByteArray("not json"), QByteArray("{}")}) {
        SCOPED_TRACE(unreadable.toStdString());
        storeRaw(kDestinationsKey, unreadable);
        storeRaw(kLegacyKey, QJsonDocument(legacy.toJson()).toJson());
        const QByteArray before = fileBytes();
        const int writesBefore = secrets.writes;

        const auto loaded = storage().load();
        ASSERT_EQ(loaded.destinations.size(), 1);
        EXPECT_EQ(loaded.destinations[0]->name(), u"radio.example"_s);
        EXPECT_EQ(loaded.destinations[0]->config(), legacy);
        EXPECT_EQ(fileBytes(), before) << "stored list and legacy left for the next save";
        EXPECT_EQ(secrets.writes, writesBefore);
        EXPECT_EQ(keyringMap().value(u"X"_s), u"kept"_s);
    }
}

TEST_F(DestinationStorageTest, AFailingKeyringKeepsItsKeysAndTheListIsStoredWithoutTheNewOne)
{
    const auto first = std::make_shared<ServerDestination>(
        QUuid::createUuid(), configFor(u"a"_s, u"first-key"_s), u"A"_s);
    ASSERT_TRUE(storage().save({first}));
    const QJsonObject keysBefore = keyringMap();

    // A change without a new key needs no keyring: stored even while it fails.
    secrets.failWrite = true;
    first->setName(u"A renamed"_s);
    const int writesBefore = secrets.writes;
    ASSERT_TRUE(storage().save({first}));
    EXPECT_EQ(secrets.writes, writesBefore);
    EXPECT_TRUE(fileBytes().contains("A renamed"));

    // A new key the keyring cannot take: kept in memory only, the rest of the list is stored.
    const auto second = std::make_shared<ServerDestination>(
        QUuid::createUuid(), configFor(u"b"_s, u"second-key"_s), u"B"_s);
    const auto saved = storage().save({first, second});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, Kind::keyringWriteFailed);
    EXPECT_TRUE(
        fileBytes().contains(second->id().toString(QUuid::WithoutBraces).toUpper().toLatin1()));
    EXPECT_FALSE(fileBytes().contains("second-key"));
    EXPECT_EQ(second->config().streamKey, u"second-key"_s);
    EXPECT_EQ(keyringMap(), keysBefore);

    // A keyring that cannot be read is never written over: its keys would be lost. Without a
    // key to keep, the list is stored and nothing is worth a warning.
    secrets.failWrite = false;
    secrets.failGet = true;
    const auto unread = storage().save({second});
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().kind, Kind::keyringWriteFailed);
    EXPECT_TRUE(unread.error().description().contains(u"kept until the application quits"_s));
    const auto keyless = std::make_shared<ServerDestination>(
        QUuid::createUuid(), configFor(u"c"_s, {}), u"Keyless"_s);
    first->editConfig([](StreamConfig& config) { config.streamKey.clear(); });
    EXPECT_TRUE(storage().save({first, keyless})) << "no key had to be written";
    EXPECT_TRUE(fileBytes().contains("Keyless"));
    secrets.failGet = false;
    EXPECT_EQ(keyringMap(), keysBefore);
}

TEST_F(DestinationStorageTest, KeysStillInTheClearStayUntilTheKeyringTakesThem)
{
    // A list an older version stored with its key in the settings.
    const auto old = std::make_shared<ServerDestination>(
        QUuid::createUuid(), configFor(u"a"_s, u"clear-key"_s), u"A"_s);
    storeRaw(kDestinationsKey, QJsonDocument(QJsonArray{old->toJson()}).toJson());
    const QByteArray before = fileBytes();

    secrets.failWrite = true;
    const auto loaded = storage().load();
    ASSERT_EQ(loaded.destinations.size(), 1);
    EXPECT_EQ(loaded.destinations[0]->config().streamKey, u"clear-key"_s);
    EXPECT_EQ(fileBytes(), before) << "the only copy of the key is not dropped";

    secrets.failWrite = false;
    ASSERT_TRUE(storage().save(loaded.destinations));
    EXPECT_FALSE(fileBytes().contains("clear-key"));
    EXPECT_EQ(keyringMap().size(), 1);
}

// ---------------------------------------------------------------------------------------------
// A keyring that has not answered yet (its read or a write still under way)

TEST_F(DestinationStorageTest, ASaveBeforeTheKeyringAnswersWritesNothingOverItsKeys)
{
    const auto kept = std::make_shared<ServerDestination>(
        QUuid::createUuid(), configFor(u"a"_s, u"key-a"_s), u"A"_s);
    const auto removed = std::make_shared<ServerDestination>(
        QUuid::createUuid(), configFor(u"b"_s, u"key-b"_s), u"B"_s);
    ASSERT_TRUE(storage().save({kept, removed}));

    // As the next start sees it before the keyring has answered: no keys; the user removes one
    // destination and adds another with a new key.
    secrets.pending = true;
    const auto loaded = storage().load();
    ASSERT_EQ(loaded.destinations.size(), 2);
    EXPECT_FALSE(loaded.warning.has_value()) << "not answering yet is no failure";
    EXPECT_FALSE(loaded.awaitingKeyring) << "nothing had to be stored";
    EXPECT_TRUE(loaded.destinations[0]->config().streamKey.isEmpty());
    QHash<QUuid, StreamConfig> asLoaded;
    for (const auto& destination : loaded.destinations) {
        asLoaded.insert(destination->id(), destination->config());
    }
    const auto added = std::make_shared<ServerDestination>(
        QUuid::createUuid(), configFor(u"c"_s, u"key-c"_s), u"C"_s);
    const ServerDestinationList edited{loaded.destinations[0], added};
    const int writesBefore = secrets.writes;
    const auto saved = storage().save(edited);
    ASSERT_TRUE(saved) << saved.error().description().toStdString();
    EXPECT_EQ(saved->progress, ServerDestinationSave::awaitingKeyring);
    EXPECT_EQ(secrets.writes, writesBefore) << "the keys not read back would be replaced";
    EXPECT_FALSE(fileBytes().contains("key-c")) << "the new key is kept in memory only";

    // Once it has answered, the stored key comes and the save again keeps every key.
    secrets.pending = false;
    EXPECT_FALSE(storage().applyStoredKeys(edited, asLoaded, {}).has_value());
    EXPECT_EQ(edited[0]->config().streamKey, u"key-a"_s);
    const auto again = storage().save(edited);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->progress, ServerDestinationSave::stored);
    const QJsonObject keys = keyringMap();
    EXPECT_EQ(keys.size(), 2);
    EXPECT_EQ(keys.value(kept->id().toString(QUuid::WithoutBraces).toUpper()), u"key-a"_s);
    EXPECT_EQ(keys.value(added->id().toString(QUuid::WithoutBraces).toUpper()), u"key-c"_s);
}

TEST_F(DestinationStorageTest, KeysInTheClearAndTheOlderConfigurationWaitForTheKeyring)
{
    const StreamConfig legacy = configFor(u"radio.example"_s, u"legacy-key"_s);
    storeRaw(kLegacyKey, QJsonDocument(legacy.toJson()).toJson());
    const QByteArray before = fileBytes();

    secrets.pending = true;
    const auto loaded = storage().load();
    ASSERT_EQ(loaded.destinations.size(), 1);
    EXPECT_FALSE(loaded.warning.has_value());
    EXPECT_TRUE(loaded.awaitingKeyring);
    EXPECT_TRUE(loaded.olderConfigurationStays);
    EXPECT_EQ(fileBytes(), before) << "the only copy of the key stays where it is";

    secrets.pending = false;
    const auto stored = storage().save(loaded.destinations);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->progress, ServerDestinationSave::stored);
    ASSERT_TRUE(storage().removeOlderConfiguration());
    EXPECT_FALSE(settings->contains(kLegacyKey));
    EXPECT_FALSE(fileBytes().contains("legacy-key"));
    EXPECT_EQ(keyringMap().size(), 1);
}

// A key goes only to the server it was stored with: one stored with its server (as this version
// stores it) whatever the destination pointed at when the list was loaded, one stored bare by an
// older version only to the server it was loaded with; and none to a destination whose key
// another program had forgotten before the keyring answered, whatever its form. Each row stores
// the list as an earlier run left it, loads it before the keyring answers, changes it, and then
// lets the keyring's keys come.
TEST_F(DestinationStorageTest, AStoredKeyComesOnlyToTheServerItWasStoredFor)
{
    const auto entry = [](const ServerDestination& d, bool withServer) {
        const QString id = d.id().toString(QUuid::WithoutBraces).toUpper();
        const QJsonValue key = withServer ? QJsonValue(QJsonObject{{u"key"_s, u"stored"_s},
                                                                   {u"serverURL"_s, u"a"_s},
                                                                   {u"port"_s, 8080},
                                                                   {u"useTLS"_s, false},
                                                                   {u"apiBaseURL"_s, QString()}})
                                          : QJsonValue(u"stored"_s);
        return QString::fromUtf8(QJsonDocument(QJsonObject{{id, key}}).toJson());
    };
    const auto moveTo = [](const QString& server) {
        return [server](StreamConfig& c) {
            c.serverURL = server;
        };
    };
    const struct
    {
        const char* what;
        std::function<void(StreamConfig&)> beforeLoad; // a change the settings held already
        std::function<void(ServerDestination&)> change;
        QString bareKey;  // what a bare key of an older version gives
        QString boundKey; // what a key stored with its server gives
        bool loaded = true;
        bool forgottenEarlier = false; // the list was stored with the key marked as forgotten
    } cases[] = {
        {"unchanged", [](StreamConfig&) {}, [](ServerDestination&) {}, u"stored"_s, u"stored"_s},
        {"renamed and another mountpoint",
         [](StreamConfig&) {},
         [](ServerDestination& d) {
             d.setName(u"Other"_s);
             d.editConfig([](StreamConfig& c) { c.mountpoint = u"/other"_s; });
         },
         u"stored"_s,
         u"stored"_s},
        {"another address",
         [](StreamConfig&) {},
         [&](ServerDestination& d) { d.editConfig(moveTo(u"b"_s)); },
         QString(),
         QString()},
        {"another port",
         [](StreamConfig&) {},
         [](ServerDestination& d) { d.editConfig([](StreamConfig& c) { c.port = 9000; }); },
         QString(),
         QString()},
        {"TLS switched",
         [](StreamConfig&) {},
         [](ServerDestination& d) { d.editConfig([](StreamConfig& c) { c.useTLS = true; }); },
         QString(),
         QString()},
        {"an API address set",
         [](StreamConfig&) {},
         [](ServerDestination& d) {
             d.editConfig([](StreamConfig& c) { c.apiBaseURL = u"http://127.0.0.1:1/api"_s; });
         },
         QString(),
         QString()},
        // The user's own move (the settings window) takes a key of the older form along.
        {"moved by the user in an earlier run, before its keyring answered",
         moveTo(u"b"_s),
         [](ServerDestination&) {},
         u"stored"_s,
         QString()},
        {"moved by another program in an earlier run, before its keyring answered",
         moveTo(u"b"_s),
         [](ServerDestination&) {},
         QString(),
         QString(),
         true,
         true},
        {"moved back to its key's server",
         moveTo(u"b"_s),
         [&](ServerDestination& d) { d.editConfig(moveTo(u"a"_s)); },
         QString(),
         u"stored"_s},
        {"moved back to its key's server after another program had its key forgotten",
         moveTo(u"b"_s),
         [&](ServerDestination& d) { d.editConfig(moveTo(u"a"_s)); },
         QString(),
         u"stored"_s,
         true,
         true},
        {"a key entered meanwhile",
         [](StreamConfig&) {},
         [](ServerDestination& d) {
             d.editConfig([](StreamConfig& c) { c.streamKey = u"new"_s; });
         },
         u"new"_s,
         u"new"_s},
        {"not loaded",
         [](StreamConfig&) {},
         [](ServerDestination&) {},
         QString(),
         QString(),
         false},
    };
    for (const auto& c : cases) {
        for (const bool withServer : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (withServer ? ", stored with its server" : ""));
            StreamConfig config = configFor(u"a"_s, QString());
            c.beforeLoad(config);
            const auto earlier =
                std::make_shared<ServerDestination>(QUuid::createUuid(), config, u"A"_s);
            QSet<QUuid> forgotten;
            if (c.forgottenEarlier) {
                forgotten.insert(earlier->id());
            }
            secrets.pending = true;
            ASSERT_TRUE(storage().save({earlier}, forgotten));
            secrets.pending = false;
            ASSERT_TRUE(secrets.set(entry(*earlier, withServer), kAccount, kService));

            secrets.pending = true;
            const LoadedServerDestinations loaded = storage().load();
            secrets.pending = false;
            ASSERT_EQ(loaded.destinations.size(), 1);
            const auto destination = loaded.destinations.front();
            const QHash<QUuid, StreamConfig> awaiting =
                c.loaded ? loaded.awaitingKeys() : QHash<QUuid, StreamConfig>();
            c.change(*destination);
            EXPECT_FALSE(storage()
                             .applyStoredKeys({destination}, awaiting, loaded.keysForgotten)
                             .has_value());
            EXPECT_EQ(destination->config().streamKey, withServer ? c.boundKey : c.bareKey);
        }
    }

    ASSERT_TRUE(secrets.set(u"not json"_s, kAccount, kService));
    const auto damaged = storage().applyStoredKeys({}, {}, {});
    ASSERT_TRUE(damaged.has_value());
    EXPECT_EQ(damaged->kind, Kind::keyringDataDamaged);
    ASSERT_TRUE(
        secrets.set(u"{\"X\": {\"key\": \"k\", \"serverURL\": \"a\"}}"_s, kAccount, kService));
    EXPECT_TRUE(storage().applyStoredKeys({}, {}, {}).has_value())
        << "a key without the whole of its server";
}

// A key another program had forgotten while the keyring could still hold it is marked in the
// list, in the same write as the list's new server, and stays forgotten at every start until the
// keyring has been rewritten without it; a bare key of an older version is rewritten with the
// server it was given to at its first read.
TEST_F(DestinationStorageTest, AForgottenKeyStaysForgottenUntilTheKeyringIsRewritten)
{
    const auto moved = std::make_shared<ServerDestination>(
        QUuid::createUuid(), configFor(u"a.example"_s, QString()), u"Moved"_s);
    const auto kept = std::make_shared<ServerDestination>(
        QUuid::createUuid(), configFor(u"b.example"_s, QString()), u"Kept"_s);
    const QString movedId = moved->id().toString(QUuid::WithoutBraces).toUpper();
    const QString keptId = kept->id().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(storage().save({moved, kept}));
    const QString bare = u"{\"%1\": \"key-moved\", \"%2\": \"key-kept\"}"_s.arg(movedId, keptId);
    ASSERT_TRUE(secrets.set(bare, kAccount, kService));

    // A run whose keyring cannot be read: another program moves the first destination.
    secrets.failGet = true;
    LoadedServerDestinations loaded = storage().load();
    ASSERT_EQ(loaded.destinations.size(), 2);
    EXPECT_TRUE(loaded.keysForgotten.isEmpty());
    loaded.destinations[0]->editConfig([](StreamConfig& c) { c.port = 9000; });
    const auto marked = storage().save(loaded.destinations, {moved->id()});
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->keysForgotten, QSet<QUuid>{moved->id()}) << "the keyring still holds the key";
    EXPECT_TRUE(fileBytes().contains("streamKeyForgotten"));

    // Another such run keeps the mark, whatever it stores.
    loaded = storage().load();
    EXPECT_EQ(loaded.keysForgotten, QSet<QUuid>{moved->id()});
    loaded.destinations[1]->setName(u"Kept renamed"_s);
    ASSERT_TRUE(storage().save(loaded.destinations, loaded.keysForgotten));
    EXPECT_TRUE(fileBytes().contains("streamKeyForgotten"));

    // A keyring that has not settled yet: the mark stays until the rewrite has landed.
    secrets.failGet = false;
    secrets.pending = true;
    loaded = storage().load();
    secrets.pending = false;
    EXPECT_FALSE(
        storage()
            .applyStoredKeys(loaded.destinations, loaded.awaitingKeys(), loaded.keysForgotten)
            .has_value());
    EXPECT_EQ(loaded.destinations[0]->config().streamKey, QString());
    EXPECT_EQ(loaded.destinations[1]->config().streamKey, u"key-kept"_s);
    EXPECT_TRUE(storage().keyringHoldsKeysWithoutServer());
    secrets.pending = true;
    auto saved = storage().save(loaded.destinations, loaded.keysForgotten);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->progress, ServerDestinationSave::awaitingKeyring)
        << "store again once it has landed";
    EXPECT_TRUE(fileBytes().contains("streamKeyForgotten"));
    secrets.pending = false;
    saved = storage().save(loaded.destinations, saved->keysForgotten);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->progress, ServerDestinationSave::stored);
    EXPECT_TRUE(saved->keysForgotten.isEmpty());
    EXPECT_FALSE(fileBytes().contains("streamKeyForgotten"));
    EXPECT_FALSE(storage().keyringHoldsKeysWithoutServer());
    EXPECT_EQ(keyringEntry(),
              (QJsonObject{{keptId,
                            QJsonObject{{u"key"_s, u"key-kept"_s},
                                        {u"serverURL"_s, u"b.example"_s},
                                        {u"port"_s, 8080},
                                        {u"useTLS"_s, false},
                                        {u"apiBaseURL"_s, QString()}}}}));

    // A keyring that answers at once: the load itself rewrites it.
    ASSERT_TRUE(secrets.set(bare, kAccount, kService));
    secrets.failWrite = true;
    EXPECT_FALSE(storage().save(loaded.destinations, {moved->id()}));
    secrets.failWrite = false;
    ASSERT_TRUE(fileBytes().contains("streamKeyForgotten"));
    loaded = storage().load();
    EXPECT_EQ(loaded.destinations[0]->config().streamKey, QString());
    EXPECT_EQ(loaded.destinations[1]->config().streamKey, u"key-kept"_s);
    EXPECT_TRUE(loaded.keysForgotten.isEmpty());
    EXPECT_FALSE(fileBytes().contains("streamKeyForgotten"));
    EXPECT_EQ(keyringMap(), (QJsonObject{{keptId, u"key-kept"_s}}));
    EXPECT_FALSE(storage().keyringHoldsKeysWithoutServer());
}

// The mark of a forgotten key exists for the older bare form, which would go to whatever server
// the destination names: it refuses only such a key. A key stored with its server is judged by
// its server as any other, so a key the user typed for the destination's present server after
// the mark was stored (the keyring took it; the list was not stored again before the process
// ended) reaches it at the next start and stays in the keyring. Every row stores the list with the
// mark as an earlier run left it; the keyring answers at the load or only after it; then the list
// is stored and loaded once more.
TEST_F(DestinationStorageTest, AForgottenMarkRefusesOnlyAKeyStoredWithoutItsServer)
{
    const QJsonObject boundToA{{u"key"_s, u"typed"_s},
                               {u"serverURL"_s, u"a"_s},
                               {u"port"_s, 8080},
                               {u"useTLS"_s, false},
                               {u"apiBaseURL"_s, QString()}};
    QJsonObject boundToB = boundToA;
    boundToB.insert(u"serverURL"_s, u"b"_s);
    const struct
    {
        const char* what;
        QJsonValue stored; // the keyring's key for the marked destination (now on server "a")
        QString given;     // the key the destination gets
    } cases[] = {
        {"a bare key of an older version", QJsonValue(u"typed"_s), QString()},
        {"a key bound to the destination's present server", boundToA, u"typed"_s},
        {"a key bound to the server it had before", boundToB, QString()},
    };
    for (const auto& c : cases) {
        for (const bool keyringLate : {false, true}) {
            SCOPED_TRACE(std::string(c.what) +
                         (keyringLate ? ", keyring late" : ", keyring in time"));
            const auto earlier = std::make_shared<ServerDestination>(
                QUuid::createUuid(), configFor(u"a"_s, QString()), u"A"_s);
            const QString id = earlier->id().toString(QUuid::WithoutBraces).toUpper();
            QSet<QUuid> forgotten{earlier->id()};
            secrets.pending = true;
            ASSERT_TRUE(storage().save({earlier}, forgotten));
            secrets.pending = false;
            ASSERT_TRUE(fileBytes().contains("streamKeyForgotten"));
            ASSERT_TRUE(
                secrets.set(QString::fromUtf8(QJsonDocument(QJsonObject{{id, c.stored}}).toJson()),
                            kAccount,
                            kService));

            secrets.pending = keyringLate;
            LoadedServerDestinations loaded = storage().load();
            secrets.pending = false;
            ASSERT_EQ(loaded.destinations.size(), 1);
            if (keyringLate) {
                EXPECT_FALSE(storage()
                                 .applyStoredKeys(loaded.destinations,
                                                  loaded.awaitingKeys(),
                                                  loaded.keysForgotten)
                                 .has_value());
                const auto saved = storage().save(loaded.destinations, loaded.keysForgotten);
                ASSERT_TRUE(saved);
                loaded.keysForgotten = saved->keysForgotten;
            }
            EXPECT_EQ(loaded.destinations.front()->config().streamKey, c.given);
            EXPECT_TRUE(loaded.keysForgotten.isEmpty()) << "the keyring was rewritten";
            EXPECT_FALSE(fileBytes().contains("streamKeyForgotten"));
            EXPECT_EQ(keyringMap(),
                      (c.given.isEmpty() ? QJsonObject() : QJsonObject{{id, c.given}}));

            loaded = storage().load();
            EXPECT_EQ(loaded.destinations.front()->config().streamKey, c.given) << "next start";
        }
    }
}

// The path by which a typed key was lost: the list is stored with the mark of a key another
// program had forgotten, the user types a key for the destination's present server, the keyring
// takes it, and the process ends before the list is stored without the mark (or that store
// fails). The next start gives the key and keeps it, and the mark goes; a store of the list once
// the keyring holds the key drops the mark as well.
TEST_F(DestinationStorageTest, AKeySetForAMarkedDestinationClearsTheMark)
{
    for (const bool storedAgain : {false, true}) {
        SCOPED_TRACE(storedAgain ? "stored again" : "the process ended first");
        const auto earlier = std::make_shared<ServerDestination>(
            QUuid::createUuid(), configFor(u"a"_s, QString()), u"A"_s);
        const QString id = earlier->id().toString(QUuid::WithoutBraces).toUpper();
        ASSERT_TRUE(secrets.set(u"{\""_s + id + u"\": \"older\"}"_s, kAccount, kService));
        // A keyring that cannot be read keeps the mark, whatever the list holds.
        secrets.failGet = true;
        ASSERT_TRUE(storage().save({earlier}, {earlier->id()}));
        LoadedServerDestinations loaded = storage().load();
        ASSERT_EQ(loaded.keysForgotten, QSet<QUuid>{earlier->id()});
        loaded.destinations.front()->editConfig([](StreamConfig& c) { c.streamKey = u"typed"_s; });
        const auto unread = storage().save(loaded.destinations, loaded.keysForgotten);
        ASSERT_FALSE(unread);
        EXPECT_EQ(unread.error().kind, Kind::keyringWriteFailed);
        EXPECT_TRUE(fileBytes().contains("streamKeyForgotten"));
        secrets.failGet = false;

        if (storedAgain) {
            const auto saved = storage().save(loaded.destinations, loaded.keysForgotten);
            ASSERT_TRUE(saved);
            EXPECT_TRUE(saved->keysForgotten.isEmpty());
            EXPECT_FALSE(fileBytes().contains("streamKeyForgotten"));
        } else {
            // The keyring took the key, as this version stores it; the list kept its mark.
            ASSERT_TRUE(secrets.set(
                QString::fromUtf8(
                    QJsonDocument(QJsonObject{{id,
                                               QJsonObject{{u"key"_s, u"typed"_s},
                                                           {u"serverURL"_s, u"a"_s},
                                                           {u"port"_s, 8080},
                                                           {u"useTLS"_s, false},
                                                           {u"apiBaseURL"_s, QString()}}}})
                        .toJson()),
                kAccount,
                kService));
        }

        loaded = storage().load();
        EXPECT_EQ(loaded.destinations.front()->config().streamKey, u"typed"_s);
        EXPECT_TRUE(loaded.keysForgotten.isEmpty());
        EXPECT_FALSE(fileBytes().contains("streamKeyForgotten"));
        EXPECT_EQ(keyringMap(), (QJsonObject{{id, u"typed"_s}}));
    }
}

// Each key is stored with the server it belongs to, so a list whose server changed without its
// key (the keyring not answering at the time) finds no key for the new server at the next start;
// a bare key of an older version is bound, once, to the server it is read with.
TEST_F(DestinationStorageTest, TheNextStartAppliesAKeyOnlyToItsServer)
{
    const auto keyed = std::make_shared<ServerDestination>(
        QUuid::createUuid(), configFor(u"a.example"_s, u"key-a"_s), u"A"_s);
    keyed->editConfig([](StreamConfig& c) {
        c.port = 8443;
        c.useTLS = true;
        c.apiBaseURL = u"http://api.example"_s;
    });
    ASSERT_TRUE(storage().save({keyed}));
    const QString id = keyed->id().toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(keyringEntry().value(id).toObject(),
              (QJsonObject{{u"key"_s, u"key-a"_s},
                           {u"serverURL"_s, u"a.example"_s},
                           {u"port"_s, 8443},
                           {u"useTLS"_s, true},
                           {u"apiBaseURL"_s, u"http://api.example"_s}}));

    // The settings take a new server while the keyring takes nothing.
    secrets.failWrite = true;
    keyed->editConfig([](StreamConfig& c) {
        c.serverURL = u"b.example"_s;
        c.streamKey.clear();
    });
    EXPECT_FALSE(storage().save({keyed})) << "not written";
    secrets.failWrite = false;
    LoadedServerDestinations loaded = storage().load();
    ASSERT_EQ(loaded.destinations.size(), 1);
    EXPECT_EQ(loaded.destinations.front()->config().serverURL, u"b.example"_s);
    EXPECT_EQ(loaded.destinations.front()->config().streamKey, QString());
    ASSERT_TRUE(storage().save(loaded.destinations));
    EXPECT_TRUE(keyringMap().isEmpty()) << "the next save forgets it";

    // A bare key goes to the server it is read with and is stored with it from then on.
    ASSERT_TRUE(secrets.set(u"{\""_s + id + u"\":\"older\"}"_s, kAccount, kService));
    loaded = storage().load();
    EXPECT_EQ(loaded.destinations.front()->config().streamKey, u"older"_s);
    ASSERT_TRUE(storage().save(loaded.destinations));
    EXPECT_EQ(keyringEntry().value(id)[u"serverURL"_s], u"b.example"_s);
}

} // namespace
} // namespace zelvor::broadcast::internal
