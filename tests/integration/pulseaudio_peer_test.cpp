// The sound server test peer (PulseAudio, or PipeWire through its PulseAudio service): the
// defaults the audio tests rely on, and sound that goes out through a sink comes back at 48000 Hz
// float32 stereo, through the sink's monitor or through the virtual microphone.

#include "support/peer_environment.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelvor::test {
namespace {

using namespace Qt::StringLiterals;

// Connects a real client to the sound server, reads its defaults and device properties, then plays
// a sine into a sink while recording it back. Callbacks run only while PulseClient::runUntil turns
// the main loop, on the test's own thread, so they fill the tests' buffers without locks. The
// fixture connects first; a ToneRoundTrip then opens playback before recording, because a
// recording may be tied to the playback stream's index. The round-trip test waits for the tone to
// show up, skips its start, and lets measure() reduce a stretch to a level and a frequency.
constexpr std::uint32_t kRate = 48000;
constexpr std::uint8_t kChannels = 2;
// Both streams ask for this format, and the server converts to and from whatever the device uses.
// One frame is two 4-byte floats, 8 bytes, which is the unit behind the byte counts below.
constexpr pa_sample_spec kFloatStereo{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
// Limits a single runUntil call, not a whole test: connecting, each query and each stream start
// get a fresh 30 seconds.
constexpr std::chrono::seconds kDeadline{30};

/// A client connection on its own (non-threaded) main loop, which the test drives itself, so that
/// every wait is bounded.
class PulseClient
{
public:
    PulseClient() : m_loop(pa_mainloop_new())
    {
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "zelvor-peer-test");
    }
    ~PulseClient()
    {
        // The context works through the loop's API table, so it must be gone before the loop is
        // freed.
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_mainloop_free(m_loop);
    }
    // The object owns raw handles, so a copy would free them twice. ToneRoundTrip also keeps a
    // reference to it, so it must stay where it is.
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;
    PulseClient(PulseClient&&) = delete;
    PulseClient& operator=(PulseClient&&) = delete;

    pa_context* context() const { return m_context; }
    QString lastError() const
    {
        // Reports the context's most recent error, so it means something only right after a failed
        // call. A wait that merely ran out of time sets no error here.
        return QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
    }

    // Starts the connection and turns the loop until the context is ready or has failed.
    // PA_CONTEXT_NOAUTOSPAWN keeps libpulse from launching a server of its own when none answers,
    // which would test the wrong peer.
    bool connect(const QString& server)
    {
        const QByteArray address = server.toUtf8();
        if (pa_context_connect(m_context, address.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
            0) {
            return false;
        }
        const bool settled = runUntil([this] {
            const auto state = pa_context_get_state(m_context);
            // The intermediate connecting states count as good, so the second half catches only
            // failed and terminated. Without it a refused connection would wait out the whole
            // deadline.
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        // The wait also settles on failure, so the state is looked at once more.
        return settled && pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }

    /// Dispatches the main loop until done() holds; false when the deadline passed first.
    bool runUntil(const std::function<bool()>& done)
    {
        const QDeadlineTimer deadline(kDeadline);
        // The condition is tested before the deadline, so one that already holds, or came true in
        // the last dispatch, succeeds even if time is up.
        while (!done()) {
            if (deadline.hasExpired()) {
                return false;
            }
            const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
            // Waiting at most 100 ms at a time lets the deadline and done() be checked even when
            // no event arrives. With 40 ms left the wait is 40 ms.
            const auto slice = std::min(remaining, std::chrono::milliseconds(100));
            // One loop iteration, whose three steps must run in this order. The timeout is in
            // microseconds, so 100 ms is passed as 100000.
            if (pa_mainloop_prepare(m_loop, static_cast<int>(slice.count()) * 1000) < 0 ||
                pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0) {
                return false;
            }
        }
        return true;
    }

    /// Waits for an introspection operation to finish and releases it.
    bool finish(pa_operation* operation)
    {
        // libpulse returns no operation when it could not even issue the request, for example on a
        // context that is not ready.
        if (!operation) {
            return false;
        }
        // A cancelled operation ends the wait too, so true means finished, not successful. Callers
        // judge success by what their callback stored.
        const bool done = runUntil(
            [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        pa_operation_unref(operation);
        return done;
    }

private:
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

struct ServerFacts
{
    std::string defaultSink;
    std::string defaultSource;
};

// Serves sinks and sources alike: sinkFacts fills monitorSource, sourceFacts fills monitorOfSink,
// and the other field keeps its default. Check found first, since a missing device leaves the
// defaults everywhere.
struct DeviceFacts
{
    bool found = false;
    pa_sample_spec sampleFormat{};
    std::uint32_t monitorOfSink = PA_INVALID_INDEX;
    std::string monitorSource;
};

std::optional<ServerFacts> serverFacts(PulseClient& client)
{
    std::optional<ServerFacts> facts;
    auto* operation = pa_context_get_server_info(
        client.context(),
        [](pa_context*, const pa_server_info* info, void* userdata) {
            // libpulse takes a plain function pointer, so the lambda cannot capture and the result
            // travels through userdata.
            auto& out = *static_cast<std::optional<ServerFacts>*>(userdata);
            if (info) {
                // Building a std::string from a null pointer is undefined, so a default the server
                // does not name becomes an empty string.
                out = ServerFacts{info->default_sink_name ? info->default_sink_name : "",
                                  info->default_source_name ? info->default_source_name : ""};
            }
        },
        &facts);
    if (!client.finish(operation)) {
        return std::nullopt;
    }
    return facts;
}

DeviceFacts sinkFacts(PulseClient& client, const QString& name)
{
    DeviceFacts facts;
    const QByteArray utf8 = name.toUtf8();
    client.finish(pa_context_get_sink_info_by_name(
        client.context(),
        utf8.constData(),
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
            // A found device is reported with eol 0, followed by a closing call with a positive
            // eol and no data. An unknown name gives a negative eol. Neither of the last two may
            // touch the result, so found stays false for an unknown name.
            if (eol != 0 || !info) {
                return;
            }
            auto& out = *static_cast<DeviceFacts*>(userdata);
            out.found = true;
            out.sampleFormat = info->sample_spec;
            out.monitorSource = info->monitor_source_name ? info->monitor_source_name : "";
        },
        &facts));
    return facts;
}

DeviceFacts sourceFacts(PulseClient& client, const QString& name)
{
    DeviceFacts facts;
    const QByteArray utf8 = name.toUtf8();
    client.finish(pa_context_get_source_info_by_name(
        client.context(),
        utf8.constData(),
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            if (eol != 0 || !info) {
                return;
            }
            auto& out = *static_cast<DeviceFacts*>(userdata);
            out.found = true;
            out.sampleFormat = info->sample_spec;
            // PA_INVALID_INDEX here means the source is not a sink's monitor, which is how the
            // defaults test recognises a real input.
            out.monitorOfSink = info->monitor_of_sink;
        },
        &facts));
    return facts;
}

class PulseAudioPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto found = pulsePeer();
        ZELVOR_REQUIRE_PEER(found, soundServerName());
        peer = *found;
        ASSERT_TRUE(client.connect(peer.server))
            << "cannot connect to " << peer.server.toStdString() << ": "
            << client.lastError().toStdString();
    }

    PulsePeer peer;
    PulseClient client;
};

TEST_F(PulseAudioPeer, DefaultsAreTheNullSinkAndTheVirtualMicrophone)
{
    const auto facts = serverFacts(client);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->defaultSink, peer.sink.toStdString());
    EXPECT_EQ(facts->defaultSource, peer.microphone.toStdString());

    const DeviceFacts sink = sinkFacts(client, peer.sink);
    ASSERT_TRUE(sink.found);
    // Only the rate and the channel count are pinned; the sample type of the device is left open.
    EXPECT_EQ(sink.sampleFormat.rate, kRate);
    EXPECT_EQ(sink.sampleFormat.channels, kChannels);

    // A microphone is an input source of its own, never the monitor of a sink.
    const DeviceFacts microphone = sourceFacts(client, peer.microphone);
    ASSERT_TRUE(microphone.found);
    EXPECT_EQ(microphone.monitorOfSink, PA_INVALID_INDEX);
    EXPECT_TRUE(sinkFacts(client, peer.microphoneFeed).found);
}

/// Plays a sine into a sink and records what comes back, as interleaved float32 stereo.
class ToneRoundTrip
{
public:
    ToneRoundTrip(PulseClient& client, double frequency) : m_client(client), m_frequency(frequency)
    {}
    ~ToneRoundTrip()
    {
        // Either stream may be null if starting it failed. The context keeps its own reference to
        // a connected stream, so releasing ours without disconnecting would leave callbacks
        // pointing at a destroyed object.
        for (pa_stream* stream : {m_record, m_playback}) {
            if (stream) {
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
            }
        }
    }
    ToneRoundTrip(const ToneRoundTrip&) = delete;
    ToneRoundTrip& operator=(const ToneRoundTrip&) = delete;
    ToneRoundTrip(ToneRoundTrip&&) = delete;
    ToneRoundTrip& operator=(ToneRoundTrip&&) = delete;

    static constexpr float kAmplitude = 0.5F;

    bool startPlayback(const QString& sink)
    {
        m_playback = pa_stream_new(m_client.context(), "peer-test-tone", &kFloatStereo, nullptr);
        if (!m_playback) {
            return false;
        }
        // Set before connecting, because the server asks for the first samples while the stream is
        // starting up, inside waitReady().
        pa_stream_set_write_callback(
            m_playback,
            [](pa_stream* stream, std::size_t bytes, void* self) {
                static_cast<ToneRoundTrip*>(self)->write(stream, bytes);
            },
            this);
        // A quarter of a second of target latency: a slow, instrumented test process must not
        // leave gaps in the tone.
        pa_buffer_attr attributes{};
        // The value -1, all bits set, leaves a field to the server's default. Only tlength is
        // chosen here: 250000 microseconds are 12000 frames, or 96000 bytes.
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(250'000, &kFloatStereo));
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        const QByteArray device = sink.toUtf8();
        if (pa_stream_connect_playback(
                m_playback,
                device.constData(),
                &attributes,
                static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY),
                nullptr,
                nullptr) < 0) {
            return false;
        }
        return waitReady(m_playback);
    }

    /// Records from a source; with onlyOurTone, only this object's playback stream is recorded
    /// (the source must then be the monitor of the sink it plays into), whatever else plays there.
    bool startRecording(const QString& source, bool onlyOurTone)
    {
        m_record = pa_stream_new(m_client.context(), "peer-test-capture", &kFloatStereo, nullptr);
        if (!m_record) {
            return false;
        }
        // This must come before the stream is connected, and the index exists only once
        // startPlayback() has returned true.
        if (onlyOurTone) {
            pa_stream_set_monitor_stream(m_record, pa_stream_get_index(m_playback));
        }
        pa_stream_set_read_callback(
            m_record,
            [](pa_stream* stream, std::size_t, void* self) {
                static_cast<ToneRoundTrip*>(self)->read(stream);
            },
            this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        // Asks for pieces of 20 ms, 960 frames or 7680 bytes, so the recording grows in small
        // steps and the waiting test can stop soon after it has enough.
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &kFloatStereo));
        const QByteArray device = source.toUtf8();
        if (pa_stream_connect_record(m_record,
                                     device.constData(),
                                     &attributes,
                                     static_cast<pa_stream_flags_t>(
                                         PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY)) < 0) {
            return false;
        }
        return waitReady(m_record);
    }

    const std::vector<float>& recorded() const { return m_recorded; }
    std::size_t recordedFrames() const { return m_recorded.size() / kChannels; }

private:
    bool waitReady(pa_stream* stream)
    {
        // The result of the wait is not needed: after a timeout or a failure the state is not
        // READY, and the check below returns false.
        m_client.runUntil([stream] {
            const auto state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        return pa_stream_get_state(stream) == PA_STREAM_READY;
    }

    void write(pa_stream* stream, std::size_t bytes)
    {
        // Rounds the request down to whole frames: 100 bytes become 12 frames, 96 bytes.
        const std::size_t frames = bytes / pa_frame_size(&kFloatStereo);
        m_scratch.resize(frames * kChannels);
        const double step = 2.0 * std::numbers::pi * m_frequency / kRate;
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const auto sample = static_cast<float>(kAmplitude * std::sin(m_phase));
            // The phase lives on between calls, so the sine continues without a jump from one
            // request to the next. Wrapping it at a full turn keeps its precision however long the
            // tone plays.
            m_phase = std::fmod(m_phase + step, 2.0 * std::numbers::pi);
            m_scratch[frame * kChannels] = sample;
            m_scratch[frame * kChannels + 1] = sample;
        }
        // Without a free callback libpulse copies the data, so m_scratch can be refilled on the
        // next request.
        pa_stream_write(stream,
                        m_scratch.data(),
                        frames * pa_frame_size(&kFloatStereo),
                        nullptr,
                        0,
                        PA_SEEK_RELATIVE);
    }

    void read(pa_stream* stream)
    {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // A successful peek with zero bytes means the buffer is empty, and nothing may be dropped
        // then. Bytes without data mark a hole, which must be dropped like any other fragment or
        // the next peek would return it again.
        while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
            const std::size_t samples = bytes / sizeof(float);
            if (data) {
                const auto* first = static_cast<const float*>(data);
                m_recorded.insert(m_recorded.end(), first, first + samples);
            } else {
                // A hole in the recording: keep the timeline with silence.
                m_recorded.insert(m_recorded.end(), samples, 0.0F);
            }
            pa_stream_drop(stream);
        }
    }

    PulseClient& m_client;
    double m_frequency;
    double m_phase = 0.0;
    pa_stream* m_playback = nullptr;
    pa_stream* m_record = nullptr;
    std::vector<float> m_scratch;
    std::vector<float> m_recorded;
};

struct Level
{
    double rms = 0.0;
    double frequency = 0.0;
};

/// The level of one channel of a stretch, as the median RMS of its 10 ms blocks, and its
/// frequency from the median time between upward zero crossings (placed between samples by
/// linear interpolation). The medians keep both right even if a loaded machine left gaps in the
/// stream: continuity is judged elsewhere, by the glitch detector.
Level measure(const std::vector<float>& interleaved,
              std::size_t firstFrame,
              std::size_t frames,
              std::size_t channel)
{
    constexpr std::size_t kBlockFrames = kRate / 100;
    std::vector<double> blockRms;
    std::vector<double> crossings;
    // The caller must ensure that the stretch is not empty and lies inside the recording, as no
    // index is checked. Starting with the first sample itself means that sample cannot count as a
    // crossing.
    float previous = interleaved[firstFrame * kChannels + channel];
    double sumOfSquares = 0.0;
    for (std::size_t frame = firstFrame; frame < firstFrame + frames; ++frame) {
        const float sample = interleaved[frame * kChannels + channel];
        sumOfSquares += double(sample) * sample;
        // Only full blocks of 480 frames count; a shorter rest is ignored. The test's 24000 frames
        // give 50 blocks.
        if ((frame - firstFrame + 1) % kBlockFrames == 0) {
            blockRms.push_back(std::sqrt(sumOfSquares / double(kBlockFrames)));
            sumOfSquares = 0.0;
        }
        if (previous < 0.0F && sample >= 0.0F) {
            // With -0.1 before and 0.3 at frame 100, the crossing lies at 100 - 0.3 / 0.4 = 99.25.
            // The divisor cannot be zero, since the previous sample is below zero and this one is
            // not.
            crossings.push_back(double(frame) - double(sample) / (double(sample) - previous));
        }
        previous = sample;
    }
    // Reorders the vector and needs at least one value, which both callers check. For an even
    // count it takes the upper of the two middle values.
    const auto median = [](std::vector<double>& values) {
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        return *middle;
    };
    Level level;
    if (!blockRms.empty()) {
        level.rms = median(blockRms);
    }
    // Three crossings give at least two periods. With fewer the frequency stays 0, which fails the
    // caller's comparison.
    if (crossings.size() >= 3) {
        std::vector<double> periods;
        for (std::size_t i = 1; i < crossings.size(); ++i) {
            periods.push_back(crossings[i] - crossings[i - 1]);
        }
        // The periods are in frames: a median of 109.09 gives 48000 / 109.09, about 440 Hz.
        level.frequency = kRate / median(periods);
    }
    return level;
}

struct RoundTripCase
{
    const char* name;
    bool throughMicrophone;
    double frequency;
};

std::ostream& operator<<(std::ostream& out, const RoundTripCase& row)
{
    // GoogleTest prints the parameter through this operator, so a failure shows the row's name
    // instead of raw bytes.
    return out << row.name;
}

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PulseAudioRoundTrip : public PulseAudioPeer,
                            public ::testing::WithParamInterface<RoundTripCase>
{};

TEST_P(PulseAudioRoundTrip, ToneComesBackWithItsLevelAndFrequency)
{
    const RoundTripCase& row = GetParam();
    const QString sink = row.throughMicrophone ? peer.microphoneFeed : peer.sink;
    // The sink's monitor can be narrowed to our own stream; the microphone hears its whole feed.
    const QString source = row.throughMicrophone ? peer.microphone : peer.sink + u".monitor"_s;

    ToneRoundTrip tone(client, row.frequency);
    ASSERT_TRUE(tone.startPlayback(sink)) << client.lastError().toStdString();
    ASSERT_TRUE(tone.startRecording(source, !row.throughMicrophone))
        << client.lastError().toStdString();

    // Analyse half a second of the tone, a tenth of a second after it first shows up; give up
    // after five seconds of recorded audio.
    constexpr std::size_t kSettleFrames = kRate / 10;
    constexpr std::size_t kWindowFrames = kRate / 2;
    constexpr std::size_t kGiveUpFrames = std::size_t{kRate} * 5;
    std::optional<std::size_t> onset;
    // Kept between calls, so the search resumes where it stopped although the condition is
    // evaluated on every turn of the loop.
    std::size_t scanned = 0;
    const auto enough = [&] {
        const auto& samples = tone.recorded();
        for (; !onset && scanned < tone.recordedFrames(); ++scanned) {
            // A tenth of the played amplitude, looked for in the left channel only.
            if (std::abs(samples[scanned * kChannels]) > 0.05F) {
                onset = scanned;
            }
        }
        if (onset && tone.recordedFrames() >= *onset + kSettleFrames + kWindowFrames) {
            return true;
        }
        // Giving up also returns true, to end the wait. The assertions after it tell silence from
        // a tone that came too late.
        return tone.recordedFrames() >= kGiveUpFrames;
    };
    ASSERT_TRUE(client.runUntil(enough)) << "recording stalled after " << tone.recordedFrames()
                                         << " frames: " << client.lastError().toStdString();
    ASSERT_TRUE(onset.has_value()) << "only silence came back";
    // A tone first seen at frame 220000 would need 248800 frames, but the wait may end at 240000.
    // Stopping here keeps measure() within the recording.
    ASSERT_GE(tone.recordedFrames(), *onset + kSettleFrames + kWindowFrames);

    const double expectedRms = ToneRoundTrip::kAmplitude / std::numbers::sqrt2;
    for (std::size_t channel = 0; channel < kChannels; ++channel) {
        SCOPED_TRACE(testing::Message() << "channel " << channel);
        const Level level =
            measure(tone.recorded(), *onset + kSettleFrames, kWindowFrames, channel);
        // A sine's RMS is its amplitude over the square root of two, here about 0.354, with 10
        // percent allowed for the level and 1 percent for the frequency.
        EXPECT_NEAR(level.rms, expectedRms, 0.1 * expectedRms);
        EXPECT_NEAR(level.frequency, row.frequency, 0.01 * row.frequency);
    }
}

// The returned name becomes part of the test's name, so each row needs a unique one made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Paths,
                         PulseAudioRoundTrip,
                         ::testing::Values(RoundTripCase{"SinkMonitor", false, 440.0},
                                           RoundTripCase{"VirtualMicrophone", true, 880.0}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
} // namespace zelvor::test
