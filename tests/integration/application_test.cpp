// The application as a user starts it: the real executable on the X server, the sound server,
// icecast2 and the keyring of the test run, each launch with a home and XDG folders of its own.
// It shows its main window, answers the control API on 127.0.0.1:19876 from its start, hands a
// second launch's sign-in address to the first instance, and quits cleanly on SIGTERM: while
// live, the stop reaches the server first, so the mount's stream ends with its end-of-stream
// page. Under the X server's window manager, which places windows only as it maps them, the
// first-run wizard sits centred over the main window; and with no tray, a broadcast that ends
// after its window was closed brings the window back with its summary, and closing it then ends
// the application instead of leaving it running with nothing on the screen.
//
// Quitting always quits: the required update's "Quit App", the tray's Quit (from a tray of the
// test's own) and SIGTERM end the application whatever is open, a required update's sheet that
// refuses to be closed, or the first-run wizard with a required update waiting behind it, as they
// do with the stream's summary open. The required update comes from a
// version feed of the test's own at the feed's own host name.
//
// These tests share the API's fixed port (the ctest resource lock "zelvor-desktop-session"); every
// wait is a poll with a bounded deadline. Another program holding the port would answer in the
// application's place, so each test fails at once when the port is taken, and takes an answer as
// its application's only when it lists the destination that only this launch's settings hold.

#include "account/keychain_store.h"
#include "broadcast/destination_storage.h"
#include "common/in_memory_secret_store.h"
#include "common/settings_store.h"
#include "desktop/single_instance.h"
#include "desktop/update_checker.h"
#include "model/server_destination.h"
#include "support/blocking_secret_store.h"
#include "support/control_api_request.h"
#include "support/event_loop.h"
#include "support/https_test_server.h"
#include "support/icecast_listener.h"
#include "support/icecast_status.h"
#include "support/peer_environment.h"
#include "support/private_home.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

namespace zelvor::test {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

constexpr std::uint16_t kApiPort = kControlApiPort;
constexpr auto kWait = 60s;
const QString kAutoUpdateCheckKey = u"UpdateChecker.autoCheckOnStartup"_s;

/// The settings file of a launch with this home.
QString settingsPath(const QTemporaryDir& home)
{
    return home.filePath(u"config/Zelvor/ZelvorBroadcaster.conf"_s);
}

/// Stores a list of one destination in the settings of the launches with this home (its stream
/// key, if any, in `keyring`), the way the settings window stores it, and answers its id: a new
/// one, which only these settings hold. None when it could not be stored.
std::optional<QUuid> storeDestination(const QTemporaryDir& home,
                                      const model::StreamConfig& config,
                                      common::SecretStore& keyring)
{
    QDir(home.path()).mkpath(u"config/Zelvor"_s);
    common::SettingsStore settings(settingsPath(home));
    const QUuid id = QUuid::createUuid();
    if (!broadcast::DestinationStorage(settings, keyring)
             .save({std::make_shared<model::ServerDestination>(id, config, u"Peer"_s, true)})) {
        return std::nullopt;
    }
    return id;
}

/// Whether nothing listens on the control API's port.
bool apiPortIsFree()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, kApiPort);
}

