// Real-time factor of each stream format at 128 kbit/s stereo (Opus at 48000 Hz, AAC and MP3 at
// 44100 Hz), next to the bare library call on the same audio at the same rate, and what the
// encoder costs on top of that call (collecting frames, interleaving, ADTS headers, copying the
// packets out), which should stay within a few percent.
//
// Each iteration encodes the same clip of about one second twice, once through our encoder and
// once through the bare call, in alternating order, and times each with the thread's CPU clock:
// a busy machine then slows both sides alike instead of skewing the comparison.
//
// Counters: "ours_rtf" and "bare_rtf" are seconds of audio per second of CPU time;
// "overhead_%" is how much more CPU time our encoder took than the bare call. Run in a Release
// build, for example:
//
//     zelvor_encoding_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include "common/audio_buffer.h"
#include "encoding/aac_encoder.h"
#include "encoding/mp3_encoder.h"
#include "encoding/opus_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}
#include <benchmark/benchmark.h>

#include <lame/lame.h>
#include <opus.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using zelvor::common::AudioBuffer;

constexpr int kChannels = 2;
constexpr int kBitrate = 128000;
constexpr int kBufferFrames = 1024; // what the pipeline hands an encoder per call

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A clip of about one second: tones with a slow tremolo over quiet noise, so that the coders
// have something like music to work on. Its length is whole frames of the codec under test, so
// both sides encode exactly the same samples in every iteration.
struct Clip
{
    int sampleRate = 0;
    int frames = 0;
    std::vector<float> left;
    std::vector<float> right;
    std::vector<float> interleaved;
    std::vector<AudioBuffer> buffers; // the same samples in pipeline-sized buffers

    double seconds() const { return static_cast<double>(frames) / sampleRate; }
};

Clip makeClip(int sampleRate, int codecFrame)
{
    Clip clip;
    clip.sampleRate = sampleRate;
    clip.frames = sampleRate / codecFrame * codecFrame;
    clip.left.resize(static_cast<std::size_t>(clip.frames));
    clip.right.resize(static_cast<std::size_t>(clip.frames));
    std::uint32_t noise = 12345;
    for (int j = 0; j < clip.frames; ++j) {
        const double t = static_cast<double>(j) / sampleRate;
        const double tremolo = 0.75 + 0.25 * std::sin(2.0 * std::numbers::pi * 3.0 * t);
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 8u) / (1u << 24u) - 0.5) * 0.06;
        const double low = 0.30 * std::sin(2.0 * std::numbers::pi * 220.0 * t);
        const double mid = 0.15 * std::sin(2.0 * std::numbers::pi * 1000.0 * t);
        const double high = 0.08 * std::sin(2.0 * std::numbers::pi * 3520.0 * t);
        const auto i = static_cast<std::size_t>(j);
        clip.left[i] = static_cast<float>(tremolo * (low + mid) + hiss);
        clip.right[i] = static_cast<float>(tremolo * (low + high) - hiss);
    }
    clip.interleaved.resize(static_cast<std::size_t>(clip.frames) * kChannels);
    for (std::size_t i = 0; i < clip.left.size(); ++i) {
        clip.interleaved[2 * i] = clip.left[i];
        clip.interleaved[2 * i + 1] = clip.right[i];
    }
    for (int start = 0; start < clip.frames; start += kBufferFrames) {
        const int frames = std::min(kBufferFrames, clip.frames - start);
        AudioBuffer buffer(kChannels, frames, sampleRate);
        std::copy_n(clip.left.begin() + start, frames, buffer.channel(0).begin());
        std::copy_n(clip.right.begin() + start, frames, buffer.channel(1).begin());
        clip.buffers.push_back(std::move(buffer));
    }
    return clip;
}

