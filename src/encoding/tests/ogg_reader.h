#pragma once

// Reads an Ogg stream back with libogg, an implementation independent of ours: libogg accepts a
// page only when its capture pattern, length and CRC are right, and reassembles the packets from
// the lacing values.

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace zelvor::encoding::test {

struct OggPage
{
    bool beginOfStream = false;
    bool endOfStream = false;
    bool continued = false;
    std::int64_t granulePosition = 0;
    std::uint32_t serialNumber = 0;
    long sequenceNumber = 0;
    QByteArray lacingValues;
    QByteArray bytes; ///< the whole page
};

struct OggReadBack
{
    /// Every byte belonged to a page libogg accepted (so every CRC matched), and every page
    /// belonged to the one logical stream.
    bool intact = false;
    std::vector<OggPage> pages;
    std::vector<QByteArray> packets;
};

OggReadBack readOgg(const QByteArray& stream);

} // namespace zelvor::encoding::test
