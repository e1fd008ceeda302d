#pragma once

#include "common/keyring_session.h"
#include "common/secret_store.h"

#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <utility>

namespace zelvor::common {

/// The keyring's items for a caller that must never write over what it has not read back (the
/// one entry of every stream key, which a write replaces whole): a SecretStore that answers at
/// once from what the keyring has told this session, while the keyring's jobs run through the
/// session in the background.
///
/// - get() answers an item once the keyring has settled it: read back, or its last write
///   answered. Until then it answers kPending; the first get() of an item starts its read.
/// - set() and remove() send the write and answer kPending: under way. The value they hold for
///   the item is what get() answers once the write is answered. While the session has given the
///   keyring up they send nothing and answer kUnavailable.
/// - A job that fails leaves the item failed for the session: get() answers that failure. A
///   read the session gave up on that the keyring answers late still settles the item, unless a
///   write of it was sent since.
///
/// settled() tells whenever an item stops being pending.
///
/// Thread: main. The session outlives the store.
class SettledSecretStore final : public QObject, public SecretStore
{
    Q_OBJECT

public:
    explicit SettledSecretStore(KeyringSession& keyring, QObject* parent = nullptr);
    ~SettledSecretStore() override;

    SettledSecretStore(const SettledSecretStore&) = delete;
    SettledSecretStore& operator=(const SettledSecretStore&) = delete;
    SettledSecretStore(SettledSecretStore&&) = delete;
    SettledSecretStore& operator=(SettledSecretStore&&) = delete;

    Expected<std::optional<QString>, SecretStoreError> get(const QString& account,
                                                           const QString& service) override;
    Expected<void, SecretStoreError>
    set(const QString& value, const QString& account, const QString& service) override;
    Expected<void, SecretStoreError> remove(const QString& account,
                                            const QString& service) override;

Q_SIGNALS:
    /// The item's read or its last write was answered (or failed): get() answers it now.
    void settled(const QString& account, const QString& service);

private:
    using Key = std::pair<QString, QString>; // account, service
    struct Item
    {
        bool reading = false;
        int writing = 0;      // writes sent and not yet answered
        bool written = false; // a write was sent since the read
        std::optional<QString> value;
        std::optional<SecretStoreError> failure;
    };

    Expected<void, SecretStoreError>
    store(std::optional<QString> value, const QString& account, const QString& service);
    void readAnswered(const Key& key, Expected<std::optional<QString>, SecretStoreError> answer);
    void writeAnswered(const Key& key, Expected<void, SecretStoreError> answer);
    void
    lateRead(const QString& account, const QString& service, const std::optional<QString>& value);
    void tellIfSettled(const Key& key);

    KeyringSession& m_keyring;
    std::map<Key, Item> m_items;
};

} // namespace zelvor::common
