// The network monitor on the real system, in a private network namespace with only loopback:
// "No Connection" without a route, "Loopback" once a default route goes through lo, and "No
// Connection" again when that route goes away. The namespace
// needs unprivileged user namespaces (or root); where it cannot be made, the test is skipped and
// says why. The probe it runs inside is network_namespace_probe.cpp.

#include "streaming/network_monitor.h"
#include "streaming/network_path_source.h"
#include "support/event_loop.h"
#include "support/peer_environment.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zelvor::streaming {
namespace {

using namespace Qt::StringLiterals;

// Ways of entering a private network namespace with unshare(1), tried in this order: a new user
// namespace that maps us to root inside (no privilege needed where the system allows it), or,
// for root, a network namespace alone.
const std::vector<QStringList> kNamespaceArguments{
    {u"--user"_s, u"--map-root-user"_s, u"--net"_s},
    {u"--net"_s},
};

QString output(QProcess& process)
{
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())
        .trimmed();
}

TEST(NetworkMonitorNamespace, NoRouteMeansNoConnectionAndADefaultRouteOnLoMeansLoopback)
{
    const QString unshare = QStandardPaths::findExecutable(u"unshare"_s);
    QStringList namespaceArguments;
    QStringList failures;
    if (unshare.isEmpty()) {
        failures.append(u"the unshare program (util-linux) is not installed"_s);
    }
    for (const QStringList& arguments :
         unshare.isEmpty() ? std::vector<QStringList>{} : kNamespaceArguments) {
        QProcess check;
        check.start(unshare, arguments + QStringList{u"true"_s});
        if (check.waitForFinished(30'000) && check.exitStatus() == QProcess::NormalExit &&
            check.exitCode() == 0) {
            namespaceArguments = arguments;
            break;
        }
        failures.append(u"\"unshare "_s + arguments.join(u' ') + u" true\" said: "_s +
                        output(check));
    }
    if (namespaceArguments.isEmpty()) {
        // In CI too: the reason is in the output (scripts/test.sh shows the reasons of skips).
        GTEST_SKIP() << "this system does not let the test create a network namespace"
                     << (test::runningInCi() ? " (CI)" : "") << ": "
                     << failures.join(u"; "_s).toStdString();
    }

    QProcess probe;
    probe.start(unshare,
                namespaceArguments + QStringList{QStringLiteral(ZELVOR_NETWORK_NAMESPACE_PROBE)});
    ASSERT_TRUE(probe.waitForFinished(120'000)) << "the probe did not finish";
    const QString said = output(probe);
    SCOPED_TRACE(said.toStdString());
    const QStringList lines = said.split(u'\n');
    EXPECT_TRUE(lines.contains(u"initial=No Connection"_s));
    EXPECT_TRUE(lines.contains(u"with default route=Loopback"_s));
    EXPECT_TRUE(lines.contains(u"route deleted=No Connection"_s)) << "the loss is seen too";
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
}

// Wherever the tests run, with or without a reachability backend: the system's source knows a path
// from the start, and a monitor over it shows that path once its first update has arrived.
TEST(SystemNetworkPathSource, KnowsAPathFromTheStart)
{
    SystemNetworkPathSource source;
    const std::optional<NetworkPath> path = source.currentPath();
    ASSERT_TRUE(path);
    NetworkMonitor monitor(source);
    test::processPendingEvents();
    EXPECT_EQ(monitor.isConnected(), path->isUsable);
    EXPECT_EQ(monitor.connectionType(), path->interfaceType);
    EXPECT_NE(monitor.connectionTypeDescription(), QString()) << source.backendName().toStdString();
}

} // namespace
} // namespace zelvor::streaming
