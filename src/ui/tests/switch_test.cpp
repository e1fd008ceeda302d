/*
 * Checks that the switch answers mouse and keyboard alike, ignores both while disabled, and
 * reports itself to assistive technology as a check box with its checked state.
 */
#include "ui/kit/switch.h"

#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

TEST(Switch, AClickAndTheSpaceBarToggleItUnlessDisabled)
{
    Switch toggle;
    toggle.show();
    toggle.setFocus();
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isChecked());
    QTest::keyClick(&toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle.isChecked());

    toggle.setEnabled(false);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    QTest::keyClick(&toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle.isChecked());
}

TEST(Switch, AssistiveTechnologySeesACheckBox)
{
    Switch toggle;
    toggle.setChecked(true);
    // Qt owns the returned interface, so the test must not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_TRUE(accessible->state().checked);
}

} // namespace
} // namespace zelvor::ui
