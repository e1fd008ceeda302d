// The keyring as a session uses it: answers within the time-out, one time-out or refusal gives
// the keyring up for the session (one report, no further wait for any item), and a read the
// keyring answers late still arrives. The keyring is a fake that answers when the test says.

#include "common/in_memory_secret_store.h"
#include "common/keyring_session.h"
#include "common/testing/fake_keyring.h"
#include "common/testing/flaky_secret_store.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zelvor::common {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::processPendingEvents;
using testing::FakeKeyring;
using testing::FlakySecretStore;

const QString kService = u"svc"_s;

using ReadAnswer = Expected<std::optional<QString>, SecretStoreError>;

/// What the jobs of one test were answered, in the order the answers came.
struct Answers
{
    std::vector<ReadAnswer> reads;
    std::vector<Expected<void, SecretStoreError>> writes;

    // The callback keeps a pointer to this object, which must stay in place until the last answer
    // has been delivered.
    AsyncSecretStore::ReadDone read()
    {
        return [this](ReadAnswer answer) {
            reads.push_back(std::move(answer));
        };
    }
    AsyncSecretStore::WriteDone write()
    {
        return [this](Expected<void, SecretStoreError> answer) {
            writes.push_back(answer);
        };
    }
};

std::int32_t codeOf(const ReadAnswer& answer)
{
    // 0 means the read succeeded, whether or not the item exists; a test that cares about the
    // difference looks at the value itself.
    return answer ? 0 : answer.error().code;
}

TEST(KeyringSession, AKeyringThatDoesNotAnswerCostsOneWaitAndItsReadsStillArriveLate)
{
    InMemorySecretStore items;
    ASSERT_TRUE(items.set(u"key-1"_s, u"keys"_s, kService));
    FakeKeyring keyring(items);
    test::ManualClock clock;
    KeyringSession session(keyring, clock);
    QSignalSpy unavailable(&session, &KeyringSession::becameUnavailable);
    QSignalSpy late(&session, &KeyringSession::lateRead);
    Answers answers;

    // Held before the first read, so that only the manual clock can bring about an answer.
    keyring.hold();
    session.read(u"keys"_s, kService, answers.read());
    // Starts the second read 2 s after the first, so that its own time-out is not yet due when the
    // first one's is.
    clock.advance(2s);
    session.read(u"sub"_s, kService, answers.read());
    // Brings the first read to 1 ms short of its time-out; the second has then waited 2 s less.
    clock.advance(KeyringSession::kDefaultTimeout - 2s - 1ms);
    processPendingEvents();
    EXPECT_TRUE(answers.reads.empty()) << "answered before the time-out";
    EXPECT_TRUE(session.isAvailable());

    // The first job's time-out answers both: the keyring is given up, once.
    clock.advance(1ms);
    processPendingEvents();
    ASSERT_EQ(answers.reads.size(), 2u);
    // Only the job that ran out of time reports kTimedOut. The second is answered kUnavailable
    // early, because the session has given up on the keyring as a whole.
    EXPECT_EQ(codeOf(answers.reads[0]), SecretStoreError::kTimedOut);
    EXPECT_EQ(codeOf(answers.reads[1]), SecretStoreError::kUnavailable);
    EXPECT_FALSE(session.isAvailable());
    ASSERT_EQ(unavailable.count(), 1);
    EXPECT_EQ(unavailable.at(0).at(0).value<SecretStoreError>().code, SecretStoreError::kTimedOut);

    // Later jobs are answered at once, never reaching the keyring.
    session.write(u"new"_s, u"keys"_s, kService, answers.write());
    // The same item as the first read: having timed out once, it is not tried again.
    session.read(u"keys"_s, kService, answers.read());
    // Even an answer known beforehand comes through the event loop, so a caller never sees its
    // callback run inside its own call.
    EXPECT_TRUE(answers.writes.empty()) << "answered within the call";
    processPendingEvents();
    ASSERT_EQ(answers.writes.size(), 1u);
    EXPECT_EQ(answers.writes[0].error().code, SecretStoreError::kUnavailable);
    EXPECT_EQ(codeOf(answers.reads.back()), SecretStoreError::kUnavailable);
    // The two first reads are still queued in the fake, as giving up does not withdraw them. Had
    // the later write and read got through, there would be 4.
    EXPECT_EQ(keyring.waitingJobs(), 2u);

    // The keyring wakes up: both reads it had arrive, and nothing else happened to it.
    keyring.release();
    processPendingEvents();
    // Late values come by signal, with the account as argument 0 and the value as argument 2; the
    // read callbacks have already had their one answer.
    ASSERT_EQ(late.count(), 2);
    EXPECT_EQ(late.at(0).at(0).toString(), u"keys"_s);
    EXPECT_EQ(late.at(0).at(2).value<std::optional<QString>>(), u"key-1"_s);
    EXPECT_EQ(late.at(1).at(0).toString(), u"sub"_s);
    // An absent item is reported late as well, as an empty optional, so a listener can tell
    // "nothing stored" from "not known yet".
    EXPECT_EQ(late.at(1).at(2).value<std::optional<QString>>(), std::nullopt);
    // Still the first value: the write answered kUnavailable was not kept and sent once the
    // keyring woke up.
    EXPECT_EQ(items.get(u"keys"_s, kService).value(), u"key-1"_s);
    EXPECT_EQ(unavailable.count(), 1);
}

