#pragma once

// The world around a controller in tests: a sound server in memory with three playing
// applications and two microphones, a settings file, a keyring that answers later (or when the
// test says), a manual clock, a network thread.

#include "account/stream_api_client.h"
#include "audio/now_playing_source.h"
#include "audio/process_tap_manager.h"
#include "audio/testing/fake_audio_backend.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/destination_storage.h"
#include "common/app_identity.h"
#include "common/keyring_session.h"
#include "common/settings_store.h"
#include "common/testing/fake_keyring.h"
#include "common/testing/flaky_secret_store.h"
#include "encoding/encoding_pipeline.h"
#include "streaming/testing/fake_network_path_source.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace zelvor::broadcast::testing {

using namespace Qt::StringLiterals;
using model::ServerDestination;

const QString kKeysAccount = QString::fromLatin1(kStreamKeysAccount);
const QString kService = QString::fromLatin1(common::kApplicationId);

/// A media player that plays what the test says.
class ScriptedNowPlaying final : public audio::NowPlayingSource
{
public:
    explicit ScriptedNowPlaying(std::shared_ptr<QVariantMap> playing)
        : m_playing(std::move(playing))
    {}
    bool isAvailable() const override { return true; }
    QVariantMap nowPlaying() override { return *m_playing; }

private:
    std::shared_ptr<QVariantMap> m_playing;
};

class FakeControlServer final : public ControlServer
{
public:
    explicit FakeControlServer(std::vector<QString>& log) : m_log(log) {}
    void start() override { m_log.push_back(u"start"_s); }
    void stop() override { m_log.push_back(u"stop"_s); }

private:
    std::vector<QString>& m_log;
};

/// The world around a controller: a sound server with three playing applications and two
/// microphones, a settings file, a keyring, a manual clock, the connections' thread.
///
/// The keyring's items are `secrets`, which tests read and write directly; the controller reaches
/// them through `keyring`, whose answers come from the event loop as the desktop's do (or, once
/// held, when the test says), each controller in a keyring session of its own, as each run of
/// the application has. make() and storedKeys() first let the keyring answer what it was asked,
/// unless it is held.
struct Rig
{
    Rig() : settings(dir.filePath(u"settings.ini"_s))
    {
        network.start();
        addApplication(1, u"Radio"_s, u"org.radio"_s);
        addApplication(2, u"audio editor"_s, u"org.editor"_s);
        addApplication(3, u"Browser"_s, u"org.browser"_s);
        backend->sourceList = {{10, u"mic.usb"_s, u"USB Microphone"_s, 1, false},
                               {11, u"out.monitor"_s, u"Monitor of Output"_s, 2, true},
                               {12, u"mic.builtin"_s, u"Built-in Microphone"_s, 2, false}};
    }

    void addApplication(std::uint32_t index, const QString& name, const QString& id)
    {
        audio::ClientInfo client;
        client.index = index;
        client.applicationName = name;
        client.applicationId = id;
        client.processId = static_cast<std::int32_t>(1000 + index);
        backend->clientList.push_back(client);
        backend->addSinkInput(index);
    }

    BroadcasterDependencies dependencies(bool isTestRun = false)
    {
        BroadcasterDependencies d;
        d.audioBackend = backend;
        d.clock = &clock;
        d.settings = &settings;
        d.keyring =
            sessions.emplace_back(std::make_unique<common::KeyringSession>(keyring, clock)).get();
        d.networkPathSource = &path;
        d.makeNowPlayingSource = [playing = playing] {
            return std::make_unique<ScriptedNowPlaying>(playing);
        };
        d.recordingsDirectory = dir.filePath(u"recordings"_s);
        d.diagnosticsDirectory = dir.filePath(u"logs"_s);
        d.recordingsFreeSpace = [](const QString&) {
            return std::optional<std::uint64_t>(1e12);
        };
        d.fileExists = [](const QString&) {
            return false;
        };
        d.makeControlServer = [this](BroadcasterState&) {
            return std::make_unique<FakeControlServer>(controlLog);
        };
        d.networkThread = &network;
        // As the application's: the hosted service's API as the settings name it.
        d.streamAPIOptions = account::StreamAPIClientOptions::forHostedService(settings);
        d.isTestRun = isTestRun;
        return d;
    }

    std::unique_ptr<BroadcasterState> make(bool isTestRun = false)
    {
        auto state = std::make_unique<BroadcasterState>(dependencies(isTestRun));
        settleKeyring();
        return state;
    }

    /// Lets the keyring answer every job it has, and those the answers start in turn; nothing
    /// while it is held.
    void settleKeyring()
    {
        if (keyring.isHeld()) {
            return;
        }
        if (!test::processEventsUntil([this] { return keyring.waitingJobs() == 0; })) {
            qFatal("The keyring's jobs were not answered");
        }
        test::processPendingEvents();
    }

    /// The keyring session of the controller made last.
    common::KeyringSession& session() { return *sessions.back(); }

    /// Plays a 1 kHz tone at 0.3 on the output (the default sink's monitor) for `cycles` capture
    /// cycles of 512 frames, going on where the last call ended.
    void playTone(int cycles)
    {
        for (int cycle = 0; cycle < cycles; ++cycle) {
            deliverTone(kCycleFrames);
        }
    }

