/*
 * Turns the paths reported by a NetworkPathSource into a connected flag and a connection type,
 * with change signals and a readable description. Both the first path and later changes reach
 * applyPath() through the event loop, so the state keeps its initial values until that runs. The
 * setters emit only on a real change, so a repeated path is silent.
 */
#include "streaming/network_monitor.h"

#include "common/info_table.h"

namespace zelvor::streaming {

using namespace Qt::StringLiterals;

namespace {

struct InterfaceTypeInfo
{
    InterfaceType type;
    const char16_t* description;
};

constexpr InterfaceTypeInfo kInterfaceTypes[] = {
    {InterfaceType::wifi, u"Wi-Fi"},
    {InterfaceType::cellular, u"Cellular"},
    {InterfaceType::wiredEthernet, u"Ethernet"},
    {InterfaceType::loopback, u"Loopback"},
    {InterfaceType::other, u"Other"},
};

} // namespace

NetworkMonitor::NetworkMonitor(NetworkPathSource& source, QObject* parent) : QObject(parent)
{
    // Queued: updates, the first included, arrive from the event loop, as the monitor's readers
    // expect, and die with the monitor if it goes first.
    QObject::connect(&source,
                     &NetworkPathSource::pathChanged,
                     this,
                     &NetworkMonitor::applyPath,
                     Qt::QueuedConnection);
    // The lambda keeps its own copy, since the local path is gone by the time the queued call
    // runs.
    if (const auto path = source.currentPath()) {
        QMetaObject::invokeMethod(
            this, [this, current = *path] { applyPath(current); }, Qt::QueuedConnection);
    }
}

void NetworkMonitor::setIsConnected(bool isConnected)
{
    if (m_isConnected != isConnected) {
        m_isConnected = isConnected;
        Q_EMIT isConnectedChanged(isConnected);
    }
}

void NetworkMonitor::setConnectionType(std::optional<InterfaceType> connectionType)
{
    if (m_connectionType != connectionType) {
        m_connectionType = connectionType;
        Q_EMIT connectionTypeChanged();
    }
}

QString NetworkMonitor::connectionTypeDescription() const
{
    if (!m_isConnected) {
        return u"No Connection"_s;
    }
    // An unset type and a type without a table row both end as "Unknown".
    const InterfaceTypeInfo* info =
        m_connectionType
            ? common::findRow(kInterfaceTypes, &InterfaceTypeInfo::type, *m_connectionType)
            : nullptr;
    return info ? QString::fromUtf16(info->description) : u"Unknown"_s;
}

void NetworkMonitor::applyPath(const NetworkPath& path)
{
    // The flag is set first, so a slot called directly by isConnectedChanged still sees the
    // previous type.
    setIsConnected(path.isUsable);
    setConnectionType(path.interfaceType);
}

} // namespace zelvor::streaming
