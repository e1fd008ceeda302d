// The controller with a keyring that answers late or never (a locked keyring waiting on its unlock
// prompt): the list is there at once and the control API up, the keys follow whenever the keyring
// answers, one time-out gives the keyring up for the session with one warning, and nothing saved
// meanwhile costs a stored key.

#include "broadcast/broadcaster_state.h"
#include "broadcast/destination_storage.h"
#include "broadcast/testing/controller_rig.h"
#include "common/keyring_session.h"
#include "support/event_loop.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zelvor::broadcast {
namespace {

using namespace Qt::StringLiterals;
using model::ServerDestination;
using model::StreamConfig;
using testing::Rig;

std::shared_ptr<ServerDestination> destination(const QString& name, const QString& key)
{
    StreamConfig config;
    config.serverURL = name.toLower() + u".example.org"_s;
    config.streamKey = key;
    return std::make_shared<ServerDestination>(QUuid::createUuid(), config, name, true);
}

QString idText(const std::shared_ptr<ServerDestination>& destination)
{
    return destination->id().toString(QUuid::WithoutBraces).toUpper();
}

QString keyOf(const BroadcasterState& state, const QString& name)
{
    for (const auto& destination : state.destinations()) {
        if (destination->name() == name) {
            return destination->config().streamKey;
        }
    }
    return u"(none)"_s;
}

TEST(SlowKeyring, TheControllerIsUsableAtOnceAndTheKeysFollowTheKeyringsAnswer)
{
    Rig rig;
    rig.storeDestinations({destination(u"Main"_s, u"key-1"_s), destination(u"Backup"_s, {})});
    rig.keyring.hold();

    const auto state = rig.make();
    EXPECT_EQ(rig.controlLog, std::vector<QString>{u"start"_s}) << "the control API waits";
    ASSERT_EQ(state->destinations().size(), 2);
    EXPECT_EQ(keyOf(*state, u"Main"_s), QString());
    EXPECT_FALSE(state->canStartStreaming()) << "a broadcast now would lack the key";
    EXPECT_TRUE(state->errorEvents().isEmpty());

    QSignalSpy changed(state.get(), &BroadcasterState::destinationsChanged);
    rig.keyring.release();
    rig.settleKeyring();
    EXPECT_EQ(keyOf(*state, u"Main"_s), u"key-1"_s);
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(state->canStartStreaming());
    EXPECT_TRUE(state->errorEvents().isEmpty());
}

TEST(SlowKeyring, OneTimeOutGivesTheKeyringUpAndALateAnswerStillBringsTheKeys)
{
    Rig rig;
    const auto main = destination(u"Main"_s, u"key-1"_s);
    rig.storeDestinations({main});
    rig.keyring.hold();
    const auto state = rig.make(true);

    rig.clock.advance(common::KeyringSession::kDefaultTimeout);
    test::processPendingEvents();
    ASSERT_EQ(state->errorEvents().size(), 1);
    EXPECT_EQ(state->errorEvents().first().severity, BroadcasterErrorSeverity::warning);
    EXPECT_EQ(state->errorEvents().first().source, u"System"_s);
    EXPECT_TRUE(state->errorEvents().first().message.contains(u"did not answer"_s));

    // No further wait: another item is answered at once, without reaching the keyring, and a
    // change that needs no key is stored without a warning.
    bool answered = false;
    rig.session().read(u"keycloak_sub"_s, testing::kService, [&answered](auto answer) {
        answered = !answer && answer.error().code == common::SecretStoreError::kUnavailable;
    });
    test::processPendingEvents();
    EXPECT_TRUE(answered);
    EXPECT_EQ(rig.keyring.waitingJobs(), 1u) << "only the read it never answered";
    EXPECT_FALSE(state->addDestination(destination(u"Second"_s, {})));
    // A key now can only last until quit, and the store says so at once.
    const auto kept = state->addDestination(destination(u"Third"_s, u"key-3"_s));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->kind, ServerDestinationStoreWarning::Kind::keyringWriteFailed);

    // The keyring answers after all: the stored key arrives, and nothing was written over it.
    rig.keyring.release();
    rig.settleKeyring();
    EXPECT_EQ(keyOf(*state, u"Main"_s), u"key-1"_s);
    EXPECT_EQ(rig.storedKeys().keys(), QStringList{idText(main)});
    EXPECT_EQ(state->errorEvents().size(), 2) << "the warning, and the store's own";
}

