// The broadcast controller end to end against the real peers: a player (pacat) plays a tone into
// the sound server's default sink, the controller captures all system audio, encodes it once per
// codec and streams it to every enabled destination, and listeners of icecast2's mounts decode
// (ffmpeg) what the audience gets, while a recording server of the test's own keeps every byte a
// destination sends. A stream must be whole from the first byte a destination sends (also when it
// joins late) to the last: the stop sends the encoders' last bytes before the connections close,
// so an Ogg stream ends with its end-of-stream page and an MP3 or ADTS stream with a whole frame.
// A restarted server, a mount that another source holds for a while and a server that stops
// reading are all left behind by the destinations themselves, and an outage shows in the
// broadcast's summary.
//
// The controller runs as the application runs it: real time, a network thread of its own and the
// capture of "All System Audio" (the default sink's monitor). Other tests play their tones into
// the same sink at the same time, so every tone here has a frequency of its own and is measured
// in its own frequency bin. Every wait is a poll with a bounded deadline.

#include "audio/audio_processor.h"
#include "audio/pulse_audio_backend.h"
#include "broadcast/broadcaster_dependencies.h"
#include "broadcast/broadcaster_state.h"
#include "common/audio_frames.h"
#include "common/clock.h"
#include "common/in_memory_secret_store.h"
#include "common/keyring_session.h"
#include "common/settings_store.h"
#include "common/testing/fake_keyring.h"
#include "model/audio_source.h"
#include "model/connection_status.h"
#include "model/server_destination.h"
#include "model/stream_config.h"
#include "streaming/icecast_client.h"
#include "streaming/send_pacer.h"
#include "streaming/testing/fake_network_path_source.h"
#include "support/event_loop.h"
#include "support/glitch_detector.h"
#include "support/icecast_listener.h"
#include "support/icecast_status.h"
#include "support/joined_thread.h"
#include "support/log_capture.h"
#include "support/mono_decode.h"
#include "support/pacat_player.h"
#include "support/parec_recording.h"
#include "support/peer_environment.h"
#include "support/private_icecast.h"
#include "support/private_sound_server.h"
#include "support/scripted_tcp_server.h"
#include "support/tone_amplitude.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelvor::broadcast {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using ContentType = model::StreamConfig::ContentType;
using Status = model::ConnectionStatus;
using Kind = Status::Kind;

constexpr auto kWait = 60s; // only keeps a broken test from hanging: back-offs run in real time
// Quiet enough that the tones of every test on the shared sink stay below full scale together.
constexpr double kToneAmplitude = 0.08;
constexpr int kDecodeRate = 48000; // what every stream is decoded to, whatever its own rate
constexpr std::array kEveryCodec{ContentType::opus, ContentType::mp3, ContentType::aac};

QString uniqueMount(ContentType type)
{
    return u"/zelvor-broadcast-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u"."_s +
           model::fileExtension(type);
}

std::shared_ptr<model::ServerDestination> destination(const QString& host,
                                                      std::uint16_t port,
                                                      const QString& password,
                                                      const QString& mount,
                                                      ContentType type)
{
    model::StreamConfig config;
    config.serverURL = host;
    config.port = port;
    config.mountpoint = mount;
    config.username = u"source"_s;
    config.streamKey = password;
    config.contentType = type;
    config.bitrate = 128'000;
    return std::make_shared<model::ServerDestination>(
        QUuid::createUuid(), config, model::displayName(type), true);
}

// ---- The controller and its world ---------------------------------------------------------------

/// A controller as the application makes it, on the real sound server and the real clock, with a
/// network thread of its own; the settings, the keyring and the network's path are doubles (the
/// path says a wired network is up). It captures "All System Audio", with the processing chain
/// (gate, compressor, limiter) switched off.
class Rig
{
public:
    explicit Rig(const test::PulsePeer& pulse, streaming::IcecastClientOptions options = {})
        : m_settings(m_folder.filePath(u"settings.ini"_s))
    {
        auto backend = audio::PulseAudioBackend::connect(u"Broadcast Test"_s, pulse.server);
        if (!backend) {
            m_error = backend.error().text;
            return;
        }
        m_path.deliver({true, streaming::InterfaceType::wiredEthernet});
        m_network.thread()->setObjectName(u"network"_s);
        m_network.start();

        BroadcasterDependencies deps;
        deps.audioBackend = *backend;
        deps.clock = &m_clock;
        deps.settings = &m_settings;
        deps.keyring = &m_keyring;
        deps.networkPathSource = &m_path;
        deps.recordingsDirectory = m_folder.filePath(u"recordings"_s);
        deps.recordingsFreeSpace = [](const QString&) {
            return std::optional<std::uint64_t>(std::uint64_t{1} << 40);
        };
        deps.fileExists = [](const QString&) {
            return false;
        };
        deps.networkThread = m_network.thread();
        deps.icecastOptions = std::move(options);
        // The clients write in shared turns, as the application's do.
        deps.icecastOptions.pacer = streaming::SendPacer::create(m_clock, m_network.thread());
        deps.isTestRun = true;
        m_state = std::make_unique<BroadcasterState>(std::move(deps));
        m_state->setSelectedSource(model::AudioSource::systemWide());
        // The level heard is then the level played.
        m_state->audioProcessor().setEnabled(false);
    }

    ~Rig()
    {
        // The controller's connections go with it, on the network thread, which must outlive
        // them.
        m_state.reset();
        EXPECT_TRUE(m_network.stop()) << "the network thread does not end";
    }

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    /// Empty when the controller was made.
    QString error() const { return m_error; }
    BroadcasterState& state() { return *m_state; }
    common::Clock& clock() { return m_clock; }

private:
    QTemporaryDir m_folder;
    common::SystemClock m_clock;
    common::SettingsStore m_settings;
    common::InMemorySecretStore m_secrets;
    common::testing::FakeKeyring m_keyringJobs{m_secrets};
    common::KeyringSession m_keyring{m_keyringJobs, m_clock};
    streaming::testing::FakeNetworkPathSource m_path;
    test::JoinedThread m_network;
    std::unique_ptr<BroadcasterState> m_state;
    QString m_error;
};

/// Every status each destination of the list has shown, one entry per change, sampled whenever
/// the controller says something changed and at every poll.
class StatusHistory
{
public:
    explicit StatusHistory(BroadcasterState& state) : m_state(state)
    {
        const auto sample = [this] {
            this->sample();
        };
        QObject::connect(&state, &BroadcasterState::connectionStatusChanged, &m_context, sample);
        QObject::connect(&state, &BroadcasterState::destinationsChanged, &m_context, sample);
        sample();
    }

    void sample()
    {
        const model::ServerDestinationList& list = m_state.destinations();
        m_history.resize(static_cast<std::size_t>(list.size()));
        for (qsizetype i = 0; i < list.size(); ++i) {
            auto& seen = m_history[static_cast<std::size_t>(i)];
            const Status status = list[i]->connectionStatus();
            if (seen.empty() || !(seen.back() == status)) {
                seen.push_back(status);
            }
        }
    }

    /// The statuses destination `index` has shown, from entry `from` on.
    std::vector<Status> of(std::size_t index, std::size_t from = 0) const
    {
        const auto& seen = m_history.at(index);
        return {seen.begin() + static_cast<std::ptrdiff_t>(std::min(from, seen.size())),
                seen.end()};
    }

    /// How many statuses destination `index` has shown so far: a mark to look from later.
    std::size_t mark(std::size_t index) const { return m_history.at(index).size(); }

    /// Waits until every destination's status satisfies `done`.
    bool waitForAll(const std::function<bool(const Status&)>& done,
                    std::chrono::milliseconds deadline = kWait)
    {
        return test::processEventsUntil(
            [&] {
                sample();
                const model::ServerDestinationList& list = m_state.destinations();
                return std::all_of(list.begin(), list.end(), [&](const auto& d) {
                    return done(d->connectionStatus());
                });
            },
            deadline);
    }

