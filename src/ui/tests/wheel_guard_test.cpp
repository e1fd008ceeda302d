/*
 * Checks who gets the mouse wheel on a settings page: a value control takes it only when it has
 * the keyboard focus, and otherwise the page scrolls. The fixture puts four kinds of control on an
 * overlong page inside a real settings window, and each test turns the wheel over them with an
 * event made to look like the window system's. It then compares the control's value and the scroll
 * position with what they were before.
 */
#include "support/event_loop.h"
#include "ui/settings/settings_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <QtTest/qtestspontaneevent.h>

#include <functional>
#include <vector>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

// A settings page taller than its window, with a value control of each kind at its top.
class WheelGuardTest : public ::testing::Test
{
protected:
    // Pairs a control with a function that reads its value as a number, so that one loop can treat
    // a list, a slider, a spin box and a date alike.
    struct Control
    {
        QWidget* widget;
        std::function<qint64()> value;
    };

    void SetUp() override
    {
        auto* combo = new QComboBox(page);
        combo->addItems({u"64 kbps"_s, u"128 kbps"_s, u"320 kbps"_s});
        // The controls start away from the ends of their ranges, here the middle of three entries,
        // so a notch can change the value whichever way it counts.
        combo->setCurrentIndex(1);
        auto* slider = new QSlider(Qt::Horizontal, page);
        slider->setRange(0, 100);
        slider->setValue(50);
        auto* spin = new QSpinBox(page);
        spin->setRange(0, 100);
        spin->setValue(50);
        auto* time = new QDateTimeEdit(QDateTime(QDate(2025, 3, 4), QTime(21, 7)), page);
        controls = {
            {combo,
             [combo] {
                 return qint64{combo->currentIndex()};
             }},
            {slider,
             [slider] {
                 return qint64{slider->value()};
             }},
            {spin,
             [spin] {
                 return qint64{spin->value()};
             }},
            {time,
             [time] {
                 return time->dateTime().toSecsSinceEpoch();
             }},
        };
        for (const Control& control : controls) {
            column->addWidget(control.widget);
        }
        // Makes the page far taller than the 300 of the window, so that there is something to
        // scroll.
        column->addSpacing(3000);

        window.resize(400, 300);
        window.show();
        // Keyboard focus needs an active window; without one hasFocus() would be false for every
        // control.
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // The page was handed over as the first tab, so its scroll area is tab 0. Null if the tab is
    // no scroll area.
    QScrollBar* pageScroll() const
    {
        auto* area = qobject_cast<QScrollArea*>(window.tabs()->widget(0));
        return area != nullptr ? area->verticalScrollBar() : nullptr;
    }

    // A wheel notch down over `over`, delivered as the window system delivers it: to the widget
    // under the pointer first, then on to its parents while nobody takes it.
    static void turnWheel(QWidget* over)
    {
        const QPointF centre = QRectF(over->rect()).center();
        QWheelEvent notch(centre,
                          over->mapToGlobal(centre),
                          {},
                          {0, -QWheelEvent::DefaultDeltasPerStep},
                          Qt::NoButton,
                          Qt::NoModifier,
                          Qt::NoScrollPhase,
                          false);
        // Qt lets the wheel give focus only for events marked as coming from the window system.
        // Unmarked, the check that no focus is given would pass without proving anything.
        QSpontaneKeyEvent::setSpontaneous(&notch);
        // Calls notify() directly because sendEvent() would clear the mark again.
        QCoreApplication::instance()->notify(over, &notch);
    }

    // The window is built from the page, so page and column have to be declared before it.
    QWidget* page = new QWidget;
    QVBoxLayout* column = new QVBoxLayout(page);
    std::vector<Control> controls;
    SettingsWindow window{page, new QWidget, new QWidget};
};

TEST_F(WheelGuardTest, AWheelOverAnUnfocusedControlScrollsThePage)
{
    ASSERT_NE(pageScroll(), nullptr);
    for (const Control& control : controls) {
        SCOPED_TRACE(control.widget->metaObject()->className());
        // The previous control's turn scrolled the page, so each one starts again from the top.
        pageScroll()->setValue(0);
        const qint64 before = control.value();
        turnWheel(control.widget);
        EXPECT_EQ(control.value(), before);
        EXPECT_GT(pageScroll()->value(), 0) << "the page scrolls instead";
        EXPECT_FALSE(control.widget->hasFocus()) << "the wheel gives no focus";
    }
}

TEST_F(WheelGuardTest, AFocusedControlTakesTheWheel)
{
    for (const Control& control : controls) {
        SCOPED_TRACE(control.widget->metaObject()->className());
        control.widget->setFocus();
        ASSERT_TRUE(control.widget->hasFocus());
        const qint64 before = control.value();
        turnWheel(control.widget);
        EXPECT_NE(control.value(), before);
    }
}

TEST_F(WheelGuardTest, AControlAddedToAShownPageIsGuardedToo)
{
    auto* holder = new QWidget(page);
    auto* row = new QVBoxLayout(holder);
    auto* late = new QComboBox(holder);
    late->addItems({u"Low"_s, u"Medium"_s, u"High"_s});
    row->addWidget(late);
    column->insertWidget(0, holder);
    test::processPendingEvents();
    ASSERT_TRUE(late->isVisible());

    turnWheel(late);
    // The first of three entries is current, so a notch taken by the list would have moved it to
    // 1.
    EXPECT_EQ(late->currentIndex(), 0);
    EXPECT_GT(pageScroll()->value(), 0);
}

} // namespace
} // namespace zelvor::ui
