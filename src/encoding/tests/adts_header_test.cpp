/*
 * Checks the ADTS header builder in two ways: against fixed byte vectors, and against the headers
 * ffmpeg writes. For the second, ffmpeg encodes a sine to a file, walkAdts() cuts it into frames,
 * and each header is rebuilt from its frame's length and compared byte by byte. The sample rate
 * index has its own test, including the fallback for rates outside the table.
 */
#include "adts_frames.h"
#include "encoding/adts_header.h"
#include "external_tools.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace zelvor::encoding {
namespace {

using namespace Qt::StringLiterals;

struct HeaderCase
{
    int sampleRate;
    int channels;
    // Length of the AAC data alone. The header stores it plus 7: 371 becomes 378, or 0x17A, whose
    // 13 bits are spread over bytes 3 to 5 as 0, 0x2F and the top three bits of 0x5F.
    int packetLength;
    AdtsHeader header;
};

std::ostream& operator<<(std::ostream& out, const HeaderCase& c)
{
    return out << c.packetLength << " bytes, " << c.channels << " channels at " << c.sampleRate
               << " Hz";
}

class AdtsHeaderVectors : public ::testing::TestWithParam<HeaderCase>
{};

TEST_P(AdtsHeaderVectors, AreTheKnownBytes)
{
    const HeaderCase& c = GetParam();
    EXPECT_EQ(buildADTSHeader(c.packetLength, c.sampleRate, c.channels), c.header);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    AdtsHeaderVectors,
    ::testing::Values(
        HeaderCase{48000, 2, 371, {0xFF, 0xF1, 0x4C, 0x80, 0x2F, 0x5F, 0xFC}},
        HeaderCase{44100, 2, 371, {0xFF, 0xF1, 0x50, 0x80, 0x2F, 0x5F, 0xFC}},
        // A rate without an index is written as 48000 Hz.
        HeaderCase{50000, 2, 371, {0xFF, 0xF1, 0x4C, 0x80, 0x2F, 0x5F, 0xFC}},
        HeaderCase{48000, 1, 0, {0xFF, 0xF1, 0x4C, 0x40, 0x00, 0xFF, 0xFC}},
        // The largest frame length, 8191: all 13 bits set.
        HeaderCase{44100, 2, kMaxAdtsPacketLength, {0xFF, 0xF1, 0x50, 0x83, 0xFF, 0xFF, 0xFC}}));

TEST(AdtsHeader, SampleRateIndicesAreTheMpeg4Table)
{
    // Ordered so that each rate's position is its index.
    const int rates[] = {
        96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (int index = 0; index < 13; ++index) {
        EXPECT_EQ(adtsSampleRateIndex(rates[index]), index) << rates[index];
    }
    // Unknown rates give 3, the index of 48000 Hz; 44000 is not rounded to its neighbour 44100.
    for (const int other : {0, 50000, 44000, 192000}) {
        EXPECT_EQ(adtsSampleRateIndex(other), 3) << other;
    }
}

class AdtsHeaderAsFfmpeg : public ::testing::TestWithParam<int>
{};

TEST_P(AdtsHeaderAsFfmpeg, IsByteIdenticalToFfmpegsAdtsMuxerForEveryFrame)
{
    ZELVOR_REQUIRE_TOOL(u"ffmpeg"_s);
    const int sampleRate = GetParam();
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(u"reference.aac"_s);
    const test::ToolRun run =
        test::runTool(u"ffmpeg"_s,
                      {u"-nostdin"_s,
                       u"-v"_s,
                       u"error"_s,
                       u"-f"_s,
                       u"lavfi"_s,
                       u"-i"_s,
                       u"sine=frequency=1000:duration=2:sample_rate=%1"_s.arg(sampleRate),
                       u"-ac"_s,
                       u"2"_s,
                       u"-c:a"_s,
                       u"aac"_s,
                       u"-b:a"_s,
                       u"128k"_s,
                       u"-f"_s,
                       u"adts"_s,
                       path});
    ASSERT_TRUE(run.finished && run.exitCode == 0) << run.output.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray reference = file.readAll();

    const test::AdtsWalk walk = test::walkAdts(reference);
    ASSERT_TRUE(walk.intact);
    // An empty file would also count as intact, so the number of frames is checked too: two
    // seconds at 44100 Hz are 88200 samples, a little over 86 frames of 1024.
    ASSERT_GT(walk.frames.size(), 80u);
    for (const test::AdtsFrame& frame : walk.frames) {
        // The walked length includes the header, which the builder adds again, so it is taken off
        // first.
        const AdtsHeader ours = buildADTSHeader(frame.length - kAdtsHeaderSize, sampleRate, 2);
        ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(ours.data()), kAdtsHeaderSize),
                  frame.header)
            << "frame at " << frame.offset << " of " << frame.length << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, AdtsHeaderAsFfmpeg, ::testing::Values(48000, 44100));

} // namespace
} // namespace zelvor::encoding
