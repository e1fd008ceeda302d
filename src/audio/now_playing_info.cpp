/*
 * Formats a track as one text line; album and artwork play no part.
 */
#include "audio/now_playing_info.h"

namespace zelvor::audio {

QString NowPlayingInfo::icyMetadataString() const
{
    if (artist.isEmpty()) {
        return title;
    }
    return artist + QStringLiteral(" - ") + title;
}

} // namespace zelvor::audio
