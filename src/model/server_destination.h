#pragma once

#include "common/expected.h"
#include "common/secret_store.h"
#include "common/settings_store.h"
#include "model/connection_status.h"
#include "model/stream_config.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zelvor::model {

class ServerDestination;
using ServerDestinationList = QList<std::shared_ptr<ServerDestination>>;

/// The settings key of the stored destination list.
inline constexpr char kServerDestinationsKey[] = "com.zelvor.broadcaster.serverDestinations";
/// The keyring account (under the application id as service) of the one entry that holds the
/// stream keys of every stored destination, as a JSON object from destination id to key.
inline constexpr char kStreamKeysAccount[] = "streamKeys";

/// Settings of the hosted-service destination, with their defaults.
inline constexpr char kZelvorOnlineHostKey[] = "ServerDestination.zelvorOnlineHost";
inline constexpr char kZelvorOnlinePortKey[] = "ServerDestination.zelvorOnlinePort";
inline constexpr char kZelvorOnlineUseTLSKey[] = "ServerDestination.zelvorOnlineUseTLS";
inline constexpr char kZelvorOnlineAPIBaseURLKey[] = "ServerDestination.zelvorOnlineAPIBaseURL";
inline constexpr char kZelvorOnlineDefaultHost[] = "stream.zelvor.com";
inline constexpr std::uint16_t kZelvorOnlineDefaultPort = 8088;
inline constexpr bool kZelvorOnlineDefaultUseTLS = false;
inline constexpr char kZelvorOnlineDefaultAPIBaseURL[] = "https://stream.zelvor.com/api";

/// Where a stream key is sent: the server's address, port and TLS switch, and the hosted-service
/// API that may hand out keys for it. A stored key belongs to the server it was stored with and
/// goes to no other.
struct StreamKeyServer
{
    QString serverURL;
    std::uint16_t port = 0;
    bool useTLS = false;
    QString apiBaseURL;

    static StreamKeyServer of(const StreamConfig& config);
    friend bool operator==(const StreamKeyServer&, const StreamKeyServer&) = default;
};

/// Why one stored destination could not be read back.
struct ServerDestinationDecodeError
{
    enum class Reason
    {
        missingKey, ///< one of "id", "config", "name", "isEnabled" is absent
        wrongType,  ///< a value has the wrong JSON type
        invalidId,  ///< "id" is not a UUID
        badConfig,  ///< "config" is not a readable stream configuration
        notAnArray, ///< the stored list is not a JSON array (of objects)
    };

    Reason reason = Reason::missingKey;
    QString key; ///< the key at fault; empty for notAnArray

    QString description() const;
    friend bool operator==(const ServerDestinationDecodeError&,
                           const ServerDestinationDecodeError&) = default;
};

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

/// What loadAll() gives: never an empty list, and the warning to surface, if any.
struct LoadedServerDestinations
{
    ServerDestinationList destinations;
    std::optional<ServerDestinationStoreWarning> warning;
    /// The keyring had not settled the stream keys (kPending) while the load had something to
    /// store (keys in the clear to move, or the list made from the older configuration): save
    /// the list again once it has.
    bool awaitingKeyring = false;
    /// The list was made from the configuration an older version stored, which stays until that
    /// save has stored the list with its key: then removeOlderConfiguration().
    bool olderConfigurationStays = false;
    /// Destinations whose stream key another program had the application forget while the
    /// keyring could still hold it (see saveAll()): they take no key from the keyring.
    QSet<QUuid> keysForgotten;

    /// The configurations as loaded, by id, of the destinations that may still take a key the
    /// keyring holds (every one but those in keysForgotten): what applyStoredKeys() is given.
    QHash<QUuid, StreamConfig> awaitingKeys() const;
};

/// How far saveAll() got.
enum class ServerDestinationSave
{
    /// The settings hold the list and the keyring its keys, or a write of them is under way, as
    /// far as the keyring could take them (a warning says when it could not).
    stored,
    /// The keyring has not read the stream keys back yet (kPending), so nothing was written over
    /// them and the keys wait in memory; or the settings still hold keys in the clear, which
    /// stay (and the list with them) until the keyring has answered the write of their copies.
    /// Save again once the keyring has settled the keys.
    awaitingKeyring,
};