    /// `seconds` seconds of the tone (playTone()) to the broadcast `state` runs, at the pace its
    /// capture takes them in: a cycle's worth at a time, handed over, waited for until the
    /// broadcast's encoder is through with it, then the clock moved on by its length and the
    /// events run. Neither the capture nor the encoder falls behind and throws any of it away,
    /// however slow the machine. False when nothing broadcasts, or the encoder did not take a
    /// cycle within the deadline.
    [[nodiscard]] bool playSeconds(const BroadcasterState& state, int seconds)
    {
        const std::int64_t end = played + std::int64_t{seconds} * kFrameRate;
        while (played < end) {
            const encoding::EncodingPipeline* pipeline = state.primaryPipeline();
            if (!pipeline) {
                return false;
            }
            const std::int64_t from = played;
            deliverTone(static_cast<std::size_t>(std::min<std::int64_t>(kCycleFrames, end - from)));
            // The capture runs a cycle for each whole cycle's worth, and hands it to the encoder.
            const std::int64_t cycled = toMonitor / kCycleFrames * kCycleFrames;
            if (!test::processEventsUntil([&] { return pipeline->handledFrames() >= cycled; })) {
                return false;
            }
            clock.advance(timeOf(played) - timeOf(from));
            test::processPendingEvents();
        }
        return true;
    }

    /// The capture's cycle, and the frames of a second.
    static constexpr int kCycleFrames = audio::ProcessTapManager::kCycleFrames;
    static constexpr std::int64_t kFrameRate = 48000;

    /// `frames` frames of the tone on the output's monitor, going on where the last ended.
    void deliverTone(std::size_t frames)
    {
        const auto stream = backend->recordStream(u"speakers.monitor"_s, std::nullopt);
        if (!stream) {
            qFatal("The sound server in memory has no output monitor");
        }
        if (stream != monitorStream) {
            monitorStream = stream;
            toMonitor = 0;
        }
        std::vector<float> interleaved(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            const float sample =
                0.3F * float(std::sin(2.0 * M_PI * 1000.0 * double(played++) / double(kFrameRate)));
            interleaved[2 * i] = interleaved[2 * i + 1] = sample;
        }
        backend->deliver(*stream, interleaved.data(), frames);
        toMonitor += static_cast<std::int64_t>(frames);
    }

    /// How long `frames` frames play, to the nanosecond below.
    static std::chrono::nanoseconds timeOf(std::int64_t frames)
    {
        return std::chrono::nanoseconds(frames * 1'000'000'000 / kFrameRate);
    }

    /// A destination with a stream key at 127.0.0.1:`port`: enough to start a broadcast, whether
    /// or not anything listens there.
    static std::shared_ptr<ServerDestination> localDestination(std::uint16_t port,
                                                               bool isEnabled = true)
    {
        model::StreamConfig config;
        config.serverURL = u"127.0.0.1"_s;
        config.port = port;
        config.streamKey = u"hackme"_s;
        return std::make_shared<ServerDestination>(
            QUuid::createUuid(), config, u"Local"_s, isEnabled);
    }

    /// The stream keys in the keyring, by destination id (once it has answered what it was
    /// asked); storedEntry() has them with the servers they belong to.
    QJsonObject storedKeys()
    {
        QJsonObject keys = storedEntry();
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if (it.value().isObject()) {
                it.value() = it.value().toObject().value(u"key"_s);
            }
        }
        return keys;
    }

    QJsonObject storedEntry()
    {
        settleKeyring();
        const auto stored = secrets.get(kKeysAccount, kService);
        return stored && *stored ? QJsonDocument::fromJson(stored->value().toUtf8()).object()
                                 : QJsonObject();
    }

    /// Stores a list of destinations the way an earlier run left it.
    void storeDestinations(const model::ServerDestinationList& list)
    {
        if (!DestinationStorage(settings, secrets).save(list)) {
            qFatal("The destinations could not be stored");
        }
    }

    QTemporaryDir dir;
    common::SettingsStore settings;
    common::testing::FlakySecretStore secrets;
    common::testing::FakeKeyring keyring{secrets};
    test::ManualClock clock;
    std::deque<std::unique_ptr<common::KeyringSession>> sessions; // one per controller made
    std::shared_ptr<audio::testing::FakeAudioBackend> backend =
        std::make_shared<audio::testing::FakeAudioBackend>();
    streaming::testing::FakeNetworkPathSource path;
    std::shared_ptr<QVariantMap> playing = std::make_shared<QVariantMap>();
    std::vector<QString> controlLog;
    std::int64_t played = 0; // frames of the tone played so far
    // The output's monitor stream the tone went to last, and the frames it has been handed.
    std::optional<audio::AudioBackend::StreamId> monitorStream;
    std::int64_t toMonitor = 0;
    /// Stops after the controller (a member of the test, made later) is gone.
    struct NetworkThread : QThread
    {
        NetworkThread() = default;
        NetworkThread(const NetworkThread&) = delete;
        NetworkThread& operator=(const NetworkThread&) = delete;
        ~NetworkThread() override
        {
            quit();
            wait();
        }
    } network;
};

} // namespace zelvor::broadcast::testing
