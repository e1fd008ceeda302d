#include "ui/shell/window_registry.h"

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

TEST(WindowRegistry, AWindowIsMadeOnceAndBroughtBackWhenAskedForAgain)
{
    WindowRegistry windows;
    int made = 0;
    windows.add(u"help"_s, [&] {
        ++made;
        auto* window = new QWidget;
        window->setWindowTitle(u"Help"_s);
        return window;
    });
    EXPECT_EQ(windows.find(u"help"_s), nullptr);
    QWidget* first = windows.show(u"help"_s);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    first->close();
    EXPECT_EQ(windows.show(u"help"_s), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(windows.show(u"nothing"_s), nullptr);
}

// The tray's "Show Main Window", a second launch and the menus' Settings, Recordings and Help all
// come here: a minimised window must come back from it, whatever else its state is.
TEST(WindowRegistry, AMinimisedWindowIsBroughtBackKeepingTheRestOfItsState)
{
    const Qt::WindowStates states[] = {Qt::WindowNoState, Qt::WindowMaximized};
    for (const Qt::WindowStates state : states) {
        SCOPED_TRACE(int(state));
        WindowRegistry windows;
        windows.add(u"main"_s, [] { return new QWidget; });
        QWidget* window = windows.show(u"main"_s);
        ASSERT_NE(window, nullptr);
        window->setWindowState(state | Qt::WindowMinimized);
        ASSERT_TRUE(window->isMinimized());

        EXPECT_EQ(windows.show(u"main"_s), window);
        EXPECT_FALSE(window->isMinimized());
        EXPECT_EQ(window->windowState(), state);
        EXPECT_TRUE(window->isVisible());
    }
}

} // namespace
} // namespace zelvor::ui