    bool waitFor(std::size_t index,
                 const std::function<bool(const Status&)>& done,
                 std::chrono::milliseconds deadline = kWait)
    {
        return test::processEventsUntil(
            [&] {
                sample();
                return done(
                    m_state.destinations().at(static_cast<qsizetype>(index))->connectionStatus());
            },
            deadline);
    }

    std::string describe() const
    {
        std::string text;
        for (std::size_t i = 0; i < m_history.size(); ++i) {
            text += "\n  " +
                    m_state.destinations().at(static_cast<qsizetype>(i))->name().toStdString() +
                    ":";
            for (const Status& status : m_history[i]) {
                text += " [" + status.displayText().toStdString() + "]";
            }
        }
        return text;
    }

private:
    BroadcasterState& m_state;
    QObject m_context; // ends the connections with the history
    std::vector<std::vector<Status>> m_history;
};

bool isConnected(const Status& status)
{
    return status.kind == Kind::connected;
}

bool isNotConnected(const Status& status)
{
    return status.kind != Kind::connected;
}

/// Whether `states` holds a reconnecting status and, after it, a connected one.
bool reconnectedAfterALoss(const std::vector<Status>& states)
{
    const auto lost = std::find_if(
        states.begin(), states.end(), [](const Status& s) { return s.kind == Kind::reconnecting; });
    return lost != states.end() && std::find_if(lost, states.end(), isConnected) != states.end();
}

/// The time during which the broadcast as a whole was not connected after it first was, as the
/// test saw the controller's overall status change.
class OutageMeter
{
public:
    OutageMeter(BroadcasterState& state, const common::Clock& clock)
        : m_state(state), m_clock(clock)
    {
        QObject::connect(
            &state, &BroadcasterState::connectionStatusChanged, &m_context, [this] { update(); });
        update();
    }

    double seconds() const { return m_seconds; }

private:
    void update()
    {
        const bool connected = m_state.connectionStatus().kind == Kind::connected;
        const auto now = m_clock.steadyNow();
        if (connected) {
            if (m_downSince) {
                m_seconds += std::chrono::duration<double>(now - *m_downSince).count();
                m_downSince.reset();
            }
            m_wasConnected = true;
        } else if (m_wasConnected && !m_downSince) {
            m_downSince = now;
        }
    }

    BroadcasterState& m_state;
    const common::Clock& m_clock;
    QObject m_context;
    bool m_wasConnected = false;
    std::optional<std::chrono::steady_clock::time_point> m_downSince;
    double m_seconds = 0.0;
};

// ---- What the audience gets ---------------------------------------------------------------------

/// The amplitude of the sine at frequency in samples.
double amplitudeAt(std::span<const float> samples, double frequency)
{
    return test::toneAmplitude(samples, frequency, kDecodeRate);
}

/// The frequency, in whole hertz within 50 Hz of `around`, at which `samples` are loudest: a
/// stream encoded or decoded at the wrong rate carries the tone somewhere else.
double loudestFrequencyNear(std::span<const float> samples, double around)
{
    double best = around;
    double bestAmplitude = -1.0;
    for (double f = around - 50.0; f <= around + 50.0; f += 1.0) {
        const double amplitude = amplitudeAt(samples, f);
        if (amplitude > bestAmplitude) {
            best = f;
            bestAmplitude = amplitude;
        }
    }
    return best;
}

/// `seconds` of decoded audio (`samples` hold at least that), starting `from` seconds into it.
std::span<const float>
stretchAt(const std::vector<float>& samples, double from, double seconds = 0.5)
{
    const auto first = static_cast<std::size_t>(from * kDecodeRate);
    return std::span(samples).subspan(first, static_cast<std::size_t>(seconds * kDecodeRate));
}

/// The level of the sine at frequency in samples: the median of its amplitude over their
/// successive 50 ms. On a loaded machine the sound server itself now and then loses a few
/// milliseconds of a player that did not keep up (silence in their place, or the rest of the
/// player's audio a little later), and every listener gets that as it was played. An amplitude
/// taken over the whole window would take the blow, all the more as a delay turns the tone's
/// phase, so that the two sides of the break cancel each other in part; the median is low only
/// when the tone is low most of the time.
double levelOf(std::span<const float> samples, double frequency)
{
    constexpr std::size_t kPiece = kDecodeRate / 20;
    std::vector<double> levels;
    for (std::size_t at = 0; at + kPiece <= samples.size(); at += kPiece) {
        levels.push_back(amplitudeAt(samples.subspan(at, kPiece), frequency));
    }
    if (levels.empty()) {
        return 0.0;
    }
    const auto middle = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2);
    std::nth_element(levels.begin(), middle, levels.end());
    return *middle;
}

/// Checks that a window of decoded audio (half a second or more) carries the played tone at its
/// frequency and level. The level is the one played (the processing chain is switched off), as
/// ffmpeg mixes two equal channels down to one: each at 1/sqrt(2), so the sum is sqrt(2) times
/// either. LAME's MP3 frames, at 128 kbit/s, play 0.95 of the level they were given, still well
/// within the margin.
void expectTone(std::span<const float> window, double frequency)
{
    const double expected = kToneAmplitude * std::numbers::sqrt2;
    EXPECT_NEAR(loudestFrequencyNear(window, frequency), frequency, 2.0);
    EXPECT_NEAR(levelOf(window, frequency), expected, 0.2 * expected);
}

