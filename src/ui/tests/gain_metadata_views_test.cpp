/*
 * Drives the gain panel and the metadata fields through their widgets, over a real controller
 * state made by a test rig. The tests look both ways: input must reach the state, and changes to
 * the state must show in the widgets. Views are shown first, because a child of a hidden window
 * never counts as visible. Time is under the tests' control: the metadata view's delayed work is
 * collected in a list and run by hand, and its fade is stepped by a manual animation clock.
 */
#include "audio/spectrum_analyzer.h"
#include "broadcast/testing/controller_rig.h"
#include "ui/kit/switch.h"
#include "ui/main_window/gain_panel_view.h"
#include "ui/main_window/metadata_view.h"
#include "ui/tests/manual_animation_clock.h"
#include "ui/view_models/spectrum_switch.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

class GainPanelViewTest : public ::testing::Test
{
protected:
    // Finds a slider by its accessible name, so these tests also depend on the names given to
    // assistive tools. Null when none matches.
    QSlider* slider(const QString& name) const
    {
        for (auto* s : view.findChildren<QSlider*>()) {
            if (s->accessibleName() == name) {
                return s;
            }
        }
        return nullptr;
    }

    // Declared in order of need: the state comes from the rig, the switch uses the state's
    // analyzer, and the view takes both. Destruction runs the other way, so the view goes first.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    SpectrumSwitch spectrum{state->spectrumAnalyzer()};
    GainPanelView view{*state, spectrum};
};

TEST_F(GainPanelViewTest, SlidersWriteTheControllerAndFollowItWithoutWritingBack)
{
    view.show();
    QSlider* system = slider(u"System"_s);
    ASSERT_NE(system, nullptr);
    // The slider counts in thousandths: 290 is a gain of 0.29, and 0.25 below shows as 250.
    system->setValue(290);
    EXPECT_FLOAT_EQ(state->systemGain(), 0.29F);

    // Set up before the change, so the one signal from setDuckAmount is counted together with any
    // that the moving slider might cause.
    QSignalSpy written(state.get(), &broadcast::BroadcasterState::duckAmountChanged);
    state->setMicEnabled(true);
    state->setDuckingEnabled(true);
    state->setDuckAmount(0.25F);
    QSlider* duck = slider(u"Duck"_s);
    ASSERT_NE(duck, nullptr);
    EXPECT_TRUE(duck->isVisible());
    EXPECT_EQ(duck->value(), 250);
    EXPECT_EQ(written.count(), 1) << "showing the value does not write it again";
}

TEST_F(GainPanelViewTest, TheMuteButtonWorksOnlyWhileTheMicrophoneIsOn)
{
    view.show();
    auto* mute = view.findChild<QToolButton*>();
    ASSERT_NE(mute, nullptr);
    EXPECT_FALSE(mute->isEnabled());
    // A click on a disabled button does nothing, so the state must stay unmuted.
    QTest::mouseClick(mute, Qt::LeftButton);
    EXPECT_FALSE(state->micMuted());

    auto* micSwitch = view.findChild<Switch*>();
    ASSERT_NE(micSwitch, nullptr);
    QTest::mouseClick(micSwitch, Qt::LeftButton);
    ASSERT_TRUE(state->micEnabled());
    EXPECT_TRUE(mute->isEnabled());
    QTest::mouseClick(mute, Qt::LeftButton);
    EXPECT_TRUE(state->micMuted());
    // The tooltip names what the next click will do, not the present state.
    EXPECT_EQ(mute->toolTip(), u"Unmute microphone"_s);
}

TEST_F(GainPanelViewTest, ThePickerReadsTheDevicesWhenItAppearsAndWritesTheChoice)
{
    view.show();
    // Empties the known devices first, so the two found below can only come from the reading made
    // when the picker appears.
    state->setAvailableMicDevices({});
    auto* devices = view.findChild<QComboBox*>();
    ASSERT_NE(devices, nullptr);
    EXPECT_FALSE(devices->isVisible());
    state->setMicEnabled(true);
    ASSERT_TRUE(devices->isVisible());
    ASSERT_EQ(devices->count(), 3) << "System Default and the rig's two microphones";
    EXPECT_EQ(state->availableMicDevices().size(), 2);

    state->setSelectedMicDeviceUID(u"mic.usb"_s);
    EXPECT_EQ(devices->currentIndex(), 1);
    // Emits the signal directly, since QComboBox sends activated for a user's choice and not when
    // the index is set from code. Entry 0 is the system default, kept as no UID at all.
    devices->activated(0);
    EXPECT_EQ(state->selectedMicDeviceUID(), std::nullopt);

    // Hidden and shown again, it reads the list again.
    state->setMicEnabled(false);
    // Changed while the picker is hidden. Only a fresh reading can bring the count from three down
    // to one, the default entry.
    rig.backend->sourceList.clear();
    state->setMicEnabled(true);
    EXPECT_EQ(devices->count(), 1);
}

TEST_F(GainPanelViewTest, TheSpectrumButtonTogglesTheSharedSwitch)
{
    view.show();
    auto* button = view.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    // The starting state is read, not assumed, so the test holds whether the switch begins on or
    // off.
    const bool wasOn = spectrum.isEnabled();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(spectrum.isEnabled(), !wasOn);
    EXPECT_EQ(view.presentation().spectrumColour,
              wasOn ? ThemeColor::secondaryLabel : ThemeColor::label);
}

