// The keyring store of the application against the real keyring: its answers come later, from
// the event loop; the sign-in's items are stored, read back, overwritten and deleted; a missing
// item reads as absent and deletes cleanly, and an empty value stays an empty value.

#include "account/auth_manager.h"
#include "account/keychain_store.h"
#include "support/blocking_secret_store.h"
#include "support/event_loop.h"
#include "support/peer_environment.h"

#include <QString>
#include <QUuid>

#include <gtest/gtest.h>

namespace zelvor::test {
namespace {

using account::AuthManager;
using account::KeychainStore;
using namespace Qt::StringLiterals;

TEST(KeychainStorePeer, StoresReadsOverwritesAndDeletesTheSignInItems)
{
    ZELVOR_REQUIRE_PEER(keyringPeer(), "the unlocked keyring");
    // A service of its own, so parallel runs and earlier runs never meet.
    const QString service =
        u"com.zelvor.broadcaster.peer-test."_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const char* accounts[] = {AuthManager::kSubAccount,
                              AuthManager::kAccessTokenAccount,
                              AuthManager::kTokenExpiryAccount,
                              AuthManager::kRefreshTokenAccount};
    KeychainStore keychain;

    // Never answered within the call: the caller goes on at once.
    bool answered = false;
    keychain.read(QString::fromLatin1(AuthManager::kSubAccount),
                  service,
                  [&answered](const auto& answer) { answered = answer.has_value(); });
    EXPECT_FALSE(answered);
    ASSERT_TRUE(processEventsUntil([&answered] { return answered; }));

    BlockingSecretStore store(keychain);
    for (const char* name : accounts) {
        const QString account = QString::fromLatin1(name);
        SCOPED_TRACE(name);
        const auto missing = store.get(account, service);
        ASSERT_TRUE(missing.has_value()) << missing.error().description().toStdString();
        EXPECT_FALSE(missing->has_value());

        const QString first = u"first-"_s + account + u"-ü"_s;
        ASSERT_TRUE(store.set(first, account, service).has_value());
        // Compared without printing: these stand for secrets.
        EXPECT_TRUE(store.get(account, service).value_or(std::nullopt) == first);

        const QString second = u"second-"_s + account;
        ASSERT_TRUE(store.set(second, account, service).has_value());
        EXPECT_TRUE(store.get(account, service).value_or(std::nullopt) == second);
    }
    // The items are apart: each still holds its own value.
    for (const char* name : accounts) {
        const QString account = QString::fromLatin1(name);
        EXPECT_TRUE(store.get(account, service).value_or(std::nullopt) == u"second-"_s + account)
            << name;
    }

    for (const char* name : accounts) {
        const QString account = QString::fromLatin1(name);
        ASSERT_TRUE(store.remove(account, service).has_value()) << name;
        const auto gone = store.get(account, service);
        ASSERT_TRUE(gone.has_value());
        EXPECT_FALSE(gone->has_value()) << name;
        EXPECT_TRUE(store.remove(account, service).has_value()) << name;
    }

    const QString empty = u"empty"_s;
    ASSERT_TRUE(store.set(QString(), empty, service).has_value());
    EXPECT_EQ(store.get(empty, service).value_or(std::nullopt), std::optional<QString>(u""_s));
    EXPECT_TRUE(store.remove(empty, service).has_value());
}

} // namespace
} // namespace zelvor::test