/// The length of the MPEG-1, -2 or -2.5 Layer III frame at `at`, or nothing when no frame header
/// starts there.
std::optional<qsizetype> mp3FrameLength(const QByteArray& bytes, qsizetype at)
{
    if (at + 4 > bytes.size()) {
        return std::nullopt;
    }
    const auto byte = [&](qsizetype i) {
        return static_cast<std::uint8_t>(bytes[at + i]);
    };
    // Sync, a known version, Layer III.
    const int version = (byte(1) >> 3) & 0x3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    if (byte(0) != 0xff || (byte(1) & 0xe0) != 0xe0 || version == 1 ||
        ((byte(1) >> 1) & 0x3) != 1) {
        return std::nullopt;
    }
    static constexpr std::array<int, 16> kMpeg1{
        0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr std::array<int, 16> kMpeg2{
        0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static constexpr std::array<int, 4> kRates{44100, 48000, 32000, 0};
    const int bitrate = (version == 3 ? kMpeg1 : kMpeg2)[byte(2) >> 4] * 1000;
    const int rate = kRates[(byte(2) >> 2) & 0x3] / (version == 3 ? 1 : version == 2 ? 2 : 4);
    if (bitrate == 0 || rate == 0) {
        return std::nullopt;
    }
    const int padding = (byte(2) >> 1) & 0x1;
    return (version == 3 ? 144 : 72) * bitrate / rate + padding;
}

/// The length of the ADTS frame at `at`, or nothing when no frame header starts there.
std::optional<qsizetype> adtsFrameLength(const QByteArray& bytes, qsizetype at)
{
    if (at + 7 > bytes.size()) {
        return std::nullopt;
    }
    const auto byte = [&](qsizetype i) {
        return static_cast<std::uint8_t>(bytes[at + i]);
    };
    if (byte(0) != 0xff || (byte(1) & 0xf6) != 0xf0) {
        return std::nullopt;
    }
    const qsizetype length = ((byte(3) & 0x3) << 11) | (byte(4) << 3) | (byte(5) >> 5);
    return length >= 7 ? std::optional(length) : std::nullopt;
}

using FrameLength = std::optional<qsizetype> (*)(const QByteArray&, qsizetype);

/// How far the bytes are a chain of whole frames from `from` on: their size when they are whole
/// frames to the last byte.
qsizetype wholeFramesUpTo(const QByteArray& bytes, FrameLength frameLength, qsizetype from = 0)
{
    qsizetype at = from;
    while (at < bytes.size()) {
        const auto length = frameLength(bytes, at);
        if (!length || at + *length > bytes.size()) {
            break;
        }
        at += *length;
    }
    return at;
}

/// Where the first frame of the bytes starts: the first place from which three whole frames
/// follow each other; their size when there is none.
qsizetype firstFrame(const QByteArray& bytes, FrameLength frameLength)
{
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        qsizetype end = at;
        for (int frames = 0; frames < 3; ++frames) {
            const auto length = frameLength(bytes, end);
            if (!length) {
                break;
            }
            end += *length;
            if (frames == 2 && end <= bytes.size()) {
                return at;
            }
        }
    }
    return bytes.size();
}

/// The frame parser of a codec whose stream is a plain run of frames; none for Ogg.
FrameLength frameLengthOf(ContentType type)
{
    switch (type) {
    case ContentType::mp3:
        return mp3FrameLength;
    case ContentType::aac:
        return adtsFrameLength;
    case ContentType::opus:
        break;
    }
    return nullptr;
}

/// What a listener received, cut to whole frames: a listener of an MP3 or ADTS mount joins, and
/// may leave, in the middle of a frame, and ffmpeg loses its way in a stream that starts inside
/// one. An Ogg stream starts with the header pages and whole pages, and stays as it is.
QByteArray wholeFramesOf(const QByteArray& bytes, ContentType type)
{
    const FrameLength frameLength = frameLengthOf(type);
    if (frameLength == nullptr) {
        return bytes;
    }
    const qsizetype first = firstFrame(bytes, frameLength);
    return bytes.sliced(first, wholeFramesUpTo(bytes, frameLength, first) - first);
}

/// The bytes a listener received, as the mono audio ffmpeg decodes from their whole frames.
test::MonoAudio decode(const QByteArray& bytes, ContentType type)
{
    const QByteArray whole = wholeFramesOf(bytes, type);
    QTemporaryDir folder;
    const QString path = folder.filePath(u"received."_s + model::fileExtension(type));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(whole) != whole.size()) {
        return {};
    }
    file.close();
    return test::decodeToMono(path, kDecodeRate);
}

/// A mount's stream as its listener got it to the end, decoded and judged as a tone of
/// `frequency` from the codec's start-up to the stop, less its padding. ffmpeg mixes the two equal
/// channels down to sqrt(2) times either, so the tone played at `amplitude` per channel sounds at
/// `amplitude` and more.
void judgeMount(test::IcecastListener& listener,
                ContentType type,
                double frequency,
                double amplitude,
                test::JudgedRecording& judged,
                std::size_t& samples)
{
    ASSERT_TRUE(listener.waitForClose()) << "the mount did not end";
    const test::MonoAudio decoded = decode(listener.body(), type);
    ASSERT_TRUE(decoded.ok) << decoded.report.toStdString();
    samples = decoded.samples.size();
    judged = test::judgeRecording(
        decoded.samples,
        test::GlitchDetector(frequency, kDecodeRate, test::GlitchDetector::kDecodedThreshold),
        float(amplitude),
        kDecodeRate / 10);
}

/// A recording of the output made beside a broadcast, judged, and how many frames it had at the
/// stop: where a mount's end lies in it.
struct HeardBeside
{
    const test::JudgedRecording& judged;
    std::size_t atStop = 0;
};

/// The breaks of a mount (of `samples` samples, its end at the stop) that no recording made beside
/// it explains. The mount's end lies at a recording's count at the stop, give or take what the
/// capture, the encoder's last frame and the recorder still held then: a tenth of a second. A
/// break of the mount is the sound server's when a recording has one that near the same moment
/// (the server's own reach, as for the capture).
std::vector<test::Glitch> breaksNoRecordingExplains(const std::vector<test::Glitch>& breaks,
                                                    std::size_t samples,
                                                    std::initializer_list<HeardBeside> recordings)
{
    std::vector<test::Glitch> left = breaks;
    for (const HeardBeside& recording : recordings) {
        left = test::unexplainedGlitches(left,
                                         recording.judged.glitches,
                                         static_cast<std::ptrdiff_t>(recording.atStop) -
                                             static_cast<std::ptrdiff_t>(samples),
                                         kDecodeRate / 10,
                                         kDecodeRate / 4);
    }
    return left;
}

struct OggPage
{
    qsizetype offset = 0;
    std::uint8_t headerType = 0;
};

constexpr std::uint8_t kEndOfStream = 0x04;

/// The pages of bytes that start at an Ogg page, or nothing unless they are whole pages to the
/// end.
std::optional<std::vector<OggPage>> oggPages(const QByteArray& bytes)
{
    std::vector<OggPage> pages;
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (at + 27 > bytes.size() || !QByteArrayView(bytes).sliced(at).startsWith("OggS")) {
            return std::nullopt;
        }
        const auto segments = static_cast<std::uint8_t>(bytes[at + 26]);
        qsizetype size = 27 + segments;
        for (int i = 0; i < segments && at + 27 + i < bytes.size(); ++i) {
            size += static_cast<std::uint8_t>(bytes[at + 27 + i]);
        }
        if (at + size > bytes.size()) {
            return std::nullopt;
        }
        pages.push_back({at, static_cast<std::uint8_t>(bytes[at + 5])});
        at += size;
    }
    return pages;
}

/// Checks a whole Ogg Opus stream: whole pages from the identification header on, the
/// end-of-stream flag on the last page and on no other, and oggz-validate's approval.
void expectWholeOggStream(const QByteArray& bytes)
{
    ASSERT_TRUE(bytes.startsWith("OggS")) << "the stream does not start with a page";
    EXPECT_TRUE(bytes.left(200).contains("OpusHead"));
    const auto pages = oggPages(bytes);
    ASSERT_TRUE(pages.has_value()) << "the " << bytes.size() << " bytes are not whole Ogg pages";
    ASSERT_GE(pages->size(), 3U);
    EXPECT_TRUE(pages->back().headerType & kEndOfStream) << "the last page does not end the stream";
    EXPECT_EQ(
        std::count_if(pages->begin(),
                      pages->end(),
                      [](const OggPage& page) { return (page.headerType & kEndOfStream) != 0; }),
        1);

    const QString validator = QStandardPaths::findExecutable(u"oggz-validate"_s);
    ASSERT_FALSE(validator.isEmpty()) << "oggz-validate is not installed (oggz-tools)";
    QTemporaryDir folder;
    const QString path = folder.filePath(u"stream.opus"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {path});
    ASSERT_TRUE(validate.waitForFinished(60'000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
}

/// Where `part` lies, whole, in `whole`; nothing when it is not one stretch of it.
std::optional<qsizetype> stretchIn(const QByteArray& whole, const QByteArray& part)
{
    if (part.size() < 64) {
        return std::nullopt;
    }
    const QByteArray head = part.first(64);
    for (qsizetype at = whole.indexOf(head); at >= 0; at = whole.indexOf(head, at + 1)) {
        if (at + part.size() <= whole.size() &&
            QByteArrayView(whole).sliced(at, part.size()) == part) {
            return at;
        }
    }
    return std::nullopt;
}

/// What a connection of a test server received after the source request's head.
QByteArray streamAfterHead(const QByteArray& received)
{
    const auto headEnd = received.indexOf("\r\n\r\n");
    return headEnd < 0 ? QByteArray{} : received.sliced(headEnd + 4);
}

/// A source of the test's own on one MP3 mount: the source request, then a little silence now
/// and then so that the server keeps it, until it is destroyed.
class MountHolder
{
public:
    MountHolder(const QString& host,
                std::uint16_t port,
                const QString& password,
                const QString& mount)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] {
            m_reply += m_socket.readAll();
        });
        m_socket.connectToHost(host, port);
        const QByteArray authorization = (u"source:"_s + password).toUtf8().toBase64();
        m_socket.write("PUT "_ba + mount.toUtf8() + " HTTP/1.1\r\nHost: "_ba + host.toUtf8() +
                       "\r\nAuthorization: Basic "_ba + authorization +
                       "\r\nContent-Type: audio/mpeg\r\nExpect: 100-continue\r\n\r\n"_ba);
        m_feed.setInterval(200ms);
        QObject::connect(&m_feed, &QTimer::timeout, &m_feed, [this] {
            if (holds()) {
                m_socket.write(QByteArray(1024, '\0'));
            }
        });
        m_feed.start();
    }

    /// Waits for the server's answer: whether it took this source.
    bool waitUntilAnswered()
    {
        test::processEventsUntil([this] {
            return m_reply.contains("\r\n\r\n") ||
                   m_socket.state() == QAbstractSocket::UnconnectedState;
        });
        return holds();
    }

    bool holds() const
    {
        return (m_reply.startsWith("HTTP/1.1 100") || m_reply.startsWith("HTTP/1.1 200") ||
                m_reply.startsWith("HTTP/1.0 200")) &&
               m_socket.state() == QAbstractSocket::ConnectedState;
    }

    QByteArray reply() const { return m_reply; }

