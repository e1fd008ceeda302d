// The destination routes of the control API while the keyring is slow or fails: a router that
// answers before the keyring does, keys an older version stored without their servers, and a
// change that could not be stored for good. The settings file and the keyring are doubles.

#include "api/local_api_router.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/destination_storage.h"
#include "broadcast/testing/controller_rig.h"
#include "common/keyring_session.h"
#include "model/server_destination.h"
#include "support/event_loop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace zelvor::api {
namespace {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterState;
using broadcast::testing::Rig;
using model::ServerDestination;
using model::StreamConfig;

const QString kKeyRemovedWarning = u"The stream key was removed because the server changed; "
                                   u"enter it again in the application."_s;

QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// One destination stored with its key, and a keyring that holds every answer (one waiting on
// its unlock prompt) until the test releases it.
class HeldKeyringRoutesTest : public ::testing::Test
{
protected:
    HeldKeyringRoutesTest()
    {
        StreamConfig config;
        config.serverURL = u"icecast.example.org"_s;
        config.streamKey = u"key-main"_s;
        main = std::make_shared<ServerDestination>(QUuid::createUuid(), config, u"Main"_s);
        rig.storeDestinations({main});
        rig.keyring.hold();
        state = rig.make(true);
    }

    Rig rig;
    std::shared_ptr<ServerDestination> main;
    std::unique_ptr<BroadcasterState> state;
    LocalAPIRouter router;
};

// A move made before the keyring has given the keys back forgets the key it holds, and the
// answer says so.
TEST_F(HeldKeyringRoutesTest, AMoveBeforeTheKeyringAnswersSaysTheKeyIsGone)
{
    const ApiResponse moved =
        router.answer("POST /destinations/update HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                      R"({"name": "Main", "port": 9000})",
                      state.get());
    ASSERT_EQ(moved.status, 200);
    EXPECT_EQ(moved.body->value(u"warning"_s).toString(), kKeyRemovedWarning);
    // Forgotten once: a further move has no key to remove, and says nothing of one.
    const ApiResponse movedAgain =
        router.answer("POST /destinations/update HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                      R"({"name": "Main", "port": 9001})",
                      state.get());
    ASSERT_EQ(movedAgain.status, 200);
    EXPECT_FALSE(movedAgain.body->contains(u"warning"_s));
    rig.keyring.release();
    rig.settleKeyring();
    EXPECT_EQ(state->destinations().front()->config().streamKey, QString());
    EXPECT_TRUE(rig.storedKeys().isEmpty());
}

// Keys an older version stored bare, without their servers, in a keyring that never answers this
// run (one left locked): a destination another program moves meanwhile takes no key at the next
// start, when the keyring answers at once, nor at any later one; the entry is rewritten then,
// each key with its server.
TEST(DestinationRoutesOlderKeyring, AKeyStoredWithoutItsServerStaysAwayFromAMoveMadeBeforeItWasRead)
{
    Rig rig;
    StreamConfig mainConfig;
    mainConfig.serverURL = u"icecast.example.org"_s;
    StreamConfig keptConfig;
    keptConfig.serverURL = u"backup.example.org"_s;
    const auto main =
        std::make_shared<ServerDestination>(QUuid::createUuid(), mainConfig, u"Main"_s);
    const auto kept =
        std::make_shared<ServerDestination>(QUuid::createUuid(), keptConfig, u"Kept"_s);
    rig.storeDestinations({main, kept});
    const QString mainId = idText(main->id());
    const QString keptId = idText(kept->id());
    ASSERT_TRUE(
        rig.secrets.set(u"{\"%1\": \"key-main\", \"%2\": \"key-kept\"}"_s.arg(mainId, keptId),
                        broadcast::testing::kKeysAccount,
                        broadcast::testing::kService));
    rig.keyring.hold();
    auto state = rig.make(true);
    LocalAPIRouter router;

    const QByteArray move = "POST /destinations/update HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                            R"({"id": ")" +
                            mainId.toUtf8() + R"(", "port": 9000})";
    const ApiResponse moved = router.answer(move, state.get());
    ASSERT_EQ(moved.status, 200);
    EXPECT_EQ(moved.body->value(u"warning"_s).toString(), kKeyRemovedWarning);
    // The session gives the keyring up, and the application quits.
    rig.clock.advance(common::KeyringSession::kDefaultTimeout);
    test::processPendingEvents();
    state.reset();

    const auto keyOf = [](const BroadcasterState& s, const QString& id) {
        for (const auto& destination : s.destinations()) {
            if (idText(destination->id()) == id) {
                return destination->config().streamKey;
            }
        }
        return u"(none)"_s;
    };
    rig.keyring.release();
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "the next start" : "the one after");
        state = rig.make(true);
        rig.settleKeyring();
        ASSERT_EQ(state->destinations().size(), 2);
        EXPECT_EQ(state->destinations().front()->config().port, 9000);
        EXPECT_EQ(keyOf(*state, mainId), QString());
        EXPECT_EQ(keyOf(*state, keptId), u"key-kept"_s);
        const QJsonObject entry = rig.storedEntry();
        EXPECT_FALSE(entry.contains(mainId));
        EXPECT_EQ(entry.value(keptId).toObject(),
                  (QJsonObject{{u"key"_s, u"key-kept"_s},
                               {u"serverURL"_s, u"backup.example.org"_s},
                               {u"port"_s, 8080},
                               {u"useTLS"_s, false},
                               {u"apiBaseURL"_s, QString()}}));
        EXPECT_FALSE(rig.settings.data(QString::fromLatin1(broadcast::kServerDestinationsKey))
                         .value_or(QByteArray())
                         .contains("streamKeyForgotten"))
            << "the mark goes once the keyring holds the key no more";
        EXPECT_TRUE(state->errorEvents().isEmpty());
        state.reset();
    }
}

