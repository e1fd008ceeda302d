// The encoding pipeline as the broadcast runs it: buffers enter on a capture thread (here the
// test's thread), the chain runs on the pipeline's worker, and what reaches the send function is
// judged as a stream: read back page by page, decoded with ffmpeg, measured.

#include "audio/audio_processor.h"
#include "audio/dsp_engine.h"
#include "audio/level_meter.h"
#include "audio/loudness_meter.h"
#include "audio/stream_recorder.h"
#include "audio/testing/recording_file_gate.h"
#include "common/realtime/denormals.h"
#include "encoding/encoding_pipeline.h"
#include "external_tools.h"
#include "ogg_reader.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "tone.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvor::encoding {
namespace {

using namespace Qt::StringLiterals;
using common::AudioBuffer;
using model::StreamConfig;

StreamConfig configFor(StreamConfig::ContentType type, std::int64_t bitrate = 128000)
{
    StreamConfig config;
    config.contentType = type;
    config.bitrate = bitrate;
    return config;
}

// Collects what a pipeline sends; safe to read once the pipeline has stopped.
struct Sink
{
    std::mutex mutex;
    QByteArray bytes;
    int calls = 0;
    std::int64_t audioFrames = 0;

    int callCount()
    {
        const std::lock_guard lock(mutex);
        return calls;
    }

    EncodingPipeline::SendFunction function()
    {
        return [this](const QByteArray& chunk, std::int64_t frames) {
            const std::lock_guard lock(mutex);
            bytes += chunk;
            ++calls;
            audioFrames += frames;
        };
    }
};

// Collects the processed buffers a pipeline hands on, as interleaved stereo.
struct ProcessedTap
{
    std::mutex mutex;
    std::vector<float> interleaved;
    int buffers = 0;
    bool allStereoAt48k = true;

    int count()
    {
        const std::lock_guard lock(mutex);
        return buffers;
    }

