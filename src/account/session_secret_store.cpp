/*
 * Answers secret lookups from a map in memory and passes reads, writes and removals on to the
 * keyring session in the background. An item's Known state decides which keyring answers still
 * count: a read may fill an item that is being read, a late read one whose read failed, and
 * neither touches an item written in this session. Entries are replaced but never erased, so one
 * get() per item at most starts a read.
 */
#include "account/session_secret_store.h"

#include "common/logging.h"

#include <QPointer>

namespace zelvor::account {

ZELVOR_LOGGING_CATEGORY(lcSessionSecretStore, "SessionSecretStore")

SessionSecretStore::SessionSecretStore(common::KeyringSession& keyring, QObject* parent)
    : QObject(parent), m_keyring(keyring)
{
    connect(&m_keyring,
            &common::KeyringSession::lateRead,
            this,
            [this](const QString& account,
                   const QString& service,
                   const std::optional<QString>& value) {
                // The signal may name an item this store never asked for, so find() is used:
                // operator[] would create an entry and keep a later get() from reading it.
                const auto found = m_items.find(Key{account, service});
                if (found != m_items.end() && found->second.known == Known::failed) {
                    readAnswered(found->first, value);
                }
            });
}

SessionSecretStore::~SessionSecretStore() = default;

common::Expected<std::optional<QString>, common::SecretStoreError>
SessionSecretStore::get(const QString& account, const QString& service)
{
    const Key key{account, service};
    if (const auto found = m_items.find(key); found != m_items.end()) {
        return found->second.value;
    }
    // Entered before the read starts, so a second get() finds the item and starts no second read.
    m_items.emplace(key, Item{});
    m_keyring.read(account,
                   service,
                   [self = QPointer<SessionSecretStore>(this), key](
                       common::Expected<std::optional<QString>, common::SecretStoreError> answer) {
                       // The session outlives the store, so an answer can arrive after the store
                       // is gone.
                       if (!self) {
                           return;
                       }
                       Item& item = self->m_items[key];
                       // A set() or remove() came in between, and its newer value must not be
                       // overwritten by the older one.
                       if (item.known != Known::reading) {
                           return;
                       }
                       if (answer) {
                           self->readAnswered(key, *answer);
                           return;
                       }
                       qCWarning(lcSessionSecretStore,
                                 "Reading \"%s\" from the keyring failed (%s); it counts as absent",
                                 qUtf8Printable(key.first),
                                 qUtf8Printable(answer.error().description()));
                       // No itemsRead() here, since get() answers the same as before. The state
                       // lets a late answer in.
                       item.known = Known::failed;
                   });
    return std::optional<QString>{};
}

common::Expected<void, common::SecretStoreError>
SessionSecretStore::set(const QString& value, const QString& account, const QString& service)
{
    store(Key{account, service}, value);
    return {};
}

common::Expected<void, common::SecretStoreError> SessionSecretStore::remove(const QString& account,
                                                                            const QString& service)
{
    store(Key{account, service}, std::nullopt);
    return {};
}

void SessionSecretStore::store(const Key& key, std::optional<QString> value)
{
    // Memory changes before the keyring is asked, so get() sees the new value at once; a removal
    // is kept as an entry without a value.
    m_items[key] = Item{Known::written, value};
    // Holds only the account name for the log, not the store, so it may run after the store is
    // destroyed.
    const auto done = [account =
                           key.first](common::Expected<void, common::SecretStoreError> stored) {
        if (!stored) {
            qCWarning(lcSessionSecretStore,
                      "The keyring did not take \"%s\" (%s); it is kept in memory for this session",
                      qUtf8Printable(account),
                      qUtf8Printable(stored.error().description()));
        }
    };
    if (value) {
        m_keyring.write(*value, key.first, key.second, done);
    } else {
        m_keyring.remove(key.first, key.second, done);
    }
}

void SessionSecretStore::readAnswered(const Key& key, std::optional<QString> value)
{
    m_items[key] = Item{Known::readBack, std::move(value)};
    Q_EMIT itemsRead();
}

} // namespace zelvor::account
