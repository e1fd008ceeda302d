#include "common/in_memory_secret_store.h"

#include <gtest/gtest.h>

namespace zelvor::common {
namespace {

using namespace Qt::StringLiterals;

const QString kService = u"com.zelvor.broadcaster"_s;

TEST(InMemorySecretStore, BehavesAsTheKeyringDoes)
{
    InMemorySecretStore store;

    // An item never written reads as absent, not as an error, and deleting it succeeds.
    const auto missing = store.get(u"keycloak_access_token"_s, kService);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    EXPECT_TRUE(store.remove(u"keycloak_access_token"_s, kService));

    // A second set replaces the first.
    ASSERT_TRUE(store.set(u"first"_s, u"keycloak_access_token"_s, kService));
    ASSERT_TRUE(store.set(u"second"_s, u"keycloak_access_token"_s, kService));
    EXPECT_EQ(store.get(u"keycloak_access_token"_s, kService).value(), u"second"_s);

    // Items are named by account and service together.
    EXPECT_FALSE(store.get(u"keycloak_access_token"_s, u"other.service"_s)->has_value());

    // An empty value is a value.
    ASSERT_TRUE(store.set(QString(), u"keycloak_sub"_s, kService));
    const auto empty = store.get(u"keycloak_sub"_s, kService);
    ASSERT_TRUE(empty && empty->has_value());
    EXPECT_TRUE((*empty)->isEmpty());

    ASSERT_TRUE(store.remove(u"keycloak_access_token"_s, kService));
    EXPECT_FALSE(store.get(u"keycloak_access_token"_s, kService)->has_value());
}

TEST(SecretStoreError, DescriptionNamesTheDomainAndTheCode)
{
    EXPECT_EQ(SecretStoreError{-25293}.description(),
              u"The operation couldn't be completed. (KeychainStore error -25293.)"_s);
}

} // namespace
} // namespace zelvor::common