    EncodingPipeline::ProcessedBufferHandler function()
    {
        return [this](const AudioBuffer& b) {
            const std::lock_guard lock(mutex);
            ++buffers;
            allStereoAt48k = allStereoAt48k && b.channelCount() == 2 && b.sampleRate() == 48000;
            for (int i = 0; i < b.frameCount(); ++i) {
                for (int c = 0; c < b.channelCount(); ++c) {
                    interleaved.push_back(b.channel(c)[static_cast<std::size_t>(i)]);
                }
            }
        };
    }
};

// True once `sink` has been sent something, polling up to a generous deadline.
bool sentWithin(Sink& sink, std::chrono::seconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (sink.callCount() == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return sink.callCount() > 0;
}

void feed(EncodingPipeline& pipeline, const test::Tone& tone, int frames, int bufferFrames)
{
    for (const AudioBuffer& b : test::toneBuffers(tone, frames, bufferFrames)) {
        pipeline.processBuffer(b);
    }
}

// Feeds more than the queue holds, staying at most `ahead` buffers in front of what the worker
// has handed on (as `handedOn` counts), so that nothing is dropped however slow the machine.
void feedPaced(EncodingPipeline& pipeline,
               const test::Tone& tone,
               int frames,
               int bufferFrames,
               const std::function<int()>& handedOn,
               int ahead = 100)
{
    int fed = 0;
    for (const AudioBuffer& b : test::toneBuffers(tone, frames, bufferFrames)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (fed - handedOn() > ahead && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pipeline.processBuffer(b);
        ++fed;
    }
}

TEST(EncodingPipeline, OpusStreamIsCompleteAndEndsOnItsLastPage)
{
    ZELVOR_REQUIRE_TOOL(u"ffmpeg"_s);
    EncodingPipeline pipeline;
    Sink sink;
    pipeline.start(48000, 2, sink.function(), configFor(StreamConfig::ContentType::opus));
    const std::optional<QByteArray> header = pipeline.pendingHeader();
    ASSERT_TRUE(header.has_value());

    // A second and a half arrives faster than real time (the queue holds two); stop() encodes
    // what is still queued, then the flushed packets, then the end of the stream.
    const test::Tone tone{48000, 2, 1000.0, 0.5};
    feed(pipeline, tone, 72000, 480);
    pipeline.stop();
    EXPECT_EQ(pipeline.droppedFrames(), 0);
    EXPECT_FALSE(pipeline.isRunning());
    EXPECT_EQ(pipeline.pendingHeader(), header) << "the header stays for the controller";

    const QByteArray stream = *header + sink.bytes;
    const test::OggReadBack read = test::readOgg(stream);
    ASSERT_TRUE(read.intact);
    ASSERT_GT(read.pages.size(), 3u);
    EXPECT_TRUE(read.pages.back().endOfStream);
    EXPECT_EQ(std::count_if(read.pages.begin(),
                            read.pages.end(),
                            [](const test::OggPage& p) { return p.endOfStream; }),
              1);
    // One page per send call: every call after the header carried exactly one page.
    EXPECT_EQ(static_cast<std::size_t>(sink.calls), read.pages.size() - 2);
    EXPECT_EQ(sink.audioFrames, 72000) << "the chunks carry all the audio fed, no more";

    QTemporaryDir dir;
    const QString path = dir.filePath(u"stream.opus"_s);
    ASSERT_TRUE(test::writeFile(path, stream));
    const test::DecodedAudio decoded = test::decodeWithFfmpeg(path, 2);
    ASSERT_TRUE(decoded.ok) << decoded.report.toStdString();
    test::expectTone(decoded.samples, tone, 72000, 0);
}

TEST(EncodingPipeline, PendingHeaderIsHandedOutAndKeptOrSentOnce)
{
    EncodingPipeline pipeline;
    Sink sink;
    pipeline.start(48000, 2, sink.function(), configFor(StreamConfig::ContentType::opus));
    const QByteArray header = pipeline.pendingHeader().value_or(QByteArray());
    ASSERT_EQ(header.size(), 108);

    QByteArray received;
    pipeline.flushPendingHeader([&](const QByteArray& bytes, std::int64_t) { received += bytes; });
    pipeline.flushPendingHeader([&](const QByteArray& bytes, std::int64_t) { received += bytes; });
    EXPECT_EQ(received, header + header) << "every connection gets the same two pages";

    pipeline.flushPendingHeader();
    EXPECT_FALSE(pipeline.pendingHeader().has_value());
    pipeline.flushPendingHeader();
    pipeline.stop();
    EXPECT_TRUE(sink.bytes.startsWith(header));
    EXPECT_FALSE(sink.bytes.mid(header.size()).contains("OpusHead"));

    EncodingPipeline mp3;
    Sink mp3Sink;
    mp3.start(44100, 2, mp3Sink.function(), configFor(StreamConfig::ContentType::mp3));
    EXPECT_FALSE(mp3.pendingHeader().has_value());
    mp3.stop();
}

// Each change of the captured format is reported once, and the audio still reaches the chain
// as 48000 Hz stereo, at the right speed.
TEST(EncodingPipeline, ForeignCaptureFormatIsReportedAndConverted)
{
    EncodingPipeline pipeline;
    ProcessedTap tap;
    std::vector<std::pair<double, std::uint32_t>> mismatches;
    pipeline.setOnProcessedBuffer(tap.function());
    pipeline.setOnFormatMismatch(
        [&](double rate, std::uint32_t channels) { mismatches.emplace_back(rate, channels); });
    pipeline.start(48000, 2, nullptr, configFor(StreamConfig::ContentType::opus));
    feed(pipeline, test::Tone{44100, 1, 1000.0, 0.5}, 44100, 512);
    feed(pipeline, test::Tone{48000, 2, 1000.0, 0.5}, 4800, 480);
    feed(pipeline, test::Tone{44100, 1, 1000.0, 0.5}, 4410, 441);
    pipeline.stop();

    const std::vector<std::pair<double, std::uint32_t>> expected{{44100.0, 1u}, {44100.0, 1u}};
    EXPECT_EQ(mismatches, expected);
    EXPECT_TRUE(tap.allStereoAt48k);
    // Nothing is lost at a change: one second of mono 44.1 kHz becomes one second at 48 kHz,
    // then the 48 kHz buffers pass unchanged, then a tenth of a second converted again.
    const double frames = static_cast<double>(tap.interleaved.size()) / 2;
    EXPECT_NEAR(frames, 48000 + 4800 + 4800, 4);
    const test::ToneMeasurement measured =
        test::measureTone(tap.interleaved, 2, 1, 48000, 4800, 43200);
    EXPECT_NEAR(measured.frequency, 1000.0, 1.0);
    EXPECT_NEAR(measured.levelDb, test::sineLevelDb(0.5), 0.2);
}

// The meters see the signal as captured; normalisation acts on what is sent on. A quiet tone
// is lifted (at most +12 dB) while the loudness meter still reads it as quiet.
TEST(EncodingPipeline, MetersReadBeforeNormalisationAndTheGainReturnsToUnityAtStop)
{
    EncodingPipeline pipeline;
    ProcessedTap tap;
    pipeline.setOnProcessedBuffer(tap.function());
    pipeline.setNormalizeLoudness(true);
    pipeline.start(48000, 2, nullptr, configFor(StreamConfig::ContentType::opus));
    const test::Tone quiet{48000, 2, 1000.0, 0.02}; // about -34 dBFS RMS
    feedPaced(pipeline, quiet, 48000 * 5, 480, [&] { return tap.count(); });

    // The worker has run the whole chain once every buffer has come out of it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (tap.count() < 500 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(tap.count(), 500);
    // A 1 kHz sine of amplitude 0.02 (-33.98 dBFS) in both channels is -33.98 LUFS.
    EXPECT_NEAR(pipeline.loudnessMeter().readings().shortTerm, -33.98f, 0.2f);
    pipeline.stop();

    const std::size_t lastSecond = tap.interleaved.size() - 96000;
    const test::ToneMeasurement out =
        test::measureTone(tap.interleaved,
                          2,
                          0,
                          48000,
                          static_cast<int>(lastSecond / 2),
                          static_cast<int>(tap.interleaved.size() / 2));
    EXPECT_NEAR(out.levelDb, test::sineLevelDb(0.02) + 12.0, 0.5) << "lifted by the full +12 dB";
    EXPECT_EQ(pipeline.currentGain(), 1.0f);
    EXPECT_EQ(pipeline.loudnessMeter().readings().integrated,
              audio::LoudnessMeter::Readings{}.integrated)
        << "reset by stop()";
}

// While the DSP engine carries the equaliser bands, the processor leaves its own equaliser
// out: a +12 dB low shelf set in both places lifts a low tone by 12 dB, not 24.
TEST(EncodingPipeline, EqualiserActsOnceWhenTheDspEngineCarriesIt)
{
    auto processor = std::make_shared<audio::AudioProcessor>(48000.0);
    processor->setEnabled(true);
    processor->setGateEnabled(false);
    processor->setCompressorEnabled(false);
    processor->setLimiterEnabled(false);
    processor->setEqEnabled(true);
    processor->setEqLowGain(12.0f);
    auto engine = std::make_shared<audio::DspEngine>(48000.0, 2);
    engine->loadPEQ(uR"([{"type": "low_shelf", "freq": 200, "q": 0.7, "gain": 12}])"_s);
    engine->setEnabled(true);
    ASSERT_TRUE(engine->carriesEqualiser());

    EncodingPipeline pipeline;
    ProcessedTap tap;
    pipeline.setAudioProcessor(processor);
    pipeline.setDspEngine(engine);
    pipeline.setOnProcessedBuffer(tap.function());
    pipeline.start(48000, 2, nullptr, configFor(StreamConfig::ContentType::opus));
    const test::Tone low{48000, 2, 50.0, 0.01};
    feed(pipeline, low, 48000, 480);
    pipeline.stop();

    const test::ToneMeasurement out = test::measureTone(tap.interleaved, 2, 0, 48000, 24000, 48000);
    EXPECT_NEAR(out.levelDb, test::sineLevelDb(0.01) + 12.0, 0.5);
}

// The primary hands every processed buffer to a secondary of another codec, which encodes it at
// its own rate: the MP3 decodes to the same tone and length.
TEST(EncodingPipeline, SecondaryEncodesThePrimarysProcessedAudioAtItsOwnRate)
{
    ZELVOR_REQUIRE_TOOL(u"ffmpeg"_s);
    EncodingPipeline primary;
    const auto secondary = std::make_shared<EncodingPipeline>();
    Sink opus;
    Sink mp3;
    std::atomic<int> handedOn{0};
    primary.setOnProcessedBuffer([&](const AudioBuffer&) { ++handedOn; });
    primary.addSecondary(secondary, EncodingPipeline::SecondaryInput::processed);
    secondary->start(44100, 2, mp3.function(), configFor(StreamConfig::ContentType::mp3));
    primary.start(48000, 2, opus.function(), configFor(StreamConfig::ContentType::opus));
    const test::Tone tone{48000, 2, 440.0, 0.5};
    feedPaced(primary, tone, 48000 * 2, 480, [&] { return handedOn.load(); });
    // The secondary encodes while the primary runs, not only when it is stopped.
    EXPECT_TRUE(sentWithin(mp3, std::chrono::seconds(30)));
    primary.stop();
    EXPECT_FALSE(secondary->isRunning()) << "the primary stops its secondaries";
    EXPECT_EQ(secondary->droppedFrames(), 0);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"stream.mp3"_s);
    ASSERT_TRUE(test::writeFile(path, mp3.bytes));
    const test::DecodedAudio decoded = test::decodeWithFfmpeg(path, 2);
    ASSERT_TRUE(decoded.ok) << decoded.report.toStdString();
    const test::Span span = test::audibleSpan(decoded.samples, 2, 0.25f);
    EXPECT_NEAR(static_cast<double>(span.last - span.first + 1) / 44100, 2.0, 0.01);
    const test::ToneMeasurement measured =
        test::measureTone(decoded.samples, 2, 0, 44100, span.first + 4410, span.last - 4410);
    EXPECT_NEAR(measured.frequency, 440.0, 1.0);
}

// A secondary at the primary's rate takes the primary's conversion instead of converting the same
// audio again: the AAC decodes to the tone for the whole length (the converter's tail included),
// and both streams are credited with exactly the audio fed in.
TEST(EncodingPipeline, SecondaryAtThePrimarysRateEncodesThePrimarysConversion)
{
    ZELVOR_REQUIRE_TOOL(u"ffmpeg"_s);
    EncodingPipeline primary;
    const auto secondary = std::make_shared<EncodingPipeline>();
    Sink mp3;
    Sink aac;
    std::atomic<int> handedOn{0};
    primary.setOnProcessedBuffer([&](const AudioBuffer&) { ++handedOn; });
    primary.addSecondary(secondary, EncodingPipeline::SecondaryInput::converted);
    secondary->start(44100, 2, aac.function(), configFor(StreamConfig::ContentType::aac));
    primary.start(44100, 2, mp3.function(), configFor(StreamConfig::ContentType::mp3));
    const test::Tone tone{48000, 2, 440.0, 0.5};
    feedPaced(primary, tone, 48000 * 2, 480, [&] { return handedOn.load(); });
    EXPECT_TRUE(sentWithin(aac, std::chrono::seconds(30)));
    primary.stop();
    EXPECT_EQ(secondary->droppedFrames(), 0);
    EXPECT_EQ(mp3.audioFrames, 48000 * 2);
    EXPECT_EQ(aac.audioFrames, 48000 * 2);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"stream.aac"_s);
    ASSERT_TRUE(test::writeFile(path, aac.bytes));
    const test::DecodedAudio decoded = test::decodeWithFfmpeg(path, 2);
    ASSERT_TRUE(decoded.ok) << decoded.report.toStdString();
    const test::Span span = test::audibleSpan(decoded.samples, 2, 0.25f);
    EXPECT_NEAR(static_cast<double>(span.last - span.first + 1) / 44100, 2.0, 0.01);
    const test::ToneMeasurement measured =
        test::measureTone(decoded.samples, 2, 0, 44100, span.first + 4410, span.last - 4410);
    EXPECT_NEAR(measured.frequency, 440.0, 1.0);
    EXPECT_NEAR(measured.levelDb, test::sineLevelDb(0.5), 1.0);
}

// No send function: the chain still runs (meters, processing, hand-on) but nothing is encoded.
TEST(EncodingPipeline, WithoutASendFunctionNothingIsEncoded)
{
    EncodingPipeline pipeline;
    ProcessedTap tap;
    pipeline.setOnProcessedBuffer(tap.function());
    pipeline.start(48000, 2, nullptr, configFor(StreamConfig::ContentType::mp3));
    feed(pipeline, test::Tone{}, 4800, 480);
    pipeline.stop();
    EXPECT_EQ(tap.buffers, 10);
}

// The chain runs with denormal numbers flushed to zero on the worker, while the thread that
// started the pipeline keeps its own mode.
TEST(EncodingPipeline, WorkerFlushesDenormalNumbers)
{
    if (!common::kCanFlushDenormals) {
        GTEST_SKIP() << "this target keeps denormal numbers";
    }
    EncodingPipeline pipeline;
    std::atomic<int> buffers{0};
    std::atomic<int> flushing{0};
    pipeline.setOnProcessedBuffer([&](const AudioBuffer&) {
        ++buffers;
        flushing += common::isFlushingDenormals() ? 1 : 0;
    });
    pipeline.start(48000, 2, nullptr, configFor(StreamConfig::ContentType::mp3));
    feed(pipeline, test::Tone{}, 960, 480);
    pipeline.stop();
    EXPECT_EQ(buffers, 2);
    EXPECT_EQ(flushing, 2);
    EXPECT_FALSE(common::isFlushingDenormals());
}

// A primary working through a backlog, which one run of its worker takes whole, still wakes its
// secondary as it goes: a secondary that slept until the end of such a run would overflow when
// the capture keeps the run going. The secondary must have sent before the primary's last
// buffer of the run is through.
TEST(EncodingPipelineConcurrency, SecondaryIsWokenWithinALongRunOfThePrimary)
{
    EncodingPipeline primary;
    const auto secondary = std::make_shared<EncodingPipeline>();
    Sink opus;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const std::vector<AudioBuffer> buffers = test::toneBuffers(test::Tone{}, 480 * 100, 480);
    std::atomic<int> handled{0};
    std::atomic<bool> secondarySentDuringTheRun{false};
    primary.setOnProcessedBuffer([&](const AudioBuffer&) {
        const int index = handled.fetch_add(1);
        if (index == 0) {
            entered.set_value();
            released.wait();
        } else if (index + 1 == static_cast<int>(buffers.size())) {
            secondarySentDuringTheRun = sentWithin(opus, std::chrono::seconds(30));
        }
    });
    primary.addSecondary(secondary, EncodingPipeline::SecondaryInput::processed);
    secondary->start(48000, 2, opus.function(), configFor(StreamConfig::ContentType::opus));
    primary.start(48000, 2, nullptr, configFor(StreamConfig::ContentType::opus));
    primary.processBuffer(buffers[0]);
    entered.get_future().wait(); // the worker holds the first buffer; the rest queue up
    for (std::size_t i = 1; i < buffers.size(); ++i) {
        primary.processBuffer(buffers[i]);
    }
    release.set_value();
    primary.stop();
    EXPECT_EQ(handled.load(), 100);
    EXPECT_TRUE(secondarySentDuringTheRun);
    EXPECT_EQ(secondary->droppedFrames(), 0);
}

// Whatever order its owners stop them in, a secondary gets every buffer of its primary: its own
// stop() waits for the primary's, which stops it once its last buffers are handed on, and the
// primary holds it until then, even when every other owner has let it go.
TEST(EncodingPipeline, ASecondaryStoppedBeforeItsPrimaryStillGetsEveryBuffer)
{
    EncodingPipeline primary;
    auto secondary = std::make_shared<EncodingPipeline>();
    const std::weak_ptr<EncodingPipeline> held = secondary;
    Sink opus;
    primary.addSecondary(secondary, EncodingPipeline::SecondaryInput::processed);
    secondary->start(48000, 2, opus.function(), configFor(StreamConfig::ContentType::opus));
    primary.start(48000, 2, nullptr, configFor(StreamConfig::ContentType::mp3));
    const QByteArray header = secondary->pendingHeader().value_or(QByteArray());
    const std::vector<AudioBuffer> buffers = test::toneBuffers(test::Tone{}, 480 * 100, 480);
    for (std::size_t i = 0; i < 50; ++i) {
        primary.processBuffer(buffers[i]);
    }
    secondary->stop();
    EXPECT_TRUE(secondary->isRunning()) << "its primary still hands it buffers";
    secondary.reset();
    for (std::size_t i = 50; i < buffers.size(); ++i) {
        primary.processBuffer(buffers[i]);
    }
    ASSERT_FALSE(held.expired()) << "the primary holds its secondary until it has stopped";
    primary.stop();
    EXPECT_TRUE(held.expired()) << "and lets go of it once it has stopped it";

    EXPECT_EQ(primary.droppedFrames(), 0);
    EXPECT_EQ(opus.audioFrames, 480 * 100);
    const test::OggReadBack read = test::readOgg(header + opus.bytes);
    EXPECT_TRUE(read.intact);
    ASSERT_FALSE(read.pages.empty());
    EXPECT_TRUE(read.pages.back().endOfStream);
}

// The voluntary context switches of this process's thread of that name so far: each time it went
// to sleep; -1 when there is no such thread or its figures cannot be read.
std::int64_t sleepsOfThread(const QByteArray& name)
{
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + u"/comm"_s));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name) {
            continue;
        }
        QFile status(tasks.filePath(task + u"/status"_s));
        if (!status.open(QIODevice::ReadOnly)) {
            return -1;
        }
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")) {
                return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
    }
    return -1;
}

