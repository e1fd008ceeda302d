// The keyring as the sign-in reads it: answered at once from memory, each item read from the
// keyring once in the background, what is set kept in memory first (and for the session when the
// keyring refuses it), and a read the keyring answers late still arriving. The keyring is a fake
// that answers when the test says.

#include "account/session_secret_store.h"
#include "common/keyring_session.h"
#include "common/testing/fake_keyring.h"
#include "common/testing/flaky_secret_store.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zelvor::account {
namespace {

using namespace Qt::StringLiterals;
using common::testing::FakeKeyring;
using common::testing::FlakySecretStore;
using test::processPendingEvents;

struct SessionRig
{
    FlakySecretStore items;
    FakeKeyring keyring{items};
    test::ManualClock clock;
    common::KeyringSession session{keyring, clock};
    SessionSecretStore store{session};
    QSignalSpy read{&store, &SessionSecretStore::itemsRead};
};

TEST(SessionSecretStore, AnswersAtOnceAndReadsEachItemFromTheKeyringOnceASession)
{
    SessionRig rig;
    ASSERT_TRUE(rig.items.set(u"token"_s, u"access"_s, u"svc"_s));
    rig.keyring.hold();

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.store.get(u"access"_s, u"svc"_s).value(), std::nullopt);
        EXPECT_EQ(rig.store.get(u"missing"_s, u"svc"_s).value(), std::nullopt);
    }
    EXPECT_EQ(rig.keyring.waitingJobs(), 2u);

    rig.keyring.answerWaiting();
    processPendingEvents();
    EXPECT_EQ(rig.read.count(), 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.store.get(u"access"_s, u"svc"_s).value(), u"token"_s);
        EXPECT_EQ(rig.store.get(u"missing"_s, u"svc"_s).value(), std::nullopt);
    }
    EXPECT_EQ(rig.keyring.waitingJobs(), 0u);

    // A change made before the keyring has answered stands: the older answer does not undo it.
    EXPECT_EQ(rig.store.get(u"refresh"_s, u"svc"_s).value(), std::nullopt);
    EXPECT_TRUE(rig.store.set(u"new"_s, u"refresh"_s, u"svc"_s));
    EXPECT_EQ(rig.store.get(u"refresh"_s, u"svc"_s).value(), u"new"_s);
    rig.keyring.answerWaiting();
    processPendingEvents();
    EXPECT_EQ(rig.store.get(u"refresh"_s, u"svc"_s).value(), u"new"_s);
    EXPECT_EQ(rig.items.get(u"refresh"_s, u"svc"_s).value(), u"new"_s);
}

TEST(SessionSecretStore, AnItemTheKeyringCannotTakeStaysInMemoryForTheSession)
{
    SessionRig rig;
    QSignalSpy unavailable(&rig.session, &common::KeyringSession::becameUnavailable);
    rig.items.failWrite = true;

    EXPECT_TRUE(rig.store.set(u"token"_s, u"access"_s, u"svc"_s));
    EXPECT_TRUE(rig.store.set(u"refresh"_s, u"refresh"_s, u"svc"_s));
    processPendingEvents();
    EXPECT_EQ(rig.store.get(u"access"_s, u"svc"_s).value(), u"token"_s);
    EXPECT_EQ(rig.store.get(u"refresh"_s, u"svc"_s).value(), u"refresh"_s);
    EXPECT_EQ(unavailable.count(), 1) << "the keyring's failure is reported once";
    // Never written anywhere else: the keyring has nothing.
    rig.items.failWrite = false;
    EXPECT_EQ(rig.items.get(u"access"_s, u"svc"_s).value(), std::nullopt);

    // Removed means gone for the session.
    EXPECT_TRUE(rig.store.remove(u"access"_s, u"svc"_s));
    EXPECT_EQ(rig.store.get(u"access"_s, u"svc"_s).value(), std::nullopt);
}

TEST(SessionSecretStore, AReadTheKeyringAnswersAfterItsTimeOutStillArrives)
{
    SessionRig rig;
    ASSERT_TRUE(rig.items.set(u"user-1"_s, u"sub"_s, u"svc"_s));
    rig.keyring.hold();
    EXPECT_EQ(rig.store.get(u"sub"_s, u"svc"_s).value(), std::nullopt);

    rig.clock.advance(common::KeyringSession::kDefaultTimeout);
    processPendingEvents();
    EXPECT_EQ(rig.store.get(u"sub"_s, u"svc"_s).value(), std::nullopt);
    EXPECT_EQ(rig.read.count(), 0);
    // Another item is not waited for at all now: it is never asked of the keyring.
    EXPECT_EQ(rig.store.get(u"access"_s, u"svc"_s).value(), std::nullopt);
    EXPECT_EQ(rig.keyring.waitingJobs(), 1u);

    rig.keyring.release();
    processPendingEvents();
    EXPECT_EQ(rig.read.count(), 1);
    EXPECT_EQ(rig.store.get(u"sub"_s, u"svc"_s).value(), u"user-1"_s);
}

} // namespace
} // namespace zelvor::account
