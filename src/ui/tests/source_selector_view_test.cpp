/*
 * Exercises the audio source picker with real key presses and clicks, then reads the result from
 * the controller state. The fixture builds the view over a state made by the test rig and selects
 * system audio before each test. Both tests treat a row in the combo box as the same position in
 * availableSources(), so the two lists must keep one order. Gestures change the state, and changes
 * in the state must come back to the picker.
 */
#include "broadcast/testing/controller_rig.h"
#include "support/event_loop.h"
#include "ui/kit/switch.h"
#include "ui/main_window/multi_app_select_sheet.h"
#include "ui/main_window/source_selector_view.h"

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using model::AudioSource;

class SourceSelectorViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        state->refreshAudioSources();
        state->setSelectedSource(AudioSource::systemWide());
        view.resize(448, view.sizeHint().height());
        view.show();
        test::processPendingEvents();
    }

    // Matches on the accessible name and returns null when no tool button carries it, so a renamed
    // button fails the caller's assertion.
    QToolButton* button(const QString& accessibleName) const
    {
        const auto buttons = view.findChildren<QToolButton*>();
        const auto found = std::find_if(buttons.begin(), buttons.end(), [&](auto* b) {
            return b->accessibleName() == accessibleName;
        });
        return found == buttons.end() ? nullptr : *found;
    }

    static Switch* toggle(const MultiAppSelectSheet& sheet, const QString& name)
    {
        const auto toggles = sheet.findChildren<Switch*>();
        const auto found = std::find_if(
            toggles.begin(), toggles.end(), [&](auto* t) { return t->accessibleName() == name; });
        return found == toggles.end() ? nullptr : *found;
    }

    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    // Built from *state, so it must stay declared after it: members are constructed in this order
    // and destroyed in reverse.
    SourceSelectorView view{*state};
};

TEST_F(SourceSelectorViewTest, ThePickerAndTheRefreshButtonReachTheController)
{
    auto* picker = view.findChild<QComboBox*>();
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->count(), state->availableSources().size());
    ASSERT_EQ(picker->currentIndex(), 0) << "system audio comes first";

    // Down moves the picker from row 0 to row 1, hence at(1) below.
    QTest::keyClick(picker, Qt::Key_Down);
    ASSERT_TRUE(state->selectedSource());
    EXPECT_EQ(*state->selectedSource(), state->availableSources().at(1));

    // The player joins the rig after the picker was filled, so the refresh click has to bring it
    // in.
    rig.addApplication(9, u"Late Player"_s, u"org.late"_s);
    QToolButton* refresh = button(u"Refresh audio sources"_s);
    ASSERT_NE(refresh, nullptr);
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_EQ(picker->count(), state->availableSources().size());
    EXPECT_NE(picker->findText(u"Late Player"_s), -1);
    EXPECT_EQ(*state->selectedSource(), state->availableSources().at(picker->currentIndex()))
        << "the choice stays marked";

    // The destination is there so that a broadcast can start; only isStreaming() is asserted, not
    // a connection.
    state->setDestinations({broadcast::testing::Rig::localDestination(1)});
    state->startBroadcasting();
    ASSERT_TRUE(state->isStreaming());
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_FALSE(button(u"Select multiple apps"_s)->isEnabled());
    state->stopBroadcasting();
    EXPECT_TRUE(picker->isEnabled());
}

TEST_F(SourceSelectorViewTest, ReturnInTheSheetCreatesTheMixOnceTwoAppsAreTicked)
{
    QToolButton* multi = button(u"Select multiple apps"_s);
    ASSERT_NE(multi, nullptr);
    QTest::mouseClick(multi, Qt::LeftButton);
    // A QPointer turns null if the sheet is deleted on closing, so the check at the end accepts a
    // deleted sheet as well as a hidden one.
    QPointer<MultiAppSelectSheet> sheet = view.multiAppSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());

    Switch* browser = toggle(*sheet, u"Browser"_s);
    Switch* radio = toggle(*sheet, u"Radio"_s);
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(radio, nullptr);
    // The list shows Browser above Radio; Radio is ticked first.
    QTest::mouseClick(radio, Qt::LeftButton);
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible()) << "one app is not a mix";
    EXPECT_EQ(*state->selectedSource(), AudioSource::systemWide());

    QTest::mouseClick(browser, Qt::LeftButton);
    QTest::keyClick(sheet, Qt::Key_Return);
    ASSERT_TRUE(state->selectedSource());
    EXPECT_TRUE(state->selectedSource()->isComposite);
    EXPECT_EQ(state->selectedSource()->name, u"Browser + Radio"_s) << "in the list's order";
    EXPECT_EQ(state->availableSources().last(), *state->selectedSource());
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    // The mix is the last source, so with four sources the picker would stand on row 3.
    EXPECT_EQ(view.findChild<QComboBox*>()->currentIndex(), state->availableSources().size() - 1);
}

} // namespace
} // namespace zelvor::ui
