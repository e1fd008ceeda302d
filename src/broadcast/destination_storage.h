#pragma once

#include "common/expected.h"
#include "common/secret_store.h"
#include "common/settings_store.h"
#include "model/server_destination.h"
#include "model/stream_config.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace zelvor::broadcast {

/// The settings key of the stored destination list.
inline constexpr char kServerDestinationsKey[] = "com.zelvor.broadcaster.serverDestinations";
/// The keyring account (under the application id as service) of the one entry that holds the
/// stream keys of every stored destination, as a JSON object from destination id to key.
inline constexpr char kStreamKeysAccount[] = "streamKeys";

/// A problem while storing or loading the destination list that the user should hear about: the
/// stream keys could not be kept in the keyring, or the settings file could not be written.
/// Never holds a key.
struct ServerDestinationStoreWarning
{
    enum class Kind
    {
        keyringWriteFailed, ///< keys were not stored; they stay in memory for the session
        listNotSaved, ///< keys in the clear could not move to the keyring: the list was not stored
        keyringReadFailed,  ///< stored keys could not be read; destinations load without them
        keyringDataDamaged, ///< the keyring entry is not a JSON object of texts
        settingsWriteFailed ///< the settings file could not be written
    };

    Kind kind = Kind::keyringWriteFailed;
    std::optional<common::SecretStoreError> keyringError;
    std::optional<common::SettingsError> settingsError;

    QString description() const;
    friend bool operator==(const ServerDestinationStoreWarning&,
                           const ServerDestinationStoreWarning&) = default;
};

/// What DestinationStorage::load() gives: never an empty list, and the warning to surface, if any.
struct LoadedServerDestinations
{
    model::ServerDestinationList destinations;
    std::optional<ServerDestinationStoreWarning> warning;
    /// The keyring had not settled the stream keys (kPending) while the load had something to
    /// store (keys in the clear to move, or the list made from the older configuration): save
    /// the list again once it has.
    bool awaitingKeyring = false;
    /// The list was made from the configuration an older version stored, which stays until that
    /// save has stored the list with its key: then removeOlderConfiguration().
    bool olderConfigurationStays = false;
    /// Destinations whose stream key another program had the application forget while the
    /// keyring could still hold it in the older form, without its server (see save()): such a
    /// key never reaches them.
    QSet<QUuid> keysForgotten;

    /// The configurations as loaded, by id: what applyStoredKeys() is given.
    QHash<QUuid, model::StreamConfig> awaitingKeys() const;
};

/// How far DestinationStorage::save() got.
enum class ServerDestinationSave
{
    /// The settings hold the list and the keyring its keys, or a write of them is under way, as
    /// far as the keyring could take them (a warning says when it could not).
    stored,
    /// Save again once the keyring has settled the keys: it had not read them back (the new keys
    /// wait in memory), keys in the clear wait for its answer, or marks of forgotten keys were
    /// stored while a write of it is under way.
    awaitingKeyring,
};

/// What DestinationStorage::save() stored.
struct SavedServerDestinations
{
    ServerDestinationSave progress = ServerDestinationSave::stored;
    /// The marks of forgotten keys that remain (stored with the list, when it was stored).
    QSet<QUuid> keysForgotten;
};

/// How the destination list is kept: its JSON form without any stream key in the settings, the
/// keys as one entry in the keyring, each with the server it belongs to
/// (model::StreamKeyServer), the marks of keys forgotten while the keyring may still hold them,
/// and the move of what older versions stored (a single configuration, keys in the clear, keys
/// without their servers). The stored form stays readable by every version that wrote it.
///
/// Thread: main. The settings and the keyring outlive it.
class DestinationStorage final
{
public:
    DestinationStorage(common::SettingsStore& settings, common::SecretStore& secrets);

    /// Stores the whole list: its JSON form without any stream key in the settings, its
    /// non-empty keys (each bound to the server its destination points at now) as the keyring's
    /// one entry, and a mark for each of `keysForgotten` (keys forgotten while the keyring may
    /// still hold them unbound) as long as the keyring may. No key ever lands in the clear, and
    /// the keyring is written only when its keys change and it could be read. The warning: the
    /// keyring failed (its keys stay in memory for the session), the settings could not be
    /// written, or they still hold an older version's keys in the clear (listNotSaved). A
    /// keyring that has not settled yet is no warning: the answer says to save again once it
    /// has, and which marks remain.
    common::Expected<SavedServerDestinations, ServerDestinationStoreWarning>
    save(const model::ServerDestinationList& destinations, QSet<QUuid> keysForgotten = {});

    /// The stored list, never empty, each destination with the key stored for the server it
    /// points at (a key an older version stored unbound: for the server it is read with, unless
    /// marked forgotten); without a readable list, one destination made from the older single
    /// configuration. What must be stored again (unbound keys, marks, the list made from the
    /// older configuration) is stored at once, or once the keyring has settled the keys, which
    /// then come through applyStoredKeys() (see LoadedServerDestinations).
    LoadedServerDestinations load();

    /// Gives destinations loaded before the keyring answered the keys it holds: each whose key
    /// is still empty gets its stored key by the rules of load(), a key stored without its
    /// server going to the server the destination had when it was loaded (`loaded`, by id) and
    /// to none in `keysForgotten`. A destination not in `loaded` gets nothing. A damaged keyring
    /// entry gives nothing and is the warning; a keyring that has not settled or cannot be read
    /// gives nothing.
    std::optional<ServerDestinationStoreWarning>
    applyStoredKeys(const model::ServerDestinationList& destinations,
                    const QHash<QUuid, model::StreamConfig>& loaded,
                    const QSet<QUuid>& keysForgotten);

    /// Whether the keyring's entry, read back, holds a key stored without its server (by an
    /// older version): storing the list then rewrites it with the servers the keys were given to.
    bool keyringHoldsKeysWithoutServer();

    /// Removes the configuration an older version stored, once the list made from it has been
    /// stored with its key; a settings file that cannot be written is the warning.
    common::Expected<void, ServerDestinationStoreWarning> removeOlderConfiguration();

private:
    common::SettingsStore& m_settings;
    common::SecretStore& m_secrets;
};

} // namespace zelvor::broadcast
