#pragma once

#include "common/keyring_session.h"
#include "common/secret_store.h"

#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <utility>

namespace zelvor::account {

/// The keyring as the sign-in uses it during one session: a SecretStore that answers at once from
/// memory, so that nothing on the main thread waits for the keyring. Each item is read from the
/// keyring once, in the background, on its first get(), which answers "no item" until the read
/// is answered; itemsRead() then tells that get() knows more, so the caller can look again. A
/// write or removal takes effect in memory at once (an answer to an earlier read no longer
/// changes the item) and goes to the keyring in the background; an item the keyring cannot take
/// is kept in memory for the session, never in a file (the session reports the keyring's failure,
/// once). A read that fails answers "no item" for the session, unless the keyring answers it late.
///
/// Thread: main. The session outlives the store.
class SessionSecretStore final : public QObject, public common::SecretStore
{
    Q_OBJECT

public:
    explicit SessionSecretStore(common::KeyringSession& keyring, QObject* parent = nullptr);
    ~SessionSecretStore() override;

    SessionSecretStore(const SessionSecretStore&) = delete;
    SessionSecretStore& operator=(const SessionSecretStore&) = delete;
    SessionSecretStore(SessionSecretStore&&) = delete;
    SessionSecretStore& operator=(SessionSecretStore&&) = delete;

    /// What the item holds, as far as this session knows; never fails.
    common::Expected<std::optional<QString>, common::SecretStoreError>
    get(const QString& account, const QString& service) override;
    /// Never fails: the value is kept in memory whatever the keyring answers.
    common::Expected<void, common::SecretStoreError>
    set(const QString& value, const QString& account, const QString& service) override;
    common::Expected<void, common::SecretStoreError> remove(const QString& account,
                                                            const QString& service) override;

Q_SIGNALS:
    /// The keyring answered the read of an item (in time or late): get() may answer more now.
    void itemsRead();

private:
    using Key = std::pair<QString, QString>; // account, service
    enum class Known
    {
        reading,  ///< the read is under way; the item answers nothing yet
        readBack, ///< what the keyring holds, or held when read
        failed,   ///< the read failed; a late answer may still come
        written,  ///< set or removed in this session: the keyring's answers no longer count
    };
    struct Item
    {
        Known known = Known::reading;
        std::optional<QString> value;
    };

    void store(const Key& key, std::optional<QString> value);
    void readAnswered(const Key& key, std::optional<QString> value);

    common::KeyringSession& m_keyring;
    std::map<Key, Item> m_items;
};

} // namespace zelvor::account
