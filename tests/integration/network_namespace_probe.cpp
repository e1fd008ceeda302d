// Runs the network monitor over the system's path source inside a private network namespace
// (started by the namespace test under "unshare --net"): first as the namespace comes, with only
// a loopback interface that is down and no route, then after bringing loopback up and adding a
// default route through it, and last after deleting that route again. Prints what the monitor shows
// at each step, one "step=text" line each, and exits 0 when every step showed what they should.
//
// It changes the routing table, so it refuses to run anywhere but in a fresh namespace, where
// loopback is the only interface.

#include "streaming/network_monitor.h"
#include "streaming/network_path_source.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;
using zelvor::streaming::NetworkMonitor;
using zelvor::streaming::SystemNetworkPathSource;

namespace {

bool waitForText(const NetworkMonitor& monitor, const QString& text)
{
    QDeadlineTimer deadline(20'000);
    while (monitor.connectionTypeDescription() != text && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return monitor.connectionTypeDescription() == text;
}

rtentry defaultRouteOnLoopback()
{
    rtentry route{};
    auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    destination->sin_family = AF_INET;
    auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
    mask->sin_family = AF_INET;
    static char device[] = "lo";
    route.rt_dev = device;
    route.rt_flags = RTF_UP;
    return route;
}

bool addDefaultRouteOnLoopback()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("socket");
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!ok) {
        std::perror("bringing lo up");
    }

    rtentry route = defaultRouteOnLoopback();
    if (ok && ::ioctl(fd, SIOCADDRT, &route) != 0) {
        std::perror("adding the default route");
        ok = false;
    }
    ::close(fd);
    return ok;
}

bool deleteDefaultRoute()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    rtentry route = defaultRouteOnLoopback();
    const bool ok = fd >= 0 && ::ioctl(fd, SIOCDELRT, &route) == 0;
    if (!ok) {
        std::perror("deleting the default route");
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

void report(const char* step, const NetworkMonitor& monitor)
{
    std::printf("%s=%s\n", step, qUtf8Printable(monitor.connectionTypeDescription()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Asked of the kernel for our own namespace (sysfs may still show the host's).
    QStringList interfaces;
    if (struct if_nameindex* names = ::if_nameindex()) {
        for (const struct if_nameindex* name = names; name->if_index != 0; ++name) {
            interfaces.append(QString::fromUtf8(name->if_name));
        }
        ::if_freenameindex(names);
    }
    if (interfaces != QStringList{u"lo"_s}) {
        std::fprintf(stderr,
                     "refusing to change routes: not in a fresh network namespace (interfaces: "
                     "%s)\n",
                     qUtf8Printable(interfaces.join(u", "_s)));
        return 2;
    }

    SystemNetworkPathSource source;
    std::printf("backend=%s\n", qUtf8Printable(source.backendName()));
    NetworkMonitor monitor(source);

    const bool unreachableSeen = waitForText(monitor, u"No Connection"_s);
    report("initial", monitor);
    if (!addDefaultRouteOnLoopback()) {
        return 3;
    }
    const bool loopbackSeen = waitForText(monitor, u"Loopback"_s);
    report("with default route", monitor);
    if (!deleteDefaultRoute()) {
        return 3;
    }
    const bool lossSeen = waitForText(monitor, u"No Connection"_s);
    report("route deleted", monitor);
    return unreachableSeen && loopbackSeen && lossSeen ? 0 : 1;
}
