/*
 * Finds which network interface carries the default route and what kind of device it is, from text
 * the Linux kernel offers. Each route table is split into lines and fields, unusable or malformed
 * routes are skipped, and the lowest metric wins; the IPv6 table is consulted only when the IPv4
 * one yields nothing. An interface name can then be looked up under a sysfs directory, where
 * several small entries together decide the type. The functions keep no state between calls.
 */
#include "streaming/internal/network_interface_lookup.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cstdint>
#include <limits>

namespace zelvor::streaming::internal {

using namespace Qt::StringLiterals;

namespace {

constexpr std::uint32_t kRouteUp = 0x0001;     // RTF_UP
constexpr std::uint32_t kRouteReject = 0x0200; // RTF_REJECT: unreachable, prohibit, blackhole
constexpr int kArpEther = 1;                   // ARPHRD_ETHER
constexpr int kArpLoopback = 772;              // ARPHRD_LOOPBACK

struct Candidate
{
    // Empty until a route has been accepted; consider() and defaultRouteInterface() test this, not
    // the metric.
    QString interface;
    std::uint64_t metric = std::numeric_limits<std::uint64_t>::max();
};

// A field that does not parse gives nullopt, which compares unequal to 0, so a garbled destination
// or mask is not mistaken for a default route.
std::optional<std::uint64_t> parseNumber(const QByteArray& field, int base)
{
    bool ok = false;
    const auto value = field.toULongLong(&ok, base);
    return ok ? std::optional<std::uint64_t>(value) : std::nullopt;
}

bool isUsableRoute(std::uint64_t flags)
{
    return (flags & kRouteUp) != 0 && (flags & kRouteReject) == 0;
}

// Only a strictly lower metric replaces the best, so of equal routes the one listed first stays:
// metrics 600, 100, 100 pick the second route.
void consider(Candidate& best, const QByteArray& interface, std::uint64_t metric)
{
    if (best.interface.isEmpty() || metric < best.metric) {
        best = {QString::fromUtf8(interface), metric};
    }
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT, a header line first;
// addresses and flags in hexadecimal, the metric in decimal.
Candidate bestIpv4Default(QByteArrayView table)
{
    Candidate best;
    const QList<QByteArray> lines = table.toByteArray().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // simplified() folds tabs and padding into single spaces, so the field positions below
        // hold.
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 8) {
            continue;
        }
        const auto destination = parseNumber(fields[1], 16);
        const auto flags = parseNumber(fields[3], 16);
        const auto metric = parseNumber(fields[6], 10);
        const auto mask = parseNumber(fields[7], 16);
        if (destination == 0u && mask == 0u && flags && metric && isUsableRoute(*flags)) {
            consider(best, fields[0], *metric);
        }
    }
    return best;
}

// Destination, its prefix length, source, its prefix length, next hop, metric, reference count,
// use, flags, device; all numbers in hexadecimal, no header line.
Candidate bestIpv6Default(QByteArrayView table)
{
    Candidate best;
    for (const QByteArray& line : table.toByteArray().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10) {
            continue;
        }
        // Only ::/0 passes: 32 zero digits for the address and a prefix length of 0.
        const bool isDefault = fields[0] == QByteArray(32, '0') && parseNumber(fields[1], 16) == 0u;
        const auto metric = parseNumber(fields[5], 16);
        const auto flags = parseNumber(fields[8], 16);
        if (isDefault && metric && flags && isUsableRoute(*flags)) {
            consider(best, fields[9], *metric);
        }
    }
    return best;
}

std::optional<QByteArray> readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Reads at most 65536 bytes; a file that opens but yields nothing gives an empty array, not
    // nullopt.
    return file.read(qint64{64} * 1024);
}

} // namespace

std::optional<QString> defaultRouteInterface(QByteArrayView ipv4Routes, QByteArrayView ipv6Routes)
{
    if (Candidate ipv4 = bestIpv4Default(ipv4Routes); !ipv4.interface.isEmpty()) {
        return ipv4.interface;
    }
    if (Candidate ipv6 = bestIpv6Default(ipv6Routes); !ipv6.interface.isEmpty()) {
        return ipv6.interface;
    }
    return std::nullopt;
}

std::optional<InterfaceType> interfaceTypeOf(const QString& sysClassNet, const QString& name)
{
    // An interface name is one path component; anything else names no interface.
    if (name.isEmpty() || name == u"."_s || name == u".."_s || name.contains(u'/')) {
        return std::nullopt;
    }
    const QDir device(sysClassNet + u'/' + name);
    if (!device.exists()) {
        return std::nullopt;
    }
    const auto typeText = readSmallFile(device.filePath(u"type"_s));
    // A missing file gives -1 and unparsable text gives 0; neither equals a type constant, so the
    // later checks decide.
    const int type = typeText ? typeText->trimmed().toInt() : -1;
    if (type == kArpLoopback) {
        return InterfaceType::loopback;
    }

    QByteArray devtype;
    if (const auto uevent = readSmallFile(device.filePath(u"uevent"_s))) {
        for (const QByteArray& line : uevent->split('\n')) {
            if (line.startsWith("DEVTYPE=")) {
                devtype = line.mid(8).trimmed();
            }
        }
    }
    // Wi-Fi and WWAN devices can also report the Ethernet type, so these checks must come before
    // the one for kArpEther.
    if (devtype == "wlan" || QFileInfo::exists(device.filePath(u"wireless"_s)) ||
        QFileInfo::exists(device.filePath(u"phy80211"_s))) {
        return InterfaceType::wifi;
    }
    if (devtype == "wwan") {
        return InterfaceType::cellular;
    }
    if (type == kArpEther) {
        return InterfaceType::wiredEthernet;
    }
    return InterfaceType::other;
}

// Local and Site pass too, so a true result does not promise internet access.
bool isUsable(QNetworkInformation::Reachability reachability)
{
    return reachability != QNetworkInformation::Reachability::Disconnected;
}

} // namespace zelvor::streaming::internal
