/*
 * Drives the audio processor panel with key presses and mouse clicks, and checks both ends: what
 * the controls show and what the controller's audio processor holds. The fixture gives each test a
 * fresh rig, controller and view, and the view stays hidden until the test shows it, because
 * showing it is what reads the processor's values. Controls are looked up by their tooltip or
 * text, so a changed wording in the view breaks the lookups here as well.
 */
#include "audio/audio_processor.h"
#include "broadcast/testing/controller_rig.h"
#include "support/event_loop.h"
#include "ui/kit/switch.h"
#include "ui/processing/audio_processor_view.h"
#include "ui/processing/save_preset_dialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

class AudioProcessorViewTest : public ::testing::Test
{
protected:
    // The fixture's members, the view among them, exist by now; whatever their construction queued
    // is delivered before the test body starts.
    void SetUp() override { test::processPendingEvents(); }

    // Finds a descendant of the view whose tooltip matches exactly. Hidden widgets are found too,
    // so a test can ask whether a control is visible; no match gives null, and the first of
    // several wins.
    template <typename T>
    T* withToolTip(const QString& toolTip)
    {
        const auto all = view.findChildren<T*>();
        const auto found =
            std::find_if(all.begin(), all.end(), [&](T* w) { return w->toolTip() == toolTip; });
        return found == all.end() ? nullptr : *found;
    }

    // The same lookup by text(), for labels and buttons. The text is compared raw, so an "&"
    // escaped for a button has to be written "&&" here.
    template <typename T>
    T* withText(const QString& text)
    {
        const auto all = view.findChildren<T*>();
        const auto found =
            std::find_if(all.begin(), all.end(), [&](T* w) { return w->text() == text; });
        return found == all.end() ? nullptr : *found;
    }

    QSlider* gateThreshold()
    {
        return withToolTip<QSlider>(
            u"Audio below this level is silenced to remove background noise"_s);
    }

    // The order matters: the view is built on references to the controller and the rig's settings,
    // so it is declared last and destroyed first.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    AudioProcessorView view{*state, rig.settings};
};

TEST_F(AudioProcessorViewTest, ShowingReadsTheProcessorAndHidingStopsTheActivityLook)
{
    // An attack below the slider's range: showing it must not write the slider's end back.
    state->audioProcessor().setCompressorAttack(0.00005F);
    view.show();
    EXPECT_TRUE(view.model().isPolling());
    // The processor keeps the attack in seconds and the model in milliseconds: 0.00005 s becomes
    // 0.05 ms. The float is widened before multiplying, so that both sides carry the same
    // rounding.
    EXPECT_DOUBLE_EQ(view.model().settings().compressorAttack, double(0.00005F) * 1000.0);
    // Compared exactly: a slider that clamped the value and wrote it back would change it.
    EXPECT_EQ(state->audioProcessor().compressorAttack(), 0.00005F);
    EXPECT_EQ(gateThreshold()->value(), -50);
    EXPECT_TRUE(gateThreshold()->isVisible()) << "the gate is on at start-up";
    EXPECT_FALSE(withToolTip<QSlider>(u"Sweep the mid band center frequency (200 Hz - 8 kHz)"_s)
                     ->isVisible())
        << "the equaliser is off";
    EXPECT_GE(view.width(), AudioProcessorView::kMinimumWidth);
    EXPECT_EQ(view.sizeHint().width(), AudioProcessorView::kIdealWidth);

    view.hide();
    EXPECT_FALSE(view.model().isPolling());
}

TEST_F(AudioProcessorViewTest, TheUsersMovesReachTheProcessorAndPresetsReachTheControls)
{
    view.show();
    gateThreshold()->setFocus();
    // One arrow key is one step of the slider, here 1 dB: from the start-up -50 to -49.
    QTest::keyClick(gateThreshold(), Qt::Key_Right);
    EXPECT_EQ(state->audioProcessor().gateThreshold(), -49.0F);

    // The preset has to overwrite the -49 just set by hand, and the slider has to follow the
    // processor to -40.
    QTest::mouseClick(withText<QPushButton>(u"Voice"_s), Qt::LeftButton);
    EXPECT_EQ(view.model().selectedPreset(), ProcessorPreset::voice);
    EXPECT_EQ(gateThreshold()->value(), -40);
    EXPECT_EQ(state->audioProcessor().compressorRatio(), 4.0F);

    // Switching the compressor off hides its controls and keeps its values.
    auto* compressor =
        withToolTip<Switch>(u"Reduce dynamic range for a more consistent broadcast level"_s);
    QTest::mouseClick(compressor, Qt::LeftButton);
    EXPECT_FALSE(state->audioProcessor().compressorEnabled());
    EXPECT_FALSE(withText<QPushButton>(u"4:1"_s)->isVisible());
    QTest::mouseClick(compressor, Qt::LeftButton);
    EXPECT_TRUE(withText<QPushButton>(u"4:1"_s)->isChecked());
}

