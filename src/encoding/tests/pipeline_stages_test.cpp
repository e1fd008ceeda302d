// The stages the encoding pipeline is built from: the resampler, loudness normalisation and the
// encoding stage, each judged by what comes out.

#include "encoding/internal/loudness_normalizer.h"
#include "encoding/internal/resampler.h"
#include "encoding/stream_encoder.h"
#include "external_tools.h"
#include "ogg_reader.h"
#include "tone.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace zelvor::encoding {
namespace {

using namespace Qt::StringLiterals;
using common::AudioBuffer;

// Lays the buffers end to end, one sample per channel for each frame, which is the layout the tone
// measurement reads. A frame count is therefore the size divided by the channel count; empty
// buffers add nothing.
std::vector<float> interleave(const std::vector<AudioBuffer>& buffers)
{
    std::vector<float> out;
    for (const AudioBuffer& b : buffers) {
        for (int i = 0; i < b.frameCount(); ++i) {
            for (int c = 0; c < b.channelCount(); ++c) {
                out.push_back(b.channel(c)[static_cast<std::size_t>(i)]);
            }
        }
    }
    return out;
}

// ---- Resampler -------------------------------------------------------------------------------

TEST(Resampler, KeepsTheToneAndTheDurationAcrossBuffers)
{
    const test::Tone tone{48000, 2, 1000.0, 0.5};
    auto resampler = internal::Resampler::create(48000, 44100, 2);
    ASSERT_NE(resampler, nullptr);
    EXPECT_EQ(resampler->outputCapacity(512), 471); // floor(44100 / 48000 × 512) + 1

    std::vector<AudioBuffer> out;
    // 96000 frames are not a multiple of 512, so the input does not end on a full buffer.
    const int inputFrames = 48000 * 2;
    for (const AudioBuffer& in : test::toneBuffers(tone, inputFrames, 512)) {
        AudioBuffer converted;
        ASSERT_TRUE(resampler->process(in, converted));
        // The capacity is reckoned from this call's input alone; the bound leaves 1024 frames of
        // room above it for audio carried over from earlier calls.
        EXPECT_LE(converted.frameCount(), resampler->outputCapacity(in.frameCount()) + 1024);
        EXPECT_EQ(converted.sampleRate(), 44100);
        out.push_back(std::move(converted));
    }
    // Draining comes after the last input and its output goes last, so that frames still held by
    // the resampler count toward the duration below.
    AudioBuffer tail;
    ASSERT_TRUE(resampler->drain(tail));
    out.push_back(std::move(tail));

    const std::vector<float> samples = interleave(out);
    // Every input frame comes out once at the new rate: two seconds are 88200 frames.
    EXPECT_NEAR(static_cast<double>(samples.size()) / 2, 88200.0, 2.0);
    // Measures the second channel and leaves out 4410 frames, 0.1 s, at either end, so that the
    // edges of the tone do not disturb frequency or level.
    const test::ToneMeasurement measured =
        test::measureTone(samples, 2, 1, 44100, 4410, 88200 - 4410);
    EXPECT_NEAR(measured.frequency, 1000.0, 0.5);
    EXPECT_NEAR(measured.levelDb, test::sineLevelDb(0.5), 0.1);
}

TEST(Resampler, RefusesUnusableRatesAndForeignChannelCounts)
{
    EXPECT_EQ(internal::Resampler::create(0, 48000, 2), nullptr);
    EXPECT_EQ(internal::Resampler::create(44100, -1, 2), nullptr);
    EXPECT_EQ(internal::Resampler::create(44100, 48000, 0), nullptr);
    auto resampler = internal::Resampler::create(44100, 48000, 2);
    ASSERT_NE(resampler, nullptr);
    // 512 × 48000 / 44100 is about 557.3, rounded down to 557, plus one.
    EXPECT_EQ(resampler->outputCapacity(512), 558);
    AudioBuffer out;
    // The resampler was made for two channels, so a mono buffer is refused through the return
    // value.
    EXPECT_FALSE(resampler->process(AudioBuffer(1, 512, 44100), out));
}

// ---- Loudness normalisation ------------------------------------------------------------------

struct NormalizationCase
{
    const char* name;
    float shortTerm;
    float expectedGain;
};

std::ostream& operator<<(std::ostream& out, const NormalizationCase& c)
{
    return out << c.name;
}

class LoudnessNormalization : public ::testing::TestWithParam<NormalizationCase>
{};

// Each case starts from a new normalizer at gain 1 and applies a single 10 ms buffer. That length
// fixes the step: 1 − e^(−0.01 / 0.1) = 0.0952 of the way when rising and 1 − e^(−0.01 / 0.01) =
// 0.6321 when falling. The last sample of the second channel shows that the gain reached the audio
// too: 0.1 becomes about 0.128 in the quiet case.
TEST_P(LoudnessNormalization, MovesTheGainOneStepPerBuffer)
{
    const NormalizationCase& c = GetParam();
    internal::LoudnessNormalizer normalizer;
    AudioBuffer buffer(2, 480, 48000);
    for (int ch = 0; ch < 2; ++ch) {
        std::fill(buffer.channel(ch).begin(), buffer.channel(ch).end(), 0.1f);
    }
    normalizer.apply(buffer, c.shortTerm);
    EXPECT_NEAR(normalizer.currentGain(), c.expectedGain, 1e-4);
    EXPECT_NEAR(buffer.channel(1)[479], 0.1f * c.expectedGain, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    LoudnessNormalization,
    ::testing::Values(
        // No measurement yet, or silence: neither the buffer nor the gain changes.
        NormalizationCase{"no measurement", -std::numeric_limits<float>::infinity(), 1.0f},
        NormalizationCase{"not a number", std::numeric_limits<float>::quiet_NaN(), 1.0f},
        NormalizationCase{"exactly -60 LUFS", -60.0f, 1.0f},
        // +24 dB wanted, +12 dB allowed (3.981), rising with 0.1 s: 1 + 2.981 × 0.0952.
        NormalizationCase{"quiet -40 LUFS", -40.0f, 1.2837f},
        // -16 dB (0.1585), falling with 0.01 s: 1 − 0.8415 × 0.6321.
        NormalizationCase{"loud 0 LUFS", 0.0f, 0.4681f},
        NormalizationCase{"on target", -16.0f, 1.0f}));

TEST(LoudnessNormalizer, NeverLetsASampleLeaveFullScaleAndKeepsItsGainWhileIdle)
{
    internal::LoudnessNormalizer normalizer;
    AudioBuffer buffer(2, 4800, 48000);
    for (int i = 0; i < 4800; ++i) {
        buffer.channel(0)[static_cast<std::size_t>(i)] = std::sin(0.01f * static_cast<float>(i));
        buffer.channel(1)[static_cast<std::size_t>(i)] = -0.9f;
    }
    // The buffer is changed in place, so every round amplifies the previous round's result. A
    // round lasts 0.1 s and closes about 63% of the remaining distance to 3.981, so 20 rounds come
    // well past the 3.9 checked below. At such a gain -0.9 would reach about -3.5 if nothing held
    // it back.
    for (int round = 0; round < 20; ++round) {
        normalizer.apply(buffer, -40.0f); // drives the gain toward +12 dB
    }
    for (int ch = 0; ch < 2; ++ch) {
        for (float s : buffer.channel(ch)) {
            ASSERT_LE(std::abs(s), 1.0f);
        }
    }
    // Holding the samples within full scale must not pull the gain itself down.
    const float gain = normalizer.currentGain();
    EXPECT_GT(gain, 3.9f);
    normalizer.apply(buffer, -70.0f); // silence: the gain stays where it was
    EXPECT_EQ(normalizer.currentGain(), gain);
    normalizer.reset();
    EXPECT_EQ(normalizer.currentGain(), 1.0f);
}

// ---- Encoding stage --------------------------------------------------------------------------

TEST(StreamEncoder, OpusGivesOnePagePerPacketAndEndsOnTheLastRealPage)
{
    // The last argument is the rate of the incoming audio and the first rate is the encoder's;
    // both are 48000 here, so no conversion is needed.
    StreamEncoder encoder(model::StreamConfig::ContentType::opus, 48000, 2, 128000, 48000);
    ASSERT_TRUE(encoder.isOpus());
    ASSERT_TRUE(encoder.header().has_value());
    EXPECT_EQ(encoder.header()->size(), 108);

    // 1920 frames are two 20 ms packets; the muxer holds the newest page back, so the first
    // buffer answers one page and every later one two.
    const test::Tone tone{48000, 2, 1000.0, 0.5};
    // The header goes in front of the encoded chunks, since encode() and finish() do not repeat
    // it.
    QByteArray stream = *encoder.header();
    std::vector<int> chunksPerBuffer;
    for (const AudioBuffer& b : test::toneBuffers(tone, 1920 * 3, 1920)) {
        const QList<EncodedChunk> chunks = encoder.encode(b);
        chunksPerBuffer.push_back(static_cast<int>(chunks.size()));
        for (const EncodedChunk& c : chunks) {
            stream += c.bytes;
        }
    }
    EXPECT_EQ(chunksPerBuffer, (std::vector<int>{1, 2, 2}));
    // Six packets went in and five pages came out, so finish() has to deliver the page held back.
    // After it the stage is closed: a second finish() and a further full frame both answer
    // nothing.
    for (const EncodedChunk& c : encoder.finish()) {
        stream += c.bytes;
    }
    EXPECT_TRUE(encoder.finish().isEmpty());
    EXPECT_TRUE(encoder.encode(AudioBuffer(2, 960, 48000)).isEmpty());

    const test::OggReadBack read = test::readOgg(stream);
    ASSERT_TRUE(read.intact);
    // Two header pages and at least one page for each of the six packets.
    ASSERT_GE(read.pages.size(), 8u);
    // Pages 0 and 1 are the headers. A granule position counts the samples up to the end of its
    // page, so the first two audio pages read 960 and 1920.
    EXPECT_EQ(read.pages[2].granulePosition, 960);
    EXPECT_EQ(read.pages[3].granulePosition, 1920);
    EXPECT_TRUE(read.pages.back().endOfStream);
    for (std::size_t i = 0; i + 1 < read.pages.size(); ++i) {
        EXPECT_FALSE(read.pages[i].endOfStream) << "page " << i;
    }
}

TEST(StreamEncoder, ABitrateChangeHalvesOpusAndLeavesMp3Alone)
{
    // Loud noise, which a variable-rate encoder spends its whole budget on, so that the bytes a
    // second show the bitrate in force.
    std::uint32_t seed = 12345;
    // Makes 100 buffers of 480 frames, one second at 48000 Hz. The seed is captured by reference,
    // so each call continues the sequence and no second repeats an earlier one, yet every run of
    // the test gets the same noise.
    const auto noiseSecond = [&seed] {
        std::vector<AudioBuffer> buffers;
        for (int b = 0; b < 100; ++b) {
            AudioBuffer buffer(2, 480, 48000);
            for (int c = 0; c < 2; ++c) {
                for (float& sample : buffer.channel(c)) {
                    // The unsigned product wraps modulo 2^32, which the generator relies on.
                    seed = seed * 1664525u + 1013904223u;
                    // The upper 24 bits fit a float exactly. Dividing by 2^24 gives 0 up to just
                    // below 1, and the rest maps that to -0.5 up to just below 0.5.
                    sample = 0.5F * (float(seed >> 8) / float(1u << 24) * 2.0F - 1.0F);
                }
            }
            buffers.push_back(std::move(buffer));
        }
        return buffers;
    };
    // Leaves out finish(), so the same encoder can be measured again after the bitrate change.
    // Bytes still held inside it are not counted, which the tolerances below absorb.
    const auto bytesOfTwoSeconds = [&noiseSecond](StreamEncoder& encoder) {
        qsizetype bytes = 0;
        for (int second = 0; second < 2; ++second) {
            for (const AudioBuffer& buffer : noiseSecond()) {
                for (const EncodedChunk& chunk : encoder.encode(buffer)) {
                    bytes += chunk.bytes.size();
                }
            }
        }
        return double(bytes);
    };

    StreamEncoder opus(model::StreamConfig::ContentType::opus, 48000, 2, 128000, 48000);
    ASSERT_TRUE(opus.hasEncoder());
    const double opusBefore = bytesOfTwoSeconds(opus);
    opus.updateBitrate(64000);
    const double opusAfter = bytesOfTwoSeconds(opus);
    // Two seconds at 128000 bits a second are 32000 bytes, with 4800 allowed either way.
    EXPECT_NEAR(opusBefore, 2 * 128000 / 8.0, 0.15 * 2 * 128000 / 8.0);
    EXPECT_NEAR(opusAfter / opusBefore, 0.5, 0.1);

    StreamEncoder mp3(model::StreamConfig::ContentType::mp3, 44100, 2, 128000, 48000);
    ASSERT_TRUE(mp3.hasEncoder());
    const double mp3Before = bytesOfTwoSeconds(mp3);
    mp3.updateBitrate(64000); // ignored, without a log line
    const double mp3After = bytesOfTwoSeconds(mp3);
    // The comparison is with the encoder's own earlier output, so it shows an unchanged rate
    // without depending on the exact size of an MP3 frame.
    EXPECT_NEAR(mp3After / mp3Before, 1.0, 0.05);
    EXPECT_FALSE(mp3.header().has_value());
}

struct CodecCase
{
    // Also becomes the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    model::StreamConfig::ContentType contentType;
    int sampleRate;
    const char* suffix;
};

std::ostream& operator<<(std::ostream& out, const CodecCase& c)
{
    return out << c.name;
}

class EncodedStream : public ::testing::TestWithParam<CodecCase>
{};

// Processed audio always arrives at 48000 Hz; the stage converts it to the encoder's rate, and
// what ffmpeg decodes is the same tone, for the same time, at that rate.
TEST_P(EncodedStream, DecodesToTheToneAtTheEncodersRate)
{
    ZELVOR_REQUIRE_TOOL(u"ffmpeg"_s);
    const CodecCase& c = GetParam();
    StreamEncoder encoder(c.contentType, c.sampleRate, 2, 128000, 48000);
    ASSERT_TRUE(encoder.hasEncoder());
    // Only some formats have a header; the others start directly with their first chunk.
    QByteArray stream = encoder.header().value_or(QByteArray());
    // Sums the audio the chunks claim to carry. The chunks of finish() must be included, because
    // they account for input that encode() had not yet credited.
    std::int64_t credited = 0;
    const test::Tone tone{48000, 2, 1000.0, 0.5};
    for (const AudioBuffer& b : test::toneBuffers(tone, 48000 * 2, 480)) {
        for (const EncodedChunk& chunk : encoder.encode(b)) {
            stream += chunk.bytes;
            credited += chunk.audioFrames;
        }
    }
    for (const EncodedChunk& chunk : encoder.finish()) {
        stream += chunk.bytes;
        credited += chunk.audioFrames;
    }
    // Every chunk says what audio it carries, in frames at 48000 Hz whatever the encoder's rate.
    EXPECT_EQ(credited, 48000 * 2);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"stream."_s + QLatin1String(c.suffix));
    ASSERT_TRUE(test::writeFile(path, stream));
    const test::DecodedAudio decoded = test::decodeWithFfmpeg(path, 2);
    ASSERT_TRUE(decoded.ok) << decoded.report.toStdString();
    // ffmpeg decodes Opus at 48000 Hz, while MP3 and AAC come back at the rate they were encoded
    // with.
    const int rate = c.contentType == model::StreamConfig::ContentType::opus ? 48000 : c.sampleRate;
    // Codecs may add near-silent delay and padding around the tone. The threshold of 0.25, half
    // the tone's amplitude, keeps these out of the duration. Both ends of the span are inclusive,
    // hence the + 1 below.
    const test::Span span = test::audibleSpan(decoded.samples, 2, 0.25f);
    const double seconds = static_cast<double>(span.last - span.first + 1) / rate;
    EXPECT_NEAR(seconds, 2.0, 0.01);
    // Skips a tenth of a second inside each end of the span, 4800 frames at 48000 Hz or 4410 at
    // 44100, where a lossy codec may smear the tone's start and stop.
    const test::ToneMeasurement measured = test::measureTone(
        decoded.samples, 2, 0, rate, span.first + rate / 10, span.last - rate / 10);
    EXPECT_NEAR(measured.frequency, 1000.0, 1.0);
    EXPECT_NEAR(measured.levelDb, test::sineLevelDb(0.5), 1.0);
}

// The 44100 Hz cases pass through the rate conversion, while Opus and AAC at 48000 Hz take the
// input at its own rate. AAC appears at both rates, so a failure in just one of them points to the
// conversion or to the rate rather than to the codec as a whole.
INSTANTIATE_TEST_SUITE_P(
    Codecs,
    EncodedStream,
    ::testing::Values(CodecCase{"Opus", model::StreamConfig::ContentType::opus, 48000, "opus"},
                      CodecCase{"MP3_44100", model::StreamConfig::ContentType::mp3, 44100, "mp3"},
                      CodecCase{"AAC_44100", model::StreamConfig::ContentType::aac, 44100, "aac"},
                      CodecCase{"AAC_48000", model::StreamConfig::ContentType::aac, 48000, "aac"}),
    [](const ::testing::TestParamInfo<CodecCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace zelvor::encoding
