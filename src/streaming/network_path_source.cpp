#include "streaming/network_path_source.h"

#include "common/logging.h"
#include "streaming/internal/network_interface_lookup.h"

#include <QFile>
#include <QNetworkInformation>
#include <QSocketNotifier>
#include <QTimer>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace zelvor::streaming {

ZELVOR_LOGGING_CATEGORY(lcNetworkMonitor, "NetworkMonitor")

using namespace Qt::StringLiterals;

namespace {

QByteArray readProcFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll(); // proc files report no size; readAll() reads to the end
}

} // namespace

SystemNetworkPathSource::SystemNetworkPathSource(QObject* parent) : NetworkPathSource(parent)
{
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QNetworkInformation* information = QNetworkInformation::instance();
        m_backendName = information->backendName();
        QObject::connect(information,
                         &QNetworkInformation::reachabilityChanged,
                         this,
                         &SystemNetworkPathSource::scheduleRefresh);
        QObject::connect(information,
                         &QNetworkInformation::transportMediumChanged,
                         this,
                         &SystemNetworkPathSource::scheduleRefresh);
        qCInfo(lcNetworkMonitor,
               "Reachability from the \"%s\" backend",
               qUtf8Printable(m_backendName));
    } else {
        qCWarning(lcNetworkMonitor,
                  "No network reachability backend; a default route counts as a usable path");
    }

    // Route and link changes, so that a move of the default route to another interface is seen.
    m_routingSocket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_routingSocket >= 0) {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (::bind(m_routingSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0) {
            m_routingNotifier = new QSocketNotifier(m_routingSocket, QSocketNotifier::Read, this);
            QObject::connect(m_routingNotifier,
                             &QSocketNotifier::activated,
                             this,
                             &SystemNetworkPathSource::onRoutingSocketReadable);
        } else {
            qCWarning(lcNetworkMonitor, "Cannot watch route changes (errno %d)", errno);
            ::close(m_routingSocket);
            m_routingSocket = -1;
        }
    } else {
        qCWarning(lcNetworkMonitor, "Cannot watch route changes (errno %d)", errno);
    }

    refresh();
}

SystemNetworkPathSource::~SystemNetworkPathSource()
{
    // The notifier goes before the socket it watches.
    delete m_routingNotifier;
    if (m_routingSocket >= 0) {
        ::close(m_routingSocket);
    }
}

std::optional<NetworkPath> SystemNetworkPathSource::currentPath() const
{
    return m_path;
}

void SystemNetworkPathSource::scheduleRefresh()
{
    // Several route messages and reachability changes come in bursts; read the tables once.
    if (m_refreshQueued) {
        return;
    }
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        refresh();
    });
}

void SystemNetworkPathSource::onRoutingSocketReadable()
{
    std::array<char, 8192> buffer{};
    while (::recv(m_routingSocket, buffer.data(), buffer.size(), 0) > 0) {
        // Only the fact of a change matters; the tables are read afresh.
    }
    scheduleRefresh();
}

void SystemNetworkPathSource::refresh()
{
    const auto interface = internal::defaultRouteInterface(readProcFile(u"/proc/net/route"_s),
                                                           readProcFile(u"/proc/net/ipv6_route"_s));

    NetworkPath path;
    QNetworkInformation* information = QNetworkInformation::instance();
    if (information && m_backendName != u"glib"_s) {
        path.isUsable = internal::isUsable(information->reachability());
    } else {
        // The glib backend's reachability is the presence of a default route, but GLib 2.74 never
        // tells Qt when it changes (it announces "network-available", Qt listens for
        // "connectivity"). So it is read here from the route tables, as at every route change.
        path.isUsable = interface.has_value();
    }
    if (interface) {
        path.interfaceType = internal::interfaceTypeOf(u"/sys/class/net"_s, *interface);
    }

    if (m_path == path) {
        return;
    }
    m_path = path;
    Q_EMIT pathChanged(path);
}

} // namespace zelvor::streaming
