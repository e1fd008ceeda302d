// The control API end to end, as another program on the computer uses it: every request goes
// through a loopback socket to the server that the controller made at its creation (the
// application's own wiring), on the real sound server, icecast2 and the keyring. A program adds a
// destination, the user gives its stream key the way the settings window does (into the keyring,
// never through the API), the program chooses a playing application by its process id, starts,
// sets a title, reads the status and the health, and stops; a listener of the mount decodes the
// application's tone.
//
// The test's thread is the application's main thread: the client never blocks it, it runs the
// event loop while it waits for each answer. Every wait is a poll with a bounded deadline.

#include "account/keychain_store.h"
#include "api/local_api_server.h"
#include "audio/audio_processor.h"
#include "audio/pulse_audio_backend.h"
#include "broadcast/broadcaster_dependencies.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/destination_storage.h"
#include "common/app_identity.h"
#include "common/clock.h"
#include "common/keyring_session.h"
#include "common/settings_store.h"
#include "model/server_destination.h"
#include "streaming/testing/fake_network_path_source.h"
#include "support/blocking_secret_store.h"
#include "support/event_loop.h"
#include "support/icecast_listener.h"
#include "support/icecast_status.h"
#include "support/joined_thread.h"
#include "support/mono_decode.h"
#include "support/pacat_player.h"
#include "support/peer_environment.h"
#include "support/tone_amplitude.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numbers>

namespace zelvor::api {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

constexpr auto kWait = 60s;      // only keeps a broken test from hanging
constexpr double kTone = 1873.0; // a frequency of its own on the shared sink
constexpr double kToneAmplitude = 0.08;
constexpr int kDecodeRate = 48000;

/// A port nobody listens on right now.
std::uint16_t freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct Answer
{
    int status = 0;
    QJsonObject body;
};

/// One request, as a plain HTTP client sends it, answered while the event loop runs.
Answer call(std::uint16_t port,
            const QByteArray& method,
            const QByteArray& path,
            const QJsonObject& body = {})
{
    const QByteArray json =
        body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray received;
    test::processEventsUntil(
        [&] {
            if (socket.state() == QAbstractSocket::ConnectedState &&
                socket.property("sent").isNull()) {
                socket.setProperty("sent", true);
                socket.write(method + ' ' + path +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                             QByteArray::number(json.size()) + "\r\n\r\n" + json);
            }
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        kWait);
    received += socket.readAll();
    Answer answer;
    if (received.startsWith("HTTP/1.1 ")) {
        answer.status = received.mid(9, 3).toInt();
        answer.body =
            QJsonDocument::fromJson(received.sliced(received.indexOf("\r\n\r\n") + 4)).object();
    }
    return answer;
}

class ControlAPIPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto icecast = test::icecastPeer();
        ZELVOR_REQUIRE_PEER(icecast, "icecast2");
        const auto pulse = test::pulsePeer();
        ZELVOR_REQUIRE_PEER(pulse, test::soundServerName());
        ZELVOR_REQUIRE_PEER(test::keyringPeer(), "the unlocked keyring");
        icecastPeer = *icecast;
        pulsePeer = *pulse;
        ASSERT_TRUE(folder.isValid());
    }

    void TearDown() override
    {
        state.reset();
        EXPECT_TRUE(network.stop()) << "the network thread does not end";
    }

    test::IcecastPeer icecastPeer;
    test::PulsePeer pulsePeer;
    QTemporaryDir folder;
    common::SystemClock clock;
    account::KeychainStore keychain;
    common::KeyringSession session{keychain, clock};
    test::BlockingSecretStore keyring{keychain};
    streaming::testing::FakeNetworkPathSource path;
    test::JoinedThread network;
    std::unique_ptr<common::SettingsStore> settings;
    std::unique_ptr<broadcast::BroadcasterState> state;
};

