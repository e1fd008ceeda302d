#pragma once

// Walks a run of ADTS frames by their headers' frame lengths, as a player does.

#include <QByteArray>

#include <vector>

namespace zelvor::encoding::test {

struct AdtsFrame
{
    int offset = 0;
    int length = 0; ///< frame length, header included
    QByteArray header;
};

struct AdtsWalk
{
    /// Every frame starts with the sync word and a 7-byte header without CRC, and the frame
    /// lengths cover the bytes exactly.
    bool intact = false;
    std::vector<AdtsFrame> frames;
};

AdtsWalk walkAdts(const QByteArray& bytes);

} // namespace zelvor::encoding::test
