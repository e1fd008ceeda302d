#include "adts_frames.h"
#include "encoding/internal/lame_coder.h"
#include "encoding/mp3_encoder.h"
#include "external_tools.h"
#include "tone.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <vector>

namespace zelvor::encoding {
namespace {

using namespace Qt::StringLiterals;

// LAME's encoder delay (576) and the MP3 decoder's own (529): where the tone starts when no
// Xing/LAME frame tells the decoder to skip them.
constexpr int kMp3Delay = 576 + 529;

common::AudioBuffer toneOf(int frames, int channels = 2)
{
    return test::toneBuffers(test::Tone{44100, channels}, frames, frames).front();
}

// A LAME that cannot be set up, as when the library refuses the parameters.
common::Expected<std::unique_ptr<internal::LameCoder>, int> refusingLame(int, int, int)
{
    return common::Unexpected(-1);
}

TEST(MP3Encoder, KeepsWhatDoesNotFillAn1152FrameFrame)
{
    auto encoder = MP3Encoder::create(44100, 2, 128000);
    ASSERT_TRUE(encoder);
    ASSERT_FALSE((*encoder)->isFallbackMode());
    const std::vector<int> bufferFrames = {1024, 1024, 0};
    const std::vector<int> pending = {2048, 1792, 1792};
    for (std::size_t i = 0; i < bufferFrames.size(); ++i) {
        ASSERT_TRUE((*encoder)->encode(bufferFrames[i] == 0 ? common::AudioBuffer(2, 0, 44100)
                                                            : toneOf(bufferFrames[i])));
        EXPECT_EQ((*encoder)->pendingSampleCount(), pending[i]) << i;
    }
}

TEST(MP3Encoder, FallsBackToAacFramesWhenLameCannotBeSetUp)
{
    auto encoder = MP3Encoder::create(44100, 2, 128000, refusingLame);
    ASSERT_TRUE(encoder);
    EXPECT_TRUE((*encoder)->isFallbackMode());

    QByteArray stream;
    for (const int frames : {1024, 1024, 100}) {
        const auto encoded = (*encoder)->encode(toneOf(frames));
        ASSERT_TRUE(encoded);
        stream += *encoded;
    }
    // The fallback frames in blocks of 1024, not 1152.
    EXPECT_EQ((*encoder)->pendingSampleCount(), 200);
    stream += (*encoder)->flush();
    EXPECT_TRUE((*encoder)->flush().isEmpty());

    const test::AdtsWalk walk = test::walkAdts(stream);
    ASSERT_TRUE(walk.intact);
    ASSERT_EQ(walk.frames.size(), 4u);
    // AAC LC at sampling frequency index 4 (44100 Hz), two channels.
    EXPECT_EQ(static_cast<unsigned char>(walk.frames.front().header[2]), 0x50);
    EXPECT_EQ(static_cast<unsigned char>(walk.frames.front().header[3]) >> 6, 2);
}

TEST(MP3Encoder, FailsWhenTheFallbackCannotBeMadeEither)
{
    const auto encoder = MP3Encoder::create(50000, 2, 128000, refusingLame);
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error().reason, MP3EncoderError::Reason::initializationFailed);
    EXPECT_EQ(encoder.error().description(), u"Failed to initialize MP3 encoder"_s);
}

TEST(MP3Encoder, ABufferOfAnotherChannelCountFailsAndDropsThePendingSamples)
{
    auto encoder = MP3Encoder::create(44100, 2, 128000);
    ASSERT_TRUE(encoder);
    ASSERT_TRUE((*encoder)->encode(toneOf(512)));

    const auto failed = (*encoder)->encode(toneOf(512, 1));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().reason, MP3EncoderError::Reason::encodingFailed);
    EXPECT_EQ(failed.error().description(), u"MP3 encoding failed (OSStatus: -22)"_s);
    EXPECT_EQ((*encoder)->pendingSampleCount(), 0);
}

/// Whether the bytes are MPEG-1 Layer III frames from the first byte to the last.
bool isWholeMpeg1Frames(const QByteArray& bytes)
{
    static constexpr std::array<int, 16> kKbps{
        0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr std::array<int, 4> kRates{44100, 48000, 32000, 0};
    qsizetype at = 0;
    while (at + 4 <= bytes.size()) {
        const auto byte = [&](qsizetype i) {
            return static_cast<unsigned char>(bytes[at + i]);
        };
        if (byte(0) != 0xFF || (byte(1) & 0xFE) != 0xFA) {
            return false;
        }
        const int kbps = kKbps.at(byte(2) >> 4);
        const int rate = kRates.at((byte(2) >> 2) & 0x3);
        if (kbps == 0 || rate == 0) {
            return false;
        }
        at += 144 * kbps * 1000 / rate + ((byte(2) >> 1) & 0x1);
    }
    return at == bytes.size();
}

class MP3EncoderDecode : public ::testing::TestWithParam<int>
{};

TEST_P(MP3EncoderDecode, DecodesBackToTheToneWithNothingLostAtTheEnd)
{
    ZELVOR_REQUIRE_TOOL(u"ffmpeg"_s);
    const int sampleRate = GetParam();
    const test::Tone tone{sampleRate, 2, 1000.0, 0.5};
    const int frames = 2 * sampleRate + 333;
    auto encoder = MP3Encoder::create(sampleRate, 2, 128000);
    ASSERT_TRUE(encoder);
    QByteArray stream;
    // Every answer is whole frames, although LAME's own output mostly ends inside one: a
    // connection that joins the stream, or leaves out a chunk, between two answers cuts none.
    for (const common::AudioBuffer& buffer : test::toneBuffers(tone, frames, sampleRate / 100)) {
        const auto encoded = (*encoder)->encode(buffer);
        ASSERT_TRUE(encoded) << encoded.error().description().toStdString();
        ASSERT_TRUE(isWholeMpeg1Frames(*encoded)) << "after " << stream.size() << " bytes";
        stream += *encoded;
    }
    const QByteArray last = (*encoder)->flush();
    EXPECT_TRUE(isWholeMpeg1Frames(last));
    stream += last;

    // The stream starts with an MPEG-1 Layer III frame header, not with an ID3 tag, and no
    // Xing/Info frame (meant for files) precedes the audio.
    ASSERT_GE(stream.size(), 4);
    EXPECT_EQ(static_cast<unsigned char>(stream[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(stream[1]) & 0xFE, 0xFA);
    EXPECT_FALSE(stream.left(1024).contains("Xing"));
    EXPECT_FALSE(stream.left(1024).contains("Info"));

    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(u"tone.mp3"_s);
    ASSERT_TRUE(test::writeFile(path, stream));
    const test::DecodedAudio decoded = test::decodeWithFfmpeg(path, 2);
    ASSERT_TRUE(decoded.ok) << decoded.report.toStdString();
    const auto decodedFrames = static_cast<int>(decoded.samples.size() / 2);
    EXPECT_GE(decodedFrames, frames + kMp3Delay);
    EXPECT_LE(decodedFrames, frames + kMp3Delay + MP3Encoder::kFrameSize);
    test::expectTone(decoded.samples, tone, frames, kMp3Delay);
}

INSTANTIATE_TEST_SUITE_P(Rates, MP3EncoderDecode, ::testing::Values(44100, 48000));

} // namespace
} // namespace zelvor::encoding
