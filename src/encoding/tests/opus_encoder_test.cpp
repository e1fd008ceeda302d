/*
 * Checks how the encoder cuts arbitrary buffers into 20 ms frames, how it ends a stream, and how
 * it answers parameters or buffers it cannot use. Tone buffers go in, and the tests compare the
 * number of packets with the interleaved samples still pending. The parameterised cases hold the
 * arithmetic: frames put in, plus the look-ahead when flushing, must equal whole frames and a
 * known rest. Each test makes its own encoder, because pending samples and the ended state carry
 * over from call to call.
 */
#include "encoding/opus_encoder.h"
#include "tone.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace zelvor::encoding {
namespace {

using namespace Qt::StringLiterals;

// Answers null after recording the failure, so callers assert the pointer before using it. The
// error text is streamed only when the expectation fails, which keeps error() from being called on
// a success.
std::unique_ptr<OpusEncoder> makeEncoder(int sampleRate = 48000, int channels = 2)
{
    auto encoder = OpusEncoder::create(sampleRate, channels, 128000);
    EXPECT_TRUE(encoder) << encoder.error().description().toStdString();
    return encoder ? std::move(*encoder) : nullptr;
}

// The buffer size equals the total length, so the whole tone arrives in one buffer. The tests keep
// zero frames away from this helper.
common::AudioBuffer toneOf(int frames, int sampleRate = 48000, int channels = 2)
{
    return test::toneBuffers(test::Tone{sampleRate, channels}, frames, frames).front();
}

struct FramingCase
{
    // The three lists run in parallel: entry i of each belongs to call i on the same encoder.
    std::vector<int> bufferFrames;
    std::vector<int> packetsPerCall;
    std::vector<int> pendingAfterCall; ///< interleaved samples
};

std::ostream& operator<<(std::ostream& out, const FramingCase& c)
{
    out << "buffers of";
    for (const int frames : c.bufferFrames) {
        out << ' ' << frames;
    }
    return out << " frames";
}

class OpusEncoderFraming : public ::testing::TestWithParam<FramingCase>
{};

TEST_P(OpusEncoderFraming, AnswersWholeFramesAndKeepsTheRest)
{
    auto encoder = makeEncoder();
    ASSERT_TRUE(encoder);
    ASSERT_EQ(encoder->frameSize(), 960);
    const FramingCase& c = GetParam();
    for (std::size_t i = 0; i < c.bufferFrames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto packets = encoder->encodePackets(
            c.bufferFrames[i] == 0 ? common::AudioBuffer(2, 0, 48000) : toneOf(c.bufferFrames[i]));
        ASSERT_TRUE(packets);
        EXPECT_EQ(packets->size(), c.packetsPerCall[i]);
        for (const QByteArray& packet : *packets) {
            EXPECT_GT(packet.size(), 0);
            EXPECT_LE(packet.size(), OpusEncoder::kMaxPacketBytes);
        }
        EXPECT_EQ(encoder->pendingSampleCount(), c.pendingAfterCall[i]);
    }
}

// Pending counts cover both channels. In the first case 512 + 512 = 1024 frames give one packet of
// 960 and leave 64 frames, or 128 samples. In the last, 100 + 4000 = 4100 frames give four packets
// and leave 260 frames, or 520 samples.
INSTANTIATE_TEST_SUITE_P(Cases,
                         OpusEncoderFraming,
                         ::testing::Values(FramingCase{{512, 512}, {0, 1}, {1024, 128}},
                                           FramingCase{{1920}, {2}, {0}},
                                           FramingCase{{512, 0}, {0, 0}, {1024, 1024}},
                                           FramingCase{{100, 4000}, {0, 4}, {200, 520}}));

struct FlushCase
{
    int framesBefore;
    int packets;
    int trailingPadding; ///< with the 312-sample look-ahead of 48 kHz
};

std::ostream& operator<<(std::ostream& out, const FlushCase& c)
{
    return out << c.framesBefore << " frames before the flush";
}

class OpusEncoderFlush : public ::testing::TestWithParam<FlushCase>
{};

TEST_P(OpusEncoderFlush, PushesTheLastAudioOutOfTheLookAhead)
{
    auto encoder = makeEncoder();
    ASSERT_TRUE(encoder);
    ASSERT_EQ(encoder->preSkip(), 312);
    const FlushCase& c = GetParam();
    if (c.framesBefore > 0) {
        ASSERT_TRUE(encoder->encodePackets(toneOf(c.framesBefore)));
    }
    EXPECT_EQ(encoder->flushPackets().size(), c.packets);
    EXPECT_EQ(encoder->trailingPadding(), c.trailingPadding);
    EXPECT_EQ(encoder->pendingSampleCount(), 0);

    // A flush is final: a second one adds nothing, and even 1920 frames, enough for two packets,
    // are swallowed without an error.
    EXPECT_TRUE(encoder->flushPackets().isEmpty()) << "the stream has ended";
    const auto after = encoder->encodePackets(toneOf(1920));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->isEmpty());
}