/// One run of the application with folders of its own.
class Application
{
public:
    /// `launcher`, when given, is a command that runs the application named by its last
    /// argument, with the arguments after it.
    explicit Application(const QTemporaryDir& home,
                         const QStringList& arguments = {},
                         const QStringList& launcher = {})
    {
        QProcessEnvironment environment = privateHomeEnvironment(home);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        // No test asks the maker's web host for a new version, unless it set up a feed of its own
        // and said so.
        QDir(home.path()).mkpath(u"config/Zelvor"_s);
        common::SettingsStore settings(settingsPath(home));
        if (!settings.value(kAutoUpdateCheckKey).isValid()) {
            settings.setValue(kAutoUpdateCheckKey, false);
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        const QString application = QString::fromUtf8(ZELVOR_APPLICATION);
        if (launcher.isEmpty()) {
            m_process.start(application, arguments);
        } else {
            m_process.start(launcher.first(),
                            launcher.mid(1) + QStringList{application} + arguments);
        }
    }

    ~Application()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    QProcess& process() { return m_process; }
    /// What it wrote so far (its log).
    QString output()
    {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }
    /// Ends it with SIGTERM; whether it ended by itself, with status 0.
    bool terminate()
    {
        m_process.terminate();
        return m_process.waitForFinished(int(std::chrono::milliseconds(kWait).count())) &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    QString m_output;
};

using Answer = ControlApiAnswer;

/// Waits until the control API answers, and whether it is `application` that answers: its
/// destination list holds `ownId`, which only that launch's settings hold.
::testing::AssertionResult answersItself(Application& application, const QUuid& ownId)
{
    Answer listed;
    processEventsUntil(
        [&] {
            QThread::msleep(50); // a poll, not a flood
            listed = controlApiRequest("GET", "/destinations");
            return listed.status == 200 || application.process().state() == QProcess::NotRunning;
        },
        kWait);
    if (listed.status != 200) {
        return ::testing::AssertionFailure()
               << "the control API did not answer; the application wrote:\n"
               << application.output().toStdString();
    }
    for (const QJsonValue destination : listed.body[u"destinations"_s].toArray()) {
        if (QUuid(destination[u"id"_s].toString()) == ownId) {
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure()
           << "127.0.0.1:" << kApiPort
           << " answers without this launch's destination: another program holds the port";
}

/// Waits until the destination with this id has its stream key, which comes from the keyring
/// after the application has started, whenever the keyring answers.
bool keyArrived(const QUuid& id)
{
    return processEventsUntil(
        [&] {
            QThread::msleep(50); // a poll, not a flood
            const QJsonArray listed =
                controlApiRequest("GET", "/destinations").body[u"destinations"_s].toArray();
            return std::any_of(listed.begin(), listed.end(), [&](const QJsonValue& destination) {
                return QUuid(destination[u"id"_s].toString()) == id &&
                       destination[u"hasCredentials"_s].toBool();
            });
        },
        kWait);
}

/// The X server's identifiers of the windows on the screen whose titles match `pattern` (a
/// regular expression).
QStringList shownWindows(const QString& pattern)
{
    QProcess search;
    search.start(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, pattern});
    search.waitForFinished();
    return QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

/// Where the window is on the screen, as the X server says; empty when it cannot tell.
QRect windowGeometry(const QString& window)
{
    QProcess query;
    query.start(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, window});
    query.waitForFinished();
    QMap<QString, int> values;
    for (const QString& line :
         QString::fromUtf8(query.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0) {
            values.insert(line.first(equals), line.sliced(equals + 1).toInt());
        }
    }
    if (query.exitCode() != 0 || !values.contains(u"WIDTH"_s)) {
        return {};
    }
    return {values.value(u"X"_s),
            values.value(u"Y"_s),
            values.value(u"WIDTH"_s),
            values.value(u"HEIGHT"_s)};
}

/// Whether `sheet` sits centred over `window`, to the few pixels in which their frames may differ.
::testing::AssertionResult centredOver(const QRect& sheet, const QRect& window)
{
    const QPoint offset = sheet.center() - window.center();
    if (std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the sheet's centre is " << offset.x() << ","
                                         << offset.y() << " away from its window's";
}

/// Asks the window manager to close the window, as its close button does.
bool closeWindow(const QString& window)
{
    return QProcess::execute(u"wmctrl"_s, {u"-i"_s, u"-c"_s, window}) == 0;
}

/// The main window's title, and nothing else's: sheets add the application's name to theirs.
const QString kMainWindowTitle = u"^Zelvor Broadcaster$"_s;

/// Waits until exactly one main window and one window titled `sheetTitle` are on the screen, and
/// gives their X identifiers.
bool mainWindowAndSheetShown(const QString& sheetTitle, QStringList& main, QStringList& sheet)
{
    return processEventsUntil(
        [&] {
            QThread::msleep(50);
            main = shownWindows(kMainWindowTitle);
            sheet = shownWindows(sheetTitle);
            return main.size() == 1 && sheet.size() == 1;
        },
        kWait);
}

/// Whether a window of that title is on the X server.
bool windowShown(const QString& title)
{
    return processEventsUntil(
        [&] {
            QProcess search;
            search.start(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, title});
            search.waitForFinished();
            return search.exitCode() == 0 && !search.readAllStandardOutput().trimmed().isEmpty();
        },
        kWait);
}

class ApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZELVOR_REQUIRE_PEER(displayPeer(), "the X server");
        ZELVOR_REQUIRE_PEER(pulsePeer(), soundServerName());
        ZELVOR_REQUIRE_PEER(keyringPeer(), "the unlocked keyring");
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(apiPortIsFree())
            << "127.0.0.1:" << kApiPort
            << " is taken (another instance of the application?): these tests reach the "
               "application they start there, so it must be free";
    }

    /// A destination without a stream key, kept out of the keyring.
    std::optional<QUuid> storeKeylessDestination()
    {
        model::StreamConfig config;
        config.serverURL = u"127.0.0.1"_s;
        common::InMemorySecretStore noKeyring;
        return storeDestination(home, config, noKeyring);
    }

    QTemporaryDir home;
};

TEST_F(ApplicationTest, ShowsItsWindowAnswersTheApiFromItsStartAndQuitsOnSigterm)
{
    const std::optional<QUuid> ownId = storeKeylessDestination();
    ASSERT_TRUE(ownId);
    Application application(home);
    ASSERT_TRUE(answersItself(application, *ownId));
    const Answer status = controlApiRequest("GET", "/status");
    ASSERT_EQ(status.status, 200) << application.output().toStdString();
    EXPECT_FALSE(status.body[u"isStreaming"_s].toBool());
    EXPECT_TRUE(windowShown(u"Zelvor Broadcaster"_s)) << application.output().toStdString();
    EXPECT_TRUE(application.terminate()) << application.output().toStdString();
}

TEST_F(ApplicationTest, ASecondLaunchHandsItsSignInAddressToTheFirstAndEnds)
{
    const std::optional<QUuid> ownId = storeKeylessDestination();
    ASSERT_TRUE(ownId);
    Application first(home);
    ASSERT_TRUE(answersItself(first, *ownId));

    Application second(home, {u"zelvorbroadcaster://auth/callback?code=abc&state=xyz"_s});
    ASSERT_TRUE(second.process().waitForFinished(int(std::chrono::milliseconds(kWait).count())));
    EXPECT_EQ(second.process().exitCode(), 0) << second.output().toStdString();
    // No sign-in was started, so the first instance's sign-in turns the address away.
    EXPECT_TRUE(processEventsUntil([&] {
        return first.output().contains(
            u"Refused a sign-in callback that belongs to no pending sign-in"_s);
    })) << first.output().toStdString();
    EXPECT_TRUE(first.terminate()) << first.output().toStdString();
}

TEST_F(ApplicationTest, ASecondLaunchThatGetsNoAnswerSaysSoAndFails)
{
    ZELVOR_REQUIRE_PEER(windowManagerPeer(), "a window manager");
    // An instance that hangs: its socket takes the launch's message and never answers.
    QDir(home.path()).mkpath(u"runtime"_s);
    QFile::setPermissions(home.filePath(u"runtime"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QLocalServer hanging;
    ASSERT_TRUE(hanging.listen(desktop::SingleInstance(home.filePath(u"runtime"_s)).socketPath()))
        << hanging.errorString().toStdString();

    Application second(home);
    QStringList message;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            QThread::msleep(50);
            message = shownWindows(kMainWindowTitle);
            return !message.isEmpty() || second.process().state() == QProcess::NotRunning;
        },
        kWait));
    ASSERT_EQ(message.size(), 1) << "nothing on the screen says why: "
                                 << second.output().toStdString();
    EXPECT_TRUE(closeWindow(message.first()));
    ASSERT_TRUE(second.process().waitForFinished(int(std::chrono::milliseconds(kWait).count())));
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_NE(second.process().exitCode(), 0) << second.output().toStdString();
}

