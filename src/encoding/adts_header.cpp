/*
 * Packs the rate, channel count and length of one AAC packet into the bytes of its ADTS header,
 * with the rate looked up as a table index.
 */
#include "encoding/adts_header.h"

#include <cassert>

namespace zelvor::encoding {

int adtsSampleRateIndex(int sampleRate)
{
    // The position in the table is the value written to the header, so the order must stay: 44100
    // gives 4.
    static constexpr std::array<int, 13> kRates = {
        96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (int i = 0; i < static_cast<int>(kRates.size()); ++i) {
        if (kRates[static_cast<std::size_t>(i)] == sampleRate) {
            return i;
        }
    }
    return 3;
}

AdtsHeader buildADTSHeader(int packetLength, int sampleRate, int channels)
{
    assert(packetLength >= 0 && packetLength <= kMaxAdtsPacketLength);
    const auto frameLength = static_cast<unsigned>(packetLength + kAdtsHeaderSize);
    const auto index = static_cast<unsigned>(adtsSampleRateIndex(sampleRate));
    const auto configuration = static_cast<unsigned>(channels);
    const auto byte = [](unsigned value) {
        return static_cast<std::uint8_t>(value & 0xFFu);
    };
    // For a 300-byte stereo packet at 48000 Hz, frameLength is 307, index 3 and configuration 2,
    // so the third to sixth bytes are 0x4C, 0x80, 0x26 and 0x7F.
    return {
        0xFF,
        0xF1,                                                    // MPEG-4, layer 0, no CRC
        byte(0x40u + 4u * index + ((configuration >> 2u) & 1u)), // AAC LC, index, private 0
        byte(64u * (configuration & 3u) + ((frameLength >> 11u) & 3u)),
        byte(frameLength >> 3u),
        byte(32u * (frameLength & 7u) + 0x1Fu), // buffer fullness 0x7FF, high bits
        0xFC,                                   // buffer fullness, low bits; one raw data block
    };
}

} // namespace zelvor::encoding
