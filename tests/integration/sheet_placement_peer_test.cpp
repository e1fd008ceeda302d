// Sheets on the peers' X server under its window manager, which places a window only when it maps
// it, some time after the application has shown it. A sheet opened as its window appears (as the
// first-run wizard is, over the main window) must wait for that placement and then sit centred
// over the window, never where the window was before the window manager moved it.

#include "support/event_loop.h"
#include "support/peer_environment.h"
#include "ui/kit/sheet.h"

#include <QDialog>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

constexpr auto kWait = 60s;

/// How far apart the centres of two windows' frames are, in pixels along each axis.
QPoint centreOffset(const QWidget& a, const QWidget& b)
{
    return a.frameGeometry().center() - b.frameGeometry().center();
}

TEST(SheetPlacementPeerTest, ASheetOpenedAsItsWindowAppearsSitsCentredOverIt)
{
    ZELVOR_REQUIRE_PEER(test::windowManagerPeer(), "A window manager");
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);

    QWidget window;
    window.setWindowTitle(u"Sheet host"_s);
    window.resize(480, 640);
    auto* sheet = new QDialog(&window);
    sheet->setWindowTitle(u"Sheet"_s);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(300, 200);

    window.show();
    openSheet(*sheet);
    ASSERT_TRUE(test::processEventsUntil([&] { return sheet->isVisible(); }, kWait));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, int(std::chrono::milliseconds(kWait).count())));
    // The window manager has placed and framed the window: it is where the sheet was put, and
    // both have the window manager's frame.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return window.frameGeometry() != window.geometry() &&
                   sheet->frameGeometry() != sheet->geometry();
        },
        kWait));
    const QPoint offset = centreOffset(*sheet, window);
    // The sheet's frame was only guessed from the window's before it had one.
    EXPECT_LE(std::abs(offset.x()), 2) << "the sheet is off the window's centre by " << offset.x();
    EXPECT_LE(std::abs(offset.y()), 2) << "the sheet is off the window's centre by " << offset.y();
}

} // namespace
} // namespace zelvor::ui