TEST_F(ApplicationTest, TheFirstRunWizardSitsCentredOverTheMainWindow)
{
    ZELVOR_REQUIRE_PEER(windowManagerPeer(), "a window manager");
    const std::optional<QUuid> ownId = storeKeylessDestination();
    ASSERT_TRUE(ownId);
    Application application(home);
    ASSERT_TRUE(answersItself(application, *ownId));

    QStringList main;
    QStringList wizard;
    ASSERT_TRUE(mainWindowAndSheetShown(u"^Setup$"_s, main, wizard))
        << application.output().toStdString();
    const QRect window = windowGeometry(main.first());
    const QRect sheet = windowGeometry(wizard.first());
    ASSERT_FALSE(window.isEmpty());
    EXPECT_TRUE(centredOver(sheet, window));
    // Wider than the window at its first size, reaching past it evenly on both sides.
    EXPECT_EQ(sheet.size(), QSize(520, 480));
    EXPECT_TRUE(application.terminate()) << application.output().toStdString();
}

// A desktop whose only way back to a minimised window is the application itself: launching it
// again brings the window back onto the screen.
TEST_F(ApplicationTest, ASecondLaunchBringsAMinimisedWindowBack)
{
    ZELVOR_REQUIRE_PEER(windowManagerPeer(), "a window manager");
    const std::optional<QUuid> ownId = storeKeylessDestination();
    ASSERT_TRUE(ownId);
    common::SettingsStore(settingsPath(home)).setValue(u"hasCompletedOnboarding"_s, true);
    Application first(home);
    ASSERT_TRUE(answersItself(first, *ownId));
    QStringList main;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            QThread::msleep(50);
            main = shownWindows(kMainWindowTitle);
            return main.size() == 1;
        },
        kWait))
        << first.output().toStdString();
    ASSERT_EQ(QProcess::execute(u"xdotool"_s, {u"windowminimize"_s, main.first()}), 0);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            QThread::msleep(50);
            return shownWindows(kMainWindowTitle).isEmpty();
        },
        kWait))
        << "the window manager did not minimise the window";

    Application second(home);
    ASSERT_TRUE(second.process().waitForFinished(int(std::chrono::milliseconds(kWait).count())));
    EXPECT_EQ(second.process().exitCode(), 0) << second.output().toStdString();
    EXPECT_TRUE(processEventsUntil(
        [&] {
            QThread::msleep(50);
            return shownWindows(kMainWindowTitle).size() == 1;
        },
        kWait))
        << "the window stayed minimised: " << first.output().toStdString();
    EXPECT_TRUE(first.terminate()) << first.output().toStdString();
}

