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

} // namespace
} // namespace zelvor::ui
