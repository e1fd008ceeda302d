#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QSocketNotifier;

namespace zelvor::streaming {

/// The kind of interface a network path goes out through.
enum class InterfaceType
{
    wifi,
    cellular,
    wiredEthernet,
    loopback,
    other,
};

/// What the system says about its network path at one moment: whether it is usable, and the type
/// of the interface it prefers (absent when it lists none).
struct NetworkPath
{
    bool isUsable = false;
    std::optional<InterfaceType> interfaceType;

    friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

/// Where network monitors learn about the network path: one source serves every monitor of the
/// process. It reports the current path once it knows it and again at every change.
///
/// Thread: main; pathChanged() is emitted there.
class NetworkPathSource : public QObject
{
    Q_OBJECT

public:
    /// The newest path, or nothing before the source knows one.
    virtual std::optional<NetworkPath> currentPath() const = 0;

Q_SIGNALS:
    void pathChanged(const zelvor::streaming::NetworkPath& path);

protected:
    explicit NetworkPathSource(QObject* parent = nullptr) : QObject(parent) {}
};

/// The system's network path: usable unless the platform's reachability says disconnected,
/// through the interface of the preferred default route, typed by what the kernel says of that
/// interface.
///
/// Reachability comes from Qt's network information backend. Where that backend is GLib's, whose
/// reachability means that a default route exists, and where no backend loads, the path is usable
/// while a default route exists. Route changes are watched on the kernel's routing socket, so that
/// a move of the default route to another interface is seen even when reachability stays the
/// same.
///
/// Thread: main.
class SystemNetworkPathSource final : public NetworkPathSource
{
    Q_OBJECT

public:
    explicit SystemNetworkPathSource(QObject* parent = nullptr);
    ~SystemNetworkPathSource() override;

    SystemNetworkPathSource(const SystemNetworkPathSource&) = delete;
    SystemNetworkPathSource& operator=(const SystemNetworkPathSource&) = delete;

    std::optional<NetworkPath> currentPath() const override;

    /// The name of the reachability backend in use; empty when none could be loaded.
    QString backendName() const { return m_backendName; }

private:
    void refresh();
    void scheduleRefresh();
    void onRoutingSocketReadable();

    QString m_backendName;
    int m_routingSocket = -1;
    QSocketNotifier* m_routingNotifier = nullptr; // child
    bool m_refreshQueued = false;
    std::optional<NetworkPath> m_path;
};

} // namespace zelvor::streaming
