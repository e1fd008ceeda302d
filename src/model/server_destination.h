#pragma once

#include "common/expected.h"
#include "common/settings_store.h"
#include "model/connection_status.h"
#include "model/stream_config.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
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
    /// key is written as it is held; the destination storage blanks it.
    QJsonObject toJson() const;
    /// Reads the stored form back; all four keys are required.
    static common::Expected<std::shared_ptr<ServerDestination>, ServerDestinationDecodeError>
    fromJson(const QJsonObject& json);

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
