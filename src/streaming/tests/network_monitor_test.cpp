// The network monitor over a path source driven by the test, and the pieces the system's source
// is made of: the default route read from the kernel's route tables, the interface type read
// from sysfs (a folder laid out by the test), and what counts as reachable.

#include "streaming/internal/network_interface_lookup.h"
#include "streaming/network_monitor.h"
#include "streaming/testing/fake_network_path_source.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace zelvor::streaming {
namespace {

using namespace Qt::StringLiterals;
using Reachability = QNetworkInformation::Reachability;
using testing::FakeNetworkPathSource;

// Counts a monitor's change signals. The lambdas capture this and are connected without a context
// object, so they stay connected until the monitor is destroyed. The counter must therefore
// outlive any signal the monitor can still send, and a copy would count nothing, since the lambdas
// keep pointing at the first object.
struct MonitorNotifications
{
    int connected = 0;
    int type = 0;

    explicit MonitorNotifications(NetworkMonitor& monitor)
    {
        QObject::connect(&monitor, &NetworkMonitor::isConnectedChanged, [this] { ++connected; });
        QObject::connect(&monitor, &NetworkMonitor::connectionTypeChanged, [this] { ++type; });
    }
};

TEST(NetworkMonitor, BeforeTheFirstUpdateThePathCountsAsUsableOfUnknownType)
{
    FakeNetworkPathSource source;
    // Delivered before the monitor exists, and unusable on purpose: the assumed state (connected,
    // no type) differs from it in every value checked below, so a monitor that read the source at
    // once would fail.
    source.deliver({false, InterfaceType::wifi});
    NetworkMonitor monitor(source);
    EXPECT_TRUE(monitor.isConnected());
    // False here means that the optional holds no value, not that some type compares as false.
    EXPECT_FALSE(monitor.connectionType());
    EXPECT_EQ(monitor.connectionTypeDescription(), u"Unknown"_s);

    // The path the source already knew arrives from the event loop.
    test::processPendingEvents();
    EXPECT_FALSE(monitor.isConnected());
    EXPECT_EQ(monitor.connectionTypeDescription(), u"No Connection"_s);
}

TEST(NetworkMonitor, TheDescriptionFollowsThePath)
{
    struct Row
    {
        NetworkPath path;
        QString text;
    };
    const std::vector<Row> rows{
        {{false, std::nullopt}, u"No Connection"_s},
        {{false, InterfaceType::wifi}, u"No Connection"_s},
        {{false, InterfaceType::wiredEthernet}, u"No Connection"_s},
        {{true, std::nullopt}, u"Unknown"_s},
        {{true, InterfaceType::wifi}, u"Wi-Fi"_s},
        {{true, InterfaceType::cellular}, u"Cellular"_s},
        {{true, InterfaceType::wiredEthernet}, u"Ethernet"_s},
        {{true, InterfaceType::loopback}, u"Loopback"_s},
        {{true, InterfaceType::other}, u"Other"_s},
        {{true, static_cast<InterfaceType>(42)}, u"Unknown"_s}, // a type added later
    };
    // One monitor goes through all rows, so each row is also a change from the row before it, for
    // example from usable Ethernet to usable loopback.
    FakeNetworkPathSource source;
    NetworkMonitor monitor(source);
    for (const Row& row : rows) {
        source.deliver(row.path);
        // Updates reach the monitor through the event loop; without this step the checks would
        // still see the previous row's path.
        test::processPendingEvents();
        EXPECT_EQ(monitor.isConnected(), row.path.isUsable);
        // The type is passed on even when the path is unusable: the second row keeps wifi here
        // while its text is "No Connection". Usability decides the text first, the type only after
        // that.
        EXPECT_EQ(monitor.connectionType(), row.path.interfaceType);
        EXPECT_EQ(monitor.connectionTypeDescription(), row.text) << row.text.toStdString();
    }
}

TEST(NetworkMonitor, ObserversHearOnlyOfRealChanges)
{
    FakeNetworkPathSource source;
    NetworkMonitor monitor(source);
    MonitorNotifications notified(monitor);

    source.deliver({true, InterfaceType::wifi});
    test::processPendingEvents();
    EXPECT_EQ(notified.connected, 0) << "it was taken as connected already";
    // The type went from no value to wifi, which is a change even though the connected state
    // stayed true.
    EXPECT_EQ(notified.type, 1);

    source.deliver({true, InterfaceType::wifi});
    test::processPendingEvents();
    EXPECT_EQ(notified.connected, 0);
    EXPECT_EQ(notified.type, 1);

    // Only usability differs from the path before, so only the connected count may move.
    source.deliver({false, InterfaceType::wifi});
    test::processPendingEvents();
    EXPECT_EQ(notified.connected, 1);
    EXPECT_EQ(notified.type, 1);

    // Two equal paths are queued before the loop runs. The first takes the type from wifi to no
    // value, the second changes nothing, so the type count rises by one, from 1 to 2, and the
    // connected count stays.
    source.deliver({false, std::nullopt});
    source.deliver({false, std::nullopt});
    test::processPendingEvents();
    EXPECT_EQ(notified.connected, 1);
    EXPECT_EQ(notified.type, 2);
}

TEST(NetworkMonitor, EachMonitorFollowsTheSharedSourceOnItsOwnAndDiesWithItsQueuedUpdates)
{
    FakeNetworkPathSource source;
    NetworkMonitor kept(source);
    // Held by pointer so that the test can destroy it between a delivery and the event loop's next
    // turn.
    auto released = std::make_unique<NetworkMonitor>(source);
    MonitorNotifications keptNotified(kept);

    source.deliver({true, InterfaceType::wiredEthernet});
    released.reset(); // its update is still queued
    test::processPendingEvents();
    EXPECT_EQ(kept.connectionTypeDescription(), u"Ethernet"_s);
    EXPECT_EQ(keptNotified.type, 1);

    // A monitor made later starts from the source's current path.
    NetworkMonitor later(source);
    // Nothing is delivered after this monitor is made; the Ethernet path it reports is the one
    // delivered earlier.
    test::processPendingEvents();
    EXPECT_EQ(later.connectionTypeDescription(), u"Ethernet"_s);
}

TEST(NetworkMonitor, OnlyDisconnectedReachabilityMakesThePathUnusable)
{
    EXPECT_FALSE(internal::isUsable(Reachability::Disconnected));
    // Unknown is in this list: a system that cannot tell its reachability must not be taken as
    // offline.
    for (const auto reachability :
         {Reachability::Unknown, Reachability::Local, Reachability::Site, Reachability::Online}) {
        EXPECT_TRUE(internal::isUsable(reachability)) << static_cast<int>(reachability);
    }
}

TEST(NetworkMonitor, ThePreferredDefaultRouteNamesTheInterface)
{
    const QByteArray header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // Builds a whole table, the header line first and a newline after each route. An empty list
    // gives the header alone, which differs from the empty table in the second row.
    const auto ipv4 = [&](std::initializer_list<const char*> lines) {
        QByteArray table = header;
        for (const char* line : lines) {
            table += line;
            table += '\n';
        }
        return table;
    };
    // The metric is the seventh column, and the lower one is preferred: 100 here beats the 600 of
    // the wireless route below but loses to its variant with 50.
    const QByteArray wiredDefault = "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0";
    const QByteArray wirelessDefault =
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0";
    const QByteArray wirelessPreferred =
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0";
    // Its destination is not zero, so it is no default route although it is up.
    const QByteArray localSubnet = "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0";
    // Its metric of 0 would beat every other route here. Its flags, 0002 instead of 0003, lack the
    // bit that marks a route as up, so it must be passed over.
    const QByteArray downDefault = "eth1\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0";
    // The IPv6 table has no header, separates its columns with spaces and puts the interface last.
    // A default route has an all-zero destination with prefix length 00.
    const QByteArray ipv6Default = "00000000000000000000000000000000 00 "
                                   "00000000000000000000000000000000 00 "
                                   "fe800000000000000000000000000001 00000400 00000001 00000000 "
                                   "00450003 wlp2s0\n";
    // The kernel's catch-all "unreachable" IPv6 route on lo is no way out.
    const QByteArray ipv6Unreachable = "00000000000000000000000000000000 00 "
                                       "00000000000000000000000000000000 00 "
                                       "00000000000000000000000000000000 ffffffff 00000001 "
                                       "00000000 00200200       lo\n";
    struct Row
    {
        QByteArray ipv4Table;
        QByteArray ipv6Table;
        std::optional<QString> interface;
    };
    // The first two-route pair appears in both orders, so the answer cannot depend on which line
    // comes first. Where both families have a default, the IPv4 metric of 100 is also below the
    // IPv6 one of hexadecimal 400, which is 1024. Malformed lines must give no interface.
    const std::vector<Row> rows{
        {ipv4({}), {}, std::nullopt},
        {{}, {}, std::nullopt},
        {ipv4({localSubnet.constData()}), ipv6Unreachable, std::nullopt},
        {ipv4({wiredDefault.constData(), wirelessDefault.constData()}), {}, u"eth0"_s},
        {ipv4({wirelessDefault.constData(), wiredDefault.constData()}), {}, u"eth0"_s},
        {ipv4({wiredDefault.constData(), wirelessPreferred.constData()}), {}, u"wlan0"_s},
        {ipv4({downDefault.constData(), wirelessDefault.constData()}), {}, u"wlan0"_s},
        {ipv4({localSubnet.constData()}), ipv6Unreachable + ipv6Default, u"wlp2s0"_s},
        {ipv4({wiredDefault.constData()}), ipv6Default, u"eth0"_s},
        {"garbage\n\tline\n", "also garbage\n", std::nullopt},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(internal::defaultRouteInterface(rows[i].ipv4Table, rows[i].ipv6Table),
                  rows[i].interface)
            << "row " << i;
    }
}

// An interface as the kernel shows it under /sys/class/net.
struct FakeInterface
{
    QString name;
    QByteArray type;    // contents of "type"; empty for none
    QByteArray devtype; // the DEVTYPE of "uevent"; empty for none
    // Whether the interface's folder gets a "wireless" subfolder, one of two marks of Wi-Fi; the
    // other is the DEVTYPE "wlan".
    bool wirelessFolder = false;
};

TEST(NetworkMonitor, TheKernelsDescriptionGivesTheInterfaceType)
{
    QTemporaryDir sysClassNet;
    ASSERT_TRUE(sysClassNet.isValid());
    // wlan0 and wlp2s0 each carry just one of the Wi-Fi marks. usb0 has the same type number as
    // eth0, so only its DEVTYPE tells cellular from wired, and it has to outweigh the number.
    const std::vector<FakeInterface> interfaces{
        {u"lo"_s, "772\n", {}, false},
        {u"eth0"_s, "1\n", {}, false},
        {u"wlan0"_s, "1\n", {}, true},
        {u"wlp2s0"_s, "1\n", "wlan", false},
        {u"wwan0"_s, "519\n", "wwan", false},
        {u"usb0"_s, "1\n", "wwan", false},
        {u"wg0"_s, "65534\n", {}, false},
        {u"ppp0"_s, "512\n", {}, false},
        {u"odd0"_s, {}, {}, false},
    };
    const QDir root(sysClassNet.path());
    for (const FakeInterface& interface : interfaces) {
        ASSERT_TRUE(root.mkpath(interface.name));
        const QDir device(root.filePath(interface.name));
        // Skipped for odd0, whose folder then exists without a type file: it is expected as other,
        // while a missing folder gives no value.
        if (!interface.type.isEmpty()) {
            QFile type(device.filePath(u"type"_s));
            ASSERT_TRUE(type.open(QIODevice::WriteOnly));
            type.write(interface.type);
        }
        // The file object is closed, and its buffer written out, at the end of each pass, so all
        // contents are on disk before the lookups start.
        QFile uevent(device.filePath(u"uevent"_s));
        ASSERT_TRUE(uevent.open(QIODevice::WriteOnly));
        uevent.write("INTERFACE=" + interface.name.toUtf8() + "\nIFINDEX=3\n");
        if (!interface.devtype.isEmpty()) {
            uevent.write("DEVTYPE=" + interface.devtype + "\n");
        }
        if (interface.wirelessFolder) {
            ASSERT_TRUE(device.mkpath(u"wireless"_s));
        }
    }

    // The last three names are no interface names, yet as paths they would lead to existing
    // folders: the root itself, its parent, and eth0 again by way of the parent. They must give no
    // value instead of being followed.
    const std::vector<std::pair<QString, std::optional<InterfaceType>>> rows{
        {u"lo"_s, InterfaceType::loopback},
        {u"eth0"_s, InterfaceType::wiredEthernet},
        {u"wlan0"_s, InterfaceType::wifi},
        {u"wlp2s0"_s, InterfaceType::wifi},
        {u"wwan0"_s, InterfaceType::cellular},
        {u"usb0"_s, InterfaceType::cellular},
        {u"wg0"_s, InterfaceType::other},
        {u"ppp0"_s, InterfaceType::other},
        {u"odd0"_s, InterfaceType::other},
        {u"gone0"_s, std::nullopt},
        {u""_s, std::nullopt},
        {u".."_s, std::nullopt},
        {u"../"_s + root.dirName() + u"/eth0"_s, std::nullopt},
    };
    for (const auto& [name, type] : rows) {
        EXPECT_EQ(internal::interfaceTypeOf(sysClassNet.path(), name), type) << name.toStdString();
    }
}

} // namespace
} // namespace zelvor::streaming
