#pragma once

#include "common/in_memory_secret_store.h"
#include "common/secret_store.h"

#include <QSet>
#include <QString>

namespace zelvor::common::testing {

/// Fakes the keyring (SecretStore) for tests of what must survive its failures: an in-memory
/// store whose operations fail when the test says so, every read, every write (set and remove),
/// or only the writes to some accounts, or stay pending. What does not fail behaves as
/// InMemorySecretStore.
///
/// Thread: the store's operations on any thread, as the keyring's; the test sets the failures and
/// reads the count of writes while no operation runs.
class FlakySecretStore final : public SecretStore
{
public:
    /// What a failing operation answers.
    static constexpr SecretStoreError kFailure{-25308};

    /// Every get() fails.
    bool failGet = false;
    /// Every set() and remove() fails.
    bool failWrite = false;
    /// set() and remove() of these accounts fail.
    QSet<QString> failingAccounts;
    /// As SettledSecretStore before the keyring has settled an item: every get() answers kPending
    /// (not read back yet), and every set() and remove() that does not fail is kept and answers
    /// kPending (under way).
    bool pending = false;
    /// How many set() and remove() calls came, failed ones included.
    int writes = 0;

    Expected<std::optional<QString>, SecretStoreError> get(const QString& account,
                                                           const QString& service) override;
    Expected<void, SecretStoreError>
    set(const QString& value, const QString& account, const QString& service) override;
    Expected<void, SecretStoreError> remove(const QString& account,
                                            const QString& service) override;

private:
    bool writeFails(const QString& account);
    Expected<void, SecretStoreError> whilePending(Expected<void, SecretStoreError> done) const;

    InMemorySecretStore m_items;
};

} // namespace zelvor::common::testing
