#pragma once

#include "common/secret_store.h"

#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace zelvor::account {

/// The keyring as the application uses it during one session: each item is read from the keyring
/// once and then kept, so a locked, slow or absent keyring costs its wait once, not at every
/// token check; an item the keyring cannot take is kept in memory for the session (never in a
/// file) and a warning says so once. A read the keyring fails is answered as "no item" from then
/// on, after the first answer has reported the failure.
///
/// Thread: any; one lock guards the cache (the keyring calls are made under it, so calls stay in
/// order).
class SessionSecretStore final : public common::SecretStore
{
public:
    /// Told, once per session, that a secret is kept only in memory.
    using Warning = std::function<void(const QString& message)>;

    static constexpr char kNotStoredWarning[] =
        "The keyring could not store your sign-in; it is kept until the application quits.";

    /// `keyring` outlives this store.
    SessionSecretStore(common::SecretStore& keyring, Warning warn);

    common::Expected<std::optional<QString>, common::SecretStoreError>
    get(const QString& account, const QString& service) override;
    common::Expected<void, common::SecretStoreError>
    set(const QString& value, const QString& account, const QString& service) override;
    common::Expected<void, common::SecretStoreError> remove(const QString& account,
                                                            const QString& service) override;

private:
    using Key = std::pair<QString, QString>; // account, service

    common::SecretStore& m_keyring;
    const Warning m_warn;
    std::mutex m_mutex;
    std::map<Key, std::optional<QString>> m_items; // what each item holds, once known
    bool m_warned = false;
};

} // namespace zelvor::account
