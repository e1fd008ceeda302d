/*
 * Tests the small panel behind the tray icon at three levels. Plain MenuBarPanelInputs go through
 * presentMenuBarPanel, and its result goes on to presentTrayMenu, so the panel and the tray menu
 * follow the same rules. trayPanelGeometry is checked separately with fixed rectangles. The
 * closing fixture runs MenuBarPanelViewModel over a real controller, to show that inputs are
 * gathered from it, that commands reach it and that its changes are signalled. Most presentation
 * tests begin with live() and then switch off or replace a single thing.
 */
#include "broadcast/testing/controller_rig.h"
#include "ui/view_models/menu_bar_panel_presentation.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using model::ConnectionStatus;
using ContentType = model::StreamConfig::ContentType;

// The id is new on each call, so two destinations with the same name and status still differ. A
// test that compares rows has to keep the object and use its id.
StreamControlDestination destination(const QString& name, const ConnectionStatus& status)
{
    return {QUuid::createUuid(), name, status, 0, std::nullopt};
}

// Baseline for a running broadcast: connected, 05:07 long, with 12 listeners. Tests of the idle
// state often take this and only clear isStreaming, which leaves the duration and the rest filled
// in; the presentation then has to hide them itself. It does not set canStartStreaming.
MenuBarPanelInputs live(std::vector<StreamControlDestination> destinations = {},
                        const ConnectionStatus& overall = ConnectionStatus::connected())
{
    MenuBarPanelInputs in;
    in.stream.isStreaming = true;
    in.stream.connectionStatus = overall;
    in.stream.destinations = std::move(destinations);
    in.stream.formattedDuration = u"05:07"_s;
    in.stream.listenerCount = 12;
    return in;
}

TEST(MenuBarPanelPresentationTest, TheHeaderSaysLiveOrIdleAndColoursItsDot)
{
    // An error is red whether live or idle. Otherwise an idle panel has a grey dot, and a live one
    // is green when connected and yellow in the remaining states.
    const struct
    {
        bool streaming;
        ConnectionStatus status;
        ThemeColor dot;
    } cases[] = {
        {false, ConnectionStatus::disconnected(), ThemeColor::grey},
        {false, ConnectionStatus::error(u"Refused"_s), ThemeColor::red},
        {true, ConnectionStatus::connected(), ThemeColor::green},
        {true, ConnectionStatus::connecting(), ThemeColor::yellow},
        {true, ConnectionStatus::reconnecting(2, 10, 4.0), ThemeColor::yellow},
        {true, ConnectionStatus::error(u"Refused"_s), ThemeColor::red},
        // Live but with every destination dropped: still running, so not the grey of idle.
        {true, ConnectionStatus::disconnected(), ThemeColor::yellow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.displayText().toStdString() + (c.streaming ? " live" : " idle"));
        MenuBarPanelInputs in = live({}, c.status);
        in.stream.isStreaming = c.streaming;
        const MenuBarPanelPresentation p = presentMenuBarPanel(in);
        EXPECT_EQ(p.headerDotColour, c.dot);
        // The glow follows the broadcast alone, so a red dot glows while live and does not when
        // idle.
        EXPECT_EQ(p.headerGlow, c.streaming);
        EXPECT_EQ(p.headerTitle, c.streaming ? u"Live"_s : u"Idle"_s);
        EXPECT_EQ(p.headerTitleColour,
                  c.streaming ? ThemeColor::label : ThemeColor::secondaryLabel);
        EXPECT_EQ(p.headerAccessibleLabel,
                  c.streaming ? u"Status: Live broadcasting"_s : u"Status: Idle"_s);
        // The inputs carry 05:07 in both states, so an empty badge shows that idle suppresses it
        // and not that the value was absent.
        EXPECT_EQ(p.durationBadge, c.streaming ? std::optional(u"05:07"_s) : std::nullopt);
        EXPECT_EQ(p.showsStreamInfo, c.streaming);
    }
}

