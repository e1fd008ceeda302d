#include "broadcast/internal/destination_store.h"

#include "common/app_identity.h"
#include "common/keyring_session.h"
#include "common/settings_store.h"
#include "common/settled_secret_store.h"

namespace zelvor::broadcast::internal {

using model::ServerDestination;
using model::ServerDestinationSave;
using model::ServerDestinationStoreWarning;

namespace {

QString keysAccount()
{
    return QString::fromLatin1(model::kStreamKeysAccount);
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
    : QObject(parent), m_settings(settings),
      m_keys(std::make_unique<common::SettledSecretStore>(keyring)), m_current(std::move(current))
{
    connect(
        m_keys.get(), &common::SettledSecretStore::settled, this, &DestinationStore::keysSettled);
}

DestinationStore::~DestinationStore() = default;

model::LoadedServerDestinations DestinationStore::load()
{
    model::LoadedServerDestinations loaded = ServerDestination::loadAll(m_settings, *m_keys);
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
    const auto saved =
        ServerDestination::saveAll(m_current(), m_settings, *m_keys, m_keysForgotten);
    // After a warning, as long as anything of the keys waits for the keyring.
    m_storeAgain = saved ? *saved == ServerDestinationSave::awaitingKeyring : keysPending();
    if (saved && *saved == ServerDestinationSave::stored && m_olderConfigurationStays) {
        m_olderConfigurationStays = false;
        if (auto removed = ServerDestination::removeOlderConfiguration(m_settings); !removed) {
            return common::Unexpected(removed.error());
        }
    }
    return saved;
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
        const auto damaged = ServerDestination::applyStoredKeys(m_current(), m_loaded, *m_keys);
        m_loaded.clear();
        // Rewritten at its first read: keys an older version stored without their servers get
        // the servers they were just given to, and forgotten keys leave it for good.
        if (!m_keysForgotten.isEmpty() ||
            ServerDestination::keyringHoldsKeysWithoutServer(*m_keys)) {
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
