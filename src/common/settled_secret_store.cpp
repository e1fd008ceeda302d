/*
 * Answers secret lookups at once from a per-item record while the keyring works behind it. The
 * first get() of an unknown item starts a keyring read and returns kPending; set() and remove()
 * share store(), which records the new value, sends the job and returns kPending too. The
 * keyring's answers arrive in callbacks that update the same record. Once no read or write of the
 * item is outstanding, settled() is emitted and get() gives the value or the failure.
 */
#include "common/settled_secret_store.h"

#include <QPointer>

namespace zelvor::common {

namespace {

const SecretStoreError kPendingStatus{SecretStoreError::kPending};

} // namespace

SettledSecretStore::SettledSecretStore(KeyringSession& keyring, QObject* parent)
    : QObject(parent), m_keyring(keyring)
{
    connect(&m_keyring, &KeyringSession::lateRead, this, &SettledSecretStore::lateRead);
}

SettledSecretStore::~SettledSecretStore() = default;

Expected<std::optional<QString>, SecretStoreError> SettledSecretStore::get(const QString& account,
                                                                           const QString& service)
{
    const Key key{account, service};
    const auto found = m_items.find(key);
    if (found == m_items.end()) {
        // The record is made and marked before the read is sent, so an answer delivered within the
        // call would still clear the mark. Later get() calls find the record and send no second
        // read, even after a failure.
        m_items[key].reading = true;
        m_keyring.read(
            account, service, [self = QPointer<SettledSecretStore>(this), key](auto answer) {
                if (self) {
                    self->readAnswered(key, std::move(answer));
                }
            });
        return Unexpected(kPendingStatus);
    }
    const Item& item = found->second;
    if (item.reading || item.writing > 0) {
        return Unexpected(kPendingStatus);
    }
    if (item.failure) {
        return Unexpected(*item.failure);
    }
    return item.value;
}

Expected<void, SecretStoreError>
SettledSecretStore::set(const QString& value, const QString& account, const QString& service)
{
    return store(value, account, service);
}

Expected<void, SecretStoreError> SettledSecretStore::remove(const QString& account,
                                                            const QString& service)
{
    return store(std::nullopt, account, service);
}

Expected<void, SecretStoreError> SettledSecretStore::store(std::optional<QString> value,
                                                           const QString& account,
                                                           const QString& service)
{
    // Refuses before touching the record, so get() goes on answering as it did before the call.
    if (!m_keyring.isAvailable()) {
        return Unexpected(SecretStoreError{SecretStoreError::kUnavailable});
    }
    const Key key{account, service};
    Item& item = m_items[key];
    ++item.writing;
    // Stays set for good: from here on neither a read still under way nor a late one may replace
    // the value.
    item.written = true;
    item.value = value;
    item.failure.reset();
    auto done = [self = QPointer<SettledSecretStore>(this), key](auto answer) {
        if (self) {
            self->writeAnswered(key, std::move(answer));
        }
    };
    if (value) {
        m_keyring.write(*value, account, service, std::move(done));
    } else {
        m_keyring.remove(account, service, std::move(done));
    }
    return Unexpected(kPendingStatus);
}

void SettledSecretStore::readAnswered(const Key& key,
                                      Expected<std::optional<QString>, SecretStoreError> answer)
{
    Item& item = m_items[key];
    item.reading = false;
    // A write sent after the read holds the newer value (the keyring runs jobs in order).
    if (!item.written) {
        if (answer) {
            item.value = *answer;
        } else {
            item.failure = answer.error();
        }
    }
    tellIfSettled(key);
}

void SettledSecretStore::writeAnswered(const Key& key, Expected<void, SecretStoreError> answer)
{
    Item& item = m_items[key];
    // Two set() calls in a row make the count 2; the first answer leaves 1, so the item stays
    // pending until the second.
    --item.writing;
    if (!answer) {
        item.failure = answer.error();
    }
    tellIfSettled(key);
}

void SettledSecretStore::lateRead(const QString& account,
                                  const QString& service,
                                  const std::optional<QString>& value)
{
    const Key key{account, service};
    const auto found = m_items.find(key);
    // A late value replaces only a read's failure: an item that has no record, was written or
    // holds no failure stays as it is.
    if (found == m_items.end() || found->second.written || !found->second.failure) {
        return;
    }
    found->second.failure.reset();
    found->second.value = value;
    tellIfSettled(key);
}

void SettledSecretStore::tellIfSettled(const Key& key)
{
    const Item& item = m_items[key];
    if (!item.reading && item.writing == 0) {
        Q_EMIT settled(key.first, key.second);
    }
}

} // namespace zelvor::common
