/*
 * Splits bytes into ADTS frames by hopping from header to header; on a bad header it stops,
 * keeping the frames found so far.
 */
#include "adts_frames.h"

namespace zelvor::encoding::test {

AdtsWalk walkAdts(const QByteArray& bytes)
{
    AdtsWalk walk;
    const auto byteAt = [&bytes](int index) {
        return static_cast<unsigned char>(bytes[index]);
    };
    int offset = 0;
    while (offset + 7 <= bytes.size()) {
        // Sync word 0xFFF and "protection absent" set: a 7-byte header.
        if (byteAt(offset) != 0xFF || (byteAt(offset + 1) & 0xF1) != 0xF1) {
            return walk;
        }
        const int length = ((byteAt(offset + 3) & 0x03) << 11) | (byteAt(offset + 4) << 3) |
                           (byteAt(offset + 5) >> 5);
        // A length below 7 could not hold its own header, and a zero would keep the loop at the
        // same offset forever.
        if (length < 7 || offset + length > bytes.size()) {
            return walk;
        }
        walk.frames.push_back(AdtsFrame{offset, length, bytes.mid(offset, 7)});
        offset += length;
    }
    walk.intact = offset == bytes.size();
    return walk;
}

} // namespace zelvor::encoding::test
