// The keyring as a caller sees it that must never write over what it has not read back: an item
// answers only once the keyring has settled it (read back, or its last write answered), a
// failure stays for the session, and a read the keyring answers late still settles the item.

#include "common/in_memory_secret_store.h"
#include "common/keyring_session.h"
#include "common/settled_secret_store.h"
#include "common/testing/fake_keyring.h"
#include "common/testing/flaky_secret_store.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zelvor::common {
namespace {

using namespace Qt::StringLiterals;
using test::processPendingEvents;
using testing::FakeKeyring;
using testing::FlakySecretStore;

const QString kAccount = u"streamKeys"_s;
const QString kService = u"svc"_s;

std::int32_t codeOf(const Expected<std::optional<QString>, SecretStoreError>& answer)
{
    return answer ? 0 : answer.error().code;
}

struct SettledRig
{
    FlakySecretStore items;
    FakeKeyring keyring{items};
    test::ManualClock clock;
    KeyringSession session{keyring, clock};
    SettledSecretStore store{session};
    QSignalSpy settled{&store, &SettledSecretStore::settled};
};

TEST(SettledSecretStore, AnItemAnswersOnlyOnceTheKeyringHasSettledIt)
{
    SettledRig rig;
    ASSERT_TRUE(rig.items.set(u"old"_s, kAccount, kService));
    rig.keyring.hold();

    EXPECT_EQ(codeOf(rig.store.get(kAccount, kService)), SecretStoreError::kPending);
    EXPECT_EQ(codeOf(rig.store.get(kAccount, kService)), SecretStoreError::kPending);
    EXPECT_EQ(rig.keyring.waitingJobs(), 1u) << "one read, however often asked";
    rig.keyring.answerWaiting();
    processPendingEvents();
    EXPECT_EQ(rig.settled.count(), 1);
    EXPECT_EQ(rig.store.get(kAccount, kService).value(), u"old"_s);

    // A write is under way until the keyring answers it; then the item holds its value.
    EXPECT_EQ(rig.store.set(u"new"_s, kAccount, kService).error().code, SecretStoreError::kPending);
    EXPECT_EQ(codeOf(rig.store.get(kAccount, kService)), SecretStoreError::kPending);
    EXPECT_EQ(rig.items.get(kAccount, kService).value(), u"old"_s);
    rig.keyring.answerWaiting();
    processPendingEvents();
    EXPECT_EQ(rig.settled.count(), 2);
    EXPECT_EQ(rig.store.get(kAccount, kService).value(), u"new"_s);
    EXPECT_EQ(rig.items.get(kAccount, kService).value(), u"new"_s);

    EXPECT_EQ(rig.store.remove(kAccount, kService).error().code, SecretStoreError::kPending);
    rig.keyring.answerWaiting();
    processPendingEvents();
    EXPECT_EQ(rig.store.get(kAccount, kService).value(), std::nullopt);
    EXPECT_EQ(rig.items.get(kAccount, kService).value(), std::nullopt);
}

TEST(SettledSecretStore, AFailureStaysForTheSessionUntilALateReadSettlesTheItem)
{
    SettledRig rig;
    ASSERT_TRUE(rig.items.set(u"stored"_s, kAccount, kService));
    rig.keyring.hold();
    EXPECT_EQ(codeOf(rig.store.get(kAccount, kService)), SecretStoreError::kPending);

    rig.clock.advance(KeyringSession::kDefaultTimeout);
    processPendingEvents();
    EXPECT_EQ(rig.settled.count(), 1);
    EXPECT_EQ(codeOf(rig.store.get(kAccount, kService)), SecretStoreError::kTimedOut);
    // Nothing is sent to a keyring given up on, so nothing can replace what it holds.
    EXPECT_EQ(rig.store.set(u"new"_s, kAccount, kService).error().code,
              SecretStoreError::kUnavailable);
    EXPECT_EQ(codeOf(rig.store.get(kAccount, kService)), SecretStoreError::kTimedOut);

    rig.keyring.release();
    processPendingEvents();
    EXPECT_EQ(rig.settled.count(), 2);
    EXPECT_EQ(rig.store.get(kAccount, kService).value(), u"stored"_s);
    EXPECT_EQ(rig.items.get(kAccount, kService).value(), u"stored"_s);
}

TEST(SettledSecretStore, AWriteTheKeyringRefusesLeavesTheItemFailed)
{
    SettledRig rig;
    EXPECT_EQ(codeOf(rig.store.get(kAccount, kService)), SecretStoreError::kPending);
    processPendingEvents();
    EXPECT_EQ(rig.store.get(kAccount, kService).value(), std::nullopt);

    rig.items.failWrite = true;
    EXPECT_EQ(rig.store.set(u"new"_s, kAccount, kService).error().code, SecretStoreError::kPending);
    processPendingEvents();
    EXPECT_EQ(rig.store.get(kAccount, kService).error(), FlakySecretStore::kFailure);
    EXPECT_FALSE(rig.session.isAvailable());
}

} // namespace
} // namespace zelvor::common
