#include "account/session_secret_store.h"

#include "common/logging.h"

namespace zelvor::account {

ZELVOR_LOGGING_CATEGORY(lcSessionSecretStore, "SessionSecretStore")

SessionSecretStore::SessionSecretStore(common::SecretStore& keyring, Warning warn)
    : m_keyring(keyring), m_warn(std::move(warn))
{}

common::Expected<std::optional<QString>, common::SecretStoreError>
SessionSecretStore::get(const QString& account, const QString& service)
{
    const std::lock_guard lock(m_mutex);
    const Key key{account, service};
    if (const auto known = m_items.find(key); known != m_items.end()) {
        return known->second;
    }
    auto read = m_keyring.get(account, service);
    // A failed read is not tried again in this session: the first answer tells the failure,
    // later ones find nothing.
    m_items[key] = read ? *read : std::nullopt;
    return read;
}

common::Expected<void, common::SecretStoreError>
SessionSecretStore::set(const QString& value, const QString& account, const QString& service)
{
    const std::lock_guard lock(m_mutex);
    m_items[Key{account, service}] = value;
    const auto stored = m_keyring.set(value, account, service);
    if (!stored) {
        qCWarning(lcSessionSecretStore,
                  "Keyring write failed (%s); the item is kept in memory for this session",
                  qPrintable(stored.error().description()));
        if (!m_warned && m_warn) {
            m_warned = true;
            m_warn(QString::fromLatin1(kNotStoredWarning));
        }
    }
    return {};
}

common::Expected<void, common::SecretStoreError> SessionSecretStore::remove(const QString& account,
                                                                            const QString& service)
{
    const std::lock_guard lock(m_mutex);
    m_items[Key{account, service}] = std::nullopt;
    return m_keyring.remove(account, service);
}

} // namespace zelvor::account
