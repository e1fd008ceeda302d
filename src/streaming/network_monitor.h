#pragma once

#include "streaming/network_path_source.h"

#include <QObject>
#include <QString>

#include <optional>

namespace zelvor::streaming {

/// Whether the computer has a usable network path and over which kind of interface, with the
/// text shown for it. Each reader (the broadcast controller, the status bar, the health panel)
/// makes its own monitor over the one path source of the process; monitors share nothing else.
///
/// Until its first update the monitor reports a usable path of unknown type ("Unknown", not
/// "No Connection"). Every update reaches the monitor through its own event queue, so an update
/// still queued when the monitor is destroyed is dropped with it.
///
/// Thread: main. The source lives on the main thread too.
class NetworkMonitor final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected WRITE setIsConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(QString connectionTypeDescription READ connectionTypeDescription)

public:
    /// Starts watching source: its current path, if it knows one, arrives soon after (from the
    /// event loop), then every change.
    explicit NetworkMonitor(NetworkPathSource& source, QObject* parent = nullptr);

    bool isConnected() const { return m_isConnected; }
    void setIsConnected(bool isConnected);
    /// The type of the interface the path prefers; absent when it lists none.
    std::optional<InterfaceType> connectionType() const { return m_connectionType; }
    void setConnectionType(std::optional<InterfaceType> connectionType);

    /// "No Connection" without a usable path, else the interface's kind: "Wi-Fi", "Cellular",
    /// "Ethernet", "Loopback", "Other", or "Unknown" when the type is absent or not one of these.
    /// Changes only with isConnected or connectionType, which tell their observers.
    QString connectionTypeDescription() const;

Q_SIGNALS:
    void isConnectedChanged(bool isConnected);
    void connectionTypeChanged();

private:
    void applyPath(const zelvor::streaming::NetworkPath& path);

    bool m_isConnected = true;
    std::optional<InterfaceType> m_connectionType;
};

} // namespace zelvor::streaming
