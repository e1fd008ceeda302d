#include "account/session_secret_store.h"
#include "common/testing/flaky_secret_store.h"

#include <gtest/gtest.h>

namespace zelvor::account {
namespace {

using namespace Qt::StringLiterals;
using common::testing::FlakySecretStore;

/// The keyring, counting how often it is read.
class CountingKeyring final : public common::SecretStore
{
public:
    common::Expected<std::optional<QString>, common::SecretStoreError>
    get(const QString& account, const QString& service) override
    {
        ++reads;
        return keyring.get(account, service);
    }
    common::Expected<void, common::SecretStoreError>
    set(const QString& value, const QString& account, const QString& service) override
    {
        return keyring.set(value, account, service);
    }
    common::Expected<void, common::SecretStoreError> remove(const QString& account,
                                                            const QString& service) override
    {
        return keyring.remove(account, service);
    }

    FlakySecretStore keyring;
    int reads = 0;
};

TEST(SessionSecretStore, EachItemIsReadFromTheKeyringOnceASession)
{
    CountingKeyring keyring;
    ASSERT_TRUE(keyring.keyring.set(u"token"_s, u"access"_s, u"svc"_s));
    SessionSecretStore store(keyring, {});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(store.get(u"access"_s, u"svc"_s).value(), u"token"_s);
        EXPECT_EQ(store.get(u"missing"_s, u"svc"_s).value(), std::nullopt);
    }
    EXPECT_EQ(keyring.reads, 2);

    // A locked keyring costs its wait once: the failure is told, then nothing is found.
    keyring.keyring.failGet = true;
    EXPECT_FALSE(store.get(u"expiry"_s, u"svc"_s));
    EXPECT_EQ(store.get(u"expiry"_s, u"svc"_s).value(), std::nullopt);
    EXPECT_EQ(keyring.reads, 3);
}

TEST(SessionSecretStore, AnItemTheKeyringCannotTakeStaysInMemoryWithOneWarning)
{
    FlakySecretStore keyring;
    keyring.failWrite = true;
    QStringList warnings;
    SessionSecretStore store(keyring, [&](const QString& message) { warnings.append(message); });

    EXPECT_TRUE(store.set(u"token"_s, u"access"_s, u"svc"_s));
    EXPECT_TRUE(store.set(u"refresh"_s, u"refresh"_s, u"svc"_s));
    EXPECT_EQ(store.get(u"access"_s, u"svc"_s).value(), u"token"_s);
    EXPECT_EQ(store.get(u"refresh"_s, u"svc"_s).value(), u"refresh"_s);
    EXPECT_EQ(warnings, QStringList{QString::fromLatin1(SessionSecretStore::kNotStoredWarning)});
    // Never written anywhere else: the keyring has nothing.
    keyring.failWrite = false;
    EXPECT_EQ(keyring.get(u"access"_s, u"svc"_s).value(), std::nullopt);

    // Removed means gone for the session.
    EXPECT_TRUE(store.remove(u"access"_s, u"svc"_s));
    EXPECT_EQ(store.get(u"access"_s, u"svc"_s).value(), std::nullopt);
}

} // namespace
} // namespace zelvor::account