TEST_F(ControlAPIPeerTest, AProgramSetsUpStartsTitlesReadsAndStopsABroadcastOfAPlayingApplication)
{
    test::PacatPlayer player(folder.path(), pulsePeer.sink, u"api-tone"_s, kTone, kToneAmplitude);
    auto backend = audio::PulseAudioBackend::connect(u"Control API Test"_s, pulsePeer.server);
    ASSERT_TRUE(backend) << backend.error().text.toStdString();
    path.deliver({true, streaming::InterfaceType::wiredEthernet});
    network.start();
    settings = std::make_unique<common::SettingsStore>(folder.filePath(u"settings.ini"_s));

    const std::uint16_t port = freePort();
    broadcast::BroadcasterDependencies deps;
    deps.audioBackend = *backend;
    deps.clock = &clock;
    deps.settings = settings.get();
    deps.keyring = &session;
    deps.networkPathSource = &path;
    deps.recordingsDirectory = folder.filePath(u"recordings"_s);
    deps.networkThread = network.thread();
    deps.makeControlServer = LocalAPIServer::factory({.port = port});
    state = std::make_unique<broadcast::BroadcasterState>(std::move(deps));
    // The level heard is then the level played.
    state->audioProcessor().setEnabled(false);

    // A destination, added by the program: everything but the key.
    const QString mount =
        u"/zelvor-api-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".mp3"_s;
    const Answer added = call(port,
                              "POST",
                              "/destinations",
                              {{u"name"_s, u"Peer"_s},
                               {u"serverURL"_s, icecastPeer.host},
                               {u"port"_s, icecastPeer.port},
                               {u"mountpoint"_s, mount},
                               {u"codec"_s, u"mp3"_s},
                               {u"bitrate"_s, 128'000}});
    ASSERT_EQ(added.status, 200) << QJsonDocument(added.body).toJson().toStdString();
    const QUuid id(added.body[u"addedId"_s].toString());
    // Only this controller's server can answer with a destination that this controller holds.
    ASSERT_TRUE(std::any_of(state->destinations().begin(),
                            state->destinations().end(),
                            [&](const auto& destination) { return destination->id() == id; }))
        << "port " << port
        << " answered for another program: " << QJsonDocument(added.body).toJson().toStdString();
    EXPECT_FALSE(call(port, "POST", "/broadcast/start").status == 200) << "started without a key";

    // The key, given the way the settings window gives it: into the keyring, never into a file.
    for (const auto& destination : state->destinations()) {
        if (destination->id() == id) {
            destination->editConfig([&](model::StreamConfig& config) {
                config.streamKey = icecastPeer.sourcePassword;
            });
        }
    }
    state->saveDestinations();
    // It reaches the keyring once the keyring has answered what came before it.
    EXPECT_TRUE(test::processEventsUntil([&] {
        const auto stored = keyring.get(QString::fromLatin1(broadcast::kStreamKeysAccount),
                                        QString::fromLatin1(common::kApplicationId));
        return stored && stored->has_value() &&
               QJsonDocument::fromJson(stored->value().toUtf8())
                       .object()
                       .value(added.body[u"addedId"_s].toString())
                       .toObject()
                       .value(u"key"_s)
                       .toString() == icecastPeer.sourcePassword;
    })) << "the key is not in the keyring";
    QFile settingsFile(folder.filePath(u"settings.ini"_s));
    ASSERT_TRUE(settings->sync());
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settingsFile.readAll().contains(icecastPeer.sourcePassword.toUtf8()));
    const Answer listed = call(port, "GET", "/destinations");
    EXPECT_FALSE(QJsonDocument(listed.body).toJson().contains(icecastPeer.sourcePassword.toUtf8()));

    // The playing application, chosen by its process id.
    ASSERT_EQ(call(port, "POST", "/sources/refresh").status, 200);
    const Answer chosen = call(port, "POST", "/source", {{u"pid"_s, qint64(player.pid())}});
    ASSERT_EQ(chosen.status, 200) << QJsonDocument(chosen.body).toJson().toStdString();
    EXPECT_EQ(chosen.body[u"selected"_s].toObject()[u"pid"_s].toInteger(), player.pid());

    const Answer started = call(port, "POST", "/broadcast/start");
    ASSERT_EQ(started.status, 200) << QJsonDocument(started.body).toJson().toStdString();
    EXPECT_EQ(started.body[u"message"_s].toString(), u"Broadcasting started"_s);
    Answer status;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            test::processEventsUntil([] { return false; }, 50ms); // a poll, not a flood
            status = call(port, "GET", "/status");
            return status.body[u"connectionStatus"_s].toString() == u"connected"_s;
        },
        kWait))
        << QJsonDocument(status.body).toJson().toStdString();

    const Answer titled = call(port, "POST", "/metadata", {{u"title"_s, u"Night Shift"_s}});
    ASSERT_EQ(titled.status, 200);
    EXPECT_TRUE(test::waitForMountStatus(
        icecastPeer.host, icecastPeer.port, mount, [](const QJsonObject& entry) {
            return entry[u"title"_s].toString() == u"Night Shift"_s;
        }));

    test::IcecastListener listener(icecastPeer.host, icecastPeer.port, mount);
    ASSERT_TRUE(listener.waitForHead());
    ASSERT_EQ(listener.status(), 200);
    ASSERT_TRUE(listener.waitForBody(48'000)) << listener.body().size(); // 3 s at 128 kbit/s

    status = call(port, "GET", "/status");
    EXPECT_TRUE(status.body[u"isStreaming"_s].toBool());
    EXPECT_EQ(status.body[u"selectedSource"_s].toString(), state->selectedSource()->name);
    EXPECT_EQ(status.body[u"metadata"_s].toObject()[u"title"_s].toString(), u"Night Shift"_s);
    EXPECT_GT(status.body[u"levels"_s].toObject()[u"peakLeft"_s].toDouble(), -40.0);
    const Answer health = call(port, "GET", "/health");
    EXPECT_TRUE(health.body[u"isStreaming"_s].toBool());
    EXPECT_TRUE(health.body[u"networkConnected"_s].toBool());

    const Answer stopped = call(port, "POST", "/broadcast/stop");
    EXPECT_EQ(stopped.status, 200);
    EXPECT_FALSE(call(port, "GET", "/status").body[u"isStreaming"_s].toBool());
    ASSERT_TRUE(listener.waitForClose());

    const QString file = folder.filePath(u"heard.mp3"_s);
    QFile heard(file);
    ASSERT_TRUE(heard.open(QIODevice::WriteOnly));
    heard.write(listener.body());
    heard.close();
    const test::MonoAudio decoded = test::decodeToMono(file, kDecodeRate);
    ASSERT_TRUE(decoded.ok) << decoded.report.toStdString();
    ASSERT_GE(decoded.samples.size(), std::size_t{2} * kDecodeRate);
    const std::span<const float> window =
        std::span(decoded.samples).subspan(kDecodeRate, kDecodeRate / 2);
    const double expected = kToneAmplitude * std::numbers::sqrt2; // two channels mixed to one
    EXPECT_NEAR(test::toneAmplitude(window, kTone, kDecodeRate), expected, 0.2 * expected);
}

} // namespace
} // namespace zelvor::api
