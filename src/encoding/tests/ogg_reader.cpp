/*
 * Takes a complete Ogg byte stream apart with libogg and records its pages and packets, with one
 * verdict on whether all went well. Each accepted page is copied into the result, then fed to a
 * single logical stream that hands back the packets completed so far. Skipped bytes, a refused
 * page, a sequence gap or an unread remainder clear the verdict, but reading goes on, so a damaged
 * stream still yields what could be recovered.
 */
#include "ogg_reader.h"

#include <ogg/ogg.h>

#include <cstring>

namespace zelvor::encoding::test {

OggReadBack readOgg(const QByteArray& stream)
{
    OggReadBack result;
    result.intact = true;

    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, stream.size());
    std::memcpy(buffer, stream.constData(), static_cast<std::size_t>(stream.size()));
    ogg_sync_wrote(&sync, stream.size());

    ogg_stream_state logical;
    bool logicalStarted = false;
    ogg_page page;
    long consumed = 0;
    for (;;) {
        // The whole stream was handed over at once, so 0, libogg's request for more data, means
        // the end here.
        const int answer = ogg_sync_pageout(&sync, &page);
        if (answer == 0) {
            break;
        }
        if (answer < 0) {
            result.intact = false; // bytes skipped: no page, or a page whose CRC is wrong
            continue;
        }
        consumed += page.header_len + page.body_len;
        OggPage parsed;
        parsed.beginOfStream = ogg_page_bos(&page) != 0;
        parsed.endOfStream = ogg_page_eos(&page) != 0;
        parsed.continued = ogg_page_continued(&page) != 0;
        parsed.granulePosition = ogg_page_granulepos(&page);
        parsed.serialNumber = static_cast<std::uint32_t>(ogg_page_serialno(&page));
        parsed.sequenceNumber = ogg_page_pageno(&page);
        parsed.lacingValues =
            QByteArray(reinterpret_cast<const char*>(page.header) + 27, page.header[26]);
        parsed.bytes = QByteArray(reinterpret_cast<const char*>(page.header), page.header_len);
        parsed.bytes.append(reinterpret_cast<const char*>(page.body), page.body_len);
        result.pages.push_back(parsed);

        if (!logicalStarted) {
            ogg_stream_init(&logical, ogg_page_serialno(&page));
            logicalStarted = true;
        }
        // The logical stream carries the first page's serial number, so a page with another one is
        // refused here.
        if (ogg_stream_pagein(&logical, &page) != 0) {
            result.intact = false;
        }
        ogg_packet packet;
        for (int out = ogg_stream_packetout(&logical, &packet); out != 0;
             out = ogg_stream_packetout(&logical, &packet)) {
            if (out < 0) {
                result.intact = false; // a gap in the page sequence
                continue;
            }
            result.packets.emplace_back(reinterpret_cast<const char*>(packet.packet), packet.bytes);
        }
    }
    // A truncated last page makes libogg ask for more data rather than report an error; this count
    // is what exposes it.
    if (consumed != stream.size()) {
        result.intact = false;
    }
    // Without an accepted page, logical was never initialised and must not be cleared.
    if (logicalStarted) {
        ogg_stream_clear(&logical);
    }
    ogg_sync_clear(&sync);
    return result;
}

} // namespace zelvor::encoding::test
