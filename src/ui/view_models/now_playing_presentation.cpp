#include "ui/view_models/now_playing_presentation.h"

#include "audio/now_playing_info.h"

namespace zelvor::ui {

using namespace Qt::StringLiterals;

NowPlayingPresentation presentNowPlaying(const audio::NowPlayingInfo& info)
{
    // The label always has " by ", with nothing after it when there is no artist.
    return {info.title,
            info.artist,
            !info.artist.isEmpty(),
            u"Now playing: "_s + info.title + u" by "_s + info.artist};
}

const NowPlayingCard& nowPlayingCard()
{
    static const NowPlayingCard card{u"music.note"_s, ThemeColor::accent, u"Now Playing"_s};
    return card;
}

} // namespace zelvor::ui
