/*
 * Sets up what a broadcast benchmark runs on: the peers, a programme file on disk, and a
 * Broadcaster that owns the application state and its network thread. prepare() comes first and
 * yields the peers and the file's path, then makeBroadcaster() connects to the sound server and
 * switches the audio processing on, and streamTo() sets one destination per codec. Signals from
 * the state record the moments at which all destinations became connected, which
 * allConnectedSince() later searches. Those waits depend on a running Qt event loop, which
 * runEventsUntil() provides.
 */
#include "broadcast_bench/broadcast_setup.h"

#include "audio/audio_processor.h"
#include "audio/pulse_audio_backend.h"
#include "audio/spectrum_analyzer.h"
#include "broadcast/broadcaster_dependencies.h"
#include "harness/broadcast_codecs.h"
#include "harness/programme_audio.h"
#include "model/audio_source.h"
#include "model/connection_status.h"
#include "model/server_destination.h"
#include "model/stream_config.h"
#include "streaming/send_pacer.h"

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace zelvor::bench::broadcast {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using zelvor::broadcast::BroadcasterDependencies;
using zelvor::model::ConnectionStatus;
using zelvor::model::ServerDestination;
using zelvor::model::StreamConfig;
using Codec = BroadcastCodec;

namespace {

constexpr auto& kCodecs = kBroadcastCodecs;

constexpr std::int64_t kBitrate = 128'000;

/// Writes the programme as a 32-bit float WAV file at 48000 Hz stereo, piece by piece, so the
/// benchmark's own memory stays out of the figures.
bool writeProgramme(const QString& path, int seconds)
{
    constexpr int kRate = zelvor::bench::ProgrammeAudio::kRate;
    constexpr int kChannels = zelvor::bench::ProgrammeAudio::kChannels;
    constexpr std::uint32_t kBytesPerFrame = kChannels * sizeof(float);
    // The size must fit the 32-bit fields of a WAV header. At 48000 frames of 8 bytes, one second
    // takes 384000 bytes, so the limit is 11184 whole seconds.
    const auto dataBytes = static_cast<std::uint32_t>(seconds) * kRate * kBytesPerFrame;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QByteArray header;
    // WAV numbers are little-endian, so the bytes are appended lowest first whatever the host's
    // order: 48000 (0xBB80) becomes 80 BB 00 00.
    const auto append32 = [&header](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            header.append(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    const auto append16 = [&header](std::uint16_t value) {
        header.append(static_cast<char>(value & 0xFF));
        header.append(static_cast<char>(value >> 8));
    };
    header.append("RIFF");
    // The RIFF size leaves out its own 8-byte start. The 36 bytes are "WAVE" (4), the fmt chunk (8
    // + 16) and the data chunk's start (8).
    append32(36 + dataBytes);
    header.append("WAVEfmt ");
    append32(16);
    append16(3); // IEEE float
    append16(kChannels);
    append32(kRate);
    append32(kRate * kBytesPerFrame);
    append16(kBytesPerFrame);
    append16(32);
    header.append("data");
    append32(dataBytes);
    if (file.write(header) != header.size()) {
        return false;
    }
    zelvor::bench::ProgrammeAudio programme;
    // A tenth of a second is 4800 frames, or 9600 floats. Ten such pieces per second add up
    // exactly to dataBytes; a rate not divisible by 10 would leave the header's sizes too large.
    std::vector<float> piece(static_cast<std::size_t>(kRate / 10) * kChannels);
    for (int i = 0; i < seconds * 10; ++i) {
        programme.next(piece.data(), kRate / 10);
        const auto bytes = static_cast<qint64>(piece.size()) * qint64{sizeof(float)};
        if (file.write(reinterpret_cast<const char*>(piece.data()), bytes) != bytes) {
            return false;
        }
    }
    return true;
}

/// The programme's file, written at the first call; empty when it cannot be written.
QString programmeFile()
{
    // The folder must be declared before the path, whose initialiser uses it. Being static, it
    // lasts until the program exits and then removes the file. A failure is kept too: later calls
    // return the same empty path without trying again.
    static const QTemporaryDir folder;
    static const QString path = [] {
        const QString file = folder.filePath(u"programme.wav"_s);
        return folder.isValid() && writeProgramme(file, kProgrammeSeconds) ? file : QString();
    }();
    return path;
}

std::shared_ptr<zelvor::audio::AudioBackend> connectSoundServer(const Peers& peers,
                                                                const QString& name)
{
    auto backend = zelvor::audio::PulseAudioBackend::connect(name, peers.pulseServer);
    if (!backend) {
        return nullptr;
    }
    return *backend;
}

} // namespace

// On failure the benchmark is already marked as skipped, so a caller that gets nullopt only has to
// return.
std::optional<Inputs> prepare(benchmark::State& state)
{
    auto peer = soundServerAndIcecast();
    if (!peer || peer->icecastBinary.isEmpty()) {
        state.SkipWithError("the sound server and icecast2 peers are missing: run under "
                            "scripts/test.sh --with-peers");
        return std::nullopt;
    }
    QString wav = programmeFile();
    if (wav.isEmpty()) {
        state.SkipWithError("cannot write the programme");
        return std::nullopt;
    }
    return Inputs{std::move(*peer), std::move(wav)};
}

// Tests the condition once before any event runs, then every interval until it holds or the
// deadline passes. The condition is called repeatedly, so it must bear being evaluated more than
// once.
bool runEventsUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds deadline,
                    std::chrono::milliseconds every)
{
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    check.start(every);
    // With the loop as context, a deadline still pending when this function returns is dropped
    // instead of reaching a destroyed loop.
    QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
    loop.exec();
    // Asking again tells success from timeout, and counts a condition that came true just at the
    // deadline.
    return done();
}

Broadcaster::Broadcaster(std::shared_ptr<zelvor::audio::AudioBackend> backend)
    : m_settings(m_folder.filePath(u"settings.ini"_s))
{
    QDir().mkpath(m_folder.filePath(u"recordings"_s));
    m_networkThread.setObjectName(u"network"_s);
    m_networkThread.start();
    BroadcasterDependencies dependencies;
    dependencies.audioBackend = std::move(backend);
    dependencies.clock = &m_clock;
    dependencies.settings = &m_settings;
    dependencies.keyring = &m_keyring;
    dependencies.networkPathSource = &m_networkPath;
    dependencies.recordingsDirectory = m_folder.filePath(u"recordings"_s);
    dependencies.networkThread = &m_networkThread;
    dependencies.icecastOptions.pacer =
        zelvor::streaming::SendPacer::create(m_clock, &m_networkThread);
    // No process or device scans and no control API: the broadcast itself is what counts.
    dependencies.isTestRun = true;
    m_state = std::make_unique<BroadcasterState>(std::move(dependencies));
    // Every moment at which the destinations became all connected, as the controller tells.
    const auto note = [this] {
        // Only the change from not connected to connected is recorded, so repeated signals add
        // nothing. If the last destination connects at 2 s, one drops at 5 s and returns at 6 s,
        // the list holds 2 s and 6 s.
        const bool connected = allConnected();
        if (connected && !m_wasAllConnected) {
            m_allConnected.push_back(SteadyClock::now());
        }
        m_wasAllConnected = connected;
    };
    QObject::connect(m_state.get(), &BroadcasterState::connectionStatusChanged, note);
    QObject::connect(m_state.get(), &BroadcasterState::destinationsChanged, note);
}

Broadcaster::~Broadcaster()
{
    // The state holds a pointer to the network thread, so it goes first, while that thread still
    // runs. The wait is needed because Qt aborts the program when a running QThread is destroyed.
    m_state.reset();
    m_networkThread.quit();
    m_networkThread.wait();
}

void Broadcaster::processEverything()
{
    zelvor::audio::AudioProcessor& processor = m_state->audioProcessor();
    processor.setEnabled(true);
    processor.setGateEnabled(true);
    processor.setCompressorEnabled(true);
    processor.setLimiterEnabled(true);
    processor.setEqEnabled(true);
    processor.setEqLowGain(3.0F);
    processor.setEqMidGain(-2.0F);
    processor.setEqHighGain(2.0F);
    m_state->spectrumAnalyzer().setEnabled(true);
    m_state->setNormalizeLoudness(true);
}

QStringList Broadcaster::streamTo(const QString& host, std::uint16_t port, const QString& password)
{
    zelvor::model::ServerDestinationList destinations;
    QStringList mounts;
    // A fresh identifier for each call keeps its mount points apart from those of earlier calls on
    // the same server; the codec's extension keeps them apart within the call.
    const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
    for (const Codec& codec : kCodecs) {
        StreamConfig config;
        config.serverURL = host;
        config.port = port;
        config.mountpoint = u"/zelvor-bench-%1.%2"_s.arg(run, QLatin1StringView(codec.extension));
        config.username = u"source"_s;
        config.streamKey = password;
        config.contentType = codec.type;
        config.bitrate = kBitrate;
        mounts << config.mountpoint;
        destinations.append(std::make_shared<ServerDestination>(
            QUuid::createUuid(), config, QLatin1StringView(codec.name), true));
    }
    // Returns without waiting for connections; the mount points come back in the order of the
    // codecs.
    m_state->setDestinations(destinations);
    return mounts;
}

bool Broadcaster::allConnected() const
{
    const auto& destinations = m_state->destinations();
    // std::all_of is true for an empty list, so without this test a state with no destinations
    // would count as connected.
    return !destinations.isEmpty() &&
           std::all_of(destinations.begin(), destinations.end(), [](const auto& destination) {
               return destination->connectionStatus().kind == ConnectionStatus::Kind::connected;
           });
}

// Times are appended from a steady clock and so ascend, which makes the first match the earliest.
// With 2 s and 6 s recorded, asking from 3 s gives 6 s and from 7 s gives nothing. Destinations
// that connected before the given time and stayed so also give nothing.
std::optional<SteadyClock::time_point>
Broadcaster::allConnectedSince(SteadyClock::time_point since) const
{
    for (const SteadyClock::time_point at : m_allConnected) {
        if (at >= since) {
            return at;
        }
    }
    return std::nullopt;
}

void Broadcaster::stop()
{
    m_state->stopBroadcasting();
    // Events must run here for the streaming state to change. The wait ends after 30 s at the
    // latest and its outcome is not reported, so a caller that needs certainty has to check
    // isStreaming().
    runEventsUntil([this] { return !m_state->isStreaming(); }, 30s);
}

// Returns null once the benchmark is marked as skipped, so callers must check before use. The
// result has processing on and the system-wide source selected, but no destinations until
// streamTo().
std::unique_ptr<Broadcaster>
makeBroadcaster(benchmark::State& state, const Peers& peer, const QString& name)
{
    const auto backend = connectSoundServer(peer, name);
    if (!backend) {
        state.SkipWithError("cannot connect to the sound server");
        return nullptr;
    }
    auto broadcaster = std::make_unique<Broadcaster>(backend);
    broadcaster->processEverything();
    broadcaster->state().setSelectedSource(zelvor::model::AudioSource::systemWide());
    return broadcaster;
}

} // namespace zelvor::bench::broadcast
