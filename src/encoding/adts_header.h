#pragma once

// The 7-byte ADTS header (ISO/IEC 14496-3, without CRC) that goes in front of every AAC packet,
// so that an "audio/aac" stream can be joined at any frame: MPEG-4, AAC LC, the sampling
// frequency index of the stream's rate, the channel configuration, the frame length (header
// included), buffer fullness 0x7FF (variable bitrate) and one raw data block.
//
// Thread: any (pure functions).

#include <array>
#include <cstdint>

namespace zelvor::encoding {

inline constexpr int kAdtsHeaderSize = 7;
/// The longest packet whose frame length (packet plus header) fits the 13-bit field.
inline constexpr int kMaxAdtsPacketLength = (1 << 13) - 1 - kAdtsHeaderSize;

using AdtsHeader = std::array<std::uint8_t, kAdtsHeaderSize>;

/// The MPEG-4 sampling frequency index: 96000 Hz is 0, 88200 Hz 1, ... 7350 Hz 12; any other
/// rate is written as 3 (48000 Hz).
int adtsSampleRateIndex(int sampleRate);

/// The header of one packet of `packetLength` bytes (0 to kMaxAdtsPacketLength) of a stream with
/// the given rate and channel count (1 to 7, the channel configuration).
AdtsHeader buildADTSHeader(int packetLength, int sampleRate, int channels);

} // namespace zelvor::encoding
