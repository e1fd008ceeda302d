/*
 * Drives the tray's panel, menu and icon with clicks, key presses, triggered actions and emitted
 * signals, and checks both what they show and what the controller then does. The fixture begins
 * with one destination and no source, so a broadcast cannot start until a test picks a source.
 * Commands travel from a widget to the broadcaster state, and changes made on the state travel
 * back to the widgets. The panel's tests let the event loop run before they look for such a change
 * in a widget, while the menu's test reads its actions at once.
 */
#include "broadcast/testing/controller_rig.h"
#include "support/event_loop.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/switch.h"
#include "ui/shell/tray_icon.h"
#include "ui/tray/compact_meter_bar_view.h"
#include "ui/tray/menu_bar_view.h"
#include "ui/tray/tray_menu.h"

#include <QAbstractButton>
#include <QAction>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

// The tray's panel, its menu and its icon over the real controller. Nothing needs to listen at
// the destination: a start only needs a source and a destination with a server and a key.
class MenuBarViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One destination and no source: the source is the one thing a start still lacks, so a
        // test can watch the button or action go from disabled to enabled by setting it.
        state->setDestinations({broadcast::testing::Rig::localDestination(1)});
        state->setSelectedSource(std::nullopt);
    }

    // Some tests end while still streaming, so the broadcast is stopped here, while the members
    // are alive. The panels and menus are locals of the test bodies and are gone by now.
    void TearDown() override { state->stopBroadcasting(); }

    // Finds a descendant by object name and type together, so a widget of that name but another
    // type counts as missing.
    template <typename T = QAbstractButton>
    static T& child(QWidget& parent, const QString& name)
    {
        auto* found = parent.findChild<T*>(name);
        if (found == nullptr) {
            // A reference cannot stand for "not found", and gtest's ASSERT macros do not work in a
            // function that returns a value. The exception fails the test and says which name was
            // missing.
            throw std::runtime_error("no child named " + name.toStdString());
        }
        return *found;
    }

    // The order of these three matters: the rig makes the state and the model is built on the
    // state. They are destroyed in reverse, the model first and the rig last.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    MenuBarPanelViewModel model{*state};
};

TEST_F(MenuBarViewTest, TheButtonStartsWhenItMayAndStopsThroughTheController)
{
    MenuBarView panel(model);
    panel.show();
    QAbstractButton& button = child(panel, u"broadcastButton"_s);

    EXPECT_FALSE(button.isEnabled());
    // Qt does not deliver mouse input to a disabled widget, so this click must leave the
    // controller as it was.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(state->isStreaming());

    state->setSelectedSource(model::AudioSource::systemWide());
    // The state changes at once, but the button is read only after the pending events have run.
    test::processPendingEvents();
    ASSERT_TRUE(button.isEnabled());
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(state->isStreaming());
    test::processPendingEvents();
    EXPECT_EQ(button.accessibleName(), u"Stop Broadcasting"_s);
    EXPECT_TRUE(panel.presentation().showsStreamInfo);

    // The keyboard reaches it as well.
    button.setFocus();
    // The button now stands for stopping, so the same widget that started the broadcast ends it.
    QTest::keyClick(&button, Qt::Key_Return);
    EXPECT_FALSE(state->isStreaming());
    test::processPendingEvents();
    EXPECT_EQ(button.accessibleName(), u"Start Broadcasting"_s);
}

TEST_F(MenuBarViewTest, TheMicrophoneSwitchAndTheControllerFollowEachOther)
{
    MenuBarView panel(model);
    panel.show();
    auto& microphone = child<Switch>(panel, u"microphoneSwitch"_s);

    QTest::mouseClick(&microphone, Qt::LeftButton);
    EXPECT_TRUE(state->micEnabled());

    // The other direction: the change is made on the state, and the switch has to turn itself off.
    state->setMicEnabled(false);
    test::processPendingEvents();
    EXPECT_FALSE(microphone.isChecked());
}

