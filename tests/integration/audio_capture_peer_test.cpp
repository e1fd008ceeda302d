// Capture against the real sound server (PulseAudio, or PipeWire through its PulseAudio service):
// players run as separate programs (pacat) or as separate clients of our own, and what the
// capture side delivers is analysed for their tones. Frequencies are unusual on purpose: other
// tests may play into the same sinks at the same time, and a tone is measured only in its own
// frequency bin. One application's tone must also come through whole, judged sample by sample
// beside the sound server's own recording of it.

#include "audio/audio_capture_manager.h"
#include "audio/audio_preview_player.h"
#include "audio/internal/capture_slots.h"
#include "audio/internal/clock_bridge.h"
#include "audio/pulse_audio_backend.h"
#include "support/glitch_detector.h"
#include "support/pacat_player.h"
#include "support/parec_recording.h"
#include "support/peer_environment.h"
#include "support/private_sound_server.h"
#include "support/server_recording.h"
#include "support/tone_amplitude.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

constexpr double kRate = 48000.0;
// Quiet enough that every test's tones on the shared output together stay below full scale: the
// output mixes them in 16 bits, and a clipped sum would no longer hold any tone at its level.
constexpr float kAmplitude = 0.08F;
constexpr double kAbsent = 0.05 * kAmplitude;
constexpr std::size_t kWindow = 24000; // half a second: every even frequency sits on a bin
constexpr std::chrono::seconds kDeadline{30};

/// The glitches in a recording of one tone of the tests.
test::ToneJudgement judgeTone(std::span<const float> samples, double frequency)
{
    return test::GlitchDetector(frequency, kRate, test::GlitchDetector::kCapturedThreshold)
        .judge(samples);
}

