#pragma once

#include "streaming/network_path_source.h"

#include <QByteArrayView>
#include <QNetworkInformation>
#include <QString>

#include <optional>

namespace zelvor::streaming::internal {

/// The interface of the preferred default route: among the usable IPv4 default routes of
/// /proc/net/route the one with the lowest metric, else likewise among the IPv6 default routes of
/// /proc/net/ipv6_route. Rejecting (unreachable, blackhole) routes do not count. Nothing when
/// there is no default route.
std::optional<QString> defaultRouteInterface(QByteArrayView ipv4Routes, QByteArrayView ipv6Routes);

/// The type of interface name as the kernel describes it under sysClassNet (normally
/// /sys/class/net): wireless → wifi, a WWAN device → cellular, loopback → loopback, other
/// Ethernet-framed devices → wiredEthernet, the rest → other. Nothing when the interface is gone.
std::optional<InterfaceType> interfaceTypeOf(const QString& sysClassNet, const QString& name);

/// Whether a reachability reported by Qt's backend counts as a usable path: everything but
/// "disconnected" (an unknown state keeps the benefit of the doubt).
bool isUsable(QNetworkInformation::Reachability reachability);

} // namespace zelvor::streaming::internal
