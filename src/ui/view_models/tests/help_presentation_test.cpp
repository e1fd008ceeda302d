/*
 * Checks the text of the in-app guide, which presentHelp builds from a server name and a
 * recordings folder, and folderForDisplay, which shortens a path under the home folder. The guide
 * tests share one helper with fixed inputs and look up sections by index, so they depend on the
 * section order that the first test pins down.
 */
#include "ui/view_models/help_presentation.h"

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

// Builds the guide from a fixed host and an already shortened folder, so the tests don't depend on
// the machine they run on.
HelpPresentation guide()
{
    return presentHelp({u"stream.example.net"_s, u"~/Musik/ZelvorBroadcaster"_s});
}

TEST(HelpPresentationTest, NineSectionsInTheirOrderWithTheirSymbols)
{
    const HelpPresentation help = guide();
    EXPECT_EQ(help.title, u"Zelvor Broadcaster"_s);
    EXPECT_EQ(help.subtitle, u"Live Audio Streaming"_s);
    const QList<std::pair<QString, QString>> expected{
        {u"Getting Started"_s, u"play.circle"_s},
        {u"Server Setup"_s, u"server.rack"_s},
        {u"Audio Sources"_s, u"waveform"_s},
        {u"Broadcasting"_s, u"antenna.radiowaves.left.and.right"_s},
        {u"Audio Processing"_s, u"slider.horizontal.3"_s},
        {u"Microphone"_s, u"mic"_s},
        {u"Keyboard Shortcuts"_s, u"keyboard"_s},
        {u"System Tray Mode"_s, u"menubar.rectangle"_s},
        {u"Troubleshooting"_s, u"wrench.and.screwdriver"_s},
    };
    // Must stop the test on a mismatch, because the loop indexes both lists up to the expected
    // size.
    ASSERT_EQ(help.sections.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(help.sections[i].title, expected[i].first);
        EXPECT_EQ(help.sections[i].symbol, expected[i].second);
    }
}

TEST(HelpPresentationTest, NamesThisInstallationsServerAndRecordingsFolder)
{
    const HelpPresentation help = guide();
    // Index 1 is Server Setup, 3 is Broadcasting and 6 is Keyboard Shortcuts. Moving a section
    // means changing these numbers too.
    EXPECT_TRUE(help.sections[1].text.contains(
        u"Server URL: The hostname of your Icecast server (e.g. stream.example.net).\n"_s));
    // The folder is passed in without a trailing slash, so the one before the full stop is added
    // by the guide.
    EXPECT_TRUE(help.sections[3].text.contains(
        u"- Local recording saves a copy to ~/Musik/ZelvorBroadcaster/.\n"_s));
    EXPECT_TRUE(help.sections[6].text.startsWith(u"Ctrl+B \u2014 Start/Stop Broadcasting\n"_s));
}

TEST(HelpPresentationTest, SpeaksOfThisDesktopOnly)
{
    // Looping over a member of the returned value is fine: binding to the member keeps the whole
    // temporary alive until the loop ends.
    for (const auto& section : guide().sections) {
        for (const auto* word : {u"Cmd",
                                 u"\u2318",
                                 u"Mac",
                                 u"Finder",
                                 u"System Settings",
                                 u"Core Audio",
                                 u"App Nap"}) {
            // Case matters here, so "Mac" doesn't trip over a word such as "machine".
            EXPECT_FALSE(section.text.contains(QString::fromUtf16(word)))
                << section.title.toStdString() << ": " << QString::fromUtf16(word).toStdString();
        }
        // The status item lives in the system tray here.
        EXPECT_FALSE(
            QString(section.title + section.text).contains(u"menu bar"_s, Qt::CaseInsensitive))
            << section.title.toStdString();
    }
}

TEST(HelpPresentationTest, FoldersUnderHomeAreWrittenWithATilde)
{
    // The home folder has to match whole path parts: /home/a is not a parent of /home/ab/Music,
    // though the text begins the same. Trailing slashes on either side are dropped. A home of "/"
    // or an empty one shortens nothing, or else /srv/music would turn into a path under the tilde.
    const struct
    {
        QString path;
        QString home;
        QString shown;
    } cases[] = {
        {u"/home/a/Music/ZelvorBroadcaster"_s, u"/home/a"_s, u"~/Music/ZelvorBroadcaster"_s},
        {u"/home/a/Music/ZelvorBroadcaster/"_s, u"/home/a/"_s, u"~/Music/ZelvorBroadcaster"_s},
        {u"/home/a"_s, u"/home/a"_s, u"~"_s},
        {u"/home/ab/Music"_s, u"/home/a"_s, u"/home/ab/Music"_s},
        {u"/srv/music"_s, u"/"_s, u"/srv/music"_s},
        {u"/srv/music"_s, u""_s, u"/srv/music"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderForDisplay(c.path, c.home), c.shown) << c.path.toStdString();
    }
}

} // namespace
} // namespace zelvor::ui
