// The encoding pipeline per codec: CPU per second of audio of the whole primary chain (every
// processing stage on), the same with processing off next to ffmpeg encoding the same audio at
// the same settings, and the latency from a buffer entering the pipeline to its bytes reaching
// the send function.
//
// Counters:
// - "cpu_per_audio_s": CPU seconds (all threads of this process) per second of audio.
// - "ffmpeg_cpu_per_audio_s", "ours_over_ffmpeg": ffmpeg's CPU seconds (a child process, one
//   thread) for the same clip, and our figure divided by it.
// - "latency_p50_ms", "latency_p99_ms": buffers fed at the pace of real time, 10 ms each; each
//   chunk sent is timed against the buffer whose encoding produced it.
//
// Run in a Release build:  zelvor_pipeline_bench

#include "audio/audio_processor.h"
#include "audio/dsp_engine.h"
#include "audio/spectrum_analyzer.h"
#include "encoding/encoding_pipeline.h"
#include "harness/programme_audio.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using zelvor::common::AudioBuffer;
using zelvor::encoding::EncodingPipeline;
using zelvor::model::StreamConfig;
using namespace Qt::StringLiterals;

constexpr int kRate = 48000;
// At 48000 Hz, 480 frames last 10 ms. latencyToSend paces its buffers by that figure and
// encodeClip bounds its backlog by it, so a new size means changing both.
constexpr int kBufferFrames = 480;
constexpr int kClipSeconds = 20;

// Counts every thread of this process, so the pipeline's own threads are included, but not child
// processes: ffmpeg's time never enters our figure.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// RUSAGE_CHILDREN covers only children that have ended and been waited for, and it adds up over
// the life of the process. A caller therefore needs the difference between two readings, the
// second taken after the wait.
double childCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Programme-like audio in capture-sized buffers.
const std::vector<AudioBuffer>& clip()
{
    // Built once, on the first call, then shared by reference, so every codec and both encoders
    // get identical samples.
    static const std::vector<AudioBuffer> buffers = [] {
        std::vector<AudioBuffer> out;
        zelvor::bench::ProgrammeAudio programme;
        std::vector<float> interleaved(static_cast<std::size_t>(kBufferFrames) * 2);
        const int total = kClipSeconds * kRate;
        // 20 s at 48000 Hz is 960000 frames, or exactly 2000 buffers. A length that is not a
        // multiple of kBufferFrames would be rounded up to a whole buffer.
        for (int start = 0; start < total; start += kBufferFrames) {
            programme.next(interleaved.data(), kBufferFrames);
            AudioBuffer b(2, kBufferFrames, kRate);
            for (std::size_t i = 0; i < kBufferFrames; ++i) {
                b.channel(0)[i] = interleaved[2 * i];
                b.channel(1)[i] = interleaved[2 * i + 1];
            }
            out.push_back(std::move(b));
        }
        return out;
    }();
    return buffers;
}

// The cast relies on the enum's values following the 0, 1, 2 that codecs() labels opus, mp3 and
// aac. Reordering the enum would file results under the wrong codec.
StreamConfig::ContentType contentType(int index)
{
    return static_cast<StreamConfig::ContentType>(index);
}

// Opus has no 44100 Hz mode. The pipeline and the ffmpeg command both take their rate from here,
// which keeps the two sides comparable although the clip itself is at 48000 Hz.
int encoderRate(StreamConfig::ContentType type)
{
    return type == StreamConfig::ContentType::opus ? 48000 : 44100;
}

// Shared ownership lets one set of stages be handed to a new pipeline in each iteration. Whatever
// state the stages keep carries over from one pipeline to the next.
struct Chain
{
    std::shared_ptr<zelvor::audio::AudioProcessor> processor;
    std::shared_ptr<zelvor::audio::SpectrumAnalyzer> spectrum;
    std::shared_ptr<zelvor::audio::DspEngine> dsp;
};