/// One streaming target: a named stream configuration, enabled or not, with an identity that
/// never changes, plus the run-time values of a running broadcast that the views read (connection
/// status, listener count, last error, the hosted service's stream id). The objects that do the
/// work during a broadcast (the Icecast client, the hosted-API client, the send buffer) belong to
/// the broadcast controller, not to this model. One instance per destination, shared by every
/// holder of the list (std::shared_ptr) and identified by its id, never compared by value.
///
/// Observation: assigning `config`, `name` or `isEnabled` emits its change signal only when the
/// value differs; editConfig() always emits configChanged(). `isAPIBacked` follows `config`.
/// Run-time fields never notify.
///
/// Thread: main for the stored fields, the signals and every run-time field except
/// `connectionStatus`: the controller's send function reads it on the encoding workers while the
/// main thread changes it, so it sits under a lock of its own, held only to copy the value in or
/// out.
class ServerDestination final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool isAPIBacked READ isAPIBacked NOTIFY configChanged)

public:
    explicit ServerDestination(QUuid id = QUuid::createUuid(),
                               StreamConfig config = {},
                               QString name = QStringLiteral("New Server"),
                               bool isEnabled = true);
    ~ServerDestination() override;

    ServerDestination(const ServerDestination&) = delete;
    ServerDestination& operator=(const ServerDestination&) = delete;
    ServerDestination(ServerDestination&&) = delete;
    ServerDestination& operator=(ServerDestination&&) = delete;

    /// A new destination of the hosted service, its host, port, TLS flag and API address read
    /// from the settings (with their defaults). API-backed.
    static std::shared_ptr<ServerDestination> zelvorOnline(const common::SettingsStore& settings);
    /// The configuration of a new hosted-service destination (see zelvorOnline()): the one
    /// server a stream key of the hosted service may go to.
    static StreamConfig zelvorOnlineConfig(const common::SettingsStore& settings);

    QUuid id() const { return m_id; }
    const StreamConfig& config() const { return m_config; }
    QString name() const { return m_name; }
    bool isEnabled() const { return m_isEnabled; }
    /// True when `config.apiBaseURL` holds any character at all (nothing is trimmed).
    bool isAPIBacked() const { return !m_config.apiBaseURL.isEmpty(); }

    void setConfig(const StreamConfig& config);
    /// Changes the configuration in place; notifies every time, changed or not.
    template <typename Edit>
    void editConfig(Edit&& edit)
    {
        std::forward<Edit>(edit)(m_config);
        Q_EMIT configChanged();
    }
    void setName(const QString& name);
    void setEnabled(bool isEnabled);

    // Run-time fields: start at their initial values, never stored, never notify.
    ConnectionStatus connectionStatus() const;
    void setConnectionStatus(const ConnectionStatus& status);

    int listenerCount = 0;
    std::optional<QString> lastErrorMessage;
    std::optional<QString> activeStreamId;

    /// The stored JSON form: "id" (upper-case UUID), "config", "name", "isEnabled". The stream
    /// key is written as it is held; saveAll() blanks it.
    QJsonObject toJson() const;
    /// Reads the stored form back; all four keys are required.
    static common::Expected<std::shared_ptr<ServerDestination>, ServerDestinationDecodeError>
    fromJson(const QJsonObject& json);

    /// Stores the whole list: its JSON form without any stream key in the settings, and the
    /// non-empty keys as one map in the keyring, replacing what was there, each key with the
    /// server it belongs to (StreamKeyServer, as the destination points now). The keyring is
    /// written only when the keys differ from what it holds, and never when it cannot be read
    /// (its keys would be lost); a keyring that fails leaves its entry as it was and the list in
    /// memory keeps its keys for the session (keyringWriteFailed). A keyring that cannot be read
    /// while the list holds no key has nothing to be given: no warning. The settings are
    /// written even then, so a desktop without a keyring keeps its list, unless they still hold
    /// keys in the clear from an older version, which stay until the keyring has taken them
    /// (listNotSaved). No key ever lands in the clear.
    ///
    /// A keyring that has not settled the keys yet (kPending) is neither a failure nor a reason
    /// to wait: a write under way counts as made; keys not read back yet have nothing written
    /// over them, and the new keys wait in memory; either way keys in the clear stay in the
    /// settings. The answer says when to save again once the keyring has settled the keys
    /// (awaitingKeyring).
    static common::Expected<ServerDestinationSave, ServerDestinationStoreWarning>
    saveAll(const ServerDestinationList& destinations,
            common::SettingsStore& settings,
            common::SecretStore& secrets);
    /// As above, with the destinations whose key was forgotten while the keyring may still hold
    /// it (a key of an older version's bare form would go to whatever server the destination
    /// names at the next start). Each is marked in the stored list, in the same settings write
    /// as the list, until the keyring holds exactly the list's keys; then, and for destinations
    /// no longer in the list, the mark is dropped from `keysForgotten` too. While marks remain
    /// and a keyring write is under way, the answer is awaitingKeyring, so that the list is
    /// stored again without them once the write has landed.
    static common::Expected<ServerDestinationSave, ServerDestinationStoreWarning>
    saveAll(const ServerDestinationList& destinations,
            common::SettingsStore& settings,
            common::SecretStore& secrets,
            QSet<QUuid>& keysForgotten);

    /// The stored list with its keys from the keyring; a key goes only to a destination that
    /// still points at the server it was stored with (a key stored without its server, by an
    /// older version, belongs to the server it is read with), and none to a destination marked
    /// as having had its key forgotten (LoadedServerDestinations::keysForgotten). An entry that
    /// holds keys without their servers, or a list with such marks, is stored again at once: the
    /// keyring then holds every key with its server and no forgotten one, and the marks go.
    /// When no readable, non-empty list is stored, one destination made from the single
    /// configuration older versions stored; it is stored (unless unreadable stored data is
    /// there, which is left for the next saveAll()) and the older configuration is then removed.
    /// Never empty.
    ///
    /// A keyring that has not settled the keys yet (kPending) gives none and is no warning: the
    /// destinations come without their keys (applyStoredKeys() gives them later), and what the
    /// load had to store waits for it (see LoadedServerDestinations).
    static LoadedServerDestinations loadAll(common::SettingsStore& settings,
                                            common::SecretStore& secrets);

    /// Gives destinations loaded before the keyring answered the keys it holds: each whose key
    /// is still empty and that still points at the server its key was stored with gets its
    /// stored key, since a key belongs to its server; a key stored without its server (by an
    /// older version) belongs to the server the destination had when it was loaded (`loaded`,
    /// by id). A destination not in `loaded` gets nothing. A damaged keyring entry gives nothing
    /// and is the warning; a keyring that has not settled or cannot be read gives nothing.
    static std::optional<ServerDestinationStoreWarning>
    applyStoredKeys(const ServerDestinationList& destinations,
                    const QHash<QUuid, StreamConfig>& loaded,
                    common::SecretStore& secrets);

    /// Whether the keyring's entry, read back, holds a key stored without its server (by an
    /// older version): storing the list then rewrites it with the servers the keys were given to.
    static bool keyringHoldsKeysWithoutServer(common::SecretStore& secrets);

    /// Removes the configuration an older version stored, once the list made from it has been
    /// stored with its key; a settings file that cannot be written is the warning.
    static common::Expected<void, ServerDestinationStoreWarning>
    removeOlderConfiguration(common::SettingsStore& settings);

Q_SIGNALS:
    void configChanged();
    void nameChanged();
    void isEnabledChanged();

private:
    const QUuid m_id;
    StreamConfig m_config;
    QString m_name;
    bool m_isEnabled = true;

    mutable std::mutex m_statusMutex;
    ConnectionStatus m_connectionStatus;
};

} // namespace zelvor::model