private:
    QTcpSocket m_socket;
    QTimer m_feed;
    QByteArray m_reply;
};

// ---- Tests --------------------------------------------------------------------------------------

class BroadcastPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto icecast = test::icecastPeer();
        ZELVOR_REQUIRE_PEER(icecast, "icecast2");
        const auto pulse = test::pulsePeer();
        ZELVOR_REQUIRE_PEER(pulse, test::soundServerName());
        icecastPeer = *icecast;
        pulsePeer = *pulse;
        ASSERT_TRUE(folder.isValid());
    }

    /// Starts the broadcast to the destinations and waits until every one is connected. A test
    /// goes no further when they do not (ASSERT_NO_FATAL_FAILURE): what it would judge next, the
    /// audio after a restart say, would only repeat the failure in other words.
    void startAndConnect(Rig& rig, StatusHistory& history)
    {
        BroadcasterState& state = rig.state();
        ASSERT_TRUE(state.canStartStreaming());
        state.startBroadcasting();
        ASSERT_TRUE(state.isStreaming()) << state.lastError().value_or(QString()).toStdString();
        ASSERT_TRUE(history.waitForAll(isConnected))
            << history.describe()
            << "\nlast error: " << state.lastError().value_or(QString()).toStdString();
    }

    /// A tone played on a sound server of the test's own, with a plain recorder of its output
    /// from then on (parec at 43 ms, the reference).
    struct ToneOnItsOwnServer
    {
        std::unique_ptr<test::PrivateSoundServer> server;
        QProcessEnvironment clients;
        std::unique_ptr<test::PacatPlayer> player;
        QString playerStream; ///< its index
        QString monitor;      ///< parec's --device=… argument for the output's monitor
        std::unique_ptr<test::ParecRecording> reference;
    };

    void playOnItsOwnServer(test::PrivateSoundServer::Kind kind,
                            double frequency,
                            double amplitude,
                            ToneOnItsOwnServer& tone)
    {
        tone.server = test::PrivateSoundServer::make(kind);
        ASSERT_TRUE(tone.server->start()) << tone.server->errorText().toStdString();
        tone.clients = tone.server->clientEnvironment();
        tone.player = std::make_unique<test::PacatPlayer>(
            folder.path(), tone.server->sink(), u"tone"_s, frequency, amplitude, tone.clients);
        QString playing;
        ASSERT_TRUE(test::processEventsUntil([&] {
            QProcess pactl;
            pactl.setProcessEnvironment(tone.clients);
            pactl.start(u"pactl"_s, {u"list"_s, u"short"_s, u"sink-inputs"_s});
            pactl.waitForFinished(20'000);
            playing = pactl.exitCode() == 0 ? QString::fromUtf8(pactl.readAllStandardOutput())
                                            : QString();
            return !playing.isEmpty();
        })) << "the player never played";
        tone.playerStream = playing.section(u'\t', 0, 0);
        tone.monitor = u"--device="_s + tone.server->sink() + u".monitor"_s;
        tone.reference = std::make_unique<test::ParecRecording>(
            folder.filePath(u"reference.raw"_s),
            QStringList{tone.monitor, u"--latency-msec=43"_s, u"--client-name=reference"_s},
            tone.clients);
        ASSERT_TRUE(tone.reference->waitForFrames(kDecodeRate / 10))
            << "the reference does not record";
    }

    /// Broadcasts to an Opus, an MP3 and an AAC mount of icecast2 (kEveryCodec, in that order),
    /// each with a listener whose answer has come.
    void broadcastToEveryCodec(Rig& rig,
                               StatusHistory& history,
                               std::vector<std::unique_ptr<test::IcecastListener>>& listeners)
    {
        model::ServerDestinationList list;
        std::vector<QString> mounts;
        for (const ContentType type : kEveryCodec) {
            mounts.push_back(uniqueMount(type));
            list.append(destination(icecastPeer.host,
                                    icecastPeer.port,
                                    icecastPeer.sourcePassword,
                                    mounts.back(),
                                    type));
        }
        rig.state().setDestinations(list);
        ASSERT_NO_FATAL_FAILURE(startAndConnect(rig, history));
        for (const QString& mount : mounts) {
            listeners.push_back(
                std::make_unique<test::IcecastListener>(icecastPeer.host, icecastPeer.port, mount));
            ASSERT_TRUE(listeners.back()->waitForHead());
            ASSERT_EQ(listeners.back()->status(), 200) << listeners.back()->head().toStdString();
        }
    }

    test::IcecastPeer icecastPeer;
    test::PulsePeer pulsePeer;
    QTemporaryDir folder;
};