TEST(MenuBarPanelPresentationTest, StreamInformationNamesCodecBitrateAndListeners)
{
    // The rate is the bitrate divided by 1000 and cut off, not rounded: 319999 gives 319, where
    // rounding would give 320.
    const struct
    {
        ContentType type;
        std::int64_t bitrate;
        const char16_t* codec;
        const char16_t* rate;
    } cases[] = {
        {ContentType::opus, 128000, u"Opus (Ogg)", u"128 kbps"},
        // The fraction of a kbit/s is dropped.
        {ContentType::mp3, 64500, u"MP3", u"64 kbps"},
        {ContentType::aac, 319999, u"AAC (ADTS)", u"319 kbps"},
    };
    for (const auto& c : cases) {
        MenuBarPanelInputs in = live();
        in.contentType = c.type;
        in.bitrate = c.bitrate;
        const MenuBarPanelPresentation p = presentMenuBarPanel(in);
        EXPECT_EQ(p.codecText, QString::fromUtf16(c.codec));
        EXPECT_EQ(p.bitrateText, QString::fromUtf16(c.rate));
        EXPECT_EQ(p.listenerText, u"12"_s);
    }
}

TEST(MenuBarPanelPresentationTest, DestinationRowsOnlyForTwoOrMoreWhileLive)
{
    // Built once and reused, because the expected rows below must carry the same generated ids.
    const auto main = destination(u"Main"_s, ConnectionStatus::connected());
    const auto backup = destination(u"Backup"_s, ConnectionStatus::reconnecting(3, 10, 8.0));
    const auto studio = destination(u"Studio"_s, ConnectionStatus::disconnected());

    // A single destination gets no row even while live; the next case has two of them but is idle,
    // so each half of the condition is tested alone.
    EXPECT_TRUE(presentMenuBarPanel(live({main})).destinations.empty());

    MenuBarPanelInputs idle = live({main, backup});
    idle.stream.isStreaming = false;
    EXPECT_TRUE(presentMenuBarPanel(idle).destinations.empty());

    // A disconnected destination's own dot stays grey while the broadcast runs.
    const std::vector<MenuBarDestinationRow> expected{
        {main.id, u"Main"_s, ThemeColor::green, u"Connected"_s},
        {backup.id, u"Backup"_s, ThemeColor::yellow, u"Reconnecting... attempt 3/10"_s},
        {studio.id, u"Studio"_s, ThemeColor::grey, u"Disconnected"_s},
    };
    // Rows are compared as a whole, so id, name, colour, text and order must all match. Three
    // destinations in three different states also show that each row uses its own status and not
    // the overall one.
    EXPECT_EQ(presentMenuBarPanel(live({main, backup, studio})).destinations, expected);
}

