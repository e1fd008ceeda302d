/*
 * Puts switchable failures in front of an in-memory store. A failing operation returns before it
 * reaches that store, so it leaves the items as they were, while a pending one is carried out and
 * only its answer is changed.
 */
#include "common/testing/flaky_secret_store.h"

namespace zelvor::common::testing {

Expected<std::optional<QString>, SecretStoreError> FlakySecretStore::get(const QString& account,
                                                                         const QString& service)
{
    // Checked before pending, so a test that sets both gets the failure.
    if (failGet) {
        return Unexpected(kFailure);
    }
    if (pending) {
        return Unexpected(SecretStoreError{SecretStoreError::kPending});
    }
    return m_items.get(account, service);
}

Expected<void, SecretStoreError>
FlakySecretStore::set(const QString& value, const QString& account, const QString& service)
{
    if (writeFails(account)) {
        return Unexpected(kFailure);
    }
    // The item changes first: once the test clears pending, get() returns this value.
    return whilePending(m_items.set(value, account, service));
}

Expected<void, SecretStoreError> FlakySecretStore::remove(const QString& account,
                                                          const QString& service)
{
    if (writeFails(account)) {
        return Unexpected(kFailure);
    }
    return whilePending(m_items.remove(account, service));
}

Expected<void, SecretStoreError>
FlakySecretStore::whilePending(Expected<void, SecretStoreError> done) const
{
    // An error from the store passes through unchanged; only a success becomes kPending.
    if (done && pending) {
        return Unexpected(SecretStoreError{SecretStoreError::kPending});
    }
    return done;
}

bool FlakySecretStore::writeFails(const QString& account)
{
    // Counted before the verdict, so refused writes show up too.
    ++writes;
    return failWrite || failingAccounts.contains(account);
}

} // namespace zelvor::common::testing
