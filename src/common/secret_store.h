#pragma once

#include "common/expected.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace zelvor::common {

/// A failure of the secret store: the domain "KeychainStore" and the store's own status code.
struct SecretStoreError
{
    /// The status that means "no such item"; get() answers it as an absent value.
    static constexpr std::int32_t kItemNotFound = -25300;
    /// The keyring did not answer within the session's time-out (KeyringSession).
    static constexpr std::int32_t kTimedOut = -1;
    /// Not tried: the keyring timed out or refused earlier in this session (KeyringSession).
    static constexpr std::int32_t kUnavailable = -2;
    /// Not a failure: the keyring has not settled the item yet, its read or a write of it is
    /// still under way (SettledSecretStore).
    static constexpr std::int32_t kPending = -3;

    std::int32_t code = 0;

    QString description() const;
    friend bool operator==(const SecretStoreError&, const SecretStoreError&) = default;
};

/// Short secrets of the application (hosted-service tokens, the signed-in subject, stream keys),
/// one UTF-8 text per item, each item named by account and service, answered at once. Secrets
/// never fall back to plain-text storage: a store that fails says so. The keyring itself answers
/// later (AsyncSecretStore); the stores the main thread reads it through answer from what it has
/// told so far (SettledSecretStore, account::SessionSecretStore).
///
/// Thread: as each implementation says (the in-memory stores: any).
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    /// The stored text, or nothing when there is no such item.
    virtual Expected<std::optional<QString>, SecretStoreError> get(const QString& account,
                                                                   const QString& service) = 0;
    /// Replaces the item's value (an empty value is stored as empty, not removed).
    virtual Expected<void, SecretStoreError>
    set(const QString& value, const QString& account, const QString& service) = 0;
    /// Removes the item; removing an item that does not exist succeeds.
    virtual Expected<void, SecretStoreError> remove(const QString& account,
                                                    const QString& service) = 0;

protected:
    SecretStore() = default;
    SecretStore(const SecretStore&) = default;
    SecretStore& operator=(const SecretStore&) = default;
    SecretStore(SecretStore&&) = default;
    SecretStore& operator=(SecretStore&&) = default;
};

} // namespace zelvor::common