/// Polls until `done` answers true; false at the deadline.
bool eventually(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(kDeadline);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// Where a recording's tone sounds: from the first to the last sample at half the tone's
/// amplitude or more (none: nowhere).
struct ToneSpan
{
    std::size_t first = 0;
    std::size_t end = 0;
    std::size_t length() const { return end - first; }
};

ToneSpan toneSpan(const std::vector<float>& samples)
{
    const auto loud = [](float sample) {
        return std::abs(sample) >= kAmplitude / 2;
    };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    if (first == samples.end()) {
        return {};
    }
    return {std::size_t(first - samples.begin()), std::size_t(last.base() - samples.begin())};
}

/// How many samples a recording's tone spans.
std::size_t toneLength(const std::vector<float>& samples)
{
    return toneSpan(samples).length();
}

/// How much of that span is silence: the runs below half the amplitude longer than the tone's
/// own around its zero crossings (2 ms, a period of 500 Hz).
std::size_t silenceWithinTone(const std::vector<float>& samples)
{
    constexpr std::size_t kLongestQuietOfATone = 96;
    std::size_t silence = 0;
    std::size_t quiet = 0;
    bool sounded = false;
    for (const float sample : samples) {
        if (std::abs(sample) < kAmplitude / 2) {
            ++quiet;
            continue;
        }
        if (sounded && quiet > kLongestQuietOfATone) {
            silence += quiet;
        }
        sounded = true;
        quiet = 0;
    }
    return silence;
}

struct Tone
{
    double frequency;
    double amplitude; ///< 0: must be absent
    /// How far (relative) its pitch may stray: the microphone's is resampled by a ratio that
    /// follows its clock's drift (see internal::ClockBridge).
    double pitchDeviation = 0.0;
};

/// The amplitude of the sine at frequency in samples.
double amplitudeAt(const std::vector<float>& samples, double frequency)
{
    return test::toneAmplitude(samples, frequency, kRate);
}

/// The tone's amplitude in a window of kWindow samples. One whose pitch may stray is measured
/// over every bin of the window (kRate / kWindow apart) its pitch can reach, and three more on
/// either side for what a sine between bins spreads to its neighbours: the root of their summed
/// powers is its amplitude wherever in that band it sits or glides, since the bins of a window
/// are orthogonal. A single bin would not do: a sine 2 Hz off it measures almost nothing.
double levelOf(const std::vector<float>& window, const Tone& tone)
{
    if (tone.pitchDeviation == 0.0) {
        return amplitudeAt(window, tone.frequency);
    }
    const double spacing = kRate / double(kWindow);
    const auto lowest =
        static_cast<int>(std::floor(tone.frequency * (1.0 - tone.pitchDeviation) / spacing) - 3.0);
    const auto highest =
        static_cast<int>(std::ceil(tone.frequency * (1.0 + tone.pitchDeviation) / spacing) + 3.0);
    double power = 0.0;
    for (int bin = lowest; bin <= highest; ++bin) {
        const double amplitude = amplitudeAt(window, bin * spacing);
        power += amplitude * amplitude;
    }
    return std::sqrt(power);
}

/// What the capture counted as lost (AudioCaptureManager::starvedFrames() and droppedFrames()).
struct CountedLoss
{
    std::uint64_t starved = 0;
    std::uint64_t dropped = 0;
};

/// Keeps a copy of every buffer the capture delivers (its left channel).
class Recording
{
public:
    /// A buffer, and what the capture had counted as lost by the time it handed it over.
    void append(const common::AudioBuffer& buffer, CountedLoss counted)
    {
        const std::lock_guard lock(m_mutex);
        const auto left = buffer.channel(0);
        m_left.insert(m_left.end(), left.begin(), left.end());
        m_counted.push_back({m_left.size(), counted});
    }

    /// Interleaved stereo from a record stream (null: a gap of silence).
    void appendInterleaved(const float* samples, std::size_t frames)
    {
        const std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < frames; ++i) {
            m_left.push_back(samples ? samples[2 * i] : 0.0F);
        }
    }

    std::size_t frames() const
    {
        const std::lock_guard lock(m_mutex);
        return m_left.size();
    }

    /// Waits until count more frames than now have arrived; false at the deadline.
    bool waitFor(std::size_t count) const { return waitUntil(frames() + count, kDeadline); }

    /// Waits until `target` frames have arrived in all; false at the deadline.
    bool waitUntil(std::size_t target, std::chrono::seconds timeout) const
    {
        const QDeadlineTimer deadline(timeout);
        while (frames() < target) {
            if (deadline.hasExpired()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    /// The first frame whose magnitude reaches level.
    std::optional<std::size_t> firstAtOrAbove(float level) const
    {
        const std::lock_guard lock(m_mutex);
        const auto found = std::find_if(m_left.begin(), m_left.end(), [level](float sample) {
            return std::abs(sample) >= level;
        });
        if (found == m_left.end()) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(found - m_left.begin());
    }

    /// Forgets every frame and mark, for a table's next row.
    void clearForNextRow()
    {
        const std::lock_guard lock(m_mutex);
        m_left.clear();
        m_counted.clear();
    }

    /// Every frame so far.
    std::vector<float> all() const
    {
        const std::lock_guard lock(m_mutex);
        return m_left;
    }

    /// The newest kWindow frames.
    std::vector<float> lastWindow() const
    {
        const std::lock_guard lock(m_mutex);
        const std::size_t first = m_left.size() > kWindow ? m_left.size() - kWindow : 0;
        return {m_left.begin() + std::ptrdiff_t(first), m_left.end()};
    }

    /// What the capture counted as lost from the buffer that holds frame `from` to the one that
    /// holds frame `to` (or the last, should it have come no further), both included.
    CountedLoss countedBetween(std::size_t from, std::size_t to) const
    {
        const std::lock_guard lock(m_mutex);
        CountedLoss before;
        CountedLoss after;
        for (const Mark& mark : m_counted) {
            if (mark.end <= from) {
                before = mark.counted;
            }
            after = mark.counted;
            if (mark.end > to) {
                break;
            }
        }
        return {after.starved - before.starved, after.dropped - before.dropped};
    }

private:
    struct Mark
    {
        std::size_t end; ///< the frames delivered with this buffer
        CountedLoss counted;
    };

    mutable std::mutex m_mutex;
    std::vector<float> m_left;
    std::vector<Mark> m_counted;
};

/// pacat playing one of the tests' tones into a sink, as a program of its own.
class PacatPlayer : public test::PacatPlayer
{
public:
    PacatPlayer(const QString& directory, const QString& sink, const QString& name, double freq)
        : test::PacatPlayer(directory, sink, name, freq, kAmplitude)
    {}
};

/// A tone's length that no test outlasts.
constexpr std::size_t kEndless = std::numeric_limits<std::size_t>::max();

/// A player of our own that plays into one output through one playback stream at a time, each
/// stream its tone from its first frame for a while and then silence, and that may connect to
/// the sound server again: the next track, a resume after a pause, a player that reconnects.
/// Thread: the test's; the stream's audio on the player's own connection's audio thread.
class StreamPlayer
{
public:
    /// Plays into `sink` (empty: the default output) of the sound server at `server`.
    StreamPlayer(QString name, QString sink, QString server)
        : m_name(std::move(name)), m_sink(std::move(sink)), m_server(std::move(server))
    {}
    ~StreamPlayer() { disconnect(); }
    StreamPlayer(const StreamPlayer&) = delete;
    StreamPlayer& operator=(const StreamPlayer&) = delete;

    /// A connection of its own: a new client of the server, of the same process.
    bool connect()
    {
        disconnect();
        auto connected = PulseAudioBackend::connect(m_name, m_server);
        if (connected) {
            m_backend = *connected;
        }
        return connected.has_value();
    }
    std::optional<std::uint32_t> client() const
    {
        return m_backend ? m_backend->ownClientIndex() : std::nullopt;
    }

    /// A new stream: `leadFrames` of silence, `toneFrames` of its tone, then silence.
    bool play(double frequency, std::size_t toneFrames, std::size_t leadFrames = 0)
    {
        end();
        m_frequency = frequency;
        m_phase = 0.0;
        m_leadLeft = leadFrames;
        m_toneLeft = toneFrames;
        PlaybackCallbacks callbacks;
        callbacks.onNeedFrames = [this](float* out, std::size_t frames) {
            const double step = 2.0 * std::numbers::pi * m_frequency / kRate;
            for (std::size_t i = 0; i < frames; ++i) {
                float value = 0.0F;
                if (m_leadLeft > 0) {
                    --m_leadLeft;
                } else if (m_toneLeft > 0) {
                    --m_toneLeft;
                    value = float(kAmplitude * std::sin(m_phase));
                    m_phase = std::fmod(m_phase + step, 2.0 * std::numbers::pi);
                }
                out[2 * i] = out[2 * i + 1] = value;
            }
            return frames;
        };
        PlaybackStreamRequest request;
        request.streamName = u"track"_s;
        request.sinkName = m_sink;
        const auto stream = m_backend->openPlaybackStream(request, std::move(callbacks));
        if (stream) {
            m_stream = *stream;
        }
        return stream.has_value();
    }
    void end()
    {
        if (m_stream) {
            m_backend->closeStream(*m_stream);
            m_stream.reset();
        }
    }
    void disconnect()
    {
        end();
        m_backend.reset();
    }

private:
    QString m_name;
    QString m_sink;
    QString m_server;
    std::shared_ptr<PulseAudioBackend> m_backend;
    std::optional<AudioBackend::StreamId> m_stream;
    double m_frequency = 0.0; // the audio thread while a stream plays
    double m_phase = 0.0;
    std::size_t m_leadLeft = 0;
    std::size_t m_toneLeft = 0;
};

/// A plain recorder, on a connection of its own, of every new stream of chosen clients: each is
/// recorded from the moment the server announces it, as any recorder that attaches at the
/// announcement would, and never attached again.
/// Thread: the test's; the observer on the recorder connection's event thread.
class AnnouncementRecorder
{
public:
    explicit AnnouncementRecorder(std::shared_ptr<PulseAudioBackend> backend)
        : m_backend(std::move(backend))
    {
        m_observer = m_backend->addSinkInputObserver([this](const SinkInputEvent& event) {
            if (event.kind == SinkInputEvent::Kind::added) {
                record(event.index);
            }
        });
    }
    ~AnnouncementRecorder()
    {
        m_backend->removeSinkInputObserver(m_observer);
        for (const AudioBackend::StreamId stream : m_streams) {
            m_backend->closeStream(stream);
        }
    }
    AnnouncementRecorder(const AnnouncementRecorder&) = delete;
    AnnouncementRecorder& operator=(const AnnouncementRecorder&) = delete;

    /// Records the streams of `client` that come from now on.
    void follow(std::uint32_t client)
    {
        const std::lock_guard lock(m_mutex);
        m_clients.insert(client);
    }
    /// What it recorded of the newest stream it recorded.
    std::vector<float> newest() const
    {
        const std::lock_guard lock(m_mutex);
        return m_recordings.empty() ? std::vector<float>{} : m_recordings.rbegin()->second->all();
    }

private:
    void record(std::uint32_t sinkInput)
    {
        const auto input = m_backend->sinkInput(sinkInput);
        const std::lock_guard lock(m_mutex);
        if (!input || !input->clientIndex || !m_clients.contains(*input->clientIndex)) {
            return;
        }
        auto& recording = m_recordings[sinkInput];
        recording = std::make_unique<Recording>();
        RecordStreamRequest request;
        request.streamName = u"announcement recording"_s;
        request.sourceName = input->sinkMonitorSource;
        request.sinkInput = sinkInput;
        RecordCallbacks callbacks;
        callbacks.onFrames = [into = recording.get()](const float* samples, std::size_t frames) {
            into->appendInterleaved(samples, frames);
        };
        if (const auto stream = m_backend->openRecordStream(request, std::move(callbacks))) {
            m_streams.push_back(*stream);
        }
    }

    std::shared_ptr<PulseAudioBackend> m_backend;
    AudioBackend::ObserverId m_observer{};
    mutable std::mutex m_mutex;
    std::set<std::uint32_t> m_clients;                                // guarded by m_mutex
    std::map<std::uint32_t, std::unique_ptr<Recording>> m_recordings; // guarded by m_mutex
    std::vector<AudioBackend::StreamId> m_streams;                    // guarded by m_mutex
};

/// The samples after a recording's first tone and the silence of at least `quiet` frames after
/// it: where the next stream's tone begins (empty: no such silence).
std::vector<float> afterFirstTone(const std::vector<float>& samples, std::size_t quiet)
{
    const auto first = std::find_if(samples.begin(), samples.end(), [](float sample) {
        return std::abs(sample) >= kAmplitude / 2;
    });
    std::size_t run = 0;
    for (auto at = first; at != samples.end(); ++at) {
        run = std::abs(*at) < kAmplitude / 2 ? run + 1 : 0;
        if (run == quiet) {
            return {at + 1, samples.end()};
        }
    }
    return {};
}

/// Frames of a recording's tone that sound: its span less the silence within it.
std::size_t soundingFrames(const std::vector<float>& samples)
{
    return toneLength(samples) - silenceWithinTone(samples);
}

/// An output and a microphone of this test's own: a null sink and a (non-monitor) source that
/// hears it, so that no other test's sound reaches them and ours reaches no other. A test with
/// more than one set names each by a tag of its own.
class PrivateDevices
{
public:
    explicit PrivateDevices(const QString& tag = QString())
    {
        const QString suffix = tag + QString::number(QCoreApplication::applicationPid());
        sink = u"zelvor_capture_test_sink_"_s + suffix;
        microphone = u"zelvor_capture_test_mic_"_s + suffix;
        load({u"module-null-sink"_s, u"sink_name="_s + sink, u"rate=48000"_s, u"channels=2"_s});
        load({u"module-remap-source"_s,
              u"source_name="_s + microphone,
              u"master="_s + sink + u".monitor"_s});
    }
    ~PrivateDevices()
    {
        for (auto module = m_modules.rbegin(); module != m_modules.rend(); ++module) {
            QProcess::execute(u"pactl"_s, {u"unload-module"_s, *module});
        }
    }
    PrivateDevices(const PrivateDevices&) = delete;
    PrivateDevices& operator=(const PrivateDevices&) = delete;

    bool ready() const { return m_modules.size() == 2; }

    QString sink;
    QString microphone;

private:
    void load(const QStringList& arguments)
    {
        QProcess pactl;
        pactl.start(u"pactl"_s, QStringList{u"load-module"_s} + arguments);
        if (pactl.waitForFinished() && pactl.exitCode() == 0) {
            const QString index = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
            if (!index.isEmpty()) {
                m_modules.append(index);
            }
        }
    }

    QStringList m_modules;
};

class AudioCapturePeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto found = test::pulsePeer();
        ZELVOR_REQUIRE_PEER(found, test::soundServerName());
        peer = *found;
        auto connected = PulseAudioBackend::connect(u"Capture Test"_s, peer.server);
        ASSERT_TRUE(connected) << connected.error().text.toStdString();
        backend = *connected;
        ASSERT_TRUE(directory.isValid());
        capture = std::make_unique<AudioCaptureManager>(backend);
        capture->setOnError([this](const QString& text) { errors.push_back(text); });
        // The counters are read where they move, on the capture thread (they are atomic), so
        // that each buffer carries what was counted by its own end.
        capture->setOnAudioBuffer([this](const common::AudioBuffer& buffer) {
            recording.append(buffer, {capture->starvedFrames(), capture->droppedFrames()});
        });
    }

    void TearDown() override
    {
        if (capture) {
            capture->stopCapture();
        }
    }

    /// Waits until the program with that process id plays, and returns it as a source.
    std::optional<model::AudioSource> applicationWithPid(qint64 pid)
    {
        const QDeadlineTimer deadline(kDeadline);
        while (!deadline.hasExpired()) {
            for (const auto& source : ProcessTapManager::listAudioProcesses(*backend)) {
                if (source.pid && *source.pid == pid) {
                    return source;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    std::optional<model::AudioSource> applicationNamed(const QString& name)
    {
        const QDeadlineTimer deadline(kDeadline);
        while (!deadline.hasExpired()) {
            for (const auto& source : ProcessTapManager::listAudioProcesses(*backend)) {
                if (source.name == name) {
                    return source;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    /// The playback stream (sink input) of an application, the last one the server lists.
    std::optional<std::uint32_t> streamOf(const model::AudioSource& source)
    {
        std::optional<std::uint32_t> stream;
        if (const auto inputs = backend->sinkInputs()) {
            for (const SinkInputInfo& input : *inputs) {
                if (input.clientIndex && *input.clientIndex + 1 == source.id) {
                    stream = input.index;
                }
            }
        }
        return stream;
    }

    /// Starts capturing the program with that process id once it plays, with the sound server's
    /// own recording of its playback stream (parec) running from before; null, with the failure
    /// added, when either cannot start.
    std::unique_ptr<test::ServerRecording> captureBesideTheServersRecording(qint64 pid)
    {
        const auto source = applicationWithPid(pid);
        if (!source) {
            ADD_FAILURE() << "the player never played";
            return nullptr;
        }
        const std::optional<std::uint32_t> stream = streamOf(*source);
        if (!stream) {
            ADD_FAILURE() << "the player's stream is gone";
            return nullptr;
        }
        auto reference = std::make_unique<test::ServerRecording>(*stream);
        if (!reference->waitUntilRecording()) {
            ADD_FAILURE() << "the server's recording of the player never began";
            return nullptr;
        }
        capture->startCapture(*source, false);
        if (!capture->isCapturing()) {
            ADD_FAILURE() << (errors.empty() ? "the capture did not start"
                                             : errors.back().toStdString());
            return nullptr;
        }
        return reference;
    }

    /// Waits until the newest window of captured audio holds these tones at these amplitudes
    /// (0: absent), within 10 %, and checks it; the sound server may take its time after a
    /// change, so the window is looked at again as audio keeps coming, up to a deadline.
    void expectTones(const std::vector<Tone>& tones)
    {
        const auto matches = [&tones](const std::vector<float>& window) {
            return std::all_of(tones.begin(), tones.end(), [&window](const Tone& tone) {
                const double level = levelOf(window, tone);
                return tone.amplitude == 0.0
                           ? level < kAbsent
                           : std::abs(level - tone.amplitude) < 0.1 * tone.amplitude;
            });
        };
        const QDeadlineTimer deadline(kDeadline);
        std::vector<float> window;
        do {
            ASSERT_TRUE(recording.waitFor(kWindow / 4)) << "capture stalled";
            window = recording.lastWindow();
        } while (!(window.size() == kWindow && matches(window)) && !deadline.hasExpired());
        for (const Tone& tone : tones) {
            SCOPED_TRACE(testing::Message() << tone.frequency << " Hz; the capture counted "
                                            << capture->starvedFrames() << " frames starved and "
                                            << capture->droppedFrames() << " dropped");
            if (tone.amplitude == 0.0) {
                EXPECT_LT(levelOf(window, tone), kAbsent);
            } else {
                EXPECT_NEAR(levelOf(window, tone), tone.amplitude, 0.1 * tone.amplitude);
            }
        }
    }

    test::PulsePeer peer;
    std::shared_ptr<PulseAudioBackend> backend;
    QTemporaryDir directory;
    Recording recording;
    std::vector<QString> errors;
    std::unique_ptr<AudioCaptureManager> capture;
};

TEST_F(AudioCapturePeerTest, HearsAllOneOrSeveralApplicationsAsChosen)
{
    constexpr double kToneA = 524.0;
    constexpr double kToneB = 1186.0;
    PacatPlayer a(directory.path(), peer.sink, u"tone-a"_s, kToneA);
    PacatPlayer b(directory.path(), peer.sink, u"tone-b"_s, kToneB);
    const auto sourceA = applicationWithPid(a.pid());
    const auto sourceB = applicationWithPid(b.pid());
    ASSERT_TRUE(sourceA && sourceB) << "the players never showed up";

    struct Row
    {
        const char* name;
        model::AudioSource source;
        bool hearsA;
        bool hearsB;
    };
    const Row rows[] = {
        {"all system audio", model::AudioSource::systemWide(), true, true},
        {"one application", *sourceA, true, false},
        {"the other application", *sourceB, false, true},
        {"a composite of both",
         model::AudioSource::composite(u"A + B"_s, {*sourceA, *sourceB}),
         true,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        capture->startCapture(row.source, false);
        ASSERT_TRUE(capture->isCapturing()) << (errors.empty() ? "" : errors.back().toStdString());
        expectTones(
            {{kToneA, row.hearsA ? kAmplitude : 0.0}, {kToneB, row.hearsB ? kAmplitude : 0.0}});
        capture->stopCapture();
    }
}

TEST_F(AudioCapturePeerTest, AnApplicationsToneComesThroughWithoutABreak)
{
    // Twenty seconds of one application's tone, judged sample by sample, beside the sound
    // server's own recording of the same stream over the same time (parec): a loaded machine
    // may break the tone in the server already, but the capture may add no break of its own.
    constexpr double kTone = 440.0;
    constexpr std::size_t kJudged = 20 * std::size_t(kRate);
    constexpr std::size_t kMargin = std::size_t(kRate) / 10; // after the onset, before the end
    PacatPlayer player(directory.path(), peer.sink, u"continuity"_s, kTone);
    // The server's recording covers the capture from before its start to after its end.
    const auto reference = captureBesideTheServersRecording(player.pid());
    ASSERT_TRUE(reference);

    // Where the tone starts, then twenty seconds and the margins more.
    std::optional<std::size_t> onset;
    const QDeadlineTimer deadline(kDeadline);
    while (!onset && !deadline.hasExpired()) {
        ASSERT_TRUE(recording.waitFor(kWindow / 4)) << "capture stalled";
        onset = recording.firstAtOrAbove(float(kAmplitude / 2));
    }
    ASSERT_TRUE(onset) << "the tone never came";
    ASSERT_TRUE(recording.waitUntil(*onset + kJudged + 2 * kMargin, std::chrono::seconds(60)))
        << "capture stalled after " << recording.frames() << " frames";
    // The server's recording began with the tone; it may lag behind a little.
    const QDeadlineTimer referenceDeadline(kDeadline);
    while (reference->frames() < kJudged + 2 * kMargin + kWindow) {
        ASSERT_FALSE(referenceDeadline.hasExpired())
            << "the server's recording stalled after " << reference->frames() << " frames";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    capture->stopCapture();
    const std::vector<float> recorded = reference->stop();
    const std::vector<float> captured = recording.all();
    const auto ours = test::soundingPart(captured, float(kAmplitude / 2), kMargin);
    const auto servers = test::soundingPart(recorded, float(kAmplitude / 2), kMargin);
    ASSERT_GE(ours.size(), kJudged) << "the tone sounded in " << ours.size() << " of "
                                    << captured.size() << " captured samples";
    ASSERT_GE(servers.size(), kJudged) << "the tone sounded in " << servers.size() << " of "
                                       << recorded.size() << " samples of the server's recording";
    const test::ToneJudgement capturedJudgement = judgeTone(ours, kTone);
    const test::ToneJudgement referenceJudgement = judgeTone(servers, kTone);
    // A clean reference admits no glitch at all. When the machine broke the tone already, the
    // two recordings judge twenty seconds that are not quite the same (the server's began
    // earlier), and a break of the player can fall across a judged edge in one and not in the
    // other: a few of its breaks more or less are no fault of the capture.
    const std::size_t allowed =
        referenceJudgement.glitches.size() + (referenceJudgement.glitches.size() + 3) / 4;
    EXPECT_LE(capturedJudgement.glitches.size(), referenceJudgement.glitches.empty() ? 0 : allowed)
        << "captured: " << capturedJudgement
        << "\nthe server's own recording: " << referenceJudgement;
}

TEST_F(AudioCapturePeerTest, APausedOrExitedPlayerGivesSilenceNotAStall)
{
    constexpr double kTone = 746.0;
    PacatPlayer player(directory.path(), peer.sink, u"tone-pause"_s, kTone);
    const auto source = applicationWithPid(player.pid());
    ASSERT_TRUE(source);
    capture->startCapture(*source, false);
    ASSERT_TRUE(capture->isCapturing());
    expectTones({{kTone, kAmplitude}});

    // Paused: buffers keep coming, silent.
    player.pause();
    ASSERT_TRUE(recording.waitFor(std::size_t(kRate) * 2)) << "capture stalled while paused";
    expectTones({{kTone, 0.0}});

    // Gone: the same.
    player.stop();
    ASSERT_TRUE(recording.waitFor(std::size_t(kRate) * 2)) << "capture stalled after the exit";
    expectTones({{kTone, 0.0}});
    EXPECT_TRUE(capture->isCapturing());
}

TEST_F(AudioCapturePeerTest, APlayersLastSoundComesThroughWhenItsStreamEnds)
{
    // A player plays six seconds of silence and a second of its tone, lets its stream play out
    // and exits. What the capture still held of that stream when it ended plays out too: the
    // capture holds as much of the tone as the sound server's own recording of the stream, but
    // for what it counted as lost on the way.
    constexpr double kTone = 826.0;
    constexpr double kSilenceSeconds = 6.0;
    QElapsedTimer sincePlayerStart;
    sincePlayerStart.start();
    test::PacatPlayer player(directory.path(),
                             peer.sink,
                             u"tone-end"_s,
                             kTone,
                             kAmplitude,
                             QProcessEnvironment::systemEnvironment(),
                             {kSilenceSeconds, 1.0});
    const auto reference = captureBesideTheServersRecording(player.pid());
    ASSERT_TRUE(reference);
    // Only a capture that began before the tone can hold all of it.
    ASSERT_LT(sincePlayerStart.elapsed(), qint64(kSilenceSeconds * 1000) - 1000)
        << "the capture began too late to hear the start of the tone";

    ASSERT_TRUE(player.waitForExit(int(kDeadline.count()) * 1000)) << "the player never ended";
    // Longer than the most an application's stream can hold in the capture.
    ASSERT_TRUE(recording.waitFor(std::size_t(kRate) * 2)) << "capture stalled after the end";
    capture->stopCapture();
    const std::vector<float> recorded = reference->stop();
    const std::vector<float> captured = recording.all();

    const std::size_t heard = toneLength(recorded);
    ASSERT_GT(heard, std::size_t(kRate) / 2) << "the server's recording holds little of the tone";
    const ToneSpan tone = toneSpan(captured);
    // What the capture counted as lost while its tone played: a trim counts in the cycle that
    // throws the frames away, and a run-dry once the stream's frames come again, before the
    // silence that stood in for them ends; the buffer after the tone's last sample is the last
    // that can tell of the tone.
    const CountedLoss counted = recording.countedBetween(tone.first, tone.end);
    // Either recording may miss what the server had not yet handed on when it ended the stream:
    // at most one of the capture's deliveries (2048 frames) more or less. Beyond that, audio the
    // capture threw away and counted (a trim, no room) makes its tone that much shorter, and
    // silence it put in and counted (a run-dry: the stream's frames came late and play after it)
    // that much longer: what remains is what it lost without counting, or counted without
    // losing. (A gap the server reports counts as silence too but keeps the tone's length: it
    // would show as counted without losing.)
    constexpr double kOneDelivery = 2048.0;
    const double uncounted =
        double(heard) - double(tone.length()) + double(counted.starved) - double(counted.dropped);
    EXPECT_NEAR(uncounted, 0.0, kOneDelivery)
        << "the capture holds " << tone.length() << " frames of the tone, the server's "
        << "recording " << heard << "; the capture counted " << counted.starved
        << " frames of silence and " << counted.dropped << " of audio thrown away meanwhile";
}

TEST_F(AudioCapturePeerTest, AMovedStreamPlaysOnAfterWhatItsRecordingHeldWithTheLossCounted)
{
    // A player plays four seconds of silence and ten of a rising tone into an output of the
    // test's own; two seconds into the tone its stream is moved to a second output of the test's
    // own. The capture follows it there: what it held of the stream on the first output plays
    // out, and the stream on the second from where that ends, never both at once (two moments of
    // the rising tone would beat up to twice its amplitude). What the capture did not get at the
    // move (the sound server may end the recording on the first output as the stream starts
    // moving, and the one on the second begins only once the capture heard of the move) leaves
    // silence that counts as starved: the tone the capture holds and the silence it counted make
    // up at least as much as the server's own recordings of the stream before the move and of the
    // second output after it (more where a run-dry only delayed the tone).
    constexpr double kTone = 600.0;
    constexpr double kRise = 300.0; // Hz a second: up to 3600 Hz
    constexpr double kSilenceSeconds = 4.0;
    constexpr double kToneSeconds = 10.0;
    PrivateDevices from(u"move_from_"_s);
    PrivateDevices to(u"move_to_"_s);
    ASSERT_TRUE(from.ready() && to.ready());
    // A sound server may make an output a moment after its module loaded.
    const auto listed = [this](const QString& source) {
        const auto sources = backend->sources();
        return sources && std::any_of(sources->begin(),
                                      sources->end(),
                                      [&source](const SourceInfo& s) { return s.name == source; });
    };
    ASSERT_TRUE(eventually([&] { return listed(from.sink + u".monitor"_s); }));
    ASSERT_TRUE(eventually([&] { return listed(to.sink + u".monitor"_s); }));
    QElapsedTimer sincePlayerStart;
    sincePlayerStart.start();
    test::PacatPlayer player(directory.path(),
                             from.sink,
                             u"tone-move"_s,
                             kTone,
                             kAmplitude,
                             QProcessEnvironment::systemEnvironment(),
                             {kSilenceSeconds, kToneSeconds, kRise});
    test::ParecRecording second(directory.path() + u"/second-output.raw"_s,
                                {u"--device="_s + to.sink + u".monitor"_s,
                                 u"--latency-msec=20"_s,
                                 u"--client-name=second-output-recording"_s});
    ASSERT_TRUE(second.waitForFrames(std::size_t(kRate) / 10))
        << "the recording of the second output never began";
    const auto reference = captureBesideTheServersRecording(player.pid());
    ASSERT_TRUE(reference);
    ASSERT_LT(sincePlayerStart.elapsed(), qint64(kSilenceSeconds * 1000) - 1000)
        << "the capture began too late to hear the start of the tone";

    // Two seconds into the tone, as the capture hears it.
    std::optional<std::size_t> onset;
    const QDeadlineTimer deadline(kDeadline);
    while (!onset && !deadline.hasExpired()) {
        ASSERT_TRUE(recording.waitFor(kWindow / 4)) << "capture stalled";
        onset = recording.firstAtOrAbove(float(kAmplitude / 2));
    }
    ASSERT_TRUE(onset) << "the tone never came";
    const std::uint64_t starvedBefore = capture->starvedFrames();
    ASSERT_TRUE(recording.waitUntil(*onset + 2 * std::size_t(kRate), kDeadline))
        << "capture stalled";
    const auto source = applicationWithPid(player.pid());
    ASSERT_TRUE(source);
    const auto stream = streamOf(*source);
    ASSERT_TRUE(stream);
    const std::size_t referenceAtMove = reference->frames();
    const std::size_t capturedAtMove = recording.frames();
    // PipeWire's session manager now and then passes over a move (a few times in a row, at
    // worst): it is asked again until the stream plays into the second output.
    const auto movedThere = [&] {
        const auto input = backend->sinkInput(*stream);
        return input && input->sinkMonitorSource == to.sink + u".monitor"_s;
    };
    bool moved = false;
    const QDeadlineTimer moveDeadline(kDeadline);
    while (!moved && !moveDeadline.hasExpired()) {
        ASSERT_EQ(QProcess::execute(u"pactl"_s,
                                    {u"move-sink-input"_s, QString::number(*stream), to.sink}),
                  0);
        const QDeadlineTimer settled(std::chrono::milliseconds(500));
        while (!(moved = movedThere()) && !settled.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(moved) << "the stream never moved";

    ASSERT_TRUE(player.waitForExit(int(kDeadline.count()) * 1000)) << "the player never ended";
    // Longer than the most an application's stream can hold in the capture.
    ASSERT_TRUE(recording.waitFor(std::size_t(kRate) * 2)) << "capture stalled after the end";
    const std::uint64_t starved = capture->starvedFrames() - starvedBefore;
    // Where the capture lost audio at the move, it counted the silence in its place within the
    // second after it (what the first output's recording still held plays out first).
    const std::uint64_t starvedAtMove =
        recording.countedBetween(capturedAtMove, capturedAtMove + std::size_t(kRate)).starved;
    capture->stopCapture();
    // A server that moves its recording of the stream along with the stream (PipeWire may) holds
    // the whole tone in it; otherwise it ended at the move, and the second output holds the rest.
    const bool recordingMovedAlong = reference->frames() > referenceAtMove + std::size_t(kRate);
    const std::vector<float> before = reference->stop();
    const std::vector<float> after = second.stop();
    const std::vector<float> captured = recording.all();

    const auto sounding = [](const std::vector<float>& samples) {
        return toneLength(samples) - silenceWithinTone(samples);
    };
    std::size_t servers = sounding(before);
    if (!recordingMovedAlong) {
        servers += sounding(after);
    }
    ASSERT_GT(servers, std::size_t(kToneSeconds * kRate) / 2)
        << "the server's recordings hold little of the tone";
    const std::size_t silence = silenceWithinTone(captured);
    const float peak =
        std::abs(*std::max_element(captured.begin(), captured.end(), [](float a, float b) {
            return std::abs(a) < std::abs(b);
        }));
    const auto figures = testing::Message()
                         << "the capture holds " << sounding(captured) << " frames of the tone, "
                         << silence << " of silence within it, and counted " << starved
                         << " starved (" << starvedAtMove
                         << " at the move); the server's recordings " << sounding(before)
                         << " before " << (recordingMovedAlong ? "and after " : "")
                         << "the move and " << sounding(after)
                         << " on the second output; the capture's peak " << peak / kAmplitude
                         << " of the tone's amplitude";
    EXPECT_LT(peak, 1.5F * kAmplitude) << "two moments of the tone at once: " << figures;
    // Either recording may miss what the server had not yet handed on when a stream ended: at
    // most one of the capture's deliveries (2048 frames) more or less. Silence the capture put in
    // may stand in for audio it never got (at the move, where the server ended its recording) or
    // only delay the audio (a run-dry: the audio plays whole after it). So the tone it misses is
    // at most the silence it counted at the move, and the silence within its tone is what it
    // counted.
    constexpr double kOneDelivery = 2048.0;
    const double missing = double(servers) - double(sounding(captured));
    EXPECT_GE(missing, -kOneDelivery) << "more of the tone than the server had: " << figures;
    EXPECT_LE(missing, double(starvedAtMove) + kOneDelivery) << "tone lost uncounted: " << figures;
    EXPECT_NEAR(double(silence), double(starved), kOneDelivery) << figures;
}

TEST_F(AudioCapturePeerTest, FollowsAnApplicationIntoItsNextStream)
{
    // On the default output, its tone without end.
    StreamPlayer player(u"Follow Player"_s, QString(), peer.server);
    ASSERT_TRUE(player.connect());
    ASSERT_TRUE(player.play(662.0, kEndless));
    const auto source = applicationNamed(u"Follow Player"_s);
    ASSERT_TRUE(source);
    capture->startCapture(*source, false);
    ASSERT_TRUE(capture->isCapturing());
    expectTones({{662.0, kAmplitude}});

    // The next track: the old stream ends, a new one starts.
    ASSERT_TRUE(player.play(902.0, kEndless));
    expectTones({{902.0, kAmplitude}, {662.0, 0.0}});
}

TEST_F(AudioCapturePeerTest, AFollowedApplicationsNewStreamIsHeardFromItsFirstSound)
{
    // A player plays silence, a tone for a second and silence into an output of the test's own,
    // and the capture follows it. Then its next stream starts with another second of tone from its
    // first frame: at once after the first one ends (the next track), two seconds after (a
    // resume after a pause), or from a new connection of the player (it reconnected). The
    // capture holds as much of the new tone as the server's recording of the output (present
    // from before) but for what a plain recorder that attaches at the stream's announcement
    // misses and what the capture counted as thrown away; and silence within the tone only as
    // far as it counted it.
    enum class Next
    {
        atOnce,
        afterAPause,
        fromANewConnection,
    };
    struct Row
    {
        const char* name;
        Next next;
    };
    constexpr double kFirstTone = 700.0;
    constexpr double kNextTone = 1100.0;
    constexpr auto kToneFrames = std::size_t(kRate);
    // The first stream's silence before its end, and what of it marks where the next tone's
    // part of a recording begins: longer than any run-dry of the capture (its largest reserve).
    constexpr auto kSilenceAfterFirst = std::size_t(1.5 * kRate);
    constexpr auto kMarkingSilence = std::size_t(0.75 * kRate);
    constexpr double kOneDelivery = 2048.0;
    // A sound server begins a new recording at the start of one of its turns (PipeWire's quantum:
    // 512 frames here), so two recorders that attach at one announcement may begin some turns
    // apart (up to three seen on a loaded machine).
    constexpr double kTurnsApart = 2048.0;
    for (const Row& row : {Row{"the next stream at once", Next::atOnce},
                           Row{"a resume two seconds after", Next::afterAPause},
                           Row{"from a new connection", Next::fromANewConnection}}) {
        SCOPED_TRACE(row.name);
        PrivateDevices devices(u"next_stream_"_s);
        ASSERT_TRUE(devices.ready());
        const QString monitor = devices.sink + u".monitor"_s;
        ASSERT_TRUE(eventually([&] {
            const auto sources = backend->sources();
            return sources && std::any_of(sources->begin(),
                                          sources->end(),
                                          [&](const SourceInfo& s) { return s.name == monitor; });
        }));
        test::ParecRecording output(directory.path() + u"/next-stream-output.raw"_s,
                                    {u"--device="_s + monitor,
                                     u"--latency-msec=20"_s,
                                     u"--client-name=next-stream-output-recording"_s});
        ASSERT_TRUE(output.waitForFrames(std::size_t(kRate) / 10))
            << "the recording of the output never began";
        auto recorderBackend = PulseAudioBackend::connect(u"Announcement Recorder"_s, peer.server);
        ASSERT_TRUE(recorderBackend);
        AnnouncementRecorder announced(*recorderBackend);

        const QString name = u"Stream Player "_s + QString::number(int(row.next));
        StreamPlayer player(name, devices.sink, peer.server);
        ASSERT_TRUE(player.connect());
        // Its first stream begins with silence, for the capture to begin before its tone.
        ASSERT_TRUE(player.play(kFirstTone, kToneFrames, 2 * std::size_t(kRate)));
        const auto source = applicationNamed(name);
        ASSERT_TRUE(source);
        recording.clearForNextRow();
        capture->startCapture(*source, false);
        ASSERT_TRUE(capture->isCapturing());

        // The first tone and the silence after it, as the capture hears them.
        std::optional<std::size_t> onset;
        const QDeadlineTimer deadline(kDeadline);
        while (!onset && !deadline.hasExpired()) {
            ASSERT_TRUE(recording.waitFor(kWindow / 4)) << "capture stalled";
            onset = recording.firstAtOrAbove(float(kAmplitude / 2));
        }
        ASSERT_TRUE(onset) << "the first tone never came";
        ASSERT_TRUE(recording.waitUntil(*onset + kToneFrames + kSilenceAfterFirst / 2, kDeadline))
            << "capture stalled";

        player.end();
        if (row.next == Next::afterAPause) {
            ASSERT_TRUE(recording.waitFor(2 * std::size_t(kRate))) << "capture stalled";
        }
        if (row.next == Next::fromANewConnection) {
            ASSERT_TRUE(player.connect());
        }
        const auto client = player.client();
        ASSERT_TRUE(client);
        announced.follow(*client);
        const CountedLoss before{capture->starvedFrames(), capture->droppedFrames()};
        ASSERT_TRUE(player.play(kNextTone, kToneFrames));
        // The next tone, and more than the capture's largest reserve after it.
        ASSERT_TRUE(recording.waitFor(kToneFrames + std::size_t(kRate))) << "capture stalled";
        const CountedLoss counted{capture->starvedFrames() - before.starved,
                                  capture->droppedFrames() - before.dropped};
        capture->stopCapture();
        player.disconnect();
        const std::vector<float> captured = afterFirstTone(recording.all(), kMarkingSilence);
        const std::vector<float> played = afterFirstTone(output.stop(), kMarkingSilence);
        const std::vector<float> recordedAtAnnouncement = announced.newest();

        const std::size_t heard = soundingFrames(played);
        ASSERT_GT(heard, kToneFrames / 2) << "the output's recording holds little of the tone";
        const double missed = double(heard) - double(soundingFrames(captured));
        const double missedAtAnnouncement =
            double(heard) - double(soundingFrames(recordedAtAnnouncement));
        const std::size_t silence = silenceWithinTone(captured);
        const auto milliseconds = [](double frames) {
            return frames * 1000.0 / kRate;
        };
        const auto figures = testing::Message()
                             << "of the new stream's " << milliseconds(double(heard))
                             << " ms of tone in the output's recording, the capture missed "
                             << milliseconds(missed)
                             << " ms and a recorder attaching at its announcement "
                             << milliseconds(missedAtAnnouncement) << " ms; the capture counted "
                             << counted.starved << " frames of silence and " << counted.dropped
                             << " thrown away, and holds " << silence
                             << " frames of silence within the tone";
        std::cout << "[ figures  ] " << row.name << ": " << figures.GetString() << "\n";
        EXPECT_LE(missed - double(counted.dropped),
                  std::max(missedAtAnnouncement, 0.0) + kTurnsApart)
            << figures;
        EXPECT_LE(double(silence), double(counted.starved) + kOneDelivery) << figures;
    }
}

TEST_F(AudioCapturePeerTest, TheMicrophoneIsMixedAtItsGainAndDucksTheSystemAudio)
{
    constexpr double kMusic = 614.0;
    constexpr double kVoice = 1502.0;
    PrivateDevices microphone;
    ASSERT_TRUE(microphone.ready());
    PacatPlayer music(directory.path(), peer.sink, u"music"_s, kMusic);
    PacatPlayer voice(directory.path(), microphone.sink, u"voice"_s, kVoice);
    ASSERT_TRUE(applicationWithPid(music.pid()) && applicationWithPid(voice.pid()));

    capture->setSelectedMicDeviceUID(microphone.microphone);
    capture->setMicGain(0.5F);
    capture->setDuckingEnabled(true);
    capture->setMicFadeImmediate(1.0F);
    capture->startCapture(model::AudioSource::systemWide(), true);
    ASSERT_TRUE(capture->isCapturing());
    ASSERT_TRUE(capture->isMicRunning()) << (errors.empty() ? "" : errors.back().toStdString());

    // Voice at half gain; the music ducked to 0.3 of its level. The microphone's frames are
    // resampled to the output's clock by a ratio within half a percent of 1, which on a loaded
    // machine strays that far for long stretches while its delay settles: the voice is measured
    // over the pitches that ratio can give it.
    constexpr double kVoicePitch = internal::ClockBridge::kMaxRatioDeviation;
    expectTones({{kVoice, 0.5 * kAmplitude, kVoicePitch}, {kMusic, 0.3 * kAmplitude}});

    // Microphone off: no voice, and the music comes back to its full level.
    capture->fadeMic(0.0F);
    capture->setMicEnabled(false);
    expectTones({{kVoice, 0.0, kVoicePitch}, {kMusic, kAmplitude}});
}

/// Records the preview's own playback stream, the one sink input of our own client.
class PreviewRecording
{
public:
    PreviewRecording(AudioBackend& backend, Recording& recording)
        : m_backend(backend), m_recording(recording)
    {}
    ~PreviewRecording()
    {
        if (m_stream) {
            m_backend.closeStream(*m_stream);
        }
    }
    PreviewRecording(const PreviewRecording&) = delete;
    PreviewRecording& operator=(const PreviewRecording&) = delete;

    bool start()
    {
        const auto own = m_backend.ownClientIndex();
        const auto inputs = m_backend.sinkInputs();
        if (!own || !inputs) {
            return false;
        }
        for (const SinkInputInfo& input : *inputs) {
            if (input.clientIndex == own) {
                RecordStreamRequest request;
                request.streamName = u"preview check"_s;
                request.sourceName = input.sinkMonitorSource;
                request.sinkInput = input.index;
                RecordCallbacks callbacks;
                callbacks.onFrames = [this](const float* samples, std::size_t frames) {
                    m_recording.appendInterleaved(samples, frames);
                };
                const auto stream = m_backend.openRecordStream(request, std::move(callbacks));
                if (stream) {
                    m_stream = *stream;
                }
                return stream.has_value();
            }
        }
        return false;
    }

private:
    AudioBackend& m_backend;
    Recording& m_recording;
    std::optional<AudioBackend::StreamId> m_stream;
};

TEST_F(AudioCapturePeerTest, APreviewPlaysTheApplicationOnTheDefaultOutput)
{
    // The application plays into an output of its own; the preview brings it to the default.
    PrivateDevices devices;
    ASSERT_TRUE(devices.ready());
    PacatPlayer player(directory.path(), devices.sink, u"preview-source"_s, 878.0);
    const auto source = applicationWithPid(player.pid());
    ASSERT_TRUE(source);

    AudioPreviewPlayer preview(backend);
    preview.startPreview(*source);
    ASSERT_TRUE(preview.isPlaying());
    PreviewRecording previewed(*backend, recording);
    ASSERT_TRUE(previewed.start());
    expectTones({{878.0, kAmplitude}});
    preview.stopPreview();
    EXPECT_FALSE(preview.isPlaying());
}

TEST_F(AudioCapturePeerTest, APreviewOfAllSystemAudioNeverHearsItself)
{
    // On a sound server of the test's own: a preview of all system audio plays every other
    // program's sound again on the default output, and on the shared one it would play other
    // tests' tones a second time beside them. Were its own output part of what it taps, the tone
    // would keep coming round after the player has stopped.
    const auto kind = test::PrivateSoundServer::chosenKind();
    ZELVOR_REQUIRE_PEER(test::PrivateSoundServer::available(kind), test::soundServerName());
    const auto server = test::PrivateSoundServer::make(kind);
    ASSERT_TRUE(server->start()) << server->errorText().toStdString();
    auto own = PulseAudioBackend::connect(u"Preview Test"_s, server->server());
    ASSERT_TRUE(own) << own.error().text.toStdString();
    auto player = std::make_unique<test::PacatPlayer>(directory.path(),
                                                      server->sink(),
                                                      u"system-preview"_s,
                                                      1034.0,
                                                      kAmplitude,
                                                      server->clientEnvironment());
    ASSERT_TRUE(eventually([&] { return !ProcessTapManager::listAudioProcesses(**own).empty(); }));
    AudioPreviewPlayer preview(*own);
    preview.startPreview(model::AudioSource::systemWide());
    ASSERT_TRUE(preview.isPlaying());
    PreviewRecording previewed(**own, recording);
    ASSERT_TRUE(previewed.start());
    expectTones({{1034.0, kAmplitude}});
    player.reset();
    expectTones({{1034.0, 0.0}});
    ASSERT_TRUE(recording.waitFor(std::size_t(kRate)));
    expectTones({{1034.0, 0.0}});
}

} // namespace
} // namespace zelvor::audio
