// Sheets on the peers' X server under its window manager, which places a window only when it maps
// it, some time after the application has shown it. A sheet opened as its window appears (as the
// first-run wizard is, over the main window) must wait for that placement and then sit centred
// over the window, never where the window was before the window manager moved it.

#include "support/event_loop.h"
#include "support/peer_environment.h"
#include "ui/kit/message_box.h"
#include "ui/kit/sheet.h"

#include <QDialog>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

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

/// What the X server says of a window of ours.
struct ServerView
{
    /// Where its content is, as the window manager left it: Qt's own idea of it follows the
    /// server's notices, which may come late.
    QRect content;
    /// Mapped, and framed by the window manager.
    bool framed = false;
};

QString runTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished() || tool.exitCode() != 0) {
        return {};
    }
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

ServerView serverView(const QWidget& window)
{
    const QString id = QString::number(window.winId());
    const QString info = runTool(u"xwininfo"_s, {u"-id"_s, id});
    const auto field = [&info](const QString& name) {
        const QRegularExpressionMatch found =
            QRegularExpression(name + uR"(:\s*(-?\d+))"_s).match(info);
        return found.hasMatch() ? found.captured(1).toInt() : 0;
    };
    const bool viewable = info.contains(u"IsViewable"_s);
    const bool extents =
        runTool(u"xprop"_s, {u"-id"_s, id, u"_NET_FRAME_EXTENTS"_s}).contains(u" = "_s);
    return {{field(u"Absolute upper-left X"_s),
             field(u"Absolute upper-left Y"_s),
             field(u"Width"_s),
             field(u"Height"_s)},
            viewable && extents};
}

// The questions of the windows ("Delete Recording?", "Remove this server?") are new boxes each
// time, shown for the first time: each one lands centred over the window that asked and wholly on
// the screen, title bar included, as a box shown a second time does. A box sizes itself as it is
// shown, and the window manager frames it a moment after it is mapped; the box must not be moved
// by either.
TEST(SheetPlacementPeerTest, AMessageBoxOpensCentredOverItsWindowTheFirstTimeAsEveryTime)
{
    ZELVOR_REQUIRE_PEER(test::windowManagerPeer(), "A window manager");
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);

    // Low on the left, where neither the window manager's own choice (the top left, or under
    // the pointer) nor the screen's centre is the window's.
    QWidget window;
    window.setWindowTitle(u"Recordings"_s);
    window.setGeometry(40, 380, 500, 400);
    window.show();
    ASSERT_TRUE(test::processEventsUntil(
        [&window] {
            return serverView(window).framed && window.frameGeometry() != window.geometry();
        },
        kWait));
    const QRect available = window.screen()->availableGeometry();
    const QMargins frameMargins(window.geometry().left() - window.frameGeometry().left(),
                                window.geometry().top() - window.frameGeometry().top(),
                                window.frameGeometry().right() - window.geometry().right(),
                                window.frameGeometry().bottom() - window.geometry().bottom());
    const QPoint centre = serverView(window).content.center();

    const auto ask = [&window] {
        auto* box =
            new MessageBox(QMessageBox::Warning,
                           u"Delete Recording?"_s,
                           u"Delete Recording?"_s,
                           u"Are you sure you want to delete "
                           u"\"Recording_2025-03-04_21-07-05.caf\"? This cannot be undone."_s,
                           &window);
        box->setWindowModality(Qt::WindowModal);
        box->addButton(u"Cancel"_s, QMessageBox::RejectRole);
        box->addButton(u"Delete"_s, QMessageBox::DestructiveRole);
        return box;
    };
    const auto check = [&](MessageBox& box) {
        openSheet(box);
        ASSERT_TRUE(test::processEventsUntil(
            [&box] { return box.windowHandle() != nullptr && box.windowHandle()->isExposed(); },
            kWait));
        // The window manager frames it a moment after it was mapped; late notices from the
        // window system, and what the box does on them, come within a few rounds of events.
        test::processEventsUntil([] { return false; }, std::chrono::milliseconds(500));
        ASSERT_TRUE(test::processEventsUntil([&box] { return serverView(box).framed; }, kWait));
        const QRect content = serverView(box).content;
        EXPECT_TRUE(available.contains(content.marginsAdded(frameMargins)))
            << "the box's content at " << content.x() << "," << content.y() << " "
            << content.width() << "x" << content.height() << " is not wholly on the screen";
        const QPoint offset = content.center() - centre;
        EXPECT_LE(std::abs(offset.x()), 4) << "off the window's centre by " << offset.x();
        EXPECT_LE(std::abs(offset.y()), 4) << "off the window's centre by " << offset.y();
        box.close();
    };
    constexpr int kFirstOpenings = 10;
    for (int opening = 1; opening <= kFirstOpenings; ++opening) {
        SCOPED_TRACE("first opening of box " + std::to_string(opening));
        std::unique_ptr<MessageBox> box(ask());
        check(*box);
    }
    // The control: a box shown a second time.
    SCOPED_TRACE("second opening");
    std::unique_ptr<MessageBox> box(ask());
    box->show();
    ASSERT_TRUE(test::processEventsUntil([&box] { return serverView(*box).framed; }, kWait));
    box->hide();
    check(*box);
}

} // namespace
} // namespace zelvor::ui
