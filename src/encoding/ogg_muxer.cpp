#include "encoding/ogg_muxer.h"

#include "common/logging.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

namespace zelvor::encoding {

ZELVOR_LOGGING_CATEGORY(lcOggMuxer, "OggMuxer")

namespace {

constexpr int kGranuleRate = 48000;
constexpr int kPageHeaderSize = 27;
constexpr int kCrcOffset = 22;
constexpr std::uint8_t kBeginOfStream = 0x02;
constexpr std::uint8_t kEndOfStream = 0x04;
constexpr std::uint8_t kSilentFrameToc = 0xF8; // CELT full band, 20 ms, one frame (code 0)
constexpr std::uint8_t kStereo = 0x04;

// The Ogg CRC-32: polynomial 0x04C11DB7, initial value 0, most significant bit first, no final
// exclusive-or. The table is made by the compiler, once for the program.
constexpr std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 24u;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 0x80000000u) != 0 ? (r << 1u) ^ 0x04C11DB7u : r << 1u;
        }
        table[i] = r;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

std::uint32_t computeOggCRC(QByteArrayView bytes)
{
    std::uint32_t crc = 0;
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        crc = (crc << 8u) ^ kCrcTable[((crc >> 24u) ^ b) & 0xFFu];
    }
    return crc;
}

template <typename T>
void appendLittleEndian(QByteArray& bytes, T value)
{
    char raw[sizeof(T)];
    qToLittleEndian(value, raw);
    bytes.append(raw, sizeof(T));
}

std::uint32_t randomSerialNumber()
{
    // Uniform over 0 to 0xFFFFFFFE: the largest value is never chosen.
    return QRandomGenerator::system()->bounded(0xFFFFFFFFu);
}

} // namespace

OggMuxer::OggMuxer(int channels, int sampleRate, int preSkip)
    : m_serialNumber(randomSerialNumber()), m_channels(channels),
      m_sampleRate(sampleRate > 0 ? sampleRate : kGranuleRate), m_preSkip(preSkip)
{
    qCInfo(lcOggMuxer,
           "Ogg muxer initialized: serial=%u, %ldch, %ldHz, preSkip=%ld",
           m_serialNumber,
           static_cast<long>(channels),
           static_cast<long>(sampleRate),
           static_cast<long>(preSkip));
}

QByteArray OggMuxer::writeHeader()
{
    QByteArray pages = wrapInOggPage(buildOpusHead(), 0, true, false);
    pages.append(wrapInOggPage(buildOpusTags(), 0, false, false));
    return pages;
}

QByteArray OggMuxer::muxPacket(const QByteArray& packet, int samplesPerPacket)
{
    assert(!packet.isEmpty() && packet.size() <= kMaxPacketBytes);
    if (m_ended) {
        return {};
    }
    QByteArray previousPage;
    if (m_holding) {
        previousPage = wrapInOggPage(m_heldPacket, m_heldGranule, false, false);
        m_releasedGranule = m_heldGranule;
    }
    m_sampleCount += samplesPerPacket;
    m_heldPacket = packet;
    m_heldGranule = toGranule(m_sampleCount);
    m_holding = true;
    return previousPage;
}

QByteArray OggMuxer::writeFooter(int trailingPadding)
{
    if (m_ended) {
        return {};
    }
    m_ended = true;
    if (!m_holding) {
        // No audio came, yet the end must be marked on a page with a real packet: a 20 ms frame
        // of silence (a table-of-contents byte alone: full band, 20 ms, one empty frame), of
        // which the granule position keeps nothing for playback.
        const char silence = static_cast<char>(kSilentFrameToc | (m_channels >= 2 ? kStereo : 0));
        return wrapInOggPage(QByteArrayView(&silence, 1), headerPreSkip(), false, true);
    }
    m_holding = false;
    // RFC 7845 end trimming: the last page's granule position says where the audio ends.
    const std::int64_t granule =
        std::max(m_releasedGranule, m_heldGranule - toGranule(std::max(trailingPadding, 0)));
    return wrapInOggPage(std::exchange(m_heldPacket, {}), granule, false, true);
}

QByteArray OggMuxer::buildOpusHead() const
{
    QByteArray head("OpusHead", 8);
    head.append(char(1)); // version
    head.append(static_cast<char>(static_cast<std::uint8_t>(m_channels)));
    appendLittleEndian(head, static_cast<std::uint16_t>(headerPreSkip()));
    appendLittleEndian(head, static_cast<std::uint32_t>(m_sampleRate));
    appendLittleEndian(head, std::uint16_t{0}); // output gain
    head.append(char(0));                       // channel mapping family: mono or stereo
    return head;
}

QByteArray OggMuxer::buildOpusTags()
{
    constexpr auto kVendorLength = static_cast<std::uint32_t>(sizeof(kVendor) - 1);
    QByteArray tags("OpusTags", 8);
    appendLittleEndian(tags, kVendorLength);
    tags.append(kVendor, kVendorLength);
    appendLittleEndian(tags, std::uint32_t{0}); // no user comments
    return tags;
}

QByteArray OggMuxer::wrapInOggPage(QByteArrayView packet,
                                   std::int64_t granule,
                                   bool isBeginOfStream,
                                   bool isEndOfStream)
{
    // One packet per page: floor(L / 255) lacing values of 255 and one of L mod 255.
    const auto length = static_cast<int>(packet.size());
    const int fullSegments = length / 255;
    const int segments = fullSegments + 1;

    QByteArray page;
    page.reserve(kPageHeaderSize + segments + length);
    page.append("OggS", 4);
    page.append(char(0)); // stream structure version
    page.append(static_cast<char>((isBeginOfStream ? kBeginOfStream : 0) |
                                  (isEndOfStream ? kEndOfStream : 0)));
    appendLittleEndian(page, granule);
    appendLittleEndian(page, m_serialNumber);
    appendLittleEndian(page, m_pageSequenceNumber++);
    appendLittleEndian(page, std::uint32_t{0}); // the CRC, computed over the page with zeros here
    page.append(static_cast<char>(static_cast<std::uint8_t>(segments)));
    page.append(fullSegments, static_cast<char>(255));
    page.append(static_cast<char>(static_cast<std::uint8_t>(length % 255)));
    page.append(packet);

    qToLittleEndian(computeOggCRC(page), page.data() + kCrcOffset);
    return page;
}

std::int64_t OggMuxer::headerPreSkip() const
{
    return std::clamp<std::int64_t>(toGranule(m_preSkip), 0, 65535);
}

std::int64_t OggMuxer::toGranule(std::int64_t samples) const
{
    return samples * kGranuleRate / m_sampleRate;
}

} // namespace zelvor::encoding