// A change that could not be stored for good says so: with keys an older version left in the
// clear and a keyring that takes nothing, the list stays as it was stored.
TEST(DestinationRoutesStore, AChangeThatLastsOnlyUntilQuitSaysSo)
{
    Rig rig;
    StreamConfig config;
    config.serverURL = u"icecast.example.org"_s;
    config.streamKey = u"clear-key"_s;
    const ServerDestination old(QUuid::createUuid(), config, u"Old"_s, true);
    rig.settings.setValue(QString::fromLatin1(broadcast::kServerDestinationsKey),
                          QJsonDocument(QJsonArray{old.toJson()}).toJson());
    rig.secrets.failWrite = true;
    const auto state = rig.make(true);
    LocalAPIRouter router;

    const QByteArray request = "POST /destinations/enable HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                               R"({"name": "Old", "enabled": false})";
    const ApiResponse answer = router.answer(request, state.get());
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body->value(u"ok"_s), true);
    EXPECT_TRUE(answer.body->value(u"warning"_s)
                    .toString()
                    .contains(u"your changes last until the application quits"_s));
}

// A keyring that has not answered (one waiting on its unlock prompt) holds up no answer: the
// router answers at once with the list as the settings hold it, and a change is stored; the keys
// follow once the keyring answers, and none of them is lost.
TEST_F(HeldKeyringRoutesTest, TheRouterAnswersBeforeTheKeyringDoes)
{
    const auto hasCredentials = [&] {
        const ApiResponse listed =
            router.answer("GET /destinations HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", state.get());
        EXPECT_EQ(listed.status, 200);
        return listed.body->value(u"destinations"_s)[0][u"hasCredentials"_s].toBool();
    };

    EXPECT_EQ(router.answer("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", state.get()).status,
              200);
    EXPECT_FALSE(hasCredentials()) << "the key is still with the keyring";
    const ApiResponse renamed =
        router.answer("POST /destinations/update HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                      R"({"name": "Main", "mountpoint": "/air"})",
                      state.get());
    ASSERT_EQ(renamed.status, 200);
    EXPECT_FALSE(renamed.body->contains(u"warning"_s)) << "nothing lasts only until quit";

    rig.keyring.release();
    rig.settleKeyring();
    EXPECT_TRUE(hasCredentials());
    EXPECT_EQ(rig.storedKeys().value(idText(main->id())), u"key-main"_s);
    EXPECT_EQ(broadcast::DestinationStorage(rig.settings, rig.secrets)
                  .load()
                  .destinations.front()
                  ->config()
                  .mountpoint,
              u"/air"_s);
}

} // namespace
} // namespace zelvor::api