TEST(MenuBarPanelPresentationTest, CompactMetersReadLikeTheLevelMeter)
{
    // The bar covers -60 to 0 dB, with the fraction (level + 60) / 60 held between 0 and 1. At or
    // below -60 the readout is -inf. A level of -59.96 is just above that, so it is shown as a
    // number although rounding makes it -60.0. Red begins above -3: -3.0 keeps the normal colour
    // and -2.9 does not.
    const struct
    {
        float level;
        double fraction;
        const char16_t* readout;
        ThemeColor colour;
    } cases[] = {
        {-160.0F, 0.0, u"-inf", ThemeColor::secondaryLabel},
        {-60.0F, 0.0, u"-inf", ThemeColor::secondaryLabel},
        {-59.96F, 0.04 / 60.0, u"-60.0", ThemeColor::secondaryLabel},
        {-3.0F, 57.0 / 60.0, u"-3.0", ThemeColor::secondaryLabel},
        {-2.9F, 57.1 / 60.0, u"-2.9", ThemeColor::red},
        // Above full scale: its own value, in red, on a full bar.
        {1.5F, 1.0, u"+1.5", ThemeColor::red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        MenuBarPanelInputs in;
        in.leftLevel = c.level;
        in.rightLevel = c.level;
        const MenuBarPanelPresentation p = presentMenuBarPanel(in);
        for (const CompactMeterBar& bar : p.meters) {
            // The levels are floats, so the fractions are compared with a tolerance.
            EXPECT_NEAR(bar.fraction, c.fraction, 1e-6);
            EXPECT_EQ(bar.readout, QString::fromUtf16(c.readout));
            EXPECT_EQ(bar.readoutColour, c.colour);
        }
        EXPECT_EQ(p.meters[0].label, u"L"_s);
        EXPECT_EQ(p.meters[1].label, u"R"_s);
    }

    // Left and right differ here, unlike in the table, so swapped channels would show. The spoken
    // text uses the same rounding and the same -inf as the readouts: -12.34 becomes -12.3.
    MenuBarPanelInputs in;
    in.leftLevel = -12.34F;
    in.rightLevel = -60.0F;
    EXPECT_EQ(presentMenuBarPanel(in).metersAccessibleLabel,
              u"Audio levels: Left -12.3 dB, Right -inf dB"_s);
}

TEST(MenuBarPanelPresentationTest, OnAirShowsWhileLiveWithWhateverIsNotEmpty)
{
    // The block needs a broadcast and at least one text that is not empty. An empty title or
    // artist becomes nullopt and not an empty string, so no blank line is left for it. In the last
    // row both texts are filled in, but idle still drops them.
    const struct
    {
        bool streaming;
        const char16_t* title;
        const char16_t* artist;
        bool shown;
        std::optional<QString> titleLine;
        std::optional<QString> artistLine;
    } cases[] = {
        {true, u"Night Drive", u"Kai", true, u"Night Drive"_s, u"Kai"_s},
        {true, u"", u"Kai", true, std::nullopt, u"Kai"_s},
        {true, u"Night Drive", u"", true, u"Night Drive"_s, std::nullopt},
        {true, u"", u"", false, std::nullopt, std::nullopt},
        {false, u"Night Drive", u"Kai", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        MenuBarPanelInputs in = live();
        in.stream.isStreaming = c.streaming;
        in.title = QString::fromUtf16(c.title);
        in.artist = QString::fromUtf16(c.artist);
        const MenuBarPanelPresentation p = presentMenuBarPanel(in);
        SCOPED_TRACE(in.title.toStdString() + " / " + in.artist.toStdString());
        EXPECT_EQ(p.showsOnAir, c.shown);
        EXPECT_EQ(p.title, c.titleLine);
        EXPECT_EQ(p.artist, c.artistLine);
    }
}

TEST(MenuBarPanelPresentationTest, TheButtonStartsWhenItMayAndAlwaysStopsALiveBroadcast)
{
    // The button is enabled when a broadcast runs or a start is possible. The third row is the
    // important one: canStart is false, yet the button works, because otherwise a live broadcast
    // could not be stopped from here. Title, symbol, colour and help depend only on streaming, so
    // the first two rows differ in nothing but enabled.
    const struct
    {
        bool streaming;
        bool canStart;
        bool enabled;
        const char16_t* title;
        const char16_t* symbol;
        ThemeColor fill;
        const char16_t* help;
    } cases[] = {
        {false,
         false,
         false,
         u"Start Broadcasting",
         u"antenna.radiowaves.left.and.right",
         ThemeColor::accent,
         u"Start broadcasting to the server"},
        {false,
         true,
         true,
         u"Start Broadcasting",
         u"antenna.radiowaves.left.and.right",
         ThemeColor::accent,
         u"Start broadcasting to the server"},
        {true,
         false,
         true,
         u"Stop Broadcasting",
         u"stop.circle.fill",
         ThemeColor::red,
         u"Stop the current broadcast"},
    };
    for (const auto& c : cases) {
        MenuBarPanelInputs in = live();
        in.stream.isStreaming = c.streaming;
        in.stream.canStartStreaming = c.canStart;
        const BroadcastButtonPresentation b = presentMenuBarPanel(in).button;
        SCOPED_TRACE(QString::fromUtf16(c.title).toStdString());
        EXPECT_EQ(b.enabled, c.enabled);
        EXPECT_EQ(b.title, QString::fromUtf16(c.title));
        EXPECT_EQ(b.accessibleLabel, QString::fromUtf16(c.title));
        EXPECT_EQ(b.iconSymbol, QString::fromUtf16(c.symbol));
        EXPECT_EQ(b.fill, c.fill);
        EXPECT_EQ(b.help, QString::fromUtf16(c.help));
        // No key: the tray's panel has no shortcut of its own.
        EXPECT_TRUE(b.shortcutBadge.isEmpty());
    }

    // Default inputs have the microphone off, which gives the crossed-out symbol.
    MenuBarPanelInputs in;
    EXPECT_EQ(presentMenuBarPanel(in).micSymbol, u"mic.slash"_s);
    in.micEnabled = true;
    EXPECT_EQ(presentMenuBarPanel(in).micSymbol, u"mic.fill"_s);
}

TEST(MenuBarPanelPresentationTest, TheMenuOffersThePanelsCommandsWithItsRules)
{
    MenuBarPanelInputs idle;
    // The menu is built from the finished panel presentation and not from the inputs, so its
    // titles and enabled states cannot drift from those of the panel.
    const std::vector<TrayMenuItem> idleItems = presentTrayMenu(presentMenuBarPanel(idle));
    // The size is asserted first because the items are then read by index, which also fixes their
    // order.
    ASSERT_EQ(idleItems.size(), 5U);
    EXPECT_EQ(idleItems[0].command, TrayMenuCommand::status);
    EXPECT_EQ(idleItems[0].title, u"Idle"_s);
    // The status entry only displays text, so it is disabled in the menu.
    EXPECT_FALSE(idleItems[0].enabled);
    EXPECT_EQ(idleItems[1].command, TrayMenuCommand::broadcast);
    EXPECT_EQ(idleItems[1].title, u"Start Broadcasting"_s);
    // Default inputs do not allow a start, and the entry takes over the disabled state of the
    // panel's button.
    EXPECT_FALSE(idleItems[1].enabled);
    EXPECT_TRUE(idleItems[1].separatorBefore);
    EXPECT_EQ(idleItems[2].command, TrayMenuCommand::microphone);
    EXPECT_TRUE(idleItems[2].checkable);
    EXPECT_FALSE(idleItems[2].checked);
    EXPECT_EQ(idleItems[3].command, TrayMenuCommand::showMainWindow);
    EXPECT_EQ(idleItems[3].title, u"Show Main Window"_s);
    EXPECT_TRUE(idleItems[3].separatorBefore);
    EXPECT_EQ(idleItems[4].command, TrayMenuCommand::quit);
    EXPECT_EQ(idleItems[4].title, u"Quit"_s);
    EXPECT_EQ(idleItems[4].help, u"Quit Zelvor Broadcaster"_s);

    // live() leaves canStartStreaming unset, so the enabled entry below comes from the running
    // broadcast alone.
    MenuBarPanelInputs onAir = live();
    onAir.micEnabled = true;
    const std::vector<TrayMenuItem> liveItems = presentTrayMenu(presentMenuBarPanel(onAir));
    // On air the status entry joins the header title and the duration with a dash; when idle it is
    // the title alone.
    EXPECT_EQ(liveItems[0].title, u"Live \u2014 05:07"_s);
    EXPECT_EQ(liveItems[1].title, u"Stop Broadcasting"_s);
    EXPECT_TRUE(liveItems[1].enabled);
    EXPECT_TRUE(liveItems[2].checked);
    EXPECT_EQ(liveItems[2].iconSymbol, u"mic.fill"_s);
}

TEST(MenuBarPanelPresentationTest, ThePanelSitsBesideTheIconInsideTheScreen)
{
    const QRect screen(0, 0, 1280, 800);
    const QSize panel(300, 400);
    // The panel is centred on the icon with a gap of 4, then moved inside the screen. For the
    // first icon QRect::center() gives x = 639, since (629 + 650) / 2 is cut off, so the left edge
    // is 639 - 150 = 489 and the top 1 + 24 + 4 = 29. At the right edge the left side is limited
    // to 1280 - 300 = 980. Above the bottom bar the top is 776 - 4 - 400 = 372. With an empty icon
    // rectangle the pointer takes its place: 790 - 4 - 400 = 386.
    const struct
    {
        const char* where;
        QRect icon;
        QPoint cursor;
        QRect expected;
    } cases[] = {
        {"top bar, middle: below, centred", {629, 1, 22, 24}, {}, {489, 29, 300, 400}},
        {"top bar, right edge: moved in", {1250, 0, 24, 24}, {}, {980, 28, 300, 400}},
        {"top bar, left edge: moved in", {2, 0, 24, 24}, {}, {0, 28, 300, 400}},
        {"bottom bar: above", {1000, 776, 24, 24}, {}, {861, 372, 300, 400}},
        {"no icon place: at the pointer", {}, {640, 790}, {490, 386, 300, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(trayPanelGeometry(c.icon, c.cursor, panel, screen), c.expected);
    }
    // Taller than the free area: its top stays in view.
    const QRect small(0, 30, 1280, 300);
    // Below the icon the top would be 29, but the free area starts at 30. It is only 300 high, so
    // a panel of 400 cannot fit, and the top edge takes priority over the bottom one.
    EXPECT_EQ(trayPanelGeometry({629, 1, 22, 24}, {}, panel, small).top(), 30);
}

// The view model over the real controller.
class MenuBarPanelViewModelTest : public ::testing::Test
{
protected:
    // The view model is given the controller, which is made by the rig, so this order of
    // construction and its reverse on destruction must be kept.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    MenuBarPanelViewModel model{*state};
};

TEST_F(MenuBarPanelViewModelTest, TheButtonStartsOnlyWhenAStartIsPossibleAndAlwaysStops)
{
    // The destination is usable and only the source is missing, so the source alone decides
    // whether the first press does anything.
    state->setSelectedSource(std::nullopt);
    state->setDestinations({broadcast::testing::Rig::localDestination(1)});
    model.pressBroadcastButton();
    EXPECT_FALSE(state->isStreaming());
    EXPECT_TRUE(state->errorEvents().isEmpty()); // nothing tried, nothing reported

    state->setSelectedSource(model::AudioSource::systemWide());
    model.pressBroadcastButton();
    ASSERT_TRUE(state->isStreaming());

    // A live broadcast stops even when a start would no longer be possible.
    state->setSelectedSource(std::nullopt);
    // The same missing source that blocked the first press must not block this one.
    model.pressBroadcastButton();
    EXPECT_FALSE(state->isStreaming());
}

TEST_F(MenuBarPanelViewModelTest, InputsComeFromTheFirstDestinationEvenWhenItIsDisabled)
{
    auto first = broadcast::testing::Rig::localDestination(1, false);
    // config() is copied, changed and written back with setConfig, so the destination receives
    // both edits in one step.
    model::StreamConfig config = first->config();
    config.contentType = ContentType::mp3;
    config.bitrate = 64500;
    first->setConfig(config);
    state->setDestinations({first, broadcast::testing::Rig::localDestination(2)});
    const MenuBarPanelInputs in = model.inputs();
    EXPECT_EQ(in.contentType, ContentType::mp3);
    EXPECT_EQ(in.bitrate, 64500);
    // Two destinations were set but one is listed: the disabled one is left out of the stream's
    // list, although its format and bitrate are still the ones shown.
    EXPECT_EQ(in.stream.destinations.size(), 1U);
}

TEST_F(MenuBarPanelViewModelTest, ChangesReachThePanelAndWindowRequestsGoToTheApplication)
{
    auto destination = broadcast::testing::Rig::localDestination(1);
    state->setDestinations({destination});
    // Created after the destinations are set, so signals from that setup are not counted.
    QSignalSpy changed(&model, &MenuBarPanelViewModel::changed);

    model.setMicEnabled(true);
    EXPECT_TRUE(state->micEnabled());
    // At least one signal is required and not an exact number, since one change may be announced
    // more than once.
    EXPECT_GE(changed.count(), 1);

    // An edit in place (the settings') can change whether a start is possible.
    changed.clear();
    // The controller is not told about this edit: setDestinations is not called again. The signal
    // therefore has to come from the destination itself.
    model::StreamConfig config = destination->config();
    config.streamKey.clear();
    destination->setConfig(config);
    EXPECT_GE(changed.count(), 1);

    QSignalSpy mainWindow(&model, &MenuBarPanelViewModel::mainWindowRequested);
    QSignalSpy quit(&model, &MenuBarPanelViewModel::quitRequested);
    // Both calls only emit a request; opening the window and quitting are left to whoever listens.
    model.showMainWindow();
    model.quit();
    EXPECT_EQ(mainWindow.count(), 1);
    EXPECT_EQ(quit.count(), 1);
}

} // namespace
} // namespace zelvor::ui
