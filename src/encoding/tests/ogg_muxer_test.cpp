/*
 * Checks the bytes OggMuxer produces, mainly by parsing them with readOgg and comparing pages,
 * packets, lacing and granule positions with figures worked out by hand. A stream is built in a
 * fixed order: writeHeader, muxPacket for each packet, then writeFooter. The returned bytes are
 * appended in call order, because an audio page is handed out only by the call after the one that
 * supplied its packet. Pages and packets 0 and 1 of a parsed stream are the two headers, so audio
 * starts at index 2.
 */
#include "encoding/ogg_muxer.h"
#include "ogg_reader.h"

#include <QStringBuilder>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace zelvor::encoding {
namespace {

using test::OggPage;
using test::readOgg;

// Takes ints because a braced list of char would reject values such as 0xBB as narrowing where
// char is signed.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int value : values) {
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

// Different fill characters let a comparison notice packets that were swapped or mixed up.
QByteArray packetOfSize(int size, char fill = 'p')
{
    return QByteArray(size, fill);
}

// Fixes the byte order, so the expected bytes are the same on any host.
QByteArray littleEndian32(std::uint32_t value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

TEST(OggMuxer, HeaderPagesAreTheOpusHeadAndOpusTagsPages)
{
    OggMuxer muxer(2, 48000, 312);
    const QByteArray header = muxer.writeHeader();
    // The two pages are 47 and 61 bytes: each has a 27-byte page header, one lacing byte and its
    // packet of 19 or 33 bytes.
    ASSERT_EQ(header.size(), 108);

    const test::OggReadBack read = readOgg(header);
    ASSERT_TRUE(read.intact);
    ASSERT_EQ(read.pages.size(), 2u);
    // The serial differs from muxer to muxer, so the expected bytes come from the muxer itself.
    const QByteArray serial = littleEndian32(muxer.serialNumber());

    // Page 0: beginning of stream, granule 0, sequence 0, one segment of 19 bytes.
    const QByteArray head = read.pages[0].bytes;
    EXPECT_EQ(head.size(), 47);
    EXPECT_EQ(head.left(14), QByteArray("OggS" % bytesOf({0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(head.mid(14, 4), serial);
    EXPECT_EQ(head.mid(18, 4), bytesOf({0, 0, 0, 0}));
    // Starts at the segment count in byte 26, which leaves out the checksum in bytes 22 to 25. The
    // pre-skip 312 is 0x0138 and the rate 48000 is 0xBB80, both low byte first.
    EXPECT_EQ(head.mid(26),
              QByteArray(bytesOf({1, 19}) % "OpusHead" %
                         bytesOf({1, 2, 0x38, 0x01, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x00, 0})));

    // Page 1: no flags, granule 0, sequence 1, the 33-byte comment header.
    const QByteArray tags = read.pages[1].bytes;
    EXPECT_EQ(tags.size(), 61);
    EXPECT_EQ(tags.left(14), QByteArray("OggS" % bytesOf({0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(tags.mid(14, 4), serial);
    EXPECT_EQ(tags.mid(18, 4), bytesOf({1, 0, 0, 0}));
    // The 33 bytes are 8 for the magic, 4 for the vendor length, 17 for the vendor string and 4
    // for a comment count of zero.
    EXPECT_EQ(tags.mid(26),
              QByteArray(bytesOf({1, 33}) % "OpusTags" % bytesOf({17, 0, 0, 0}) %
                         "ZelvorBroadcaster" % bytesOf({0, 0, 0, 0})));
}

struct PreSkipCase
{
    int sampleRate;
    // Counted at sampleRate, unlike the written value.
    int preSkip;
    int written; ///< in 48 kHz samples, 16 bits
};

// GoogleTest prints the parameter through this operator when a case fails.
std::ostream& operator<<(std::ostream& out, const PreSkipCase& c)
{
    return out << c.preSkip << " at " << c.sampleRate << " Hz";
}

class OggMuxerPreSkip : public ::testing::TestWithParam<PreSkipCase>
{};

TEST_P(OggMuxerPreSkip, IsWrittenIn48kHzSamplesWithin16Bits)
{
    OggMuxer muxer(2, GetParam().sampleRate, GetParam().preSkip);
    const QByteArray head = muxer.writeHeader();
    // The packet starts at byte 28, after the 27-byte page header and one lacing byte. Inside
    // OpusHead the pre-skip is at offset 10 and the input rate at offset 12.
    EXPECT_EQ(qFromLittleEndian<std::uint16_t>(head.constData() + 28 + 10), GetParam().written);
    // The rate is stored as given: 24000 stays 24000, although the pre-skip beside it is
    // converted.
    EXPECT_EQ(qFromLittleEndian<std::uint32_t>(head.constData() + 28 + 12),
              static_cast<std::uint32_t>(GetParam().sampleRate));
}

// 70000 is held at the 16-bit maximum and -5 at 0. At 24000 Hz, 156 samples last as long as 156 *
// 48000 / 24000 = 312 at 48 kHz.
INSTANTIATE_TEST_SUITE_P(Cases,
                         OggMuxerPreSkip,
                         ::testing::Values(PreSkipCase{48000, 312, 312},
                                           PreSkipCase{48000, 70000, 65535},
                                           PreSkipCase{48000, -5, 0},
                                           PreSkipCase{24000, 156, 312}));

struct LacingCase
{
    int packetSize;
    // One byte per segment; a value below 255 ends the packet.
    QByteArray lacingValues;
};

std::ostream& operator<<(std::ostream& out, const LacingCase& c)
{
    return out << c.packetSize << " bytes";
}

class OggMuxerLacing : public ::testing::TestWithParam<LacingCase>
{};

TEST_P(OggMuxerLacing, OnePacketPerPageLacedAsRfc3533Says)
{
    OggMuxer muxer;
    QByteArray stream = muxer.writeHeader();
    const QByteArray packet = packetOfSize(GetParam().packetSize, 'x');
    stream += muxer.muxPacket(packet);
    // The only audio packet is still held back at this point, so its page comes from the footer
    // call.
    stream += muxer.writeFooter();

    const test::OggReadBack read = readOgg(stream);
    ASSERT_TRUE(read.intact);
    // Two header pages and one audio page: even the largest packet has to fit on a single page.
    ASSERT_EQ(read.pages.size(), 3u);
    EXPECT_EQ(read.pages[2].lacingValues, GetParam().lacingValues);
    EXPECT_FALSE(read.pages[2].continued);
    ASSERT_EQ(read.packets.size(), 3u);
    EXPECT_EQ(read.packets[2], packet);
}

// A packet of 255 bytes needs a closing 0, since 255 means that more follows; 600 is 255 + 255 +
// 90. The largest packet uses all 255 segments a page can have: 254 * 255 + 254 = 65024 bytes.
INSTANTIATE_TEST_SUITE_P(Cases,
                         OggMuxerLacing,
                         ::testing::Values(LacingCase{1, bytesOf({1})},
                                           LacingCase{254, bytesOf({254})},
                                           LacingCase{255, bytesOf({255, 0})},
                                           LacingCase{600, bytesOf({255, 255, 90})},
                                           LacingCase{OggMuxer::kMaxPacketBytes,
                                                      QByteArray(QByteArray(254, char(255)) %
                                                                 bytesOf({254}))}));

TEST(OggMuxer, HoldsTheNewestPageBackAndEndsTheStreamOnTheLastPacket)
{
    OggMuxer muxer(2, 48000, 312);
    QByteArray stream = muxer.writeHeader();
    const std::vector<QByteArray> packets = {
        packetOfSize(300, 'a'), packetOfSize(280, 'b'), packetOfSize(310, 'c')};

    // Nothing comes out yet, because this page could still be the last one and would then need the
    // end-of-stream flag in its header.
    EXPECT_TRUE(muxer.muxPacket(packets[0]).isEmpty());
    for (std::size_t i = 1; i < packets.size(); ++i) {
        // Returns the page of packet i - 1, now known not to be the last.
        const QByteArray previous = muxer.muxPacket(packets[i]);
        EXPECT_FALSE(previous.isEmpty());
        stream += previous;
    }
    const QByteArray last = muxer.writeFooter();
    EXPECT_FALSE(last.isEmpty());
    stream += last;
    EXPECT_TRUE(muxer.writeFooter().isEmpty()) << "the stream ends once";
    EXPECT_TRUE(muxer.muxPacket(packetOfSize(10)).isEmpty()) << "nothing follows the end";

    const test::OggReadBack read = readOgg(stream);
    ASSERT_TRUE(read.intact);
    ASSERT_EQ(read.pages.size(), 5u);
    // The headers stay at 0 and each packet adds the default of 960 samples, 20 ms at 48 kHz. The
    // pre-skip of 312 is not subtracted from these positions.
    const std::vector<std::int64_t> granules = {0, 0, 960, 1920, 2880};
    for (std::size_t i = 0; i < read.pages.size(); ++i) {
        const OggPage& page = read.pages[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(page.sequenceNumber, static_cast<long>(i));
        EXPECT_EQ(page.serialNumber, muxer.serialNumber());
        EXPECT_EQ(page.granulePosition, granules[i]);
        EXPECT_EQ(page.beginOfStream, i == 0);
        EXPECT_EQ(page.endOfStream, i == read.pages.size() - 1);
    }
    ASSERT_EQ(read.packets.size(), 5u);
    EXPECT_EQ(std::vector<QByteArray>(read.packets.begin() + 2, read.packets.end()), packets);
}

struct EndTrimCase
{
    int sampleRate;
    // Counted at sampleRate, as is trailingPadding, while the expected granules are in 48 kHz
    // samples.
    int samplesPerPacket;
    int trailingPadding;
    // Its length also decides how many packets the test muxes.
    std::vector<std::int64_t> audioGranules;
};

std::ostream& operator<<(std::ostream& out, const EndTrimCase& c)
{
    return out << c.samplesPerPacket << " samples per packet at " << c.sampleRate << " Hz, padding "
               << c.trailingPadding;
}

class OggMuxerGranules : public ::testing::TestWithParam<EndTrimCase>
{};

TEST_P(OggMuxerGranules, CountIn48kHzSamplesAndTrimOnlyTheLastPage)
{
    const EndTrimCase& c = GetParam();
    OggMuxer muxer(2, c.sampleRate, 0);
    QByteArray stream = muxer.writeHeader();
    for (std::size_t i = 0; i < c.audioGranules.size(); ++i) {
        stream += muxer.muxPacket(packetOfSize(100), c.samplesPerPacket);
    }
    stream += muxer.writeFooter(c.trailingPadding);

    const test::OggReadBack read = readOgg(stream);
    ASSERT_TRUE(read.intact);
    std::vector<std::int64_t> granules;
    // Skips the two header pages, whose granule position says nothing about the audio.
    for (std::size_t i = 2; i < read.pages.size(); ++i) {
        granules.push_back(read.pages[i].granulePosition);
    }
    EXPECT_EQ(granules, c.audioGranules);
}

// Without padding three packets end at 2880, so 600 samples of padding give 2280. Padding of 5000
// would go below zero and is held at 1920, the end of the page before. One packet gives 960 - 900
// = 60. At 24000 Hz everything doubles: 480 becomes 960, 100 becomes 200, and the end is 2880 -
// 200 = 2680.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    OggMuxerGranules,
    ::testing::Values(EndTrimCase{48000, 960, 0, {960, 1920, 2880}},
                      EndTrimCase{48000, 960, 600, {960, 1920, 2280}},
                      // Trimming never takes the last page below the one before it.
                      EndTrimCase{48000, 960, 5000, {960, 1920, 1920}},
                      // One packet: the end trims into its own page only.
                      EndTrimCase{48000, 960, 900, {60}},
                      EndTrimCase{24000, 480, 100, {960, 1920, 2680}}));

TEST(OggMuxer, AStreamWithoutAudioStillEndsOnARealPacket)
{
    OggMuxer muxer(2, 48000, 312);
    QByteArray stream = muxer.writeHeader();
    // No audio page is waiting here, so the footer has to supply a packet of its own to carry the
    // end-of-stream flag.
    stream += muxer.writeFooter();

    const test::OggReadBack read = readOgg(stream);
    ASSERT_TRUE(read.intact);
    ASSERT_EQ(read.pages.size(), 3u);
    const OggPage& end = read.pages[2];
    EXPECT_TRUE(end.endOfStream);
    EXPECT_EQ(end.sequenceNumber, 2);
    // One 20 ms stereo frame of silence, all of it inside the pre-skip.
    EXPECT_EQ(read.packets.back(), bytesOf({0xFC}));
    // An end position equal to the pre-skip leaves 312 - 312 = 0 samples to play, although the
    // frame itself lasts 960.
    EXPECT_EQ(end.granulePosition, 312);
}

TEST(OggMuxer, EachMuxerDrawsItsOwnSerialNumber)
{
    // Two equal serial numbers out of 2^32 - 1 would be a one-in-four-billion chance; a fixed
    // or unseeded serial makes them equal every time.
    EXPECT_NE(OggMuxer().serialNumber(), OggMuxer().serialNumber());
}

} // namespace
} // namespace zelvor::encoding