// Padding is what remains of the flushed frames after the pending audio and the look-ahead. With
// 700 frames, 700 + 312 = 1012 exceeds one frame, so two are needed and 1920 - 1012 = 908 are
// padding.
INSTANTIATE_TEST_SUITE_P(Cases,
                         OpusEncoderFlush,
                         ::testing::Values(
                             // Never any audio: nothing to end.
                             FlushCase{0, 0, 0},
                             // 100 samples pending: one frame holds them and the look-ahead.
                             FlushCase{50, 1, 960 - 50 - 312},
                             // Nothing pending, yet the look-ahead still holds the last audio.
                             FlushCase{960, 1, 960 - 312},
                             // Pending audio and look-ahead need two frames.
                             FlushCase{700, 2, 1920 - 700 - 312}));

TEST(OpusEncoder, FallsBackToAacFramesWhereLibopusRefusesTheRate)
{
    auto encoder = makeEncoder(44100);
    ASSERT_TRUE(encoder);
    EXPECT_TRUE(encoder->isFallbackMode());
    // 20 ms at 44100 Hz: 44100 / 50 = 882.
    EXPECT_EQ(encoder->frameSize(), 882);
    EXPECT_EQ(encoder->preSkip(), OpusEncoder::kDefaultPreSkip);

    QByteArray stream;
    for (int i = 0; i < 3; ++i) {
        const auto packets = encoder->encodePackets(toneOf(1024, 44100));
        ASSERT_TRUE(packets);
        ASSERT_LE(packets->size(), 1) << "one run of ADTS frames per call";
        stream += packets->isEmpty() ? QByteArray() : packets->front();
    }
    const QList<QByteArray> flushed = encoder->flushPackets();
    ASSERT_EQ(flushed.size(), 1);
    stream += flushed.front();
    // ADTS, AAC LC, sampling frequency index 4 (44100 Hz), two channels.
    ASSERT_GE(stream.size(), 7);
    // The first 12 bits are the sync word, and the 1 ending 0xF1 says no CRC follows. 0x50 is 01
    // 0100 0 0 in bits: LC, rate index 4, the private bit and the high channel bit. The low two
    // channel bits open the next byte.
    EXPECT_EQ(static_cast<unsigned char>(stream[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(stream[1]), 0xF1);
    EXPECT_EQ(static_cast<unsigned char>(stream[2]), 0x50);
    EXPECT_EQ(static_cast<unsigned char>(stream[3]) >> 6, 2);

    // In fallback mode a new bitrate is not taken up, and bitrate() keeps reporting the one given
    // at creation.
    encoder->updateBitrate(64000);
    EXPECT_EQ(encoder->bitrate(), 128000);
}

struct RefusedCase
{
    int sampleRate;
    int channels;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c)
{
    return out << c.channels << " channels at " << c.sampleRate << " Hz";
}

class OpusEncoderRefused : public ::testing::TestWithParam<RefusedCase>
{};

TEST_P(OpusEncoderRefused, FailsWhenNeitherLibopusNorTheFallbackTakesTheParameters)
{
    const auto encoder = OpusEncoder::create(GetParam().sampleRate, GetParam().channels, 128000);
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error().reason, OpusEncoderError::Reason::initializationFailed);
    EXPECT_EQ(encoder.error().description(), u"Failed to initialize Opus encoder (error: 0)"_s);
}

// 44100 Hz with two channels works through the fallback, so in the second case the channel count
// alone causes the refusal.
INSTANTIATE_TEST_SUITE_P(Cases,
                         OpusEncoderRefused,
                         ::testing::Values(RefusedCase{50000, 2},
                                           RefusedCase{44100, 0},
                                           RefusedCase{0, 2}));

TEST(OpusEncoder, ApplicationsAreExactlyLibopusThree)
{
    using Application = OpusEncoder::Application;
    EXPECT_EQ(OpusEncoder::applicationFromRawValue(2048), Application::voip);
    EXPECT_EQ(OpusEncoder::applicationFromRawValue(2049), Application::audio);
    EXPECT_EQ(OpusEncoder::applicationFromRawValue(2051), Application::restrictedLowDelay);
    // 2050 lies between two accepted values, so a plain range check would not pass.
    for (const std::int32_t raw : {2050, 0, -1, 2052}) {
        EXPECT_FALSE(OpusEncoder::applicationFromRawValue(raw)) << raw;
    }
}

TEST(OpusEncoder, BitrateFollowsOnlyWhatLibopusTakes)
{
    auto encoder = makeEncoder();
    ASSERT_TRUE(encoder);
    encoder->updateBitrate(64000);
    EXPECT_EQ(encoder->bitrate(), 64000);
    // A refused value leaves the last accepted bitrate in force.
    encoder->updateBitrate(0);
    EXPECT_EQ(encoder->bitrate(), 64000);
}

TEST(OpusEncoder, ABufferOfAnotherChannelCountFailsAndDropsThePendingSamples)
{
    auto encoder = makeEncoder();
    ASSERT_TRUE(encoder);
    ASSERT_TRUE(encoder->encodePackets(toneOf(512)));
    ASSERT_EQ(encoder->pendingSampleCount(), 1024);

    const auto failed = encoder->encodePackets(toneOf(512, 48000, 1));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().reason, OpusEncoderError::Reason::encodingFailed);
    EXPECT_EQ(failed.error().description(), u"Opus encoding failed (error: -1)"_s);
    EXPECT_EQ(encoder->pendingSampleCount(), 0);

    // Had the first 512 frames survived the failure, these would make 1024 and complete a frame of
    // 960.
    const auto next = encoder->encodePackets(toneOf(512));
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->isEmpty()) << "the dropped samples do not complete a frame";
}

} // namespace
} // namespace zelvor::encoding
