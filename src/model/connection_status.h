#pragma once

#include <QString>

namespace zelvor::model {

/// The connection state of one destination, and of a broadcast as a whole: reconnecting (with
/// the attempt, the attempt limit and the wait before the next attempt in seconds), error (with
/// its message), disconnected, connecting or connected. A value; the fields that do not belong
/// to the case are zero or empty. It lives beside the destinations because each destination
/// holds one.
///
/// Thread: any (a value without shared state).
struct ConnectionStatus
{
    enum class Kind
    {
        reconnecting,
        error,
        disconnected,
        connecting,
        connected,
    };

    Kind kind = Kind::disconnected;
    int attempt = 0;
    int maxAttempts = 0;
    double retryInterval = 0.0; ///< seconds
    QString message;

    static ConnectionStatus reconnecting(int attempt, int maxAttempts, double retryInterval)
    {
        return {Kind::reconnecting, attempt, maxAttempts, retryInterval, {}};
    }
    static ConnectionStatus error(const QString& message)
    {
        return {Kind::error, 0, 0, 0.0, message};
    }
    static ConnectionStatus disconnected() { return {}; }
    static ConnectionStatus connecting() { return {Kind::connecting, 0, 0, 0.0, {}}; }
    static ConnectionStatus connected() { return {Kind::connected, 0, 0, 0.0, {}}; }

    /// "Reconnecting... attempt <attempt>/<maxAttempts>", "Error: <message>", "Disconnected",
    /// "Connecting..." or "Connected".
    QString displayText() const;
    /// Connected, or waiting to connect again after a loss.
    bool isActive() const { return kind == Kind::connected || kind == Kind::reconnecting; }
    bool isReconnecting() const { return kind == Kind::reconnecting; }
    /// The reconnection's figures; 0 unless reconnecting.
    int reconnectAttempt() const { return isReconnecting() ? attempt : 0; }
    int reconnectMaxAttempts() const { return isReconnecting() ? maxAttempts : 0; }
    double reconnectRetryInterval() const { return isReconnecting() ? retryInterval : 0.0; }

    friend bool operator==(const ConnectionStatus&, const ConnectionStatus&) = default;
};

} // namespace zelvor::model