TEST(SlowKeyring, ChangesSavedBeforeTheKeysArriveLoseNoStoredKey)
{
    Rig rig;
    const auto main = destination(u"Main"_s, u"key-1"_s);
    const auto removed = destination(u"Removed"_s, u"key-2"_s);
    const auto moved = destination(u"Moved"_s, u"key-3"_s);
    rig.storeDestinations({main, removed, moved});
    rig.keyring.hold();
    const auto state = rig.make(true);
    const int writesBefore = rig.secrets.writes;

    // Every store before the keyring has read the keys back is only under way.
    state->destinations().first()->setName(u"Main renamed"_s);
    EXPECT_FALSE(state->saveDestinations());
    EXPECT_FALSE(state->removeDestination(removed->id()));
    const auto added = destination(u"Added"_s, u"key-4"_s);
    EXPECT_FALSE(state->addDestination(added));
    // A destination sent to another server leaves its key behind.
    state->destinations()[1]->editConfig([](StreamConfig& c) { c.serverURL = u"elsewhere"_s; });
    EXPECT_FALSE(state->saveDestinations());
    EXPECT_EQ(rig.secrets.writes, writesBefore) << "written before the keys were read back";

    rig.keyring.release();
    rig.settleKeyring();
    EXPECT_EQ(keyOf(*state, u"Main renamed"_s), u"key-1"_s);
    EXPECT_EQ(keyOf(*state, u"Moved"_s), QString());
    EXPECT_EQ(keyOf(*state, u"Added"_s), u"key-4"_s);
    const QJsonObject keys = rig.storedKeys();
    EXPECT_EQ(keys.size(), 2);
    EXPECT_EQ(keys.value(idText(main)).toString(), u"key-1"_s);
    EXPECT_EQ(keys.value(idText(added)).toString(), u"key-4"_s);
    EXPECT_TRUE(state->errorEvents().isEmpty());

    // The next start finds the list and its keys as the user left them.
    const auto next = rig.make(true);
    EXPECT_EQ(keyOf(*next, u"Main renamed"_s), u"key-1"_s);
    EXPECT_EQ(keyOf(*next, u"Added"_s), u"key-4"_s);
    EXPECT_EQ(next->destinations().size(), 3);
}

// Another program (the control API) points a destination at another server while the keyring
// holds its key unread: the key is forgotten now and stays away from the new server in this run,
// when the keyring answers late, and at the next start; the user is told.
TEST(SlowKeyring, AKeyMovedAwayBeforeTheKeyringAnswersNeverReachesTheNewServer)
{
    Rig rig;
    const auto main = destination(u"Main"_s, u"key-1"_s);
    const auto kept = destination(u"Kept"_s, u"key-2"_s);
    rig.storeDestinations({main, kept});
    rig.keyring.hold();
    const auto state = rig.make(true);

    const auto moved = state->destinations().first();
    StreamConfig config = moved->config();
    config.port = 9000;
    EXPECT_TRUE(state->reconfigureForOtherProgram(*moved, config));
    EXPECT_FALSE(state->saveDestinations());
    ASSERT_EQ(state->errorEvents().size(), 1);
    const BroadcasterEvent told = state->errorEvents().first();
    EXPECT_EQ(told.severity, BroadcasterErrorSeverity::warning);
    EXPECT_TRUE(told.message.contains(u"Main"_s) && told.message.contains(u":9000"_s))
        << told.message.toStdString();
    StreamConfig other = state->destinations()[1]->config();
    other.mountpoint = u"/other"_s;
    EXPECT_FALSE(state->reconfigureForOtherProgram(*state->destinations()[1], other))
        << "the same server keeps its key";

    // The keyring gives up, then answers late: the key stays away from the new server.
    rig.clock.advance(common::KeyringSession::kDefaultTimeout);
    test::processPendingEvents();
    rig.keyring.release();
    rig.settleKeyring();
    EXPECT_EQ(keyOf(*state, u"Main"_s), QString());
    EXPECT_EQ(keyOf(*state, u"Kept"_s), u"key-2"_s);
    EXPECT_TRUE(rig.storedKeys().contains(idText(main))) << "a keyring given up takes no write";

    // The next start, with a keyring that answers at once.
    const auto next = rig.make(true);
    EXPECT_EQ(next->destinations().first()->config().port, 9000);
    EXPECT_EQ(keyOf(*next, u"Main"_s), QString());
    EXPECT_EQ(keyOf(*next, u"Kept"_s), u"key-2"_s);
    EXPECT_FALSE(next->saveDestinations());
    EXPECT_FALSE(rig.storedKeys().contains(idText(main)));
    EXPECT_EQ(rig.storedKeys().value(idText(kept)), u"key-2"_s);
}

} // namespace
} // namespace zelvor::broadcast