// Each codec streams to two destinations: a mount of icecast2, whose listener decodes the played
// tone at its frequency and level, and a recording server of the test's own, which keeps every
// byte it receives. The Opus destinations come first, so the AAC and MP3 pipelines run at
// 48000 Hz as well. The recording server answers only once the stream has run for a while, so its
// destinations join a stream under way, as one does that connects late or again: each recorded
// stream must still be whole from its first byte (MP3 and ADTS frames; Ogg pages, the header pages
// first). The stop ends every stream with its encoder's last audio: each recorded stream is whole
// to its end (for Ogg the last page alone carries the end-of-stream flag, and oggz-validate
// accepts the stream), the listeners got the same bytes, and the server ends each mount.
// icecast2 drops an MP3 or ADTS source's last partial read block when the source leaves, so those
// listeners may miss up to a block (1400 bytes) of the end; of an Ogg stream it passes on every
// page.
TEST_F(BroadcastPeerTest, EveryCodecCarriesThePlayedToneInStreamsWholeToTheStop)
{
    constexpr double kTone = 1322.0;
    constexpr qsizetype kServerReadBlock = 4096; // at least what icecast2 may keep back at the end
    test::PacatPlayer player(
        folder.path(), pulsePeer.sink, u"broadcast-tone"_s, kTone, kToneAmplitude);
    test::ScriptedTcpServer recorder;
    ASSERT_TRUE(recorder.listen());
    recorder.setDefaultScript(test::ScriptedTcpServer::Script::silent()); // answered below
    streaming::IcecastClientOptions options;
    options.timing.replyTimeout = kWait; // the recording server answers late on purpose
    Rig rig(pulsePeer, options);
    ASSERT_TRUE(rig.error().isEmpty()) << rig.error().toStdString();
    BroadcasterState& state = rig.state();

    struct Stream
    {
        ContentType type;
        QString mount;
    };
    const std::array streams{
        Stream{ContentType::opus, uniqueMount(ContentType::opus)},
        Stream{ContentType::aac, uniqueMount(ContentType::aac)},
        Stream{ContentType::mp3, uniqueMount(ContentType::mp3)},
    };
    model::ServerDestinationList list;
    for (const Stream& stream : streams) {
        list.append(destination(icecastPeer.host,
                                icecastPeer.port,
                                icecastPeer.sourcePassword,
                                stream.mount,
                                stream.type));
        list.append(
            destination(u"127.0.0.1"_s, recorder.port(), u"hackme"_s, stream.mount, stream.type));
    }
    state.setDestinations(list);
    StatusHistory history(state);
    ASSERT_TRUE(state.canStartStreaming());
    state.startBroadcasting();
    ASSERT_TRUE(state.isStreaming()) << state.lastError().value_or(QString()).toStdString();
    for (std::size_t i = 0; i < 2 * streams.size(); i += 2) {
        ASSERT_TRUE(history.waitFor(i, isConnected)) << history.describe();
    }

    std::vector<std::unique_ptr<test::IcecastListener>> listeners;
    listeners.reserve(streams.size());
    for (const Stream& stream : streams) {
        listeners.push_back(std::make_unique<test::IcecastListener>(
            icecastPeer.host, icecastPeer.port, stream.mount));
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(model::displayName(streams[i].type).toStdString());
        ASSERT_TRUE(listeners[i]->waitForHead());
        ASSERT_EQ(listeners[i]->status(), 200) << listeners[i]->head().toStdString();
        EXPECT_EQ(listeners[i]->header("Content-Type").value_or("(none)").toStdString(),
                  model::rawValue(streams[i].type).toStdString());
        // A second and more at 128 kbit/s.
        ASSERT_TRUE(listeners[i]->waitForBody(20'000)) << listeners[i]->body().size();
    }

    // The recording server takes its streams now.
    ASSERT_TRUE(test::processEventsUntil([&] { return recorder.connectionCount() == 3; }));
    for (int c = 0; c < recorder.connectionCount(); ++c) {
        recorder.write(c, "HTTP/1.0 200 OK\r\n\r\n");
    }
    ASSERT_TRUE(history.waitForAll(isConnected)) << history.describe();
    // Another second and more of every stream on both.
    const auto recordedOf = [&](const Stream& stream) {
        const QByteArray requestLine = "PUT "_ba + stream.mount.toUtf8() + " "_ba;
        for (int c = 0; c < recorder.connectionCount(); ++c) {
            if (recorder.received(c).startsWith(requestLine)) {
                return streamAfterHead(recorder.received(c));
            }
        }
        return QByteArray();
    };
    ASSERT_TRUE(test::processEventsUntil([&] {
        return std::all_of(streams.begin(), streams.end(), [&](const Stream& stream) {
            return recordedOf(stream).size() >= 16'000;
        });
    }));

    state.stopBroadcasting();
    EXPECT_FALSE(state.isStreaming());
    EXPECT_TRUE(history.waitForAll([](const Status& s) { return s.kind == Kind::disconnected; }))
        << history.describe();
    // Each connection closes once its last bytes have gone out.
    ASSERT_TRUE(test::processEventsUntil([&] {
        for (int c = 0; c < recorder.connectionCount(); ++c) {
            if (recorder.isOpen(c)) {
                return false;
            }
        }
        return true;
    })) << "a connection stays open after the stop";

    for (std::size_t i = 0; i < streams.size(); ++i) {
        const Stream& stream = streams[i];
        SCOPED_TRACE(model::displayName(stream.type).toStdString());
        ASSERT_TRUE(listeners[i]->waitForClose()) << "the mount did not end";
        const QByteArray recorded = recordedOf(stream);
        const QByteArray heard = listeners[i]->body();
        // The listener's last bytes came after the recording server joined: the same bytes.
        const QByteArray lately = heard.last(std::min(heard.size(), recorded.size() / 2));
        const auto at = stretchIn(recorded, lately);
        ASSERT_TRUE(at.has_value()) << "the listener's bytes are not one stretch of the stream";
        const FrameLength frameLength = frameLengthOf(stream.type);
        if (frameLength == nullptr) {
            expectWholeOggStream(recorded);
            const auto pages = oggPages(recorded);
            ASSERT_TRUE(pages && pages->size() > 2);
            // Both connections started with the same header pages.
            EXPECT_TRUE(heard.startsWith(recorded.first((*pages)[2].offset)));
            EXPECT_EQ(*at + lately.size(), recorded.size()) << "the listener missed the end";
        } else {
            const qsizetype first = firstFrame(recorded, frameLength);
            EXPECT_EQ(first, 0) << "the first frame starts " << first << " bytes into the stream: "
                                << recorded.first(16).toHex().toStdString();
            EXPECT_EQ(wholeFramesUpTo(recorded, frameLength, first), recorded.size())
                << "whole frames end there, of " << recorded.size() << " bytes";
            EXPECT_GE(*at + lately.size(), recorded.size() - kServerReadBlock)
                << "the listener missed the end";
        }

        const test::MonoAudio decoded = decode(heard, stream.type);
        ASSERT_TRUE(decoded.ok) << decoded.report.toStdString();
        ASSERT_GE(decoded.samples.size(), std::size_t{2} * kDecodeRate);
        {
            SCOPED_TRACE("after the first second");
            expectTone(stretchAt(decoded.samples, 1.0), kTone);
        }
        {
            // The codecs' own delay and padding lie in the last tenth of a second.
            SCOPED_TRACE("just before the end");
            const double end = double(decoded.samples.size()) / kDecodeRate;
            expectTone(stretchAt(decoded.samples, end - 0.6), kTone);
        }
    }
}

// The server is restarted under a running broadcast whose first destination is MP3 (so AAC runs
// at 44100 Hz beside Opus at 48000 Hz): every destination reports the loss, reconnects by itself
// and a listener of each mount hears the tone again. Then the server restarts once more, and a
// source of the test's own takes one mount before its destination gets back: that destination is
// refused as long as the mount is held, tries again, and connects once the other source has gone.
// The summary of the stop counts the time the broadcast as a whole was off the air.
TEST_F(BroadcastPeerTest, DestinationsComeBackAfterServerRestarts)
{
    constexpr double kTone = 1546.0;
    test::PrivateIcecast server(icecastPeer.binary);
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    test::PacatPlayer player(
        folder.path(), pulsePeer.sink, u"broadcast-restart-tone"_s, kTone, kToneAmplitude);
    Rig rig(pulsePeer);
    ASSERT_TRUE(rig.error().isEmpty()) << rig.error().toStdString();
    BroadcasterState& state = rig.state();

    const std::array types{ContentType::mp3, ContentType::aac, ContentType::opus};
    model::ServerDestinationList list;
    std::vector<QString> mounts;
    for (const ContentType type : types) {
        mounts.push_back(uniqueMount(type));
        list.append(destination(
            server.host(), server.port(), server.sourcePassword(), mounts.back(), type));
    }
    state.setDestinations(list);
    StatusHistory history(state);
    const OutageMeter outage(state, rig.clock());
    ASSERT_NO_FATAL_FAILURE(startAndConnect(rig, history));

    // A plain restart.
    std::vector<std::size_t> marks;
    for (std::size_t i = 0; i < types.size(); ++i) {
        marks.push_back(history.mark(i));
    }
    ASSERT_TRUE(server.terminate()) << server.errorText().toStdString();
    ASSERT_TRUE(history.waitForAll(isNotConnected)) << history.describe();
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    ASSERT_TRUE(history.waitForAll(isConnected)) << history.describe();
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_TRUE(reconnectedAfterALoss(history.of(i, marks[i]))) << history.describe();
    }
    for (std::size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(model::displayName(types[i]).toStdString());
        test::IcecastListener listener(server.host(), server.port(), mounts[i]);
        ASSERT_TRUE(listener.waitForHead());
        ASSERT_EQ(listener.status(), 200) << listener.head().toStdString();
        ASSERT_TRUE(listener.waitForBody(40'000)) << listener.body().size();
        const test::MonoAudio decoded = decode(listener.body(), types[i]);
        ASSERT_TRUE(decoded.ok) << decoded.report.toStdString();
        // The server hands a new listener the mount's last seconds at once: here, the stream
        // since the destination came back, which starts with the frames whose bit reservoir
        // went with the lost connection (an MP3 decoder makes silence of them). The tone is
        // judged over a second from there on, where a break that the loaded sound server makes
        // in the player's tone meanwhile cannot decide (see levelOf()).
        ASSERT_GE(decoded.samples.size(), std::size_t{kDecodeRate} * 5 / 4);
        expectTone(stretchAt(decoded.samples, 0.25, 1.0), kTone);
    }

    // A restart during which another source takes the MP3 mount first. The destination may win
    // the race to the restarted server; then the server restarts again.
    constexpr std::size_t kHeld = 0;
    std::unique_ptr<MountHolder> holder;
    std::size_t heldMark = 0;
    for (int round = 0; round < 3 && !holder; ++round) {
        ASSERT_TRUE(server.terminate()) << server.errorText().toStdString();
        ASSERT_TRUE(history.waitForAll(isNotConnected)) << history.describe();
        heldMark = history.mark(kHeld);
        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
        holder = std::make_unique<MountHolder>(
            server.host(), server.port(), server.sourcePassword(), mounts[kHeld]);
        if (!holder->waitUntilAnswered()) {
            holder.reset();
        }
    }
    ASSERT_TRUE(holder) << "the destination always won the race to the restarted server";
    // The others connect; the held one is refused, and tries again.
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i != kHeld) {
            ASSERT_TRUE(history.waitFor(i, isConnected)) << history.describe();
        }
    }
    const auto refusedAndRetrying = [&] {
        const std::vector<Status> states = history.of(kHeld, heldMark);
        const auto refused =
            std::find(states.begin(), states.end(), Status::error(u"Mountpoint already in use"_s));
        return std::any_of(
            refused, states.end(), [](const Status& s) { return s.kind == Kind::reconnecting; });
    };
    ASSERT_TRUE(history.waitFor(kHeld, [&](const Status&) { return refusedAndRetrying(); }))
        << history.describe();
    EXPECT_TRUE(holder->holds()) << holder->reply().toStdString();
    const std::vector<Status> whileHeld = history.of(kHeld, heldMark);
    EXPECT_TRUE(std::none_of(whileHeld.begin(), whileHeld.end(), isConnected))
        << history.describe();
    holder.reset();
    ASSERT_TRUE(history.waitFor(kHeld, isConnected)) << history.describe();

    ASSERT_TRUE(test::processEventsUntil([&] { return state.streamDuration() > 10.5; }, kWait));
    state.stopBroadcasting();
    ASSERT_TRUE(state.lastStreamSummary().has_value());
    EXPECT_TRUE(state.showStreamSummary());
    const StreamSummary& summary = *state.lastStreamSummary();
    EXPECT_EQ(summary.destinationCount, 3);
    EXPECT_EQ(summary.codec.toStdString(), model::displayName(ContentType::mp3).toStdString());
    EXPECT_LT(summary.connectedDuration, summary.totalDuration);
    // Both outages are counted (each lasted at least the first back-off, a second); a little
    // slack for the test's own reading of the moments the status changed.
    ASSERT_GT(outage.seconds(), 0.0);
    EXPECT_GE(summary.totalDuration - summary.connectedDuration, outage.seconds() - 0.5)
        << "total " << summary.totalDuration << " s, connected " << summary.connectedDuration
        << " s, off the air " << outage.seconds() << " s";
}

// A server that takes the stream and then reads nothing more (a hung server: its kernel keeps
// the connection open) is noticed by the destination's dead-link watch: the destination leaves
// "connected" and reconnects by itself, and the server, reading again, gets a new stream that
// starts with the Opus header pages and, after the stop, ends with the end-of-stream page. The
// server's receive buffer is small, so that its backing up does not depend on the machine's
// buffer sizes; the watch's times are short.
TEST_F(BroadcastPeerTest, ADestinationLeavesAServerThatStopsReadingAndComesBack)
{
    test::ScriptedTcpServer server;
    ASSERT_TRUE(server.listen(4096));
    using Script = test::ScriptedTcpServer::Script;
    server.queueScript(Script::answer("HTTP/1.0 200 OK\r\n\r\n", Script::Then::stopReading));
    server.setDefaultScript(Script::answer("HTTP/1.0 200 OK\r\n\r\n"));

    streaming::IcecastClientOptions options;
    options.timing.heartbeatInterval = 1s;
    options.timing.replyTimeout = 2s;
    options.timing.closeTimeout = 2s;
    Rig rig(pulsePeer, options);
    ASSERT_TRUE(rig.error().isEmpty()) << rig.error().toStdString();
    BroadcasterState& state = rig.state();
    state.setDestinations({destination(u"127.0.0.1"_s,
                                       server.port(),
                                       u"hackme"_s,
                                       uniqueMount(ContentType::opus),
                                       ContentType::opus)});
    StatusHistory history(state);
    ASSERT_NO_FATAL_FAILURE(startAndConnect(rig, history));
    const std::size_t mark = history.mark(0);

    ASSERT_TRUE(history.waitFor(0, isNotConnected))
        << "still connected to a server that reads nothing:" << history.describe();
    ASSERT_TRUE(history.waitFor(0, isConnected)) << history.describe();
    EXPECT_TRUE(reconnectedAfterALoss(history.of(0, mark))) << history.describe();
    ASSERT_GE(server.connectionCount(), 2);
    const int renewed = server.connectionCount() - 1;

    // The renewed stream carries a second of audio pages after its header pages.
    const auto streamOf = [&] {
        return streamAfterHead(server.received(renewed));
    };
    ASSERT_TRUE(test::processEventsUntil([&] { return streamOf().count("OggS") >= 2 + 50; }))
        << streamOf().size() << " bytes";

    state.stopBroadcasting();
    ASSERT_TRUE(test::processEventsUntil([&] { return !server.isOpen(renewed); }))
        << "the connection stays open after the stop";
    expectWholeOggStream(streamOf());
}

// Two destinations, one a server that takes the stream and then reads nothing (its receive buffer
// small, so that what it takes in is a fraction of a second of audio whatever the machine's
// defaults): at the stop the audio waiting for that server, between half the backlog's cap and the
// cap, has nowhere to go. The close waits for it (a short time-out here), then counts it as lost:
// the summary made at the stop grows once, by about that audio, and the loss is logged. The next
// broadcast starts before the close gives up (a schedule or a stream deck may do that): the loss
// still belongs to the summary of the broadcast it happened in.
TEST_F(BroadcastPeerTest, AudioLeftWaitingForAServerThatStopsReadingCountsInTheSummary)
{
    test::ScriptedTcpServer starved;
    ASSERT_TRUE(starved.listen(4096));
    starved.setDefaultScript(test::ScriptedTcpServer::Script::answer(
        "HTTP/1.0 200 OK\r\n\r\n", test::ScriptedTcpServer::Script::Then::stopReading));

    streaming::IcecastClientOptions options;
    options.timing.closeTimeout = 2s;
    Rig rig(pulsePeer, options);
    ASSERT_TRUE(rig.error().isEmpty()) << rig.error().toStdString();
    BroadcasterState& state = rig.state();
    state.setDestinations({destination(icecastPeer.host,
                                       icecastPeer.port,
                                       icecastPeer.sourcePassword,
                                       uniqueMount(ContentType::opus),
                                       ContentType::opus),
                           destination(u"127.0.0.1"_s,
                                       starved.port(),
                                       u"hackme"_s,
                                       uniqueMount(ContentType::opus),
                                       ContentType::opus)});
    StatusHistory history(state);
    ASSERT_NO_FATAL_FAILURE(startAndConnect(rig, history));
    // Longer than the cap: the backlog has overflowed at least once, so what waits at the stop is
    // at least its low mark.
    const double capSeconds = std::chrono::duration<double>(options.timing.maxBacklog).count();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return state.streamDuration() > std::max(10.5, 2.0 * capSeconds); }, kWait));
    ASSERT_TRUE(isConnected(state.destinations().at(1)->connectionStatus()))
        << "given up before the stop:" << history.describe();

    test::LogCapture log;
    int summaries = 0;
    QObject context;
    QObject::connect(
        &state, &BroadcasterState::lastStreamSummaryChanged, &context, [&] { ++summaries; });
    state.stopBroadcasting();
    ASSERT_TRUE(state.lastStreamSummary().has_value());
    const int droppedAtStop = state.lastStreamSummary()->droppedFrames;
    const std::uint64_t stopped = state.lastStreamSummaryGeneration();
    state.startBroadcasting();
    ASSERT_TRUE(state.isStreaming()) << state.lastError().value_or(QString()).toStdString();
    // The loss is reported to the controller and logged from the network thread, in either order.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return summaries >= 2 && log.contains(u"Connection closing failed"_s); }, kWait))
        << "the loss at the close never reached the summary, or was not logged";
    EXPECT_EQ(summaries, 2) << "the summary at the stop, and once more with the loss";
    EXPECT_EQ(state.lastStreamSummaryGeneration(), stopped);
    const double grown =
        common::audioFramesToSeconds(state.lastStreamSummary()->droppedFrames - droppedAtStop);
    // Half the cap is the overflow's low mark; the server took a fraction of a second at most.
    const std::string figures = "dropped at the stop " +
                                std::to_string(common::audioFramesToSeconds(droppedAtStop)) +
                                " s, lost at the close " + std::to_string(grown) + " s";
    EXPECT_GE(grown, capSeconds / 2 - 0.5) << figures;
    EXPECT_LE(grown, capSeconds + 0.5) << figures;
    EXPECT_EQ(log.lines().filter(u"Connection closing failed"_s).size(), 1)
        << log.lines().join(u'\n').toStdString();

    state.stopBroadcasting();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return streaming::IcecastClient::connectionsInUse() == 0; }, kWait))
        << "a connection is still closing";
}

