/*
 * Gives the benchmarks an application process to measure and the means to steer it from outside.
 * An `Application` owns a temporary folder: `prepare` writes settings and destinations there, and
 * `start` launches the program with an environment built from the same folder, so `prepare` has to
 * come first. The free functions hold no handle on that process. They reach whatever answers on
 * the control port or owns a window with the expected title, which is why the port is checked for
 * being free beforehand and why the ids from `prepare` are later compared with the API's answer.
 */
#include "app_bench/application.h"

#include "account/keychain_store.h"
#include "broadcast/destination_storage.h"
#include "common/settings_store.h"
#include "model/server_destination.h"
#include "model/stream_config.h"
#include "support/blocking_secret_store.h"
#include "support/private_home.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>

#include <algorithm>
#include <memory>
#include <thread>

namespace zelvor::bench::app {

using namespace Qt::StringLiterals;
using zelvor::model::StreamConfig;

namespace {

constexpr std::uint16_t kApiPort = zelvor::test::kControlApiPort;

/// The peers of scripts/test.sh --with-peers: the sound server, icecast2, the X server and the
/// keyring's session.
std::optional<Peers> peers()
{
    std::optional<Peers> p = soundServerAndIcecast();
    // An empty DISPLAY counts as a missing X server, and the keyring variable must be exactly "1".
    if (!p || qEnvironmentVariableIsEmpty("DISPLAY") ||
        qEnvironmentVariable("ZELVOR_TEST_KEYRING") != u"1"_s) {
        return std::nullopt;
    }
    return p;
}

} // namespace

std::optional<Peers> peersForTheApplication(benchmark::State& state)
{
    std::optional<Peers> peer = peers();
    if (!peer) {
        state.SkipWithError("the peers are missing: run under scripts/test.sh --with-peers (with "
                            "the X server, the sound server, icecast2 and the keyring)");
        return std::nullopt;
    }
    // Listening is the test for a free port. The probe lives only as long as this `if` statement,
    // so its destructor has released the port before the application needs it.
    if (QTcpServer probe; !probe.listen(QHostAddress::LocalHost, kApiPort)) {
        state.SkipWithError("127.0.0.1:19876 is taken: run in a network namespace of its own "
                            "(unshare -n)");
        return std::nullopt;
    }
    return peer;
}

std::chrono::seconds spanFromEnvironment(const char* name, std::chrono::seconds fallback)
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue(name, &ok);
    // Unset, non-numeric, zero and negative values all give the fallback: "90" yields 90 s, while
    // "0", "-5" and "1.5" do not count.
    return ok && seconds > 0 ? std::chrono::seconds(seconds) : fallback;
}

bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds every)
{
    const SteadyClock::time_point end = SteadyClock::now() + kWait;
    while (!done()) {
        // The deadline is looked at only after done() has failed, so done() runs at least once and
        // a condition that comes true during the last sleep still counts. The wait can therefore
        // overrun kWait by one sleep plus the time done() itself takes.
        if (SteadyClock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(every);
    }
    return true;
}

bool startBroadcast()
{
    // A refused request returns at once without polling. A status without the field reads as an
    // empty string, which keeps the poll going.
    return zelvor::test::controlApiRequest("POST", "/broadcast/start").status == 200 &&
           pollUntil([] {
               return zelvor::test::controlApiRequest("GET", "/status")
                          .body[u"connectionStatus"_s]
                          .toString() == u"connected"_s;
           });
}

bool stopBroadcast()
{
    return zelvor::test::controlApiRequest("POST", "/broadcast/stop").status == 200 &&
           pollUntil([] {
               return !zelvor::test::controlApiRequest("GET", "/status")
                           .body[u"isStreaming"_s]
                           .toBool();
           });
}

bool mainWindowShown()
{
    QProcess search;
    // The pattern is anchored, so a window whose title merely contains these words does not match,
    // and a minimised window is left out by --onlyvisible.
    search.start(u"xdotool"_s,
                 {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Zelvor Broadcaster$"_s});
    search.waitForFinished();
    return search.exitCode() == 0 && !search.readAllStandardOutput().trimmed().isEmpty();
}

QString mainWindowId()
{
    QProcess search;
    search.start(u"xdotool"_s,
                 {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Zelvor Broadcaster$"_s});
    search.waitForFinished();
    // xdotool prints one id per line; with "4194311\n4194320" the first, "4194311", is taken.
    return search.exitCode() == 0
               ? QString::fromUtf8(search.readAllStandardOutput().trimmed()).section(u'\n', 0, 0)
               : QString();
}

bool xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(u"xdotool"_s, arguments);
    // The order matters: an exit code means something only once the process has finished, and
    // finished normally rather than by a crash.
    return tool.waitForFinished() && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

std::optional<QList<QUuid>> Application::prepare(const Peers& peer, std::span<const Codec> codecs)
{
    if (!m_home.isValid()) {
        return std::nullopt;
    }
    QDir(m_home.path()).mkpath(u"config/Zelvor"_s);
    zelvor::common::SettingsStore settings(settingsPath());
    settings.setValue(u"UpdateChecker.autoCheckOnStartup"_s, false);
    settings.setValue(u"hasCompletedOnboarding"_s, true);
    zelvor::model::ServerDestinationList destinations;
    QList<QUuid> ids;
    // One random part per call keeps the mounts of different runs apart on the same icecast2;
    // within a run the codec's extension tells them apart.
    const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
    for (const Codec& codec : codecs) {
        StreamConfig config;
        config.serverURL = peer.icecastHost;
        config.port = peer.icecastPort;
        config.mountpoint =
            u"/zelvor-app-bench-%1.%2"_s.arg(run, QLatin1StringView(codec.extension));
        config.username = u"source"_s;
        config.streamKey = peer.sourcePassword;
        config.contentType = codec.type;
        config.bitrate = kBitrate;
        ids.append(QUuid::createUuid());
        destinations.append(std::make_shared<zelvor::model::ServerDestination>(
            ids.last(), config, QLatin1StringView(codec.name), true));
    }
    zelvor::account::KeychainStore keychain;
    zelvor::test::BlockingSecretStore keyring(keychain);
    const auto saved = zelvor::broadcast::DestinationStorage(settings, keyring).save(destinations);
    // A returned result is not enough: any progress other than `stored` also fails the
    // preparation.
    if (!saved || saved->progress != zelvor::broadcast::ServerDestinationSave::stored) {
        return std::nullopt;
    }
    return ids;
}

void Application::start(const QString& program)
{
    QProcessEnvironment environment = zelvor::test::privateHomeEnvironment(m_home);
    // Forces Qt's X11 platform, since xdotool can only find and steer windows on an X server.
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    const QString other = qEnvironmentVariable("ZELVOR_APP_BENCH_APPLICATION");
    // The argument wins over the environment variable, and that over the path built in; an empty
    // variable counts as unset.
    m_process.start(!program.isEmpty() ? program
                    : other.isEmpty()  ? QString::fromUtf8(ZELVOR_APPLICATION)
                                       : other,
                    {},
                    environment);
}

QString Application::settingsPath() const
{
    // `prepare` creates this folder by its own literal path, so the two must change together.
    return m_home.filePath(u"config/Zelvor/ZelvorBroadcaster.conf"_s);
}

bool answersWithKeys(const QList<QUuid>& ids)
{
    const QJsonArray listed =
        zelvor::test::controlApiRequest("GET", "/destinations").body[u"destinations"_s].toArray();
    // Order is not compared. With three ids and two destinations listed, the size alone decides
    // and no key is looked at.
    return listed.size() == ids.size() &&
           std::all_of(listed.begin(), listed.end(), [&](const QJsonValue& destination) {
               return ids.contains(QUuid(destination[u"id"_s].toString())) &&
                      destination[u"hasCredentials"_s].toBool();
           });
}

} // namespace zelvor::bench::app