TEST_F(ApplicationTest, ABroadcastEndingWithNothingOnScreenShowsItsSummaryAndNeverLingers)
{
    ZELVOR_REQUIRE_PEER(windowManagerPeer(), "a window manager");
    const auto icecast = icecastPeer();
    ZELVOR_REQUIRE_PEER(icecast, "icecast2");
    model::StreamConfig config;
    config.serverURL = icecast->host;
    config.port = icecast->port;
    config.mountpoint =
        u"/zelvor-unseen-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".ogg"_s;
    config.streamKey = icecast->sourcePassword;
    std::optional<QUuid> ownId;
    {
        account::KeychainStore keychain;
        BlockingSecretStore keyring(keychain);
        ownId = storeDestination(home, config, keyring);
    }
    ASSERT_TRUE(ownId);
    // No wizard; the tray icon is wanted (the default), but the display has no tray.
    common::SettingsStore(settingsPath(home)).setValue(u"hasCompletedOnboarding"_s, true);
    Application application(home);
    ASSERT_TRUE(answersItself(application, *ownId));
    ASSERT_TRUE(keyArrived(*ownId)) << application.output().toStdString();
    QStringList main;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            QThread::msleep(50);
            main = shownWindows(kMainWindowTitle);
            return main.size() == 1;
        },
        kWait))
        << application.output().toStdString();

    // Live for long enough to have a summary, then the window is closed: the broadcast goes on.
    ASSERT_EQ(controlApiRequest("POST", "/broadcast/start").status, 200)
        << application.output().toStdString();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            QThread::msleep(200);
            const Answer status = controlApiRequest("GET", "/status");
            return status.body[u"connectionStatus"_s].toString() == u"connected"_s &&
                   status.body[u"duration"_s].toInt() > 11;
        },
        kWait))
        << application.output().toStdString();
    ASSERT_TRUE(closeWindow(main.first()));
    ASSERT_TRUE(processEventsUntil(
        [&] {
            QThread::msleep(50);
            return shownWindows(u"Zelvor Broadcaster"_s).isEmpty();
        },
        kWait));
    EXPECT_EQ(application.process().state(), QProcess::Running);

    // Stopped from outside: the window comes back with the summary centred over it.
    ASSERT_EQ(controlApiRequest("POST", "/broadcast/stop").status, 200)
        << application.output().toStdString();
    QStringList summary;
    ASSERT_TRUE(mainWindowAndSheetShown(u"Stream Summary"_s, main, summary))
        << "no summary over the main window; the application wrote:\n"
        << application.output().toStdString();
    EXPECT_TRUE(centredOver(windowGeometry(summary.first()), windowGeometry(main.first())));

    // "Done" (Return), then the window closed: nothing keeps the application.
    QProcess::execute(u"xdotool"_s,
                      {u"windowactivate"_s, u"--sync"_s, summary.first(), u"key"_s, u"Return"_s});
    ASSERT_TRUE(processEventsUntil(
        [&] {
            QThread::msleep(50);
            return shownWindows(u"Stream Summary"_s).isEmpty();
        },
        kWait));
    ASSERT_TRUE(closeWindow(main.first()));
    EXPECT_TRUE(
        application.process().waitForFinished(int(std::chrono::milliseconds(kWait).count())))
        << "the application still runs with nothing on the screen";
    EXPECT_EQ(application.process().exitCode(), 0) << application.output().toStdString();
}