// A title set during a broadcast reaches the MP3 mount whole, non-ASCII letters included (icecast2
// keeps an MP3 mount's titles in Latin-1, so the letters stay within it); icecast2 refuses title
// updates for an Ogg mount, which is logged as a failure, never as a success.
TEST_F(BroadcastPeerTest, ATitleReachesTheMp3MountAndTheOggMountsRefusalIsLogged)
{
    Rig rig(pulsePeer);
    ASSERT_TRUE(rig.error().isEmpty()) << rig.error().toStdString();
    BroadcasterState& state = rig.state();
    const QString mp3Mount = uniqueMount(ContentType::mp3);
    const QString oggMount = uniqueMount(ContentType::opus);
    state.setDestinations({destination(icecastPeer.host,
                                       icecastPeer.port,
                                       icecastPeer.sourcePassword,
                                       mp3Mount,
                                       ContentType::mp3),
                           destination(icecastPeer.host,
                                       icecastPeer.port,
                                       icecastPeer.sourcePassword,
                                       oggMount,
                                       ContentType::opus)});
    StatusHistory history(state);
    ASSERT_NO_FATAL_FAILURE(startAndConnect(rig, history));

    test::LogCapture log;
    StreamMetadata metadata;
    metadata.title = u"Café Zoë & Jürgen"_s;
    metadata.artist = u"\"Straße\" = 100% #1"_s;
    state.updateMetadata(metadata);
    const QString expected = metadata.title + u" - "_s + metadata.artist;
    const auto status = test::waitForMountStatus(
        icecastPeer.host, icecastPeer.port, mp3Mount, [&](const QJsonObject& entry) {
            return entry[u"title"_s].toString() == expected;
        });
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)[u"title"_s].toString().toStdString(), expected.toStdString());
    ASSERT_TRUE(
        test::processEventsUntil([&] { return log.contains(u"Metadata update failed"_s); }, kWait));
    EXPECT_EQ(log.lines().filter(u"Metadata updated successfully"_s).size(), 1)
        << "the MP3 mount's only";
    state.stopBroadcasting();
}