// Runs the paired measurement: `ours()` and `bare()` each encode the whole clip once.
template <typename Codec>
void measurePair(benchmark::State& state, Codec& codec)
{
    if (!codec.ready()) {
        state.SkipWithError("the coder could not be set up");
        return;
    }
    double oursSeconds = 0.0;
    double bareSeconds = 0.0;
    bool oursFirst = true;
    for ([[maybe_unused]] auto _ : state) {
        const double start = threadCpuSeconds();
        if (oursFirst) {
            codec.ours();
        } else {
            codec.bare();
        }
        const double middle = threadCpuSeconds();
        if (oursFirst) {
            codec.bare();
        } else {
            codec.ours();
        }
        const double end = threadCpuSeconds();
        (oursFirst ? oursSeconds : bareSeconds) += middle - start;
        (oursFirst ? bareSeconds : oursSeconds) += end - middle;
        oursFirst = !oursFirst;
    }
    const double audio = static_cast<double>(state.iterations()) * codec.clip.seconds();
    state.counters["ours_rtf"] = audio / oursSeconds;
    state.counters["bare_rtf"] = audio / bareSeconds;
    state.counters["overhead_%"] = (oursSeconds / bareSeconds - 1.0) * 100.0;
}

// Opus: our encoder against opus_encode_float on the same 20 ms frames ---------------------

struct OpusPair
{
    static constexpr int kRate = 48000;
    static constexpr int kFrame = kRate / 50;

    Clip clip = makeClip(kRate, kFrame);
    std::unique_ptr<zelvor::encoding::OpusEncoder> encoder;
    OpusEncoder* bareEncoder = nullptr;
    std::vector<unsigned char> packet = std::vector<unsigned char>(4000);

    OpusPair()
    {
        if (auto made = zelvor::encoding::OpusEncoder::create(kRate, kChannels, kBitrate)) {
            encoder = std::move(*made);
        }
        int error = 0;
        bareEncoder = opus_encoder_create(kRate, kChannels, OPUS_APPLICATION_AUDIO, &error);
        if (bareEncoder != nullptr) {
            opus_encoder_ctl(
                bareEncoder, OPUS_SET_BITRATE_REQUEST, static_cast<opus_int32>(kBitrate));
            opus_encoder_ctl(bareEncoder, OPUS_SET_COMPLEXITY_REQUEST, static_cast<opus_int32>(10));
            opus_encoder_ctl(
                bareEncoder, OPUS_SET_SIGNAL_REQUEST, static_cast<opus_int32>(OPUS_SIGNAL_MUSIC));
        }
    }
    OpusPair(const OpusPair&) = delete;
    OpusPair& operator=(const OpusPair&) = delete;
    ~OpusPair() { opus_encoder_destroy(bareEncoder); }

    bool ready() const { return encoder && !encoder->isFallbackMode() && bareEncoder; }

    void ours()
    {
        for (const AudioBuffer& buffer : clip.buffers) {
            auto packets = encoder->encodePackets(buffer);
            benchmark::DoNotOptimize(packets);
        }
    }

    void bare()
    {
        for (int start = 0; start < clip.frames; start += kFrame) {
            const opus_int32 length =
                opus_encode_float(bareEncoder,
                                  clip.interleaved.data() + std::ptrdiff_t{start} * kChannels,
                                  kFrame,
                                  packet.data(),
                                  static_cast<opus_int32>(packet.size()));
            benchmark::DoNotOptimize(length);
        }
    }
};

void opus128kStereo48k(benchmark::State& state)
{
    OpusPair pair;
    measurePair(state, pair);
}
BENCHMARK(opus128kStereo48k)->Unit(benchmark::kMillisecond);

// AAC: our encoder against avcodec_send_frame / avcodec_receive_packet -----------------------

struct AacPair
{
    static constexpr int kRate = 44100;
    static constexpr int kFrame = 1024;

    Clip clip = makeClip(kRate, kFrame);
    std::unique_ptr<zelvor::encoding::AACEncoder> encoder;
    AVCodecContext* context = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::int64_t pts = 0;
    bool opened = false;

