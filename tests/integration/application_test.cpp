// The application as a user starts it: the real executable on the X server, the sound server,
// icecast2 and the keyring of the test run, each launch with a home and XDG folders of its own.
// It shows its main window, answers the control API on 127.0.0.1:19876 from its start, hands a
// second launch's sign-in address to the first instance, and quits cleanly on SIGTERM: while
// live, the stop reaches the server first, so the mount's stream ends with its end-of-stream
// page.
//
// These tests share the API's fixed port (the ctest resource lock "zelvor-desktop-session"); every
// wait is a poll with a bounded deadline. Another program holding the port would answer in the
// application's place, so each test fails at once when the port is taken, and takes an answer as
// its application's only when it lists the destination that only this launch's settings hold.

#include "account/keychain_store.h"
#include "common/in_memory_secret_store.h"
#include "common/settings_store.h"
#include "model/server_destination.h"
#include "support/event_loop.h"
#include "support/icecast_listener.h"
#include "support/icecast_status.h"
#include "support/peer_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace zelvor::test {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

constexpr std::uint16_t kApiPort = 19876;
constexpr auto kWait = 60s;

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
    if (!model::ServerDestination::saveAll(
            {std::make_shared<model::ServerDestination>(id, config, u"Peer"_s, true)},
            settings,
            keyring)) {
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
    explicit Application(const QTemporaryDir& home, const QStringList& arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home.path());
        for (const auto& [variable, folder] : {std::pair{u"XDG_CONFIG_HOME"_s, u"config"_s},
                                               std::pair{u"XDG_DATA_HOME"_s, u"data"_s},
                                               std::pair{u"XDG_STATE_HOME"_s, u"state"_s},
                                               std::pair{u"XDG_CACHE_HOME"_s, u"cache"_s},
                                               std::pair{u"XDG_RUNTIME_DIR"_s, u"runtime"_s}}) {
            QDir(home.path()).mkpath(folder);
            QFile::setPermissions(home.filePath(folder),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            environment.insert(variable, home.filePath(folder));
        }
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        // No test asks the maker's web host for a new version.
        QDir(home.path()).mkpath(u"config/Zelvor"_s);
        common::SettingsStore(settingsPath(home))
            .setValue(u"UpdateChecker.autoCheckOnStartup"_s, false);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QString::fromUtf8(ZELVOR_APPLICATION), arguments);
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

struct Answer
{
    int status = 0;
    QJsonObject body;
};

/// One request to the control API; the application is another process, so the test may block.
Answer request(const QByteArray& method, const QByteArray& path, const QByteArray& json = {})
{
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, kApiPort);
    if (!socket.waitForConnected(2000)) {
        return {};
    }
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                 QByteArray::number(json.size()) + "\r\n\r\n" + json);
    QByteArray reply;
    while (socket.waitForReadyRead(5000)) {
        reply += socket.readAll();
    }
    reply += socket.readAll();
    const qsizetype headEnd = reply.indexOf("\r\n\r\n");
    if (!reply.startsWith("HTTP/1.1 ") || headEnd < 0) {
        return {};
    }
    return {reply.mid(9, 3).toInt(), QJsonDocument::fromJson(reply.sliced(headEnd + 4)).object()};
}

/// Waits until the control API answers, and whether it is `application` that answers: its
/// destination list holds `ownId`, which only that launch's settings hold.
::testing::AssertionResult answersItself(Application& application, const QUuid& ownId)
{
    Answer listed;
    processEventsUntil(
        [&] {
            QThread::msleep(50); // a poll, not a flood
            listed = request("GET", "/destinations");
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
    const Answer status = request("GET", "/status");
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
        account::KeychainStore keyring;
        ownId = storeDestination(home, config, keyring);
    }
    ASSERT_TRUE(ownId);
    Application application(home);
    ASSERT_TRUE(answersItself(application, *ownId));
    ASSERT_EQ(request("POST", "/broadcast/start").status, 200)
        << application.output().toStdString();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            QThread::msleep(50);
            return request("GET", "/status").body[u"connectionStatus"_s].toString() ==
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

} // namespace
} // namespace zelvor::test
