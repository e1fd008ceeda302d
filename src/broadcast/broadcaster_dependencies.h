#pragma once

#include "account/stream_api_client.h"
#include "audio/cycle_driver.h"
#include "audio/recording_file.h"
#include "audio/stream_recorder.h"
#include "broadcast/control_server.h"
#include "streaming/icecast_client.h"

#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace zelvor::audio {
class AudioBackend;
class NowPlayingSource;
} // namespace zelvor::audio

namespace zelvor::common {
class Clock;
class KeyringSession;
class SettingsStore;
} // namespace zelvor::common

namespace zelvor::streaming {
class NetworkPathSource;
} // namespace zelvor::streaming

namespace zelvor::broadcast {

/// Held while a broadcast runs: the system does not idle (sleep, screen saver) until it goes.
class BroadcastActivity
{
public:
    virtual ~BroadcastActivity() = default;
};

/// Everything the controller needs of the world outside the process: the sound server, time, the
/// settings file and the keyring, the network's state, the media players, the recordings folder
/// and the local control API. The application passes the real ones; tests pass doubles, so the
/// controller runs without sound hardware, network, keyring or real time. Every pointer outlives
/// the controller.
struct BroadcasterDependencies
{
    /// Capture, the process and input-device lists, the preview.
    std::shared_ptr<audio::AudioBackend> audioBackend;
    /// How long a refresh of the process or input-device list waits for the sound server before
    /// it keeps the list it has and takes the answer whenever it comes (tests of a stalled server
    /// use zero).
    std::chrono::milliseconds soundServerWait{500};
    /// Steady time for every delay and duration, wall time for time stamps and schedules.
    common::Clock* clock = nullptr;
    /// The user's settings ("selectedMicDeviceUID", the destination list, ...).
    common::SettingsStore* settings = nullptr;
    /// The keyring as this session uses it: the destinations' stream keys (one entry), and the
    /// one report when it stops answering.
    common::KeyringSession* keyring = nullptr;
    /// The network's default route, for the network monitor.
    streaming::NetworkPathSource* networkPathSource = nullptr;
    /// The source of the now-playing monitor; none: a monitor that never hears of a player.
    std::function<std::unique_ptr<audio::NowPlayingSource>()> makeNowPlayingSource;
    /// Where local recordings go, the free-space query and the file writer (empty: the file
    /// system's figure, CAF files).
    QString recordingsDirectory;
    audio::StreamRecorder::FreeSpaceQuery recordingsFreeSpace;
    audio::RecordingFile::Opener openRecordingFile;
    /// The application's logs folder, where each broadcast leaves the diagnostic copy of its
    /// first encoded bytes; empty: no copy.
    QString diagnosticsDirectory;
    /// Whether a local file exists (a stored file source is restored only while it does).
    std::function<bool(const QString& path)> fileExists;
    /// The local control API; none: no API (tests).
    ControlServerFactory makeControlServer;
    /// The thread every Icecast connection lives on; it runs as long as the controller.
    QThread* networkThread = nullptr;
    /// The connections' time-outs and trusted authorities (tests shorten the times).
    streaming::IcecastClientOptions icecastOptions;
    /// The hosted stream API: its trusted address (the only one the access token goes to) and
    /// authorities.
    account::StreamAPIClientOptions streamAPIOptions;
    /// Who runs the capture cycles (tests and benchmarks may drive them themselves).
    audio::CycleDriver captureDriver = audio::CycleDriver::captureThread;
    /// Keeps the system from idling while live, with the reason shown to the user; none: nothing.
    std::function<std::unique_ptr<BroadcastActivity>(const QString& reason)> beginActivity;
    /// A test run: the start-up leaves out the process and device scans, the recorder's and the
    /// now-playing monitor's handlers and the control API.
    bool isTestRun = false;
};

} // namespace zelvor::broadcast
