/*
 * Checks the texts shown and spoken for the current track, including a missing artist and names
 * that look like markup.
 */
#include "audio/now_playing_info.h"
#include "ui/view_models/now_playing_presentation.h"

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

TEST(NowPlayingPresentationTest, TheArtistLineAndTheSpokenLabel)
{
    // An empty artist hides the artist line, but the label is still put together as title, " by "
    // and artist, which leaves the trailing " by ".
    const struct
    {
        const char* name;
        audio::NowPlayingInfo info;
        bool showsArtist;
        QString label;
    } cases[] = {
        {"title and artist",
         {u"Blue in Green"_s, u"Quartet"_s, u"Album"_s, std::nullopt},
         true,
         u"Now playing: Blue in Green by Quartet"_s},
        {"no artist: the label keeps its \" by \"",
         {u"Blue in Green"_s, QString(), QString(), std::nullopt},
         false,
         u"Now playing: Blue in Green by "_s},
        {"markup stays text",
         {u"<b>Loud</b>"_s, u"A & B"_s, QString(), std::nullopt},
         true,
         u"Now playing: <b>Loud</b> by A & B"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NowPlayingPresentation shown = presentNowPlaying(c.info);
        // The title passes through unescaped and unstripped, so a widget showing it has to treat
        // it as plain text.
        EXPECT_EQ(shown.title, c.info.title);
        EXPECT_EQ(shown.showsArtist, c.showsArtist);
        EXPECT_EQ(shown.accessibleLabel, c.label);
    }
}

} // namespace
} // namespace zelvor::ui