// Other programs that start and stop recording during a broadcast of all system audio put no
// break into it. On a sound server of the test's own, of the kind the suite runs against, so that
// the output carries one tone (near 1 kHz, at -20 dBFS) and the test alone chooses who joins: a
// plain recorder of the output (parec) starts first, as the reference, then the broadcast to an
// Opus, an MP3 and an AAC mount, each with a listener, then a second plain recorder, the twin;
// then, a few times over, two programs start recording (the output, and the player's own stream,
// at 50 ms, 250 ms or 2 s), a third lists the server's clients, and they leave again. Every mount
// is decoded from its first frame to the stop and judged sample by sample: each break in it must
// have one of the reference's or the twin's beside it, one the sound server made (a loaded machine
// makes it miss a player's turn now and then and mix silence instead; around such a moment
// PipeWire may also hand one recorder of the output a turn less than another, so the two break
// within a quarter of a second of each other, not always alike; and while others join, it now and
// then holds back a turn from some of the output's recorders: seen from the capture and those
// younger, the twin among them, not from the oldest).
TEST_F(BroadcastPeerTest, OtherProgramsRecordingPutNoBreakIntoTheBroadcast)
{
    constexpr double kTone = 997.0;
    constexpr double kAmplitude = 0.1;
    constexpr std::size_t kSecond = kDecodeRate;
    const test::PrivateSoundServer::Kind kind = test::PrivateSoundServer::chosenKind();
    ZELVOR_REQUIRE_PEER(test::PrivateSoundServer::available(kind), test::soundServerName());
    ToneOnItsOwnServer tone;
    ASSERT_NO_FATAL_FAILURE(playOnItsOwnServer(kind, kTone, kAmplitude, tone));
    const QProcessEnvironment& clients = tone.clients;
    const QString& monitor = tone.monitor;
    test::ParecRecording& reference = *tone.reference;
    const auto pactl = [&clients](const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(clients);
        process.start(u"pactl"_s, arguments);
        process.waitForFinished(20'000);
        return process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput())
                                       : QString();
    };

    Rig rig(test::PulsePeer{tone.server->server(), tone.server->sink(), {}, {}});
    ASSERT_TRUE(rig.error().isEmpty()) << rig.error().toStdString();
    BroadcasterState& state = rig.state();
    const auto& types = kEveryCodec;
    StatusHistory history(state);
    std::vector<std::unique_ptr<test::IcecastListener>> listeners;
    ASSERT_NO_FATAL_FAILURE(broadcastToEveryCodec(rig, history, listeners));
    // Waits, events running, until the reference has `more` frames more: the output's time.
    const auto playFor = [&](std::size_t more) {
        const std::size_t target = reference.frames() + more;
        return test::processEventsUntil([&] { return reference.frames() >= target; });
    };
    test::ParecRecording twin(folder.filePath(u"twin.raw"_s),
                              {monitor, u"--latency-msec=43"_s, u"--client-name=twin"_s},
                              clients);
    ASSERT_TRUE(twin.waitForFrames(kSecond / 10)) << "the twin does not record";
    ASSERT_TRUE(playFor(kSecond));

    ASSERT_TRUE(test::newcomersJoinAndLeave(
        folder.path(),
        monitor,
        tone.playerStream,
        clients,
        [&] { return !pactl({u"list"_s}).isEmpty(); },
        playFor));
    // A mount's last sound is the output's at the stop; the recordings' counts then tell where
    // that lies in each of them.
    const std::size_t referenceAtStop = reference.frames();
    const std::size_t twinAtStop = twin.frames();
    state.stopBroadcasting();
    ASSERT_TRUE(playFor(kSecond / 2));
    const std::vector<float> theirs = reference.stop();
    const std::vector<float> twins = twin.stop();
    const test::GlitchDetector recorded(
        kTone, kDecodeRate, test::GlitchDetector::kCapturedThreshold);
    const test::JudgedRecording referenceJudged =
        test::judgeRecording(theirs, recorded, float(kAmplitude / 2), kSecond / 10);
    const test::JudgedRecording twinJudged =
        test::judgeRecording(twins, recorded, float(kAmplitude / 2), kSecond / 10);
    ASSERT_GT(referenceJudged.judgement.amplitude, 0.0) << "the reference heard no tone";
    ASSERT_GT(twinJudged.judgement.amplitude, 0.0) << "the twin heard no tone";

    for (std::size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(model::displayName(types[i]).toStdString());
        test::JudgedRecording mount;
        std::size_t samples = 0;
        ASSERT_NO_FATAL_FAILURE(
            judgeMount(*listeners[i], types[i], kTone, kAmplitude, mount, samples));
        ASSERT_GE(samples, kSecond * 10);
        const std::vector<test::Glitch> own = breaksNoRecordingExplains(
            mount.glitches,
            samples,
            {{referenceJudged, referenceAtStop}, {twinJudged, twinAtStop}});
        testing::Message breaks;
        for (const test::Glitch& glitch : own) {
            breaks << ' ' << glitch;
        }
        EXPECT_TRUE(own.empty()) << "breaks of the broadcast's own:" << breaks << " (of " << samples
                                 << " samples)"
                                 << "\nthe mount's: " << mount << "\nthe reference's ("
                                 << referenceAtStop << " frames at the stop): " << referenceJudged
                                 << "\nthe twin's (" << twinAtStop
                                 << " frames at the stop): " << twinJudged;
    }
}

