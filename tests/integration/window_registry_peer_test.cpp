// The application's windows on the peers' X server under its window manager, brought back the way
// the tray's "Show Main Window" and a second launch bring them: a minimised window comes out of
// the minimised state and onto the screen, and a window closed to the tray comes back where the
// user left it rather than where the window manager would place a new window; one closed while
// maximised comes back maximised and still goes back to its own size when the user restores it.

#include "support/event_loop.h"
#include "support/peer_environment.h"
#include "ui/shell/window_registry.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

constexpr auto kWait = 60s;

bool onScreen(const QWidget& window)
{
    return window.isVisible() && window.windowHandle() != nullptr &&
           window.windowHandle()->isExposed();
}

/// On the screen with the window manager's frame round it.
bool placed(const QWidget& window)
{
    return onScreen(window) && window.frameGeometry() != window.geometry();
}

/// Changes the window's maximised state through the window manager, as its title bar's button
/// does: "add" or "remove".
bool setMaximised(const QWidget& window, const QString& change)
{
    return QProcess::execute(u"wmctrl"_s,
                             {u"-i"_s,
                              u"-r"_s,
                              QString::number(window.winId()),
                              u"-b"_s,
                              change + u",maximized_vert,maximized_horz"_s}) == 0;
}

class WindowRegistryPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZELVOR_REQUIRE_PEER(test::windowManagerPeer(), "A window manager");
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
        windows.add(u"main"_s, [] {
            auto* made = new QWidget;
            made->setWindowTitle(u"Registry window"_s);
            made->resize(480, 640);
            return made;
        });
        window = windows.show(u"main"_s);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(test::processEventsUntil([this] { return placed(*window); }, kWait));
    }

    WindowRegistry windows;
    QWidget* window = nullptr;
};

TEST_F(WindowRegistryPeerTest, AMinimisedWindowComesBackOntoTheScreen)
{
    window->showMinimized();
    // The window manager iconifies it: unmapped, and the window hears that it is minimised.
    ASSERT_TRUE(test::processEventsUntil(
        [this] { return window->isMinimized() && !window->windowHandle()->isExposed(); }, kWait));

    EXPECT_EQ(windows.show(u"main"_s), window);
    EXPECT_TRUE(test::processEventsUntil(
        [this] { return onScreen(*window) && !window->isMinimized(); }, kWait))
        << "the window stayed minimised";
}

TEST_F(WindowRegistryPeerTest, AWindowClosedAndShownAgainKeepsItsPlace)
{
    // The user moves the window, through the window manager as a drag would.
    const QString wmctrl = QStandardPaths::findExecutable(u"wmctrl"_s);
    ZELVOR_REQUIRE_PEER(!wmctrl.isEmpty(), "wmctrl (to move a window as the user would)");
    const QRect first = window->geometry();
    const QPoint target = window->frameGeometry().topLeft() + QPoint(150, 90);
    const QString moveTo = u"0,%1,%2,-1,-1"_s.arg(target.x()).arg(target.y());
    ASSERT_EQ(QProcess::execute(
                  wmctrl, {u"-i"_s, u"-r"_s, QString::number(window->winId()), u"-e"_s, moveTo}),
              0);
    ASSERT_TRUE(test::processEventsUntil([&] { return window->geometry() != first; }, kWait))
        << "the window manager did not move the window";
    // Compared by its content's place: the frame round it is the window manager's, the same each
    // time.
    const QRect before = window->geometry();

    window->close();
    ASSERT_TRUE(test::processEventsUntil([this] { return !window->isVisible(); }, kWait));
    EXPECT_EQ(windows.show(u"main"_s), window);
    ASSERT_TRUE(test::processEventsUntil([this] { return placed(*window); }, kWait));
    // The window hears of its place after it is mapped.
    test::processEventsUntil([&] { return window->geometry() == before; }, 10s);
    EXPECT_EQ(window->geometry(), before);
}

TEST_F(WindowRegistryPeerTest, AMaximisedWindowClosedAndShownAgainStillRestoresToItsOwnSize)
{
    ZELVOR_REQUIRE_PEER(!QStandardPaths::findExecutable(u"wmctrl"_s).isEmpty(),
                        "wmctrl (to maximise a window as the user would)");
    const QSize normal = window->size();
    ASSERT_TRUE(setMaximised(*window, u"add"_s));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return window->isMaximized() && window->size() != normal; }, kWait))
        << "the window manager did not maximise the window";
    const QSize maximised = window->size();

    window->close();
    ASSERT_TRUE(test::processEventsUntil([this] { return !window->isVisible(); }, kWait));
    EXPECT_EQ(windows.show(u"main"_s), window);
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return placed(*window) && window->isMaximized() && window->size() == maximised; },
        kWait))
        << "the window did not come back maximised";

    ASSERT_TRUE(setMaximised(*window, u"remove"_s));
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return !window->isMaximized() && window->size() == normal; }, kWait))
        << "restored to " << window->width() << "x" << window->height() << " instead of "
        << normal.width() << "x" << normal.height();
}

} // namespace
} // namespace zelvor::ui
