// How the destination list is kept: the settings' JSON form without keys, the keyring's one
// entry of keys, and the move of what older versions stored, against a settings file on disk and
// a keyring that fails when the test says so.

#include "destination_storage_test_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <memory>

namespace zelvor::broadcast {
namespace {

// ---------------------------------------------------------------------------------------------
// Storing and loading the list

TEST_F(DestinationStorageTest, RoundTripKeepsEverythingAndTheKeysOnlyInTheKeyring)
{
    // The accented letter and the double quote make this key a test of escaping as well: the
    // keyring holds all keys as one JSON text, so a character lost or badly quoted there would
    // fail the config comparison at the end.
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
    // These three values belong to the running session. They are set to something other than their
    // defaults so that the loop after the reload can show that none of them was stored: status
    // disconnected, count 0, no stream id.
    saved[0]->setConnectionStatus(ConnectionStatus::connected());
    saved[0]->listenerCount = 12;
    saved[0]->activeStreamId = u"s1"_s;

    ASSERT_TRUE(storage().save(saved));

    // The raw bytes are searched, so a key would be found under any settings entry. For the second
    // key only the plain prefix is looked for, because its other characters could be stored in
    // escaped form and a search for the whole key would then miss it.
    const QByteArray file = fileBytes();
    EXPECT_FALSE(file.contains("secret-A-1"));
    EXPECT_FALSE(file.contains("key-"));
    const QJsonArray stored = QJsonDocument::fromJson(*settings->data(kDestinationsKey)).array();
    ASSERT_EQ(stored.size(), 3);
    for (const QJsonValue entry : stored) {
        // The member has to be there and be an empty string. A missing streamKey would give an
        // undefined JSON value, which does not equal an empty string.
        EXPECT_EQ(entry[u"config"_s][u"streamKey"_s], u""_s);
    }
    EXPECT_EQ(keyringMap().size(), 2) << "one map entry per non-empty key";

    // A new settings store on the same path makes the load depend on what reached the disk, not on
    // values the old store held in memory.
    settings = std::make_unique<common::SettingsStore>(iniPath());
    const LoadedServerDestinations loaded = storage().load();
    EXPECT_FALSE(loaded.warning.has_value());
    ASSERT_EQ(loaded.destinations.size(), saved.size());
    // Comparing by index also checks that the order of the list survives the round trip.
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

// No call deletes a single key. Each save brings the keyring map in line with the list it is
// given, so a key goes away when its destination is left out or when its streamKey is cleared.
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
    // Map entries are named by the destination's id in upper case without braces, so an id printed
    // as {ab12...} is looked up as AB12... and any other spelling would not find the key.
    EXPECT_EQ(keys.value(kept->id().toString(QUuid::WithoutBraces).toUpper()), u"keep-me"_s);

    kept->editConfig([](StreamConfig& config) { config.streamKey.clear(); });
    ASSERT_TRUE(storage().save({kept}));
    // The arrow reaches through the result of a successful read to the optional inside it. An
    // empty optional means there is no entry at all, which differs from an entry holding an empty
    // map.
    EXPECT_FALSE(secrets.get(kAccount, kService)->has_value()) << "no key left: the entry is gone";
}

TEST_F(DestinationStorageTest, AListStoredWithKeysInTheClearMovesThemToTheKeyring)
{
    // toJson writes the key along with the rest of the config, so storing its output directly
    // produces a list with the key in the clear. Saving through the storage has to blank that
    // member itself.
    const ServerDestination inClear(QUuid::createUuid(), configFor(u"a"_s, u"clear-key"_s), u"A"_s);
    const ServerDestination inKeyring(QUuid::createUuid(), configFor(u"b"_s, {}), u"B"_s);
    // The keyring is filled directly, not through a save, to set up a mixed state: one destination
    // has its key only in the settings, the other only in the keyring.
    ASSERT_TRUE(secrets.set(
        QString::fromUtf8(
            QJsonDocument(QJsonObject{{inKeyring.id().toString(QUuid::WithoutBraces).toUpper(),
                                       u"kept-key"_s}})
                .toJson()),
        kAccount,
        kService));
    storeRaw(kDestinationsKey,
             QJsonDocument(QJsonArray{inClear.toJson(), inKeyring.toJson()}).toJson());

    // The load does the move by itself; no save follows before the file and the keyring are
    // checked.
    const auto loaded = storage().load();
    EXPECT_FALSE(loaded.warning.has_value());
    ASSERT_EQ(loaded.destinations.size(), 2);
    EXPECT_EQ(loaded.destinations[0]->config().streamKey, u"clear-key"_s);
    EXPECT_EQ(loaded.destinations[1]->config().streamKey, u"kept-key"_s);
    EXPECT_FALSE(fileBytes().contains("clear-key"));
    // One key was already in the keyring and one came from the settings, so the map must be
    // merged. Writing only the moved key would leave one entry and lose kept-key.
    EXPECT_EQ(keyringMap().size(), 2);
}

TEST_F(DestinationStorageTest, KeysInTheClearStayPutWhileTheKeyringFails)
{
    const ServerDestination inClear(QUuid::createUuid(), configFor(u"a"_s, u"clear-key"_s), u"A"_s);
    storeRaw(kDestinationsKey, QJsonDocument(QJsonArray{inClear.toJson()}).toJson());
    // Taken after the last setup write, so the comparison at the end covers the whole file, not
    // just the list entry.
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
    // Counted after the setup's own write to the keyring, so any increase comes from the load.
    const int writesBefore = secrets.writes;
    secrets.failGet = true;

    const auto loaded = storage().load();
    ASSERT_EQ(loaded.destinations.size(), 2);
    EXPECT_EQ(loaded.destinations[0]->config().streamKey, u"clear-key"_s);
    // An unread key looks just like a destination without one, so the warning is the only thing
    // here that tells the caller the empty value is not the real one.
    EXPECT_EQ(loaded.destinations[1]->config().streamKey, u""_s);
    ASSERT_TRUE(loaded.warning.has_value());
    // A failed read has its own kind, unlike the failed write in the previous test, and it carries
    // the keyring's own error along.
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
    // An absent optional means the settings entry does not exist. An empty array is treated the
    // same way as no list, so the legacy configuration is still migrated. The new destination
    // takes its name from the legacy server, without the port, and is enabled only if there was a
    // legacy configuration.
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
        // All three cases share one fixture, and each load stores a list. Without this reset the
        // second case would find the list written by the first and would not migrate.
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
        // The legacy entry is gone by now, so in the cases that had one this config and its key
        // can only come from the stored list and the keyring.
        EXPECT_EQ(again.destinations[0]->config(), migrated.config());
    }
}

TEST_F(DestinationStorageTest, MigrationWithAFailingKeyringTouchesNothing)
{
    const StreamConfig legacy = configFor(u"radio.example"_s, u"legacy-key"_s);
    storeRaw(kLegacyKey, QJsonDocument(legacy.toJson()).toJson());
    // With the key refused by the keyring, the legacy entry is its only stored copy. Removing that
    // entry, or writing a list with the key blanked, before the keyring write succeeds would lose
    // it.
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
    // The retry needs no flag from the failed attempt: the legacy entry is still stored and there
    // is still no list, which is the state that starts a migration.
    const auto retried = storage().load();
    EXPECT_FALSE(retried.warning.has_value());
    EXPECT_FALSE(settings->contains(kLegacyKey));
    EXPECT_EQ(keyringMap().size(), 1);
}

TEST_F(DestinationStorageTest, AnUnreadableListGivesTheMigrationListAndStaysStored)
{
    QJsonObject lacking = ServerDestination().toJson();
    lacking.remove(u"isEnabled"_s);
    // The first entry is complete and only the second lacks its flag. One bad entry makes the
    // whole list unreadable; the good one is not loaded alone, as the single migrated destination
    // below shows.
    const QByteArray oneWithoutFlag =
        QJsonDocument(QJsonArray{ServerDestination().toJson(), lacking}).toJson();
    const StreamConfig legacy = configFor(u"radio.example"_s, u"legacy-key"_s);
    // This entry belongs to no destination in the test, so it acts as a marker: a map rebuilt from
    // the loaded list would no longer contain it.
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
        // Here the migrated list exists only in memory. Unlike a migration with no list stored,
        // nothing is written, because the unreadable list may still hold data.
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
    // The keys are the same as those already stored, so the save reads the map, finds no
    // difference and skips the write that would have failed.
    EXPECT_EQ(secrets.writes, writesBefore);
    EXPECT_TRUE(fileBytes().contains("A renamed"));

    // A new key the keyring cannot take: kept in memory only, the rest of the list is stored.
    const auto second = std::make_shared<ServerDestination>(
        QUuid::createUuid(), configFor(u"b"_s, u"second-key"_s), u"B"_s);
    // An error from save does not mean that nothing was stored: the list is written with the new
    // destination in it, and only its key is reported as not kept.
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
    // The kind names the outcome for the caller, a key that was not stored, even though it was the
    // read that failed.
    EXPECT_EQ(unread.error().kind, Kind::keyringWriteFailed);
    EXPECT_TRUE(unread.error().description().contains(u"kept until the application quits"_s));
    const auto keyless = std::make_shared<ServerDestination>(
        QUuid::createUuid(), configFor(u"c"_s, {}), u"Keyless"_s);
    // With this key cleared, neither destination in the next save has one. That is why it succeeds
    // with an unreadable keyring, and why first-key is still in the map afterwards: its removal
    // could not be carried out.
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
    // The loaded destinations still carry the key in memory, so an ordinary save finishes the move
    // that failed during the load: the key goes into the keyring and the settings lose their copy.
    ASSERT_TRUE(storage().save(loaded.destinations));
    EXPECT_FALSE(fileBytes().contains("clear-key"));
    EXPECT_EQ(keyringMap().size(), 1);
}

} // namespace
} // namespace zelvor::broadcast