TEST_F(ApplicationTest, QuittingWhileLiveEndsTheMountsStreamWithItsLastPage)
{
    const auto icecast = icecastPeer();
    ZELVOR_REQUIRE_PEER(icecast, "icecast2");
    // A destination stored the way the settings window stores it: its key in the keyring.
    const QString mount =
        u"/zelvor-app-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".ogg"_s;
    model::StreamConfig config;
    config.serverURL = icecast->host;
    config.port = icecast->port;
    config.mountpoint = mount;
    config.streamKey = icecast->sourcePassword;
    std::optional<QUuid> ownId;
    {
        account::KeychainStore keychain;
        BlockingSecretStore keyring(keychain);
        ownId = storeDestination(home, config, keyring);
    }
    ASSERT_TRUE(ownId);
    Application application(home);
    ASSERT_TRUE(answersItself(application, *ownId));
    ASSERT_TRUE(keyArrived(*ownId)) << application.output().toStdString();
    ASSERT_EQ(controlApiRequest("POST", "/broadcast/start").status, 200)
        << application.output().toStdString();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            QThread::msleep(50);
            return controlApiRequest("GET", "/status").body[u"connectionStatus"_s].toString() ==
                   u"connected"_s;
        },
        kWait))
        << application.output().toStdString();

    IcecastListener listener(icecast->host, icecast->port, mount);
    ASSERT_TRUE(listener.waitForHead());
    ASSERT_TRUE(listener.waitForBody(16'000));
    EXPECT_TRUE(application.terminate()) << application.output().toStdString();
    ASSERT_TRUE(listener.waitForClose());

    // The last Ogg page carries the end-of-stream flag.
    const QByteArray stream = listener.body();
    const qsizetype lastPage = stream.lastIndexOf("OggS");
    ASSERT_GE(lastPage, 0);
    ASSERT_GT(stream.size(), lastPage + 5);
    EXPECT_NE(static_cast<std::uint8_t>(stream[lastPage + 5]) & 0x04, 0)
        << "the stream ends without its end-of-stream page";
}

// --- Quitting whatever is open ---

/// The version feed at its own host name, as the application reaches it in the world: an HTTPS
/// server on port 443 of the test's network, named in a hosts file and trusted through a folder of
/// certificate authorities, which a mount namespace of the application's own puts in place of the
/// system's. Needs root, for the mount namespace and the port.
class LocalUpdateFeed
{
public:
    /// Offers version 999.0, required for every version below it.
    ::testing::AssertionResult start()
    {
        if (!m_folder.isValid() || !QDir(m_folder.path()).mkpath(u"certs"_s)) {
            return ::testing::AssertionFailure() << "no folder for the feed's files";
        }
        const QString host = QString::fromLatin1(ZELVOR_UPDATE_FEED_HOST);
        const QList<QSslCertificate> authority = HttpsTestServer::caCertificates(host);
        if (authority.isEmpty() ||
            !writeFile(hostsPath(), "127.0.0.1 localhost\n127.0.0.1 " + host.toLatin1() + "\n") ||
            !writeFile(certsPath() + u"/feed.pem"_s, authority.first().toPem()) ||
            !writeFile(certsPath() + u"/ca-certificates.crt"_s, authority.first().toPem())) {
            return ::testing::AssertionFailure() << "the feed's certificate or hosts file";
        }
        QProcess rehash;
        rehash.setProcessChannelMode(QProcess::MergedChannels);
        rehash.start(u"openssl"_s, {u"rehash"_s, certsPath()});
        if (!rehash.waitForFinished() || rehash.exitCode() != 0) {
            return ::testing::AssertionFailure()
                   << "openssl rehash: " << rehash.readAll().toStdString();
        }
        QJsonObject feed{{u"version"_s, u"999.0"_s},
                         {u"build"_s, u"9990"_s},
                         {u"releaseNotes"_s, u"A fix everyone needs."_s},
                         {u"downloadURL"_s, QString(u"https://"_s + host + u"/download"_s)},
                         {u"releaseDate"_s, u"2026-12-16"_s},
                         {u"minimumVersion"_s, u"999.0"_s}};
        m_server.setHandler(
            [body = QJsonDocument(feed).toJson()](const HttpsTestServer::Request& request) {
                return request.target == desktop::kUpdateFeedPath
                           ? HttpsTestServer::Response::json(200, body)
                           : HttpsTestServer::Response::json(404, R"({"error":"not found"})");
            });
        if (!m_server.listen(443)) {
            return ::testing::AssertionFailure() << "port 443 is taken";
        }
        return ::testing::AssertionSuccess();
    }

    /// Runs the application with the feed's host name and certificate authority (Application's
    /// launcher).
    QStringList launcher() const
    {
        return {
            u"unshare"_s,
            u"--mount"_s,
            u"sh"_s,
            u"-c"_s,
            uR"(mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/ssl/certs && shift 2 && exec "$@")"_s,
            u"sh"_s,
            hostsPath(),
            certsPath()};
    }

    /// Whether the application has read the feed.
    bool read() const { return !m_server.requests().empty(); }

private:
    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    QString hostsPath() const { return m_folder.filePath(u"hosts"_s); }
    QString certsPath() const { return m_folder.filePath(u"certs"_s); }

    QTemporaryDir m_folder;
    HttpsTestServer m_server{QString::fromLatin1(ZELVOR_UPDATE_FEED_HOST)};
};

/// Sends keys to the window as the user types them there.
bool typeInto(const QString& window, const QStringList& keys)
{
    return QProcess::execute(
               u"xdotool"_s,
               QStringList{
                   u"windowactivate"_s, u"--sync"_s, window, u"key"_s, u"--clearmodifiers"_s} +
                   keys) == 0;
}

/// The application's windows on the screen, its menus and popups included.
qsizetype windowsOf(QProcess& process)
{
    QProcess search;
    search.start(
        u"xdotool"_s,
        {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(process.processId())});
    search.waitForFinished();
    return QString::fromUtf8(search.readAllStandardOutput())
        .split(u'\n', Qt::SkipEmptyParts)
        .size();
}

/// A tray of the test's own (trayer) along the top edge of the screen, where the application's
/// icon goes as the only one.
class Tray
{
public:
    Tray()
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(
            u"trayer"_s,
            {u"--edge"_s, u"top"_s, u"--widthtype"_s, u"request"_s, u"--height"_s, u"24"_s});
    }
    ~Tray()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(int(std::chrono::milliseconds(kWait).count()))) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    /// Whether the tray is on the screen, ready to take icons.
    bool started()
    {
        return m_process.waitForStarted() && processEventsUntil(
                                                 [] {
                                                     QThread::msleep(50);
                                                     return !window().isEmpty();
                                                 },
                                                 kWait);
    }

    /// Chooses "Quit" in the menu of the icon of `application`: a right click on the icon, and
    /// the menu's last item.
    ::testing::AssertionResult chooseQuit(QProcess& application)
    {
        QString tray;
        if (!processEventsUntil(
                [&] {
                    QThread::msleep(50);
                    tray = window();
                    return !tray.isEmpty() && windowGeometry(tray).width() >= 16;
                },
                kWait)) {
            return ::testing::AssertionFailure() << "no tray with an icon on the screen";
        }
        const QRect icon = windowGeometry(tray);
        const qsizetype before = windowsOf(application);
        if (QProcess::execute(u"xdotool"_s,
                              {u"mousemove"_s,
                               QString::number(icon.center().x()),
                               QString::number(icon.center().y()),
                               u"click"_s,
                               u"3"_s}) != 0) {
            return ::testing::AssertionFailure() << "xdotool could not click";
        }
        if (!processEventsUntil(
                [&] {
                    QThread::msleep(50);
                    return windowsOf(application) > before;
                },
                kWait)) {
            return ::testing::AssertionFailure() << "the icon's menu did not open";
        }
        if (QProcess::execute(u"xdotool"_s, {u"key"_s, u"Up"_s, u"Return"_s}) != 0) {
            return ::testing::AssertionFailure() << "xdotool could not type";
        }
        return ::testing::AssertionSuccess();
    }