TEST_F(MenuBarViewTest, LevelsReachTheMetersWhileShown)
{
    MenuBarView panel(model);
    panel.show();
    state->setSelectedSource(model::AudioSource::systemWide());
    state->startBroadcasting();
    ASSERT_TRUE(state->isStreaming());
    // A tone on the output reaches the controller's levels at its next meter update.
    ASSERT_TRUE(test::processEventsUntil([&] {
        // Each try plays more of the tone and moves the rig's clock on by 70 ms, so the meters
        // advance by the test's clock. It ends when the first read-out is no longer "-inf".
        rig.playTone(2);
        rig.clock.advance(std::chrono::milliseconds(70));
        return panel.presentation().meters[0].readout != u"-inf"_s;
    }));
    const auto bars = panel.findChildren<CompactMeterBarView*>();
    // Asserted before indexing, since bars[0] on an empty list would be out of bounds. The first
    // bar found is taken to show the first of the presentation's meters.
    ASSERT_EQ(bars.size(), 2);
    EXPECT_EQ(bars[0]->bar(), panel.presentation().meters[0]);
    EXPECT_GT(bars[0]->bar().fraction, 0.0);
}

TEST_F(MenuBarViewTest, TheFootAsksTheApplicationAndClosesThePopup)
{
    MenuBarView panel(model);
    QSignalSpy mainWindow(&model, &MenuBarPanelViewModel::mainWindowRequested);
    QSignalSpy quit(&model, &MenuBarPanelViewModel::quitRequested);

    panel.popUp({});
    ASSERT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.windowType(), Qt::Popup);
    QTest::mouseClick(&child(panel, u"showMainWindowButton"_s), Qt::LeftButton);
    EXPECT_EQ(mainWindow.count(), 1);
    EXPECT_FALSE(panel.isVisible());

    // The click on the first button closed the panel, so it is opened again for the second.
    panel.popUp({});
    QTest::mouseClick(&child(panel, u"quitButton"_s), Qt::LeftButton);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(MenuBarViewTest, ThePopupTakesTheSizeOfWhatItShows)
{
    MenuBarView panel(model);
    state->setSelectedSource(model::AudioSource::systemWide());
    panel.popUp({});
    test::processPendingEvents();
    EXPECT_EQ(panel.size(), panel.sizeHint());
    EXPECT_EQ(panel.width(), menu_bar_panel::kIdealWidth);
    // The height without a broadcast is the measure for the rest: the panel must grow past it
    // while streaming with metadata, and return to exactly this height after the stop.
    const int idle = panel.height();

    state->startBroadcasting();
    state->updateMetadata({u"Night Drive"_s, u"Kai"_s, {}, {}});
    test::processPendingEvents();
    EXPECT_EQ(panel.size(), panel.sizeHint());
    EXPECT_GT(panel.height(), idle);

    state->stopBroadcasting();
    test::processPendingEvents();
    EXPECT_EQ(panel.height(), idle);
}

TEST_F(MenuBarViewTest, ALongStatusIsCutBeforeTheNameOfItsDestination)
{
    // An address stored before the settings refused it: its status is why, longer than the
    // panel is wide. The name stays whole, the status takes what is left.
    auto padded = broadcast::testing::Rig::localDestination(1);
    padded->setName(u"Backup Relay"_s);
    // The last part, "010", begins with a zero, which is what the status text looked for below
    // complains of.
    padded->editConfig([](model::StreamConfig& config) { config.serverURL = u"127.0.0.010"_s; });
    state->setDestinations({broadcast::testing::Rig::localDestination(1), padded});
    state->setSelectedSource(model::AudioSource::systemWide());
    MenuBarView panel(model);
    panel.popUp({});
    state->startBroadcasting();
    // The error arrives through the event loop, so the labels are looked up only once the
    // destination reports it.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return padded->connectionStatus().kind == model::ConnectionStatus::Kind::error; }));
    test::processPendingEvents();

    const auto labels = panel.findChildren<ElidedLabel*>();
    // Gives the first label that matches, or null when none does; the assertion below checks for
    // null before either is used.
    const auto named = [&](const auto& matches) {
        const auto found = std::find_if(labels.begin(), labels.end(), matches);
        return found == labels.end() ? nullptr : *found;
    };
    const ElidedLabel* name =
        named([](const ElidedLabel* l) { return l->text() == u"Backup Relay"_s; });
    const ElidedLabel* status = named([](const ElidedLabel* l) {
        return l->text().startsWith(u"Error: Numbers with zeros in front"_s);
    });
    ASSERT_TRUE(name && status);
    // A label at least as wide as its size hint shows its text whole; a narrower one has to cut
    // it. The name must be the first kind and the status the second, with the full status still
    // readable in its tool tip.
    EXPECT_GE(name->width(), name->sizeHint().width());
    EXPECT_LT(status->width(), status->sizeHint().width());
    EXPECT_EQ(status->toolTip(), status->text());
    EXPECT_LE(panel.width(), menu_bar_panel::kMaximumWidth);
}

