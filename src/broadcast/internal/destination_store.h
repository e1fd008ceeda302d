#pragma once

#include "broadcast/destination_storage.h"
#include "common/expected.h"
#include "model/server_destination.h"
#include "model/stream_config.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

namespace zelvor::common {
class KeyringSession;
class SettingsStore;
class SettledSecretStore;
} // namespace zelvor::common

namespace zelvor::broadcast::internal {

/// Where the controller's destination list is kept, without waiting for the keyring: load()
/// gives the list from the settings at once and its keys once the keyring has read them back
/// (keysArrived()); save() stores the list at once and its keys whenever the keyring can take
/// them, storing again by itself once the keyring has settled them, by DestinationStorage's
/// rules. What such a later store finds comes through problem(); a keyring that failed has been
/// reported once by its session.
///
/// Thread: main. The settings and the session outlive the store; `current` answers the
/// controller's list as it is now.
class DestinationStore final : public QObject
{
    Q_OBJECT

public:
    DestinationStore(common::SettingsStore& settings,
                     common::KeyringSession& keyring,
                     std::function<model::ServerDestinationList()> current,
                     QObject* parent = nullptr);
    ~DestinationStore() override;

    DestinationStore(const DestinationStore&) = delete;
    DestinationStore& operator=(const DestinationStore&) = delete;
    DestinationStore(DestinationStore&&) = delete;
    DestinationStore& operator=(DestinationStore&&) = delete;

    /// The stored list (never empty) and the warning of its load; called once.
    LoadedServerDestinations load();
    /// Stores the current list; the warning is what was not stored for good. A store that waits
    /// for the keyring is no warning: it is made once the keyring has answered.
    common::Expected<void, ServerDestinationStoreWarning> save();
    /// Whether the keyring may still hold a key for the destination that has not reached it: it
    /// was loaded before the keyring gave the stored keys back (late, or never this session),
    /// and its key has not been forgotten since.
    bool mayHoldUnreadKey(const QUuid& id) const;
    /// The destination's key is forgotten (another program sent it elsewhere): whatever the
    /// keyring holds for it never reaches it, in this run or a later one, until the keyring has
    /// been rewritten without it. The mark goes with the next save() of the list.
    void forgetKey(const QUuid& id);

Q_SIGNALS:
    /// The keys the keyring holds reached the destinations loaded (they changed in place).
    void keysArrived();
    /// A problem found by a store that waited for the keyring, or a damaged keyring entry.
    void problem(const zelvor::broadcast::ServerDestinationStoreWarning& warning);

private:
    void keysSettled(const QString& account, const QString& service);
    /// Whether the keyring has not settled the stream keys yet.
    bool keysPending();
    /// Stores the list; afterwards, whether it must be stored again once the keyring answers.
    common::Expected<ServerDestinationSave, ServerDestinationStoreWarning> store();

    std::unique_ptr<common::SettledSecretStore> m_keys;
    DestinationStorage m_storage;
    const std::function<model::ServerDestinationList()> m_current;
    /// The destinations as loaded, until the stored keys have reached them; none whose key was
    /// forgotten in this run.
    QHash<QUuid, model::StreamConfig> m_loaded;
    /// Destinations whose key was forgotten while the keyring may still hold it without its
    /// server; stored with the list as long as the storage keeps them.
    QSet<QUuid> m_keysForgotten;
    bool m_keysArrived = false;
    /// A store waited for the keyring: store again once it has answered.
    bool m_storeAgain = false;
    /// The older configuration stays until the list made from it is stored.
    bool m_olderConfigurationStays = false;
};

} // namespace zelvor::broadcast::internal