// The recorder's writer, like a secondary, is woken once per run of the primary's work (within a
// long run, once per tenth of a second of audio), not for each buffer: over a run of a hundred
// buffers it sleeps about ten times, not about a hundred. Each buffer takes the worker a
// millisecond here, as processing and encoding take it in a broadcast, long enough for a writer
// woken for each buffer to write it and sleep again. The primary's last run is woken at its stop
// too, so the recording has every buffer without a stop of its own.
TEST(EncodingPipelineConcurrency, RecorderIsWokenOncePerRunNotForEachBuffer)
{
    QTemporaryDir dir;
    zelvor::test::ManualClock clock;
    auto recorder = std::make_shared<audio::StreamRecorder>(
        dir.path(), [](const QString&) { return std::optional<std::uint64_t>(1ULL << 40); }, clock);
    EncodingPipeline pipeline;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> handled{0};
    pipeline.setOnProcessedBuffer([&](const AudioBuffer&) {
        if (handled.fetch_add(1) == 0) {
            entered.set_value();
            released.wait();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    pipeline.setStreamRecorder(recorder);
    pipeline.start(48000, 2, nullptr, configFor(StreamConfig::ContentType::opus));
    ASSERT_TRUE(recorder->startRecording());

    constexpr int kBuffers = 100;
    const std::vector<AudioBuffer> buffers = test::toneBuffers(test::Tone{}, 480 * kBuffers, 480);
    pipeline.processBuffer(buffers[0]);
    entered.get_future().wait(); // the worker holds the first buffer; the rest queue up
    for (std::size_t i = 1; i < buffers.size(); ++i) {
        pipeline.processBuffer(buffers[i]);
    }
    const std::int64_t sleepsBefore = sleepsOfThread("zelvor-record");
    ASSERT_GE(sleepsBefore, 0);
    release.set_value();
    pipeline.stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (recorder->recordingDuration() * 48000 < 480 * kBuffers &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_DOUBLE_EQ(recorder->recordingDuration(), 480.0 * kBuffers / 48000);
    const std::int64_t sleeps = sleepsOfThread("zelvor-record") - sleepsBefore;
    // Ten wake-ups within the run and one at its end; the rest is room for a busy machine.
    EXPECT_LE(sleeps, kBuffers / 4);
    ASSERT_TRUE(recorder->stopRecording().has_value());
}

// A worker that falls more than about two seconds behind loses whole buffers, counted, while
// the capture thread never waits. A buffer counts as handled once the worker is through with it,
// and a dropped one never.
TEST(EncodingPipelineConcurrency, FullQueueDropsWholeBuffersAndCountsThem)
{
    const zelvor::test::LogCapture log;
    EncodingPipeline pipeline;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> handled{0};
    pipeline.setOnProcessedBuffer([&](const AudioBuffer&) {
        if (handled.fetch_add(1) == 0) {
            entered.set_value();
            released.wait();
        }
    });
    pipeline.start(48000, 2, nullptr, configFor(StreamConfig::ContentType::opus));
    const std::vector<AudioBuffer> buffers = test::toneBuffers(test::Tone{}, 480 * 301, 480);
    pipeline.processBuffer(buffers[0]);
    entered.get_future().wait(); // the worker holds the first buffer
    EXPECT_EQ(pipeline.handledFrames(), 0);
    for (std::size_t i = 1; i < buffers.size(); ++i) {
        pipeline.processBuffer(buffers[i]);
    }
    release.set_value();
    pipeline.stop();
    // Two seconds (200 buffers of 480 frames) wait; the other 100 are dropped.
    EXPECT_EQ(pipeline.droppedFrames(), 100 * 480);
    EXPECT_EQ(handled.load(), 201);
    EXPECT_EQ(pipeline.handledFrames(), 201 * 480);
    // One stretch of drops, one line with all of it.
    const QStringList told = log.lines().filter(u"of audio were dropped"_s);
    ASSERT_EQ(told.size(), 1) << told.join(u'\n').toStdString();
    EXPECT_TRUE(told[0].endsWith(
        u"Encoding pipeline for Opus (Ogg): 1000.0 ms (48000 frames) of audio were "
        u"dropped because the encoder fell more than 2 s behind the "
        u"capture"_s))
        << told[0].toStdString();
}

// The recorder's disk stalls for twelve seconds of audio, far longer than the two the pipeline
// holds: the stream loses nothing, and only the recording loses what its own queue cannot hold.
TEST(EncodingPipelineConcurrency, StalledRecordingDiskCostsTheStreamNothing)
{
    QTemporaryDir dir;
    zelvor::test::ManualClock clock;
    audio::testing::RecordingFileGate gate;
    auto recorder = std::make_shared<audio::StreamRecorder>(
        dir.path(),
        [](const QString&) { return std::optional<std::uint64_t>(1ULL << 40); },
        clock,
        gate.opener());
    std::atomic<int> dropReports{0};
    recorder->setOnAudioDropped([&] { ++dropReports; });

    EncodingPipeline pipeline;
    Sink sink;
    std::atomic<int> handedOn{0};
    pipeline.setStreamRecorder(recorder);
    pipeline.setOnProcessedBuffer([&](const AudioBuffer&) { ++handedOn; });
    pipeline.start(48000, 2, sink.function(), configFor(StreamConfig::ContentType::opus));
    ASSERT_TRUE(recorder->startRecording());

    constexpr int kFrames = 480;
    int fed = 0;
    const AudioBuffer buffer = test::toneBuffers(test::Tone{}, kFrames, kFrames).front();
    const auto feedBuffers = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ++fed;
            pipeline.processBuffer(buffer);
        }
    };
    // A second at a time, each well within the pipeline's queue, and the worker must hand each
    // on before the next comes, though the recorder's writes are held.
    const auto feedSeconds = [&](int seconds) {
        for (int s = 0; s < seconds; ++s) {
            feedBuffers(100);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (handedOn < fed && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            if (handedOn < fed) {
                return false;
            }
        }
        return true;
    };

    gate.close();
    feedBuffers(1);
    ASSERT_TRUE(gate.waitForHeldWrite()); // the recorder's writer holds the first buffer
    ASSERT_TRUE(feedSeconds(12)) << "the worker waited for the recorder's disk";
    const int queued = static_cast<int>(audio::StreamRecorder::kQueueSeconds * 48000) / kFrames;
    gate.open();
    // Once the writer has caught up, the recording takes everything again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (recorder->recordingDuration() * 48000 < (1 + queued) * kFrames &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(feedSeconds(2));
    pipeline.stop();
    ASSERT_TRUE(recorder->stopRecording().has_value());

    // The stream: nothing dropped, and the last page's granule position, less the pre-skip the
    // first packet gives, counts every frame fed.
    EXPECT_EQ(pipeline.droppedFrames(), 0);
    const test::OggReadBack read = test::readOgg(*pipeline.pendingHeader() + sink.bytes);
    ASSERT_TRUE(read.intact);
    ASSERT_FALSE(read.packets.empty());
    ASSERT_GE(read.packets.front().size(), 12);
    const auto preSkip =
        static_cast<std::int64_t>(static_cast<std::uint8_t>(read.packets.front()[10]) |
                                  (static_cast<std::uint8_t>(read.packets.front()[11]) << 8));
    EXPECT_EQ(read.pages.back().granulePosition - preSkip, std::int64_t{fed} * kFrames);

    // The recording: the held buffer and a full queue, then what came after the disk was back.
    const int kept = 1 + queued + 200;
    EXPECT_EQ(recorder->droppedFrames(), static_cast<std::uint64_t>(fed - kept) * kFrames);
    EXPECT_EQ(dropReports, 1);
    EXPECT_DOUBLE_EQ(recorder->recordingDuration(), static_cast<double>(kept) * kFrames / 48000);
}

TEST(EncodingPipelineConcurrency, SettingsChangeWhileBuffersFlow)
{
    EncodingPipeline pipeline;
    Sink sink;
    pipeline.start(48000, 2, sink.function(), configFor(StreamConfig::ContentType::opus));
    std::thread capture([&] { feed(pipeline, test::Tone{}, 48000, 480); });
    for (int i = 0; i < 50; ++i) {
        pipeline.updateBitrate(i % 2 == 0 ? 64000 : 96000);
        pipeline.setNormalizeLoudness(i % 3 == 0);
        static_cast<void>(pipeline.levelMeter().levels());
    }
    capture.join();
    pipeline.stop();
    EXPECT_TRUE(test::readOgg(*pipeline.pendingHeader() + sink.bytes).intact);
}

} // namespace
} // namespace zelvor::encoding