TEST_F(MenuBarViewTest, TheMenuRunsTheSameCommandsAndFollowsTheController)
{
    TrayMenu menu(model);
    // These pointers are fetched once and used to the end, so the test relies on the menu updating
    // its actions in place rather than replacing them.
    QAction* broadcast = menu.action(TrayMenuCommand::broadcast);
    QAction* microphone = menu.action(TrayMenuCommand::microphone);
    ASSERT_TRUE(broadcast && microphone);
    EXPECT_FALSE(broadcast->isEnabled());

    state->setSelectedSource(model::AudioSource::systemWide());
    // No events are processed between the change and this check: the action has to follow the
    // state directly.
    ASSERT_TRUE(broadcast->isEnabled());
    broadcast->trigger();
    ASSERT_TRUE(state->isStreaming());
    EXPECT_EQ(broadcast->text(), u"Stop Broadcasting"_s);
    EXPECT_TRUE(menu.action(TrayMenuCommand::status)->text().startsWith(u"Live"_s));

    microphone->trigger();
    EXPECT_TRUE(state->micEnabled());
    state->setMicEnabled(false);
    EXPECT_FALSE(microphone->isChecked());

    QSignalSpy mainWindow(&model, &MenuBarPanelViewModel::mainWindowRequested);
    menu.action(TrayMenuCommand::showMainWindow)->trigger();
    EXPECT_EQ(mainWindow.count(), 1);

    broadcast->trigger();
    EXPECT_FALSE(state->isStreaming());
}

TEST_F(MenuBarViewTest, ActivatingTheIconOpensAndClosesThePanel)
{
    // Built on the state alone, with a panel and menu of its own; the fixture's model plays no
    // part, so the spies listen to the tray itself.
    TrayIcon tray(*state);
    QSignalSpy mainWindow(&tray, &TrayIcon::openMainWindowRequested);
    QSignalSpy quit(&tray, &TrayIcon::quitRequested);
    EXPECT_EQ(tray.systemTrayIcon().contextMenu(), &tray.menu());

    // A double click comes after the click that opened the panel; it changes nothing.
    Q_EMIT tray.systemTrayIcon().activated(QSystemTrayIcon::Trigger);
    Q_EMIT tray.systemTrayIcon().activated(QSystemTrayIcon::DoubleClick);
    ASSERT_TRUE(tray.panel().isVisible());
    EXPECT_EQ(tray.panel().windowType(), Qt::Popup);
    // A second Trigger closes the open panel, so the activation after it opens the panel afresh
    // for the button click.
    Q_EMIT tray.systemTrayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(tray.panel().isVisible());

    Q_EMIT tray.systemTrayIcon().activated(QSystemTrayIcon::Trigger);
    QTest::mouseClick(&child(tray.panel(), u"showMainWindowButton"_s), Qt::LeftButton);
    tray.menu().action(TrayMenuCommand::quit)->trigger();
    EXPECT_EQ(mainWindow.count(), 1);
    EXPECT_EQ(quit.count(), 1);
}

} // namespace
} // namespace zelvor::ui