TEST(KeyringSession, ARefusalGivesTheKeyringUpButAMissingItemDoesNot)
{
    FlakySecretStore items;
    FakeKeyring keyring(items);
    test::ManualClock clock;
    KeyringSession session(keyring, clock);
    QSignalSpy unavailable(&session, &KeyringSession::becameUnavailable);
    Answers answers;

    // Reading or removing an item that does not exist is a success for the store, so none of these
    // three jobs may count as a refusal.
    session.read(u"missing"_s, kService, answers.read());
    session.remove(u"missing"_s, kService, answers.write());
    session.write(u"token"_s, u"access"_s, kService, answers.write());
    processPendingEvents();
    ASSERT_EQ(answers.reads.size(), 1u);
    EXPECT_EQ(answers.reads[0].value(), std::nullopt);
    EXPECT_EQ(answers.writes.size(), 2u);
    EXPECT_TRUE(answers.writes[0] && answers.writes[1]);
    EXPECT_TRUE(session.isAvailable());
    EXPECT_EQ(unavailable.count(), 0);

    // From here the store refuses writes at once, without any clock time passing: giving up does
    // not depend on a time-out.
    items.failWrite = true;
    session.write(u"token-2"_s, u"access"_s, kService, answers.write());
    processPendingEvents();
    ASSERT_EQ(answers.writes.size(), 3u);
    // The caller whose job was refused gets the keyring's own error, and the signal carries the
    // same one; later callers get kUnavailable.
    EXPECT_EQ(answers.writes[2].error(), FlakySecretStore::kFailure);
    ASSERT_EQ(unavailable.count(), 1);
    EXPECT_EQ(unavailable.at(0).at(0).value<SecretStoreError>(), FlakySecretStore::kFailure);
    EXPECT_TRUE(KeyringSession::warningText(FlakySecretStore::kFailure)
                    .contains(u"kept until the application quits"_s));

    // The store would accept writes again, so a refusal from now on can only come from the
    // session.
    items.failWrite = false;
    // The store counts failed writes too, so an unchanged count proves that no call reached it.
    const int writesBefore = items.writes;
    session.write(u"token-3"_s, u"access"_s, kService, answers.write());
    processPendingEvents();
    EXPECT_EQ(answers.writes.back().error().code, SecretStoreError::kUnavailable);
    EXPECT_EQ(items.writes, writesBefore) << "the keyring was asked again";
    EXPECT_EQ(unavailable.count(), 1);
}

TEST(KeyringSession, WorkIsOutstandingUntilTheLastAnswerOfAChainIsDelivered)
{
    InMemorySecretStore items;
    ASSERT_TRUE(items.set(u"key-1"_s, u"keys"_s, kService));
    FakeKeyring keyring(items);
    test::ManualClock clock;
    KeyringSession session(keyring, clock);
    QSignalSpy idle(&session, &KeyringSession::becameIdle);
    Answers answers;
    // Held so that the test can answer one job at a time and look at the session in between.
    keyring.hold();
    EXPECT_FALSE(session.hasOutstandingJobs());

    // A read whose answer sends a write, as a store that waited for the stored item does.
    session.read(u"keys"_s, kService, [&](const ReadAnswer& answer) {
        // The write is sent from inside the read's callback. The session must not report itself
        // idle before that callback has returned, or whoever waits for idle in order to quit would
        // lose the write.
        answers.reads.push_back(answer);
        session.write(u"key-2"_s, u"keys"_s, kService, answers.write());
    });
    EXPECT_TRUE(session.hasOutstandingJobs());
    // Answers the read alone: the write its callback queues is not part of this round, which
    // leaves one job waiting.
    keyring.answerWaiting();
    ASSERT_EQ(answers.reads.size(), 1u);
    EXPECT_TRUE(session.hasOutstandingJobs()) << "idle between the read and its write";
    EXPECT_EQ(idle.count(), 0);
    EXPECT_EQ(keyring.waitingJobs(), 1u);

    keyring.answerWaiting();
    ASSERT_EQ(answers.writes.size(), 1u);
    EXPECT_FALSE(session.hasOutstandingJobs());
    // One signal for the whole chain, sent after its last answer.
    EXPECT_EQ(idle.count(), 1);
    EXPECT_EQ(items.get(u"keys"_s, kService).value(), u"key-2"_s);
}

TEST(KeyringSession, AGivenUpKeyringLeavesOnlyAnswersOnTheirWayOutstanding)
{
    InMemorySecretStore items;
    FakeKeyring keyring(items);
    test::ManualClock clock;
    KeyringSession session(keyring, clock);
    QSignalSpy idle(&session, &KeyringSession::becameIdle);
    Answers answers;
    keyring.hold();

    session.read(u"keys"_s, kService, answers.read());
    // Exactly the time-out is enough; the job does not need to run past it.
    clock.advance(KeyringSession::kDefaultTimeout);
    processPendingEvents();
    ASSERT_EQ(answers.reads.size(), 1u);
    EXPECT_FALSE(session.hasOutstandingJobs()) << "waits for a read it gave up on";
    // The fake still holds the read although the session no longer counts it, so waiting for idle
    // ends even with a keyring that never answers.
    EXPECT_EQ(keyring.waitingJobs(), 1u);
    EXPECT_EQ(idle.count(), 1);

    // A later job never reaches the keyring, but its answer is on its way until delivered.
    session.write(u"key"_s, u"keys"_s, kService, answers.write());
    // Outstanding means that a callback is still owed, not that the keyring is busy: this write is
    // already decided but not yet delivered.
    EXPECT_TRUE(session.hasOutstandingJobs());
    processPendingEvents();
    ASSERT_EQ(answers.writes.size(), 1u);
    EXPECT_FALSE(session.hasOutstandingJobs());
    // The signal comes at each return to no outstanding jobs: once after the timed-out read, once
    // after this write.
    EXPECT_EQ(idle.count(), 2);
}

} // namespace
} // namespace zelvor::common
