// How the destination storage keeps keys while the keyring has not answered yet, and how a
// stored key comes only to the server it was stored for: the marks of forgotten keys and the
// keys older versions stored without their servers.

#include "destination_storage_test_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zelvor::broadcast {
namespace {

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
} // namespace zelvor::broadcast
