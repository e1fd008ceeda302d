/*
 * Tests AACEncoder from its sample buffering up to the sound of the finished stream. Input is a
 * generated tone; the output bytes are split by walkAdts(), which shows whether they are whole
 * ADTS frames. The encoder gathers samples until it has 1024 frames, so the tests follow
 * pendingSampleCount() between calls and use flush() to get the rest. Failures are checked through
 * the error's reason and text. The decode test goes furthest: it rebuilds each header with
 * buildADTSHeader() and has ffmpeg turn the stream back into the tone.
 */
#include "adts_frames.h"
#include "encoding/aac_encoder.h"
#include "encoding/adts_header.h"
#include "external_tools.h"
#include "tone.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace zelvor::encoding {
namespace {

using namespace Qt::StringLiterals;

// What libavcodec's AAC encoder puts in front of the audio (its priming frame), which an ADTS
// stream cannot tell a decoder to skip.
constexpr int kAacDelay = 1024;

// A failed create() is recorded as a non-fatal failure and answered as null, so a caller must
// assert the pointer before using it.
std::unique_ptr<AACEncoder> makeEncoder(int sampleRate = 44100)
{
    auto encoder = AACEncoder::create(sampleRate, 2, 128000);
    EXPECT_TRUE(encoder) << encoder.error().description().toStdString();
    return encoder ? std::move(*encoder) : nullptr;
}

common::AudioBuffer toneOf(int frames, int channels = 2)
{
    // With the buffer size equal to the frame count, the whole tone comes as one buffer, which
    // front() takes; std::max keeps that size at least 1.
    return test::toneBuffers(test::Tone{44100, channels}, frames, std::max(frames, 1)).front();
}

struct FramingCase
{
    std::vector<int> bufferFrames;
    // Counts both channels, so twice the frames. Of 3000 frames, 2048 are encoded and 952 stay,
    // which is 1904 samples; 3000 more make 3952, of which 3072 are encoded and 880 stay, which is
    // 1760.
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

class AACEncoderFraming : public ::testing::TestWithParam<FramingCase>
{};

TEST_P(AACEncoderFraming, KeepsWhatDoesNotFillA1024FrameFrame)
{
    auto encoder = makeEncoder();
    ASSERT_TRUE(encoder);
    const FramingCase& c = GetParam();
    QByteArray stream;
    for (std::size_t i = 0; i < c.bufferFrames.size(); ++i) {
        SCOPED_TRACE(i);
        // An empty buffer must succeed and leave the pending samples as they were, as in the case
        // of 512 frames followed by 0.
        const auto frames = encoder->encode(
            c.bufferFrames[i] == 0 ? common::AudioBuffer(2, 0, 44100) : toneOf(c.bufferFrames[i]));
        ASSERT_TRUE(frames);
        stream += *frames;
        EXPECT_EQ(encoder->pendingSampleCount(), c.pendingAfterCall[i]);
    }
    EXPECT_TRUE(test::walkAdts(stream).intact) << "every answer is whole ADTS frames";
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         AACEncoderFraming,
                         ::testing::Values(FramingCase{{512, 512}, {1024, 0}},
                                           FramingCase{{512, 0}, {1024, 1024}},
                                           FramingCase{{3000, 3000}, {1904, 1760}}));

TEST(AACEncoder, FlushEndsTheStream)
{
    auto fresh = makeEncoder();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->flush().isEmpty()) << "nothing was encoded";

    auto encoder = makeEncoder();
    ASSERT_TRUE(encoder);
    // 1174 frames fill one frame of 1024 and leave 150, so flush() has a partial frame to pad.
    ASSERT_TRUE(encoder->encode(toneOf(1024 + 150)));
    const QByteArray last = encoder->flush();
    // The held priming frame, the frame given last and the padded rest.
    const test::AdtsWalk walk = test::walkAdts(last);
    EXPECT_TRUE(walk.intact);
    EXPECT_EQ(walk.frames.size(), 3u);
    EXPECT_EQ(encoder->pendingSampleCount(), 0);

    // The first flush ends the encoder for good: later input is accepted without an error but
    // gives no bytes, even 2048 frames, enough for two whole ones.
    EXPECT_TRUE(encoder->flush().isEmpty());
    const auto after = encoder->encode(toneOf(2048));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->isEmpty());
}