// The rates given here must agree with kRate. Loudness normalisation is a setting of the pipeline,
// not of these stages, so encodeClip turns it on itself.
Chain fullChain()
{
    Chain chain;
    chain.processor = std::make_shared<zelvor::audio::AudioProcessor>(48000.0);
    chain.processor->setEnabled(true);
    chain.processor->setGateEnabled(true);
    chain.processor->setCompressorEnabled(true);
    chain.processor->setLimiterEnabled(true);
    chain.processor->setEqEnabled(true);
    chain.processor->setEqLowGain(3.0f);
    chain.processor->setEqMidGain(-2.0f);
    chain.processor->setEqHighGain(2.0f);
    chain.spectrum = std::make_shared<zelvor::audio::SpectrumAnalyzer>();
    chain.spectrum->setEnabled(true);
    chain.dsp = std::make_shared<zelvor::audio::DspEngine>(48000.0, 2);
    chain.dsp->loadPEQ(
        uR"([{"type":"high_pass","freq":30},{"type":"peaking","freq":2500,"q":1.2,"gain":-3},
             {"type":"high_shelf","freq":9000,"q":0.7,"gain":2}])"_s);
    chain.dsp->setEnabled(true);
    return chain;
}

// Feeds the clip as fast as the worker takes it (never more than a second ahead, so nothing is
// dropped) and answers the process's CPU seconds for the whole run including the stop.
double encodeClip(StreamConfig::ContentType type, const Chain* chain, std::size_t* sent = nullptr)
{
    EncodingPipeline pipeline;
    std::atomic<int> processed{0};
    // A null chain leaves the pipeline without these stages, which is the encoding-only case set
    // against ffmpeg.
    if (chain != nullptr) {
        pipeline.setAudioProcessor(chain->processor);
        pipeline.setSpectrumAnalyzer(chain->spectrum);
        pipeline.setDspEngine(chain->dsp);
        pipeline.setNormalizeLoudness(true);
    }
    pipeline.setOnProcessedBuffer([&](const AudioBuffer&) { processed.fetch_add(1); });
    StreamConfig config;
    config.contentType = type;
    config.bitrate = 128000;
    std::size_t bytes = 0;
    // Read before start(), so that setting up the encoder counts towards the result.
    const double before = processCpuSeconds();
    pipeline.start(
        encoderRate(type),
        2,
        [&](const QByteArray& chunk, std::int64_t) { bytes += chunk.size(); },
        config);
    int fed = 0;
    for (const AudioBuffer& b : clip()) {
        // 100 buffers of 10 ms are the one second allowed. With 150 fed and 49 processed the
        // difference is 101, so the loop waits until the count reaches 50. It depends on the
        // callback running once per buffer, and it sleeps rather than spins because the feeder's
        // own CPU time is measured too.
        while (fed - processed.load() > 100) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        pipeline.processBuffer(b);
        ++fed;
    }
    // Must come before both the CPU reading and the use of bytes: the send callback adds to bytes
    // without a lock, and the callbacks hold references to locals of this function.
    pipeline.stop();
    const double cpu = processCpuSeconds() - before;
    benchmark::DoNotOptimize(bytes);
    if (sent != nullptr) {
        *sent = bytes;
    }
    return cpu;
}

