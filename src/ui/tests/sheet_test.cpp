#include "support/event_loop.h"
#include "ui/kit/sheet.h"

#include <QDialog>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

TEST(SheetGeometry, CentredOverItsWindowAndKeptOnTheScreen)
{
    struct Case
    {
        const char* what;
        QRect windowFrame;
        QMargins margins;
        QSize sheet;
        QRect available;
        QRect frame;
    };
    const QRect screen(0, 0, 1280, 800);
    const QMargins decorated(1, 20, 1, 1);
    const Case cases[] = {
        {"centred, frames alike",
         {400, 100, 482, 661},
         decorated,
         {300, 200},
         screen,
         {490, 320, 302, 221}},
        {"undecorated", {400, 100, 480, 640}, {}, {300, 200}, screen, {490, 320, 300, 200}},
        {"a window at the right edge: the sheet moves left onto the screen",
         {1100, 100, 482, 661},
         decorated,
         {400, 200},
         screen,
         {878, 320, 402, 221}},
        {"a window above the top of the area",
         {400, -600, 482, 661},
         decorated,
         {300, 200},
         screen,
         {490, 0, 302, 221}},
        {"larger than the screen: its top-left corner stays on it",
         {400, 100, 482, 661},
         decorated,
         {1400, 900},
         screen,
         {0, 0, 1402, 921}},
        {"no screen known", {400, 100, 482, 661}, decorated, {300, 200}, {}, {490, 320, 302, 221}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sheetFrameGeometry(c.windowFrame, c.margins, c.sheet, c.available), c.frame)
            << c.what;
    }
}

/// Whether two rectangles share their centre, to the pixel that odd sizes round away.
bool sameCentre(const QRect& a, const QRect& b)
{
    const QPoint offset = a.center() - b.center();
    return std::abs(offset.x()) <= 1 && std::abs(offset.y()) <= 1;
}

TEST(Sheet, WaitsForItsWindowToBeOnTheScreenThenOpensCentredOverIt)
{
    // All of it on the screen, so that only the centring decides where the sheet goes.
    QWidget window;
    window.setGeometry(60, 40, 320, 260);
    auto* sheet = new QDialog(&window);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(200, 120);

    // A hidden window has no place to open over: the sheet waits instead of floating apart.
    openSheet(*sheet);
    test::processPendingEvents();
    EXPECT_FALSE(sheet->isVisible());

    window.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sameCentre(sheet->frameGeometry(), window.frameGeometry()))
        << "over a window at " << window.frameGeometry().center().x() << ","
        << window.frameGeometry().center().y();

    // Opened again after the window moved, it follows the window.
    sheet->close();
    window.move(400, 300);
    ASSERT_TRUE(test::processEventsUntil([&] { return window.pos() == QPoint(400, 300); }));
    openSheet(*sheet);
    ASSERT_TRUE(sheet->isVisible()) << "the window is on the screen: at once";
    EXPECT_TRUE(sameCentre(sheet->frameGeometry(), window.frameGeometry()));
}

TEST(Sheet, AConfirmationThatSizesItselfAsItAppearsIsCentredAtItsFinalSize)
{
    QWidget window;
    window.setGeometry(100, 60, 480, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* box = new QMessageBox(QMessageBox::Warning,
                                u"Remove"_s,
                                u"Remove the server \u201cNight Radio\u201d?"_s,
                                QMessageBox::Cancel,
                                &window);
    box->setInformativeText(u"Its stream key is removed from the keyring as well."_s);
    box->setWindowModality(Qt::WindowModal);
    openSheet(*box);
    ASSERT_TRUE(box->isVisible());
    EXPECT_TRUE(sameCentre(box->frameGeometry(), window.frameGeometry()));
}

// A message box sizes itself anew whenever its layout asks, also once it is on the screen; on the
// desktop a late notice of the window system about the box's first size makes it do so just after
// it was mapped, when Qt may still hold a stale position for it (here: the screen's corner). The
// first showing of each box, and a second one as the control, end centred over the window and
// wholly on the screen.
TEST(Sheet, AMessageBoxThatSizesItselfAgainOnTheScreenStaysCentredOverItsWindow)
{
    QWidget window;
    window.setGeometry(100, 60, 480, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect available = window.screen()->availableGeometry();
    auto* box = new QMessageBox(
        QMessageBox::Warning, u"Delete Recording?"_s, u"Delete Recording?"_s, {}, &window);
    box->addButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::WindowModal);

    for (const char* showing : {"first", "second"}) {
        SCOPED_TRACE(showing);
        openSheet(*box);
        ASSERT_TRUE(box->isVisible());
        box->move(available.topLeft()); // where Qt may believe a new window to be
        box->setInformativeText(u"Are you sure you want to delete "
                                u"\"Recording_2025-03-04_21-07-05.caf\"? This cannot be undone."_s);
        test::processPendingEvents();
        EXPECT_TRUE(available.contains(box->frameGeometry()));
        EXPECT_TRUE(sameCentre(box->frameGeometry(), window.frameGeometry()))
            << "at " << box->frameGeometry().center().x() << ","
            << box->frameGeometry().center().y() << " over a window at "
            << window.frameGeometry().center().x() << "," << window.frameGeometry().center().y();
        box->close();
        box->setInformativeText({});
    }
}

} // namespace
} // namespace zelvor::ui