TEST(AACEncoder, ABufferOfAnotherChannelCountFailsAndDropsThePendingSamples)
{
    auto encoder = makeEncoder();
    ASSERT_TRUE(encoder);
    // Half a frame, so 1024 samples are pending when the mono buffer arrives; the zero at the end
    // shows that the failed call dropped them.
    ASSERT_TRUE(encoder->encode(toneOf(512)));

    const auto failed = encoder->encode(toneOf(512, 1));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().reason, AACEncoderError::Reason::encodingFailed);
    EXPECT_EQ(failed.error().description(), u"AAC encoding failed (OSStatus: -22)"_s);
    EXPECT_EQ(encoder->pendingSampleCount(), 0);
}

struct RefusedCase
{
    int sampleRate;
    int channels;
    int bitrate;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c)
{
    return out << c.channels << " channels at " << c.sampleRate << " Hz, " << c.bitrate << " bit/s";
}

class AACEncoderRefused : public ::testing::TestWithParam<RefusedCase>
{};

TEST_P(AACEncoderRefused, FailsWithTheCodersStatus)
{
    const RefusedCase& c = GetParam();
    const auto encoder = AACEncoder::create(c.sampleRate, c.channels, c.bitrate);
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error().reason, AACEncoderError::Reason::initializationFailed);
    EXPECT_EQ(encoder.error().description(), u"Failed to initialize AAC encoder (OSStatus: -22)"_s);
}

// Each case spoils one setting and keeps the others as makeEncoder() has them, so a refusal can
// only come from that one.
INSTANTIATE_TEST_SUITE_P(Cases,
                         AACEncoderRefused,
                         ::testing::Values(RefusedCase{50000, 2, 128000},
                                           RefusedCase{44100, 0, 128000},
                                           RefusedCase{44100, 3, 128000},
                                           RefusedCase{44100, 2, 0}));

class AACEncoderDecode : public ::testing::TestWithParam<int>
{};

TEST_P(AACEncoderDecode, DecodesBackToTheToneWithNothingLostAtTheEnd)
{
    ZELVOR_REQUIRE_TOOL(u"ffmpeg"_s);
    const int sampleRate = GetParam();
    const test::Tone tone{sampleRate, 2, 1000.0, 0.5};
    // The extra 333 frames keep the end off a frame boundary: at 44100 Hz the tone has 88533
    // frames, 86 full ones and 469 left over, which reach the stream only through flush().
    const int frames = 2 * sampleRate + 333;
    auto encoder = makeEncoder(sampleRate);
    ASSERT_TRUE(encoder);
    QByteArray stream;
    for (const common::AudioBuffer& buffer : test::toneBuffers(tone, frames, sampleRate / 100)) {
        const auto encoded = encoder->encode(buffer);
        ASSERT_TRUE(encoded) << encoded.error().description().toStdString();
        stream += *encoded;
    }
    stream += encoder->flush();

    const test::AdtsWalk walk = test::walkAdts(stream);
    ASSERT_TRUE(walk.intact);
    for (const test::AdtsFrame& frame : walk.frames) {
        // buildADTSHeader() takes the length without the header and adds it itself, hence the 7
        // subtracted here.
        const AdtsHeader expected = buildADTSHeader(frame.length - 7, sampleRate, 2);
        ASSERT_EQ(frame.header, QByteArray(reinterpret_cast<const char*>(expected.data()), 7));
    }

    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(u"tone.aac"_s);
    ASSERT_TRUE(test::writeFile(path, stream));
    const test::DecodedAudio decoded = test::decodeWithFfmpeg(path, 2);
    ASSERT_TRUE(decoded.ok) << decoded.report.toStdString();
    const auto decodedFrames = static_cast<int>(decoded.samples.size() / 2);
    // The priming comes on top of the tone, and padding adds less than one frame. At 44100 Hz, 87
    // frames of audio and one of priming make 90112, between the limits 89557 and 90581.
    EXPECT_GE(decodedFrames, frames + kAacDelay);
    EXPECT_LE(decodedFrames, frames + kAacDelay + AACEncoder::kFrameSize);
    test::expectTone(decoded.samples, tone, frames, kAacDelay);
}

INSTANTIATE_TEST_SUITE_P(Rates, AACEncoderDecode, ::testing::Values(44100, 48000));

} // namespace
} // namespace zelvor::encoding
