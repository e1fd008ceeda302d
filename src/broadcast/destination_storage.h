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

namespace zelvor::broadcast::internal {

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
    /// The keyring has not read the stream keys back yet (kPending), so nothing was written over
    /// them and the keys wait in memory; or the settings still hold keys in the clear, which
    /// stay (and the list with them) until the keyring has answered the write of their copies;
    /// or marks of forgotten keys were stored while a write of the keyring is under way. Save
    /// again once the keyring has settled the keys.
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

    /// Stores the whole list: its JSON form without any stream key in the settings, and the
    /// non-empty keys as one map in the keyring, replacing what was there, each key with the
    /// server it belongs to (as the destination points now). The keyring is written only when
    /// the keys differ from what it holds, and never when it cannot be read (its keys would be
    /// lost); a keyring that fails leaves its entry as it was and the list in memory keeps its
    /// keys for the session (keyringWriteFailed). A keyring that cannot be read while the list
    /// holds no key has nothing to be given: no warning. The settings are written even then, so
    /// a desktop without a keyring keeps its list, unless they still hold keys in the clear from
    /// an older version, which stay until the keyring has taken them (listNotSaved). No key ever
    /// lands in the clear.
    ///
    /// A keyring that has not settled the keys yet (kPending) is neither a failure nor a reason
    /// to wait: a write under way counts as made; keys not read back yet have nothing written
    /// over them, and the new keys wait in memory; either way keys in the clear stay in the
    /// settings. The answer says when to save again once the keyring has settled the keys.
    ///
    /// `keysForgotten` are the destinations whose key was forgotten while the keyring may still
    /// hold it in the older form, without its server (such a key would go to whatever server
    /// the destination names at the next start). Each is marked in the stored list, in the same
    /// settings write as the list, as long as the keyring may still hold such a key for it: a
    /// mark goes once the keyring holds exactly the list's keys (a key set for the destination
    /// is stored so), once the keyring is read holding no such key for it, and with its
    /// destination. The answer gives the marks that remain; while some remain and a keyring
    /// write is under way, it is awaitingKeyring, so that the list is stored again without them
    /// once the write has landed.
    common::Expected<SavedServerDestinations, ServerDestinationStoreWarning>
    save(const model::ServerDestinationList& destinations, QSet<QUuid> keysForgotten = {});

    /// The stored list with its keys from the keyring: a key stored with its server goes only
    /// to a destination that still points at that server; a key stored without its server, by
    /// an older version, belongs to the server it is read with, unless the destination's key
    /// was marked as forgotten. An entry that holds keys without their servers, or a list with
    /// such marks, is stored again at once: the keyring then holds every key with its server,
    /// and the marks go. When no readable, non-empty list is stored, one destination made from
    /// the single configuration older versions stored; it is stored (unless unreadable stored
    /// data is there, which is left for the next save()) and the older configuration is then
    /// removed. Never empty.
    ///
    /// A keyring that has not settled the keys yet (kPending) gives none and is no warning: the
    /// destinations come without their keys (applyStoredKeys() gives them later), and what the
    /// load had to store waits for it (see LoadedServerDestinations).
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

} // namespace zelvor::broadcast::internal
