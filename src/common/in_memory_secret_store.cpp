/*
 * Serves each call from one hash table under a mutex, so calls from several threads take turns.
 * Keys are built as service then account, the reverse of the parameter order.
 */
#include "common/in_memory_secret_store.h"

namespace zelvor::common {

Expected<std::optional<QString>, SecretStoreError> InMemorySecretStore::get(const QString& account,
                                                                            const QString& service)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_items.constFind(Key{service, account});
    if (found == m_items.constEnd()) {
        // A missing item is a success without a value, not an error.
        return std::optional<QString>{};
    }
    return std::optional<QString>{*found};
}

Expected<void, SecretStoreError>
InMemorySecretStore::set(const QString& value, const QString& account, const QString& service)
{
    const std::lock_guard lock(m_mutex);
    // Replaces the value of an existing item.
    m_items.insert(Key{service, account}, value);
    return {};
}

Expected<void, SecretStoreError> InMemorySecretStore::remove(const QString& account,
                                                             const QString& service)
{
    const std::lock_guard lock(m_mutex);
    // Removing an absent item changes nothing and still succeeds.
    m_items.remove(Key{service, account});
    return {};
}

} // namespace zelvor::common