private:
    /// The tray's window on the screen; empty while there is none.
    static QString window()
    {
        QProcess search;
        search.start(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"trayer"_s});
        search.waitForFinished();
        return QString::fromUtf8(search.readAllStandardOutput())
            .split(u'\n', Qt::SkipEmptyParts)
            .value(0);
    }

    QProcess m_process;
};

TEST_F(ApplicationTest, QuittingEndsTheApplicationWhateverSheetOrWizardIsOpen)
{
    ZELVOR_REQUIRE_PEER(windowManagerPeer(), "a window manager");
    ZELVOR_REQUIRE_PEER(geteuid() == 0 && !QStandardPaths::findExecutable(u"unshare"_s).isEmpty(),
                        "root with unshare (a mount namespace for the update feed's host name)");
    ZELVOR_REQUIRE_PEER(!QStandardPaths::findExecutable(u"trayer"_s).isEmpty(),
                        "trayer (a system tray, whose Quit ends the application from anywhere)");
    LocalUpdateFeed feed;
    ASSERT_TRUE(feed.start());
    Tray tray;
    ASSERT_TRUE(tray.started());

    enum class Scene
    {
        requiredUpdateSheet,
        wizardWithARequiredUpdateBehindIt,
        summarySheet,
    };
    enum class QuitBy
    {
        usersQuit,
        sigterm,
    };
    struct Row
    {
        const char* what;
        Scene scene;
        QuitBy quitBy;
    };
    const Row rows[] = {
        {"the required update's sheet, its Quit App",
         Scene::requiredUpdateSheet,
         QuitBy::usersQuit},
        {"the required update's sheet, SIGTERM", Scene::requiredUpdateSheet, QuitBy::sigterm},
        {"the wizard before a required update, the tray's Quit",
         Scene::wizardWithARequiredUpdateBehindIt,
         QuitBy::usersQuit},
        {"the wizard before a required update, SIGTERM",
         Scene::wizardWithARequiredUpdateBehindIt,
         QuitBy::sigterm},
        {"the summary, the tray's Quit", Scene::summarySheet, QuitBy::usersQuit},
        {"the summary, SIGTERM", Scene::summarySheet, QuitBy::sigterm},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir ownHome;
        ASSERT_TRUE(ownHome.isValid());
        // A destination of this launch's own, with a key so that it can go live: nothing listens
        // on its port, and a broadcast has its summary all the same.
        model::StreamConfig config;
        config.serverURL = u"127.0.0.1"_s;
        config.port = 1;
        config.streamKey = u"hackme"_s;
        std::optional<QUuid> ownId;
        {
            account::KeychainStore keychain;
            BlockingSecretStore keyring(keychain);
            ownId = storeDestination(ownHome, config, keyring);
        }
        ASSERT_TRUE(ownId);
        {
            common::SettingsStore settings(settingsPath(ownHome));
            settings.setValue(u"hasCompletedOnboarding"_s,
                              row.scene != Scene::wizardWithARequiredUpdateBehindIt);
            settings.setValue(kAutoUpdateCheckKey, row.scene != Scene::summarySheet);
        }
        Application application(ownHome, {}, feed.launcher());
        ASSERT_TRUE(answersItself(application, *ownId));

        QStringList main;
        QStringList front;
        switch (row.scene) {
        case Scene::requiredUpdateSheet:
            ASSERT_TRUE(mainWindowAndSheetShown(u"^Update Available"_s, main, front))
                << main.size() << " main windows and " << front.size()
                << " sheets on the screen; the application wrote:\n"
                << application.output().toStdString();
            break;
        case Scene::wizardWithARequiredUpdateBehindIt:
            ASSERT_TRUE(mainWindowAndSheetShown(u"^Setup"_s, main, front))
                << application.output().toStdString();
            // The application stores the time of a check as it takes in the feed's offer.
            ASSERT_TRUE(processEventsUntil(
                [&] {
                    QThread::msleep(50);
                    return common::SettingsStore(settingsPath(ownHome))
                        .value(QString::fromLatin1(desktop::UpdateChecker::kLastCheckKey))
                        .isValid();
                },
                kWait))
                << "the feed was " << (feed.read() ? "" : "not ")
                << "read; the application wrote:\n"
                << application.output().toStdString();
            EXPECT_TRUE(shownWindows(u"^Update Available"_s).isEmpty())
                << "the update's sheet waits until the wizard is done";
            break;
        case Scene::summarySheet:
            ASSERT_EQ(controlApiRequest("POST", "/broadcast/start").status, 200)
                << application.output().toStdString();
            ASSERT_TRUE(processEventsUntil(
                [&] {
                    QThread::msleep(200);
                    return controlApiRequest("GET", "/status").body[u"duration"_s].toInt() > 11;
                },
                kWait))
                << application.output().toStdString();
            ASSERT_EQ(controlApiRequest("POST", "/broadcast/stop").status, 200);
            ASSERT_TRUE(mainWindowAndSheetShown(u"^Stream Summary"_s, main, front))
                << application.output().toStdString();
            break;
        }

        if (row.quitBy == QuitBy::sigterm) {
            application.process().terminate();
        } else if (row.scene == Scene::requiredUpdateSheet) {
            // The focus starts on the download; "Quit App" is the button before it.
            ASSERT_TRUE(typeInto(front.first(), {u"shift+Tab"_s, u"space"_s}));
        } else {
            // The window's menu is out of reach behind the sheet; the tray's is not.
            ASSERT_TRUE(tray.chooseQuit(application.process()));
        }
        EXPECT_TRUE(
            application.process().waitForFinished(int(std::chrono::milliseconds(kWait).count())))
            << "the application did not end; it wrote:\n"
            << application.output().toStdString();
        EXPECT_EQ(application.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(application.process().exitCode(), 0) << application.output().toStdString();
    }
}

} // namespace
} // namespace zelvor::test