// ffmpeg encoding the same clip from raw float samples, one thread.
double ffmpegCpuSeconds(StreamConfig::ContentType type, std::size_t* written)
{
    QTemporaryDir dir;
    const QString input = dir.filePath(u"clip.f32"_s);
    {
        // The enclosing block closes the file, and so flushes its buffered tail, before ffmpeg
        // opens it.
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly)) {
            return -1;
        }
        std::vector<float> interleaved(static_cast<std::size_t>(kBufferFrames) * 2);
        for (const AudioBuffer& b : clip()) {
            for (int i = 0; i < kBufferFrames; ++i) {
                interleaved[2 * static_cast<std::size_t>(i)] =
                    b.channel(0)[static_cast<std::size_t>(i)];
                interleaved[2 * static_cast<std::size_t>(i) + 1] =
                    b.channel(1)[static_cast<std::size_t>(i)];
            }
            file.write(reinterpret_cast<const char*>(interleaved.data()),
                       static_cast<qint64>(interleaved.size()) * qint64{sizeof(float)});
        }
    }
    // Position matters to ffmpeg: options before -i describe the input, which is headerless and so
    // needs its format, rate and channels spelled out, while those after it apply to the output.
    // The second -ar is thus the encoding rate, and 128k matches the 128000 in encodeClip.
    QStringList args{u"-v"_s,
                     u"error"_s,
                     u"-threads"_s,
                     u"1"_s,
                     u"-f"_s,
                     u"f32le"_s,
                     u"-ar"_s,
                     u"48000"_s,
                     u"-ac"_s,
                     u"2"_s,
                     u"-i"_s,
                     input,
                     u"-b:a"_s,
                     u"128k"_s,
                     u"-ar"_s,
                     QString::number(encoderRate(type))};
    // The output file is called "out" with no extension for ffmpeg to infer a container from, so
    // each case names one with -f.
    switch (type) {
    case StreamConfig::ContentType::opus:
        args << u"-c:a"_s << u"libopus"_s << u"-compression_level"_s << u"10"_s << u"-application"_s
             << u"audio"_s << u"-f"_s << u"ogg"_s;
        break;
    case StreamConfig::ContentType::mp3:
        // LAME's quality 2, as our MP3 encoder sets it (ffmpeg passes its level through).
        args << u"-c:a"_s << u"libmp3lame"_s << u"-compression_level"_s << u"2"_s << u"-f"_s
             << u"mp3"_s;
        break;
    case StreamConfig::ContentType::aac:
        args << u"-c:a"_s << u"aac"_s << u"-f"_s << u"adts"_s;
        break;
    }
    args << u"-y"_s << dir.filePath(u"out"_s);
    const double before = childCpuSeconds();
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, args);
    // Also false when ffmpeg could not be started or takes longer than two minutes. The wait is
    // what makes the child's time show up in childCpuSeconds().
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        return -1;
    }
    const double cpu = childCpuSeconds() - before;
    *written = static_cast<std::size_t>(QFile(dir.filePath(u"out"_s)).size());
    return cpu;
}

void primaryChainAllProcessing(benchmark::State& state)
{
    const auto type = contentType(static_cast<int>(state.range(0)));
    const Chain chain = fullChain();
    double cpu = 0;
    for ([[maybe_unused]] auto _ : state) {
        cpu = encodeClip(type, &chain);
    }
    // For example, 0.4 CPU seconds for the 20 s clip gives 0.02, or 2 % of one core at real-time
    // pace.
    state.counters["cpu_per_audio_s"] = cpu / kClipSeconds;
}

void encodingOnlyAgainstFfmpeg(benchmark::State& state)
{
    const auto type = contentType(static_cast<int>(state.range(0)));
    double ours = 0;
    double theirs = 0;
    std::size_t ourBytes = 0;
    std::size_t theirBytes = 0;
    for ([[maybe_unused]] auto _ : state) {
        ours = encodeClip(type, nullptr, &ourBytes);
        theirs = ffmpegCpuSeconds(type, &theirBytes);
    }
    // Similar output sizes show both sides coded at the same bitrate.
    state.counters["ours_kbit_s"] = static_cast<double>(ourBytes) * 8 / 1000 / kClipSeconds;
    // 320000 bytes over 20 s come to 128 kbit/s. Container overhead is included, since this is the
    // size of the whole file.
    state.counters["ffmpeg_kbit_s"] = static_cast<double>(theirBytes) * 8 / 1000 / kClipSeconds;
    state.counters["cpu_per_audio_s"] = ours / kClipSeconds;
    state.counters["ffmpeg_cpu_per_audio_s"] = theirs / kClipSeconds;
    // -1 marks a run in which ffmpeg gave no usable time, so a failure cannot pass for a ratio.
    state.counters["ours_over_ffmpeg"] = theirs > 0 ? ours / theirs : -1;
}

