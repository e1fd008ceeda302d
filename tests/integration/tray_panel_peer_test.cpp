// The tray icon on a real tray: a tray of the test's own (trayer, an XEmbed system tray) on the
// peers' X server, under its window manager. The icon appears in it, activating the icon opens the
// tray's panel beside it, and the panel's button starts a broadcast through the controller to a
// local server that plays Icecast, and stops it. The panel is a popup: undecorated, and a click
// elsewhere on the screen, which the X server delivers to the panel's grab, closes it.
//
// Only one tray can own a screen's tray selection, so the tests hold the desktop session's lock;
// every wait is a poll with a bounded deadline.

#include "broadcast/testing/controller_rig.h"
#include "support/event_loop.h"
#include "support/peer_environment.h"
#include "support/scripted_tcp_server.h"
#include "support/test_application.h"
#include "ui/shell/tray_icon.h"
#include "ui/tray/menu_bar_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

/// On the peers' X server when the test runner asks for it and there is one; otherwise offscreen,
/// where the tests skip (test discovery runs the executable without the runner's environment).
std::unique_ptr<QCoreApplication> zelvorMakeTestApplication(int& argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return std::make_unique<QApplication>(argc, argv);
}

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Kind = model::ConnectionStatus::Kind;

constexpr auto kWait = 60s;

/// Whether the tray shows the icon: embedded, with a place on the screen, and its window exposed.
/// Until then the tray may still take the icon in again, and showing the icon's window again closes
/// any popup that is open.
bool iconOnScreen(TrayIcon& tray)
{
    if (!tray.isVisible() || tray.systemTrayIcon().geometry().isEmpty()) {
        return false;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::all_of(windows.begin(), windows.end(), [](const QWidget* window) {
        return !window->isVisible() ||
               (window->windowHandle() != nullptr && window->windowHandle()->isExposed());
    });
}

class TrayPanelPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZELVOR_REQUIRE_PEER(test::displayPeer(), "The X server");
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
        const QString trayer = QStandardPaths::findExecutable(u"trayer"_s);
        ZELVOR_REQUIRE_PEER(!trayer.isEmpty(), "trayer (a system tray)");

        // A tray of the test's own, along the top edge of the screen, unless the display has one.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            startTray(trayer);
        }
        ASSERT_TRUE(test::processEventsUntil(
            [] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kWait))
            << "the tray did not take the screen's tray selection: "
            << m_tray.readAll().toStdString();

        m_server.setDefaultScript(
            test::ScriptedTcpServer::Script::answer("HTTP/1.0 200 OK\r\n\r\n"));
        ASSERT_TRUE(m_server.listen());
        state->setDestinations({broadcast::testing::Rig::localDestination(m_server.port())});
        state->setSelectedSource(model::AudioSource::systemWide());
    }

    void TearDown() override
    {
        if (state) {
            state->stopBroadcasting();
        }
        if (m_tray.state() != QProcess::NotRunning) {
            m_tray.terminate();
            if (!m_tray.waitForFinished(int(std::chrono::milliseconds(kWait).count()))) {
                m_tray.kill();
                m_tray.waitForFinished();
            }
        }
    }

    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);

private:
    void startTray(const QString& trayer)
    {
        m_tray.setProgram(trayer);
        m_tray.setArguments(
            {u"--edge"_s, u"top"_s, u"--widthtype"_s, u"request"_s, u"--height"_s, u"24"_s});
        m_tray.setProcessChannelMode(QProcess::MergedChannels);
        m_tray.start();
        m_tray.waitForStarted(int(std::chrono::milliseconds(kWait).count()));
    }

    QProcess m_tray;
    test::ScriptedTcpServer m_server;
};

TEST_F(TrayPanelPeerTest, TheIconAppearsAndItsPanelRunsTheBroadcast)
{
    TrayIcon tray(*state);
    tray.setVisible(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return iconOnScreen(tray); }, kWait));
    const QRect icon = tray.systemTrayIcon().geometry();

    // The tray tells the application that its icon was activated.
    Q_EMIT tray.systemTrayIcon().activated(QSystemTrayIcon::Trigger);
    MenuBarView& panel = tray.panel();
    ASSERT_TRUE(
        QTest::qWaitForWindowExposed(&panel, int(std::chrono::milliseconds(kWait).count())));
    const QRect shown = panel.frameGeometry();
    EXPECT_TRUE(panel.screen()->availableGeometry().contains(shown));
    EXPECT_GT(shown.top(), icon.bottom()) << "below the icon of a tray along the top edge";
    EXPECT_EQ(panel.presentation().headerTitle, u"Idle"_s);

    auto* button = panel.findChild<QAbstractButton*>(u"broadcastButton"_s);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(state->isStreaming());
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return state->connectionStatus().kind == Kind::connected; }, kWait));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return panel.presentation().headerDotColour == ThemeColor::green; }, kWait));
    EXPECT_EQ(panel.presentation().headerTitle, u"Live"_s);
    EXPECT_EQ(button->accessibleName(), u"Stop Broadcasting"_s);

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(state->isStreaming());

    // Activated again, the icon closes its panel.
    Q_EMIT tray.systemTrayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(TrayPanelPeerTest, ThePanelIsAnUndecoratedPopupThatAClickElsewhereCloses)
{
    ZELVOR_REQUIRE_PEER(test::windowManagerPeer(), "A window manager");
    const QString xdotool = QStandardPaths::findExecutable(u"xdotool"_s);
    ZELVOR_REQUIRE_PEER(!xdotool.isEmpty(), "xdotool (to click on the screen)");
    TrayIcon tray(*state);
    tray.setVisible(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return iconOnScreen(tray); }, kWait));

    Q_EMIT tray.systemTrayIcon().activated(QSystemTrayIcon::Trigger);
    MenuBarView& panel = tray.panel();
    ASSERT_TRUE(
        QTest::qWaitForWindowExposed(&panel, int(std::chrono::milliseconds(kWait).count())));
    EXPECT_EQ(panel.windowType(), Qt::Popup);
    // The window manager leaves a popup alone: no frame, and no window of its own round it.
    EXPECT_EQ(panel.frameGeometry(), panel.geometry());

    // A real click on the screen, far from the panel and the tray: the bottom-right corner.
    const QRect screen = panel.screen()->geometry();
    const QPoint elsewhere = screen.bottomRight() - QPoint(20, 20);
    ASSERT_FALSE(panel.frameGeometry().contains(elsewhere));
    QProcess click;
    click.start(xdotool,
                {u"mousemove"_s,
                 QString::number(elsewhere.x()),
                 QString::number(elsewhere.y()),
                 u"click"_s,
                 u"1"_s});
    ASSERT_TRUE(click.waitForFinished(int(std::chrono::milliseconds(kWait).count())));
    ASSERT_EQ(click.exitCode(), 0) << click.readAllStandardError().toStdString();
    EXPECT_TRUE(test::processEventsUntil([&] { return !panel.isVisible(); }, kWait))
        << "the panel stayed open after a click elsewhere";
}

} // namespace
} // namespace zelvor::ui
