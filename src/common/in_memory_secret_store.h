#pragma once

#include "common/secret_store.h"

#include <QHash>

#include <mutex>
#include <utility>

namespace zelvor::common {

/// A secret store that keeps its items in this process only: what the application falls back
/// to for the session when the keyring fails, and the store of the tests.
///
/// Thread: any.
class InMemorySecretStore final : public SecretStore
{
public:
    Expected<std::optional<QString>, SecretStoreError> get(const QString& account,
                                                           const QString& service) override;
    Expected<void, SecretStoreError>
    set(const QString& value, const QString& account, const QString& service) override;
    Expected<void, SecretStoreError> remove(const QString& account,
                                            const QString& service) override;

private:
    using Key = std::pair<QString, QString>; // service, account

    std::mutex m_mutex;
    QHash<Key, QString> m_items;
};

} // namespace zelvor::common