// Two programs that start recording five seconds into a broadcast on PipeWire, as a browser
// joining a call and a screen recorder do: one records the output, the other the player's own
// stream, each at 250 ms, as plain clients of the sound server. Every mount, decoded from its
// first frame to the stop, must be as whole as a plain recorder of the output: each break of a
// mount must have one of a recording's beside it, the server's own. The recordings are the two
// that join, and one that records the output from before the broadcast on, as the capture does:
// a sound server that misses a turn at the moment others join (PipeWire without real-time
// scheduling on a loaded machine does) breaks what every recorder already there hears, the
// capture's and that one's alike, while those that join only begin after it. A delivery of the
// capture lost or repeated at the join breaks every mount there and no recording.
TEST_F(BroadcastPeerTest, ProgramsThatStartRecordingOnPipeWirePutNoBreakIntoAnyMount)
{
    constexpr double kTone = 997.0;
    constexpr double kAmplitude = 0.1; // -20 dBFS
    constexpr std::size_t kSecond = kDecodeRate;
    const auto kind = test::PrivateSoundServer::Kind::pipeWire;
    if (test::PrivateSoundServer::chosenKind() != kind) {
        GTEST_SKIP() << "on a PipeWire of its own, once: in the run against PipeWire";
    }
    ZELVOR_REQUIRE_PEER(test::PrivateSoundServer::available(kind), "PipeWire");
    ToneOnItsOwnServer tone;
    ASSERT_NO_FATAL_FAILURE(playOnItsOwnServer(kind, kTone, kAmplitude, tone));

    Rig rig(test::PulsePeer{tone.server->server(), tone.server->sink(), {}, {}});
    ASSERT_TRUE(rig.error().isEmpty()) << rig.error().toStdString();
    BroadcasterState& state = rig.state();
    const auto& types = kEveryCodec;
    StatusHistory history(state);
    std::vector<std::unique_ptr<test::IcecastListener>> listeners;
    ASSERT_NO_FATAL_FAILURE(broadcastToEveryCodec(rig, history, listeners));
    // Five seconds of the broadcast, as the audience counts them.
    const auto broadcastFor = [&](std::chrono::milliseconds span) {
        QDeadlineTimer until(span);
        test::processEventsUntil([&] { return until.hasExpired(); }, span + 5s);
    };
    broadcastFor(5s);

    const QString latency = u"--latency-msec=250"_s;
    std::array joiners{std::make_unique<test::ParecRecording>(
                           folder.filePath(u"joiner-output.raw"_s),
                           QStringList{tone.monitor, latency, u"--client-name=joiner-output"_s},
                           tone.clients),
                       std::make_unique<test::ParecRecording>(
                           folder.filePath(u"joiner-player.raw"_s),
                           QStringList{u"--monitor-stream="_s + tone.playerStream,
                                       latency,
                                       u"--client-name=joiner-player"_s},
                           tone.clients)};
    for (const auto& joiner : joiners) {
        ASSERT_TRUE(joiner->waitForFrames(kSecond * 5)) << "a joiner does not record";
    }
    // A mount's last sound is the output's at the stop; the recordings' counts then tell where
    // that lies in each of them.
    std::array<test::ParecRecording*, 3> recordings{
        joiners[0].get(), joiners[1].get(), tone.reference.get()};
    std::array<std::size_t, 3> atStop{};
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        atStop[i] = recordings[i]->frames();
    }
    state.stopBroadcasting();
    broadcastFor(500ms);
    std::array<test::JudgedRecording, 3> witnesses;
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const std::vector<float> heard = recordings[i]->stop();
        witnesses[i] = test::judgeRecording(
            heard,
            test::GlitchDetector(kTone, kDecodeRate, test::GlitchDetector::kCapturedThreshold),
            float(kAmplitude / 2),
            0);
        ASSERT_GT(witnesses[i].judgement.amplitude, 0.0) << "recording " << i << " heard no tone";
    }

    for (std::size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(model::displayName(types[i]).toStdString());
        test::JudgedRecording mount;
        std::size_t samples = 0;
        ASSERT_NO_FATAL_FAILURE(
            judgeMount(*listeners[i], types[i], kTone, kAmplitude, mount, samples));
        const std::vector<test::Glitch> own = breaksNoRecordingExplains(
            mount.glitches,
            samples,
            {{witnesses[0], atStop[0]}, {witnesses[1], atStop[1]}, {witnesses[2], atStop[2]}});
        const auto joinedAt = static_cast<std::ptrdiff_t>(samples) -
                              static_cast<std::ptrdiff_t>(std::max(atStop[0], atStop[1]));
        testing::Message breaks;
        for (const test::Glitch& glitch : own) {
            breaks << ' ' << glitch << " (" << (std::ptrdiff_t(glitch.position) - joinedAt)
                   << " after the join)";
        }
        EXPECT_TRUE(own.empty()) << "breaks of the broadcast's own:" << breaks << " (of " << samples
                                 << " samples)"
                                 << "\nthe mount's: " << mount
                                 << "\nthe output's joiner: " << witnesses[0]
                                 << "\nthe player's joiner: " << witnesses[1]
                                 << "\nthe reference: " << witnesses[2];
    }
}

} // namespace
} // namespace zelvor::broadcast
