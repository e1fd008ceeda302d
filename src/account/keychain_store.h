#pragma once

#include "common/secret_store.h"

#include <QString>

#include <chrono>

namespace zelvor::account {

/// The secret store of the running application: items of the desktop's keyring (the Secret
/// Service, through QtKeychain), one UTF-8 text per item, named by service and account. Nothing
/// is ever written anywhere else: when the keyring is missing or refuses, the call fails.
///
/// The calls are synchronous, as its callers expect, yet they never need the caller's event
/// loop: every keyring job runs on one keyring thread of the process, which talks to the keyring
/// over D-Bus, while the caller waits at most `timeout` for the answer (a few milliseconds on an
/// unlocked keyring). A call that gets no answer in time fails with kTimedOut, so a keyring that
/// hangs (or waits for the user to unlock it) holds the main thread for at most that long.
///
/// Error codes: the QtKeychain error (1 to 7; "not found" is answered as an absent value, or as
/// success when deleting), or kTimedOut.
///
/// Thread: any, except the keyring thread. QtKeychain runs its jobs one at a time through an
/// executor that stays on the first thread that used it, so nothing else in the process may
/// use QtKeychain directly; any number of KeychainStores may come and go.
class KeychainStore final : public common::SecretStore
{
public:
    /// The keyring did not answer within the time-out.
    static constexpr std::int32_t kTimedOut = -1;

    static constexpr std::chrono::milliseconds kDefaultTimeout{5'000};

    explicit KeychainStore(std::chrono::milliseconds timeout = kDefaultTimeout);
    ~KeychainStore() override = default;

    KeychainStore(const KeychainStore&) = delete;
    KeychainStore& operator=(const KeychainStore&) = delete;
    KeychainStore(KeychainStore&&) = delete;
    KeychainStore& operator=(KeychainStore&&) = delete;

    /// The stored text; nothing when there is no such item or its bytes are not valid UTF-8.
    common::Expected<std::optional<QString>, common::SecretStoreError>
    get(const QString& account, const QString& service) override;
    /// Stores the value's UTF-8 bytes, replacing an earlier value in one step (the old value is
    /// never lost to a failed write).
    common::Expected<void, common::SecretStoreError>
    set(const QString& value, const QString& account, const QString& service) override;
    /// Removes the item; an item that does not exist counts as removed.
    common::Expected<void, common::SecretStoreError> remove(const QString& account,
                                                            const QString& service) override;

private:
    struct Outcome;
    enum class Operation
    {
        read,
        write,
        remove,
    };

    Outcome run(Operation operation,
                const QString& account,
                const QString& service,
                const QByteArray& data = {});

    std::chrono::milliseconds m_timeout;
};

} // namespace zelvor::account