// The feeder stamps each buffer on entry, the processed callback records the index of the latest
// buffer, and the send callback subtracts that buffer's stamp from the current time. A chunk sent
// after buffer 7 is timed from entered[7], even if it also holds audio from earlier buffers.
void latencyToSend(benchmark::State& state)
{
    const auto type = contentType(static_cast<int>(state.range(0)));
    const Chain chain = fullChain();
    using Clock = std::chrono::steady_clock;
    constexpr int kBuffers = 500; // five seconds at the pace of real time
    std::vector<double> latencies;
    for ([[maybe_unused]] auto _ : state) {
        std::vector<Clock::time_point> entered(kBuffers);
        // -1 means no buffer has been processed yet. Chunks sent before then, such as stream
        // headers, have no buffer to be timed against and are skipped.
        std::atomic<int> current{-1};
        std::mutex mutex;
        latencies.clear();
        EncodingPipeline pipeline;
        pipeline.setAudioProcessor(chain.processor);
        pipeline.setSpectrumAnalyzer(chain.spectrum);
        pipeline.setDspEngine(chain.dsp);
        int processedIndex = 0;
        // The index comes from counting calls, so it matches the feeder's i only while buffers are
        // processed in order and none is dropped.
        pipeline.setOnProcessedBuffer([&](const AudioBuffer&) { current = processedIndex++; });
        StreamConfig config;
        config.contentType = type;
        pipeline.start(
            encoderRate(type),
            2,
            [&](const QByteArray&, std::int64_t) {
                const int index = current.load();
                if (index >= 0 && index < kBuffers) {
                    const std::lock_guard lock(mutex);
                    latencies.push_back(std::chrono::duration<double, std::milli>(
                                            Clock::now() - entered[static_cast<std::size_t>(index)])
                                            .count());
                }
            },
            config);
        const Clock::time_point begin = Clock::now();
        for (int i = 0; i < kBuffers; ++i) {
            // Each deadline is counted from begin, not from the previous buffer, so a late wake-up
            // does not shift the rest: buffer 100 is due at 1000 ms whatever came before.
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(10 * i));
            // Stamped before the hand-over, because the send callback may read this entry as soon
            // as processBuffer has the buffer.
            entered[static_cast<std::size_t>(i)] = Clock::now();
            pipeline.processBuffer(clip()[static_cast<std::size_t>(i)]);
        }
        // The callbacks refer to locals of this iteration, and latencies is sorted below without
        // the mutex, so the pipeline has to be stopped first.
        pipeline.stop();
    }
    std::sort(latencies.begin(), latencies.end());
    // Picks a sorted sample by rounding the position down, without interpolation: with 250
    // samples, 0.5 gives index 124 and 0.99 gives 246. The empty case is tested first because
    // size() - 1 would wrap around.
    const auto at = [&](double q) {
        return latencies.empty() ? -1.0
                                 : latencies[static_cast<std::size_t>(
                                       q * static_cast<double>(latencies.size() - 1))];
    };
    state.counters["latency_p50_ms"] = at(0.5);
    state.counters["latency_p99_ms"] = at(0.99);
}

// One iteration is enough, as each already covers a whole clip or five seconds of real time. The
// counters are set after the loop from the last iteration, so more iterations would not average
// them.
void codecs(benchmark::internal::Benchmark* b)
{
    b->ArgName("codec_opus0_mp3_1_aac2")
        ->Arg(0)
        ->Arg(1)
        ->Arg(2)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK(primaryChainAllProcessing)->Apply(codecs);
BENCHMARK(encodingOnlyAgainstFfmpeg)->Apply(codecs);
BENCHMARK(latencyToSend)->Apply(codecs);

} // namespace

// Defines main(), which has to be at global scope, hence its place after the unnamed namespace.
BENCHMARK_MAIN();