class MetadataViewTest : public ::testing::Test
{
protected:
    // Streams to a destination from the rig. The ASSERT ends only this helper, so a test goes on
    // even if the stream did not start.
    void startBroadcast()
    {
        state->setDestinations({broadcast::testing::Rig::localDestination(1)});
        state->startBroadcasting();
        ASSERT_TRUE(state->isStreaming());
    }

    // Fields are addressed by their order among the children: 0 is the title, 1 the artist, 2 the
    // genre.
    QLineEdit* field(int index) const { return view.findChildren<QLineEdit*>().at(index); }
    QPushButton* updateButton() const { return view.findChild<QPushButton*>(); }

    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    // Holds the work the view wants done later. It is declared before the view, whose scheduler
    // ignores the requested delay and appends here, so nothing runs until a test calls it.
    std::vector<std::function<void()>> pending;
    MetadataView view{*state,
                      [this](std::chrono::milliseconds, QObject*, std::function<void()> work) {
                          pending.push_back(std::move(work));
                      }};
};

TEST_F(MetadataViewTest, TypingWhileIdleWritesTheControllerAndReturnSendsNothing)
{
    view.show();
    ASSERT_EQ(view.findChildren<QLineEdit*>().size(), 3);
    QTest::keyClicks(field(0), u"Morning"_s);
    EXPECT_EQ(state->currentMetadata().title, u"Morning"_s);
    EXPECT_FALSE(updateButton()->isVisible());
    QTest::keyClick(field(0), Qt::Key_Return);
    // Return while idle leaves the typed text marked as unsaved, which is why the update button
    // appears as soon as the broadcast starts.
    EXPECT_TRUE(view.viewModel().hasUnsavedChanges());
    startBroadcast();
    EXPECT_TRUE(updateButton()->isVisible());
}

TEST_F(MetadataViewTest, UpdateSendsAndShowsTheConfirmationInTheButtonsPlace)
{
    view.show();
    startBroadcast();
    QTest::keyClicks(field(1), u"DJ Kay"_s);
    ASSERT_TRUE(updateButton()->isVisible());
    QTest::mouseClick(updateButton(), Qt::LeftButton);
    EXPECT_EQ(state->currentMetadata().artist, u"DJ Kay"_s);
    EXPECT_FALSE(updateButton()->isVisible());
    EXPECT_TRUE(view.viewModel().showUpdatedConfirmation());
    ASSERT_EQ(pending.size(), 1U);
    // Runs the stored work, which ends the confirmation. The entry stays in the list, so the size
    // of 1 checked at the end means that Return scheduled nothing more.
    pending.front()();
    EXPECT_FALSE(view.viewModel().showUpdatedConfirmation());

    QTest::keyClicks(field(2), u"Jazz"_s);
    QTest::keyClick(field(2), Qt::Key_Return);
    EXPECT_EQ(state->currentMetadata().genre, u"Jazz"_s);
    EXPECT_FALSE(updateButton()->isVisible());
    EXPECT_EQ(pending.size(), 1U) << "Return shows no confirmation";
}

TEST_F(MetadataViewTest, UpdatedFadesInAndOut)
{
    using namespace std::chrono_literals;
    view.show();
    startBroadcast();
    // In place before the click that starts the fade.
    test::ManualAnimationClock clock;
    QTest::keyClicks(field(0), u"Night Drive"_s);
    QTest::mouseClick(updateButton(), Qt::LeftButton);
    QLabel* updated = nullptr;
    for (auto* label : view.findChildren<QLabel*>()) {
        updated = label->text() == u"Updated!"_s ? label : updated;
    }
    ASSERT_NE(updated, nullptr);
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(updated->graphicsEffect());
    ASSERT_NE(opacity, nullptr);
    // After 100 ms the fade is partway, and after 250 ms in all it has to be complete.
    clock.runFor(100ms);
    EXPECT_TRUE(updated->isVisible());
    EXPECT_GT(opacity->opacity(), 0.0);
    EXPECT_LT(opacity->opacity(), 1.0) << "fading in";
    clock.runFor(150ms);
    EXPECT_EQ(opacity->opacity(), 1.0);

    ASSERT_EQ(pending.size(), 1U);
    pending.front()();
    // Fading out, the label must still be visible at 200 ms and be hidden by 400 ms. Hiding it as
    // soon as the work ran would cut the fade off.
    clock.runFor(200ms);
    EXPECT_TRUE(updated->isVisible()) << "fading out";
    EXPECT_LT(opacity->opacity(), 1.0);
    clock.runFor(200ms);
    EXPECT_FALSE(updated->isVisible());
}

TEST_F(MetadataViewTest, TextFromElsewhereShowsInTheFieldsAsItIs)
{
    view.show();
    // The change comes through the state and not the fields, and the tags must appear as typed
    // characters.
    state->updateMetadata({u"<b>Song</b>"_s, u"Band"_s, QString(), QString()});
    EXPECT_EQ(field(0)->text(), u"<b>Song</b>"_s);
    EXPECT_EQ(field(1)->text(), u"Band"_s);
}

} // namespace
} // namespace zelvor::ui
