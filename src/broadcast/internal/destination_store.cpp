#include "broadcast/internal/destination_store.h"

#include "common/app_identity.h"
#include "common/keyring_session.h"
#include "common/settings_store.h"
#include "common/settled_secret_store.h"

namespace zelvor::broadcast::internal {

namespace {

QString keysAccount()
{
    return QString::fromLatin1(kStreamKeysAccount);
}

QString keysService()
{
    return QString::fromLatin1(common::kApplicationId);
}

} // namespace

DestinationStore::DestinationStore(common::SettingsStore& settings,
                                   common::KeyringSession& keyring,
                                   std::function<model::ServerDestinationList()> current,
                                   QObject* parent)
    : QObject(parent), m_keys(std::make_unique<common::SettledSecretStore>(keyring)),
      m_storage(settings, *m_keys), m_current(std::move(current))
{
    connect(
        m_keys.get(), &common::SettledSecretStore::settled, this, &DestinationStore::keysSettled);
}

DestinationStore::~DestinationStore() = default;

LoadedServerDestinations DestinationStore::load()
{
    LoadedServerDestinations loaded = m_storage.load();
    m_loaded = loaded.awaitingKeys();
    m_keysForgotten = loaded.keysForgotten;
    m_storeAgain = loaded.awaitingKeyring;
    m_olderConfigurationStays = loaded.olderConfigurationStays;
    return loaded;
}

common::Expected<void, ServerDestinationStoreWarning> DestinationStore::save()
{
    const auto stored = store();
    if (!stored) {
        return common::Unexpected(stored.error());
    }
    return {};
}

common::Expected<ServerDestinationSave, ServerDestinationStoreWarning> DestinationStore::store()
{
    const auto saved = m_storage.save(m_current(), m_keysForgotten);
    if (saved) {
        m_keysForgotten = saved->keysForgotten;
    }
    // After a warning, as long as anything of the keys waits for the keyring.
    m_storeAgain =
        saved ? saved->progress == ServerDestinationSave::awaitingKeyring : keysPending();
    if (!saved) {
        return common::Unexpected(saved.error());
    }
    if (saved->progress == ServerDestinationSave::stored && m_olderConfigurationStays) {
        m_olderConfigurationStays = false;
        if (auto removed = m_storage.removeOlderConfiguration(); !removed) {
            return common::Unexpected(removed.error());
        }
    }
    return saved->progress;
}

bool DestinationStore::mayHoldUnreadKey(const QUuid& id) const
{
    return !m_keysArrived && m_loaded.contains(id);
}

void DestinationStore::forgetKey(const QUuid& id)
{
    m_loaded.remove(id);
    m_keysForgotten.insert(id);
}

bool DestinationStore::keysPending()
{
    const auto entry = m_keys->get(keysAccount(), keysService());
    return !entry && entry.error().code == common::SecretStoreError::kPending;
}

void DestinationStore::keysSettled(const QString& account, const QString& service)
{
    if (account != keysAccount() || service != keysService()) {
        return;
    }
    // The first time the keys are read back, in time or late; never for our own writes after.
    if (!m_keysArrived && m_keys->get(account, service)) {
        m_keysArrived = true;
        const auto damaged = m_storage.applyStoredKeys(m_current(), m_loaded, m_keysForgotten);
        m_loaded.clear();
        // Rewritten at its first read: keys an older version stored without their servers get
        // the servers they were just given to, and forgotten keys leave it for good.
        if (!m_keysForgotten.isEmpty() || m_storage.keyringHoldsKeysWithoutServer()) {
            m_storeAgain = true;
        }
        Q_EMIT keysArrived();
        if (damaged) {
            Q_EMIT problem(*damaged);
        }
    }
    if (!m_storeAgain) {
        return;
    }
    const auto stored = store();
    // A key the keyring could not take: its session has said so, once.
    if (!stored && stored.error().kind != ServerDestinationStoreWarning::Kind::keyringWriteFailed) {
        Q_EMIT problem(stored.error());
    }
}

} // namespace zelvor::broadcast::internal
