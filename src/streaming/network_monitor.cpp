#include "streaming/network_monitor.h"

namespace zelvor::streaming {

using namespace Qt::StringLiterals;

NetworkMonitor::NetworkMonitor(NetworkPathSource& source, QObject* parent) : QObject(parent)
{
    // Queued: updates, the first included, arrive from the event loop, as the monitor's readers
    // expect, and die with the monitor if it goes first.
    QObject::connect(&source,
                     &NetworkPathSource::pathChanged,
                     this,
                     &NetworkMonitor::applyPath,
                     Qt::QueuedConnection);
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
    if (!m_connectionType) {
        return u"Unknown"_s;
    }
    switch (*m_connectionType) {
    case InterfaceType::wifi:
        return u"Wi-Fi"_s;
    case InterfaceType::cellular:
        return u"Cellular"_s;
    case InterfaceType::wiredEthernet:
        return u"Ethernet"_s;
    case InterfaceType::loopback:
        return u"Loopback"_s;
    case InterfaceType::other:
        return u"Other"_s;
    }
    return u"Unknown"_s;
}

void NetworkMonitor::applyPath(const NetworkPath& path)
{
    setIsConnected(path.isUsable);
    setConnectionType(path.interfaceType);
}

} // namespace zelvor::streaming
