/*
 * Turns menu, broadcast and About inputs into plain values and checks the titles, enabled flags,
 * shortcuts and texts that come back, with no window opened. The menu tests fill a MenuInputs,
 * pass it to presentMenus() and mostly find entries by command through item(), so that moving an
 * entry breaks the layout test rather than the title test. Shortcuts are also counted across the
 * menus and the main window's toolbar, because both claim keys in the same window. The broadcast
 * command is decided by a separate function, so its refusals are tested apart from the enabled
 * flags.
 */
#include "ui/view_models/main_window_presentation.h"
#include "ui/view_models/menu_presentation.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

// Returns the first entry with this command as a reference into the vector passed in, so that
// vector must outlive the use; a temporary argument lasts just to the end of the full expression.
// A missing command throws, which fails the test at once instead of handing back a reference to
// nothing.
const MenuItem& item(const std::vector<Menu>& menus, MenuCommand command)
{
    for (const Menu& menu : menus) {
        for (const MenuItem& entry : menu.items) {
            if (entry.command == command) {
                return entry;
            }
        }
    }
    throw std::logic_error("no such item");
}

TEST(MenuPresentationTest, TitlesNameWhatTheCommandWillDoNow)
{
    // One state has its flags at their defaults and the other has every listed flag set, so a
    // single pair covers all the toggles. The last five rows carry the same text twice: those
    // titles must not follow the state.
    MenuInputs off;
    MenuInputs on;
    on.isStreaming = true;
    on.micEnabled = true;
    on.isRecording = true;
    on.normalizeLoudness = true;
    on.isPreviewing = true;
    on.hasSelectedSource = true;
    on.spectrumEnabled = true;
    const struct
    {
        MenuCommand command;
        const char* whenOff;
        const char* whenOn;
    } cases[] = {
        {MenuCommand::broadcast, "Start Broadcasting", "Stop Broadcasting"},
        {MenuCommand::microphone, "Enable Microphone", "Disable Microphone"},
        {MenuCommand::recording, "Start Recording", "Stop Recording"},
        {MenuCommand::loudness, "Enable Loudness Normalization", "Disable Loudness Normalization"},
        {MenuCommand::preview, "Preview Audio Source", "Stop Preview"},
        {MenuCommand::spectrum, "Show Spectrum Analyzer", "Hide Spectrum Analyzer"},
        {MenuCommand::refreshSources, "Refresh Audio Sources", "Refresh Audio Sources"},
        {MenuCommand::showRecordings, "Show Recordings", "Show Recordings"},
        {MenuCommand::help, "Zelvor Broadcaster Help", "Zelvor Broadcaster Help"},
        {MenuCommand::checkForUpdates, "Check for Updates...", "Check for Updates..."},
        {MenuCommand::about, "About Zelvor Broadcaster", "About Zelvor Broadcaster"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(item(presentMenus(off), c.command).title, QString::fromLatin1(c.whenOff));
        EXPECT_EQ(item(presentMenus(on), c.command).title, QString::fromLatin1(c.whenOn));
    }
}

TEST(MenuPresentationTest, ItemsAreUsableAsTheStateAllows)
{
    // Refresh needs an idle state, preview needs an idle state with a source, and recording needs
    // a live broadcast. The middle row shows that a source alone does not enable recording.
    const struct
    {
        const char* name;
        bool isStreaming;
        bool hasSelectedSource;
        bool refresh, record, preview;
    } cases[] = {
        {"idle without a source", false, false, true, false, false},
        {"idle with a source", false, true, true, false, true},
        {"live", true, true, false, true, false},
    };
    for (const auto& c : cases) {
        MenuInputs in;
        in.isStreaming = c.isStreaming;
        in.hasSelectedSource = c.hasSelectedSource;
        const auto menus = presentMenus(in);
        EXPECT_EQ(item(menus, MenuCommand::refreshSources).enabled, c.refresh) << c.name;
        EXPECT_EQ(item(menus, MenuCommand::recording).enabled, c.record) << c.name;
        EXPECT_EQ(item(menus, MenuCommand::preview).enabled, c.preview) << c.name;
        // These stay enabled in all three states. Broadcast is among them even when idle without a
        // source, where decideBroadcastCommand() answers "nothing": the refusal lies in the
        // command and not in a disabled entry.
        for (MenuCommand always : {MenuCommand::broadcast,
                                   MenuCommand::microphone,
                                   MenuCommand::showRecordings,
                                   MenuCommand::loudness,
                                   MenuCommand::spectrum,
                                   MenuCommand::help}) {
            EXPECT_TRUE(item(menus, always).enabled) << c.name;
        }
    }
}

TEST(MenuPresentationTest, MenusKeepTheirOrderKeysAndSeparators)
{
    const auto menus = presentMenus({});
    // Fatal on failure, because the lines below index both menus.
    ASSERT_EQ(menus.size(), 2U);
    EXPECT_EQ(menus[0].title, u"File"_s);
    EXPECT_EQ(menus[1].title, u"Help"_s);
    // The File menu is flattened into one string: "|" for a separator before an entry, its
    // shortcuts joined by spaces, then ";". So "|Ctrl+M;Ctrl+R;" is a separator followed by two
    // entries, and one without a shortcut would show as a bare ";".
    QString layout;
    for (const MenuItem& entry : menus[0].items) {
        layout += entry.separatorBefore ? u"|"_s : QString();
        layout += entry.shortcuts.join(u' ') + u";"_s;
    }
    EXPECT_EQ(layout,
              u"Ctrl+B;|Ctrl+M;Ctrl+R;|Ctrl+Shift+O;|Ctrl+Shift+R;Ctrl+L;Ctrl+P;Ctrl+Shift+S;"
              "|Ctrl+,;|Ctrl+Q;"_s);
    EXPECT_EQ(item(menus, MenuCommand::help).shortcuts, (QStringList{u"Ctrl+?"_s, u"F1"_s}));

    // Help, then About before Check for Updates in a group of their own.
    QStringList help;
    for (const MenuItem& entry : menus[1].items) {
        help << (entry.separatorBefore ? u"|"_s : QString()) + entry.title;
    }
    EXPECT_EQ(help,
              (QStringList{u"Zelvor Broadcaster Help"_s,
                           u"|About Zelvor Broadcaster"_s,
                           u"Check for Updates..."_s}));
}

TEST(MenuPresentationTest, NoKeyHasTwoOwnersInTheMainWindow)
{
    // Counts how many entries and buttons claim a key; operator[] starts a new key at 0, so a key
    // with one owner ends at 1.
    std::map<QString, int> owners;
    for (const Menu& menu : presentMenus({})) {
        for (const MenuItem& entry : menu.items) {
            for (const QString& key : entry.shortcuts) {
                ++owners[key];
            }
        }
    }
    for (const ToolbarItem& button : presentMainWindow({}).toolbar) {
        // Buttons without a shortcut are left out, or they would all count as owners of the empty
        // key.
        if (!button.shortcut.isEmpty()) {
            ++owners[button.shortcut];
        }
    }
    for (const auto& [key, count] : owners) {
        EXPECT_EQ(count, 1) << key.toStdString();
    }
    // Keeps the loop above from passing on an empty map. The File menu's ten keys and the two of
    // Help make 12, which leaves one more for the rest of the window.
    EXPECT_EQ(owners.size(), 13U);
}

// Varies just the server and the key and gives the rest fixed values apart from a fresh id, so a
// differing outcome below comes from those two.
std::shared_ptr<model::ServerDestination> destination(const QString& server, const QString& key)
{
    model::StreamConfig config;
    config.serverURL = server;
    config.streamKey = key;
    config.apiBaseURL = u"https://api.example"_s;
    return std::make_shared<model::ServerDestination>(QUuid::createUuid(), config, u"D"_s, true);
}

TEST(MenuPresentationTest, TheBroadcastCommandNeedsAServerWithAKeyAndASource)
{
    using O = BroadcastCommandOutcome;
    const auto usable = destination(u"radio.example"_s, u"key"_s);
    const auto noKey = destination(u"radio.example"_s, {});
    const auto noServer = destination({}, u"key"_s);
    // Being live decides first and gives "stop" even with no destination and no source. Otherwise
    // a source and one destination with both server and key are needed. In the fifth row the
    // usable destination stands third, so the whole list has to be searched and not just its
    // front.
    const struct
    {
        const char* name;
        bool isStreaming;
        model::ServerDestinationList active;
        bool hasSource;
        O outcome;
    } cases[] = {
        {"no destination", false, {}, true, O::nothing},
        {"no key (hosted, waiting for the service's key)", false, {noKey}, true, O::nothing},
        {"no server", false, {noServer}, true, O::nothing},
        {"no source", false, {usable}, false, O::nothing},
        {"a usable one after unusable ones", false, {noKey, noServer, usable}, true, O::start},
        {"live stops whatever the destinations", true, {}, false, O::stop},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decideBroadcastCommand(c.isStreaming, c.active, c.hasSource), c.outcome)
            << c.name;
    }
}

TEST(MenuPresentationTest, AboutFallsBackToOnePointZeroBuildOne)
{
    // Version and build fall back separately, to "1.0" and "1"; given values are shown unchanged.
    const AboutPresentation bare = presentAbout({}, {});
    EXPECT_EQ(bare.applicationName, u"Zelvor Broadcaster"_s);
    EXPECT_EQ(bare.version, u"1.0"_s);
    EXPECT_EQ(bare.build, u"1"_s);
    EXPECT_EQ(bare.credits, u"Live audio streaming for the Zelvor music platform."_s);
    const AboutPresentation given = presentAbout(u"2.3.1"_s, u"57"_s);
    EXPECT_EQ(given.version, u"2.3.1"_s);
    EXPECT_EQ(given.build, u"57"_s);
}

} // namespace
} // namespace zelvor::ui