    AacPair()
    {
        if (auto made = zelvor::encoding::AACEncoder::create(kRate, kChannels, kBitrate)) {
            encoder = std::move(*made);
        }
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        if (context == nullptr || frame == nullptr || packet == nullptr) {
            return;
        }
        context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        context->sample_rate = kRate;
        context->time_base = AVRational{1, kRate};
        av_channel_layout_default(&context->ch_layout, kChannels);
        context->bit_rate = kBitrate;
        context->profile = FF_PROFILE_AAC_LOW;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kRate;
        frame->nb_samples = kFrame;
        opened = avcodec_open2(context, codec, nullptr) >= 0 &&
                 av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) >= 0 &&
                 av_frame_get_buffer(frame, 0) >= 0;
    }
    AacPair(const AacPair&) = delete;
    AacPair& operator=(const AacPair&) = delete;
    ~AacPair()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }

    bool ready() const { return encoder && opened; }

    void ours()
    {
        for (const AudioBuffer& buffer : clip.buffers) {
            auto frames = encoder->encode(buffer);
            benchmark::DoNotOptimize(frames);
        }
    }

    void bare()
    {
        for (int start = 0; start < clip.frames; start += kFrame) {
            av_frame_make_writable(frame);
            std::memcpy(frame->extended_data[0], clip.left.data() + start, kFrame * sizeof(float));
            std::memcpy(frame->extended_data[1], clip.right.data() + start, kFrame * sizeof(float));
            frame->pts = pts;
            pts += kFrame;
            avcodec_send_frame(context, frame);
            while (avcodec_receive_packet(context, packet) == 0) {
                benchmark::DoNotOptimize(packet->data);
                av_packet_unref(packet);
            }
        }
    }
};

void aac128kStereo44k(benchmark::State& state)
{
    AacPair pair;
    measurePair(state, pair);
}
BENCHMARK(aac128kStereo44k)->Unit(benchmark::kMillisecond);

// MP3: our encoder against lame_encode_buffer_ieee_float on the same 1152-frame blocks -------

struct Mp3Pair
{
    static constexpr int kRate = 44100;
    static constexpr int kFrame = 1152;

    Clip clip = makeClip(kRate, kFrame);
    std::unique_ptr<zelvor::encoding::MP3Encoder> encoder;
    lame_global_flags* lame = lame_init();
    std::vector<unsigned char> output = std::vector<unsigned char>(kFrame + kFrame / 4 + 7200);
    bool initialised = false;

    Mp3Pair()
    {
        if (auto made = zelvor::encoding::MP3Encoder::create(kRate, kChannels, kBitrate)) {
            encoder = std::move(*made);
        }
        if (lame == nullptr) {
            return;
        }
        // The settings our encoder gives LAME.
        lame_set_num_channels(lame, kChannels);
        lame_set_in_samplerate(lame, kRate);
        lame_set_out_samplerate(lame, kRate);
        lame_set_mode(lame, JOINT_STEREO);
        lame_set_brate(lame, kBitrate / 1000);
        lame_set_quality(lame, 2);
        lame_set_bWriteVbrTag(lame, 0);
        initialised = lame_init_params(lame) >= 0;
    }
    Mp3Pair(const Mp3Pair&) = delete;
    Mp3Pair& operator=(const Mp3Pair&) = delete;
    ~Mp3Pair() { lame_close(lame); }

    bool ready() const { return encoder && !encoder->isFallbackMode() && initialised; }

    void ours()
    {
        for (const AudioBuffer& buffer : clip.buffers) {
            auto frames = encoder->encode(buffer);
            benchmark::DoNotOptimize(frames);
        }
    }

    void bare()
    {
        for (int start = 0; start < clip.frames; start += kFrame) {
            const int written = lame_encode_buffer_ieee_float(lame,
                                                              clip.left.data() + start,
                                                              clip.right.data() + start,
                                                              kFrame,
                                                              output.data(),
                                                              static_cast<int>(output.size()));
            benchmark::DoNotOptimize(written);
        }
    }
};

void mp3128kStereo44k(benchmark::State& state)
{
    Mp3Pair pair;
    measurePair(state, pair);
}
BENCHMARK(mp3128kStereo44k)->Unit(benchmark::kMillisecond);

} // namespace
