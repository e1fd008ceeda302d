// The keyring test peer: through QtKeychain, a secret is stored, read back and deleted, and a
// deleted entry reads as "not found" rather than as an empty value.

#include "support/event_loop.h"
#include "support/peer_environment.h"

#include <QString>
#include <QUuid>
#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

namespace zelvor::test {
namespace {

using namespace Qt::StringLiterals;

/// Starts a job and waits for it to finish; false when it did not finish in time.
bool run(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &job, [&finished] { finished = true; });
    job.start();
    return processEventsUntil([&finished] { return finished; });
}

TEST(KeyringPeer, StoresReadsBackAndDeletesASecret)
{
    ZELVOR_REQUIRE_PEER(keyringPeer(), "the unlocked keyring");
    // A service of its own, so parallel runs and earlier runs never meet.
    const QString service =
        u"com.zelvor.broadcaster.peer-test."_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString key = u"refresh-token"_s;
    const QString secret = u"test-secret-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);

    QKeychain::WritePasswordJob write(service);
    write.setInsecureFallback(false);
    write.setKey(key);
    write.setTextData(secret);
    ASSERT_TRUE(run(write));
    ASSERT_EQ(write.error(), QKeychain::NoError) << write.errorString().toStdString();

    QKeychain::ReadPasswordJob read(service);
    read.setKey(key);
    ASSERT_TRUE(run(read));
    ASSERT_EQ(read.error(), QKeychain::NoError) << read.errorString().toStdString();
    // Compared without printing: a secret never goes to the output.
    EXPECT_TRUE(read.textData() == secret) << "the value read back differs from the one stored";

    QKeychain::DeletePasswordJob remove(service);
    remove.setKey(key);
    ASSERT_TRUE(run(remove));
    ASSERT_EQ(remove.error(), QKeychain::NoError) << remove.errorString().toStdString();

    QKeychain::ReadPasswordJob readAgain(service);
    readAgain.setKey(key);
    ASSERT_TRUE(run(readAgain));
    EXPECT_EQ(readAgain.error(), QKeychain::EntryNotFound) << readAgain.errorString().toStdString();
    EXPECT_TRUE(readAgain.textData().isEmpty());
}

} // namespace
} // namespace zelvor::test