TEST_F(AudioProcessorViewTest, AtStartUpNoPresetIsChosenAndTheKeyboardStillPicksOne)
{
    view.show();
    auto* music = withText<QPushButton>(u"Music"_s);
    ASSERT_NE(music, nullptr);
    // The stages run as no preset sets them: no segment chosen, no preset's sentence shown.
    for (const ProcessorPreset preset : kProcessorPresets) {
        EXPECT_FALSE(withText<QPushButton>(presetName(preset))->isChecked())
            << presetName(preset).toStdString();
        // The sentence's label may be absent or merely hidden; either counts as not shown.
        const QLabel* sentence = withText<QLabel>(presetDescription(preset));
        EXPECT_TRUE(sentence == nullptr || !sentence->isVisible())
            << presetDescription(preset).toStdString();
    }
    const QString musicText =
        u"Light compression (2:1, -20 dB) + limiter at -1 dBFS. Clean music broadcast."_s;
    EXPECT_EQ(music->toolTip(), musicText) << "each preset still tells what it does";

    music->setFocus();
    QTest::keyClick(music, Qt::Key_Space);
    EXPECT_EQ(view.model().selectedPreset(), ProcessorPreset::music);
    EXPECT_TRUE(music->isChecked());
    ASSERT_NE(withText<QLabel>(musicText), nullptr);
    EXPECT_TRUE(withText<QLabel>(musicText)->isVisible());
}

TEST_F(AudioProcessorViewTest, SavingNeedsANameAndSavedPresetsCanBeLoadedAndDeleted)
{
    // On the screen, as when the user clicks in it: the dialog opens over it at once.
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* menuButton = withText<QToolButton>(u"Load Preset"_s);
    ASSERT_NE(menuButton, nullptr);
    // With nothing saved the menu still holds one entry, a disabled one that stands for the empty
    // list.
    ASSERT_EQ(menuButton->menu()->actions().size(), 1);
    EXPECT_FALSE(menuButton->menu()->actions().at(0)->isEnabled()) << "No saved presets";

    QTest::mouseClick(withText<QToolButton>(u"Save Current\u2026"_s), Qt::LeftButton);
    auto* dialog = view.findChild<SavePresetDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    QTest::keyClicks(dialog->nameField(), u" \t "_s);
    EXPECT_FALSE(dialog->saveButton()->isEnabled()) << "spaces and tabs only";
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible()) << "Return does not save a blank name";
    // Typed after the blanks entered above, yet the stored name below is exactly "Rock & Roll":
    // the blanks around a name are not kept.
    QTest::keyClicks(dialog->nameField(), u"Rock & Roll"_s);
    ASSERT_TRUE(dialog->saveButton()->isEnabled());
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_EQ(view.model().customPresets().size(), 1);
    EXPECT_EQ(view.model().customPresets()[0].name, u"Rock & Roll"_s);

    // The row shows the name as typed ("&" is no shortcut mark); loading it restores it.
    auto* row = withText<QPushButton>(u"Rock && Roll"_s);
    ASSERT_NE(row, nullptr);
    // Picks another preset first, so that loading the saved one has a choice to clear and values
    // to bring back.
    QTest::mouseClick(withText<QPushButton>(u"Loud"_s), Qt::LeftButton);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(state->audioProcessor().compressorRatio(), 3.0F) << "the saved start-up values";
    EXPECT_EQ(view.model().selectedPreset(), std::nullopt) << "they match no preset";
    // Still one entry: the saved preset has taken the place of the disabled one, as both together
    // would make two.
    ASSERT_EQ(menuButton->menu()->actions().size(), 1);
    menuButton->menu()->actions().at(0)->trigger();

    QTest::mouseClick(withToolTip<QToolButton>(u"Delete \"Rock & Roll\""_s), Qt::LeftButton);
    // An object released with deleteLater() stays among its parent's children until its
    // DeferredDelete event is delivered. Delivering those events here lets the last lookup see the
    // list without the row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.model().customPresets().isEmpty());
    EXPECT_EQ(withText<QPushButton>(u"Rock && Roll"_s), nullptr);
}

} // namespace
} // namespace zelvor::ui
