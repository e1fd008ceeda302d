// A whole Ogg Opus stream as the pipeline makes it (encoder, muxer, the header at the start and
// the end-of-stream page at the stop), judged by the standard tools and decoded back.

#include "encoding/ogg_muxer.h"
#include "encoding/opus_encoder.h"
#include "external_tools.h"
#include "ogg_reader.h"
#include "tone.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace zelvor::encoding {
namespace {

using namespace Qt::StringLiterals;

// The file passes oggz-validate without a word and opusinfo without a warning or an error.
void expectValidOggOpus(const QString& path)
{
    const test::ToolRun validation = test::runTool(u"oggz-validate"_s, {path});
    EXPECT_TRUE(validation.finished && validation.exitCode == 0 && validation.output.isEmpty())
        << validation.output.toStdString();
    const test::ToolRun info = test::runTool(u"opusinfo"_s, {path});
    EXPECT_TRUE(info.finished && info.exitCode == 0) << info.output.toStdString();
    EXPECT_FALSE(info.output.contains("WARNING")) << info.output.toStdString();
    EXPECT_FALSE(info.output.contains("ERROR")) << info.output.toStdString();
}

struct StreamCase
{
    const char* name;
    int frames;         ///< of the 1 kHz tone
    bool flushEncoder;  ///< false: the final flush yields no packet
    int expectedFrames; ///< decoded, after the pre-skip and the end trimming
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c)
{
    return out << c.name;
}

std::string caseName(const ::testing::TestParamInfo<StreamCase>& param)
{
    std::string name = param.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

class OggOpusStream : public ::testing::TestWithParam<StreamCase>
{
protected:
    // Encodes the tone in 10 ms buffers and muxes it as the pipeline does.
    static QByteArray encode(const StreamCase& c, const test::Tone& tone)
    {
        auto encoder = OpusEncoder::create(48000, 2, 128000);
        EXPECT_TRUE(encoder);
        if (!encoder) {
            return {};
        }
        OggMuxer muxer(2, 48000, (*encoder)->preSkip());
        QByteArray stream = muxer.writeHeader();
        for (const common::AudioBuffer& buffer : test::toneBuffers(tone, c.frames, 480)) {
            const auto packets = (*encoder)->encodePackets(buffer);
            EXPECT_TRUE(packets);
            for (const QByteArray& packet : *packets) {
                stream += muxer.muxPacket(packet, (*encoder)->frameSize());
            }
        }
        if (c.flushEncoder) {
            for (const QByteArray& packet : (*encoder)->flushPackets()) {
                stream += muxer.muxPacket(packet, (*encoder)->frameSize());
            }
        }
        stream += muxer.writeFooter((*encoder)->trailingPadding());
        return stream;
    }
};

TEST_P(OggOpusStream, PassesTheValidatorsAndDecodesToTheTone)
{
    ZELVOR_REQUIRE_TOOL(u"oggz-validate"_s);
    ZELVOR_REQUIRE_TOOL(u"opusinfo"_s);
    ZELVOR_REQUIRE_TOOL(u"ffmpeg"_s);
    const StreamCase& c = GetParam();
    const test::Tone tone{48000, 2, 1000.0, 0.5};
    const QByteArray stream = encode(c, tone);

    const test::OggReadBack read = test::readOgg(stream);
    ASSERT_TRUE(read.intact);
    ASSERT_GE(read.pages.size(), 3u);
    std::int64_t previous = 0;
    for (std::size_t i = 2; i < read.pages.size(); ++i) {
        EXPECT_GE(read.pages[i].granulePosition, previous) << "page " << i;
        previous = read.pages[i].granulePosition;
        EXPECT_EQ(read.pages[i].endOfStream, i + 1 == read.pages.size()) << "page " << i;
    }

    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(u"tone.opus"_s);
    ASSERT_TRUE(test::writeFile(path, stream));

    expectValidOggOpus(path);

    const test::DecodedAudio decoded = test::decodeWithFfmpeg(path, 2);
    ASSERT_TRUE(decoded.ok) << decoded.report.toStdString();
    EXPECT_EQ(static_cast<int>(decoded.samples.size() / 2), c.expectedFrames);
    test::expectTone(decoded.samples, tone, c.expectedFrames, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    OggOpusStream,
    ::testing::Values(
        // Flushed: the pre-skip and the end trimming give back exactly the samples put in.
        StreamCase{"flushed", 2 * 48000 + 333, true, 2 * 48000 + 333},
        // Whole frames and no flush: the last page is a real audio page all the same; only the
        // look-ahead's worth of audio never left the coder.
        StreamCase{"no final packet", 100 * 960, false, 100 * 960 - 312},
        // Too short for one frame: the flush makes the only audio page.
        StreamCase{"shorter than a frame", 700, true, 700}),
    caseName);

TEST(OggOpusStream, WithoutAnyAudioStillPassesTheValidators)
{
    ZELVOR_REQUIRE_TOOL(u"oggz-validate"_s);
    ZELVOR_REQUIRE_TOOL(u"opusinfo"_s);
    auto encoder = OpusEncoder::create(48000, 2, 128000);
    ASSERT_TRUE(encoder);
    OggMuxer muxer(2, 48000, (*encoder)->preSkip());
    QByteArray stream = muxer.writeHeader();
    for (const QByteArray& packet : (*encoder)->flushPackets()) {
        stream += muxer.muxPacket(packet);
    }
    stream += muxer.writeFooter((*encoder)->trailingPadding());

    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(u"empty.opus"_s);
    ASSERT_TRUE(test::writeFile(path, stream));
    expectValidOggOpus(path);
}

} // namespace
} // namespace zelvor::encoding
