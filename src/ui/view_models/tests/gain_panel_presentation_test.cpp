/*
 * Checks the gain panel in two stages: presentGainPanel, which turns a GainPanelInputs into what
 * the panel shows, and GainPanelViewModel, which turns slider positions, switches and picker
 * choices into changes of the broadcaster state. The first group of tests only fills in inputs and
 * compares the result. The second runs on a fixture that ties a state from the test rig to a
 * spectrum switch and a model, then reads back the state, the stored settings or a new
 * presentation. Both groups count slider positions in thousandths, so 290 stands for a gain of
 * 0.29.
 */
#include "audio/spectrum_analyzer.h"
#include "broadcast/testing/controller_rig.h"
#include "ui/view_models/gain_panel_presentation.h"
#include "ui/view_models/spectrum_switch.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

TEST(GainPanelPresentationTest, MicrophoneAndDuckingDecideWhatIsShownAndWhatCanBeUsed)
{
    const struct
    {
        bool micEnabled;
        bool ducking;
        bool muted;
        // One expectation for two controls: the mute button and the microphone slider are enabled
        // together, and only the microphone switch decides it, not the mute state.
        bool micControlsEnabled;
        bool showMicOptions;
        // True only when microphone and ducking are both on. The second row has ducking on with
        // the microphone off and still expects the duck row hidden.
        bool showDuckRow;
        const char16_t* muteSymbol;
        ThemeColor muteColour;
        const char16_t* muteHelp;
    } cases[] = {
        // Off: mute and the microphone slider stay in view, dimmed; the rest is hidden.
        {false,
         false,
         false,
         false,
         false,
         false,
         u"mic",
         ThemeColor::secondaryLabel,
         u"Mute microphone"},
        {false,
         true,
         false,
         false,
         false,
         false,
         u"mic",
         ThemeColor::secondaryLabel,
         u"Mute microphone"},
        // A muted microphone shows as muted even while it is off.
        {false,
         false,
         true,
         false,
         false,
         false,
         u"mic.slash.fill",
         ThemeColor::red,
         u"Unmute microphone"},
        {true,
         false,
         false,
         true,
         true,
         false,
         u"mic",
         ThemeColor::secondaryLabel,
         u"Mute microphone"},
        {true,
         true,
         false,
         true,
         true,
         true,
         u"mic",
         ThemeColor::secondaryLabel,
         u"Mute microphone"},
        {true,
         true,
         true,
         true,
         true,
         true,
         u"mic.slash.fill",
         ThemeColor::red,
         u"Unmute microphone"},
    };
    for (const auto& c : cases) {
        GainPanelInputs in;
        in.micEnabled = c.micEnabled;
        in.duckingEnabled = c.ducking;
        in.micMuted = c.muted;
        // Inputs not set here keep their defaults, so a row differs from the others only in its
        // three switches.
        const GainPanelPresentation p = presentGainPanel(in);
        const auto where = testing::Message() << "mic " << c.micEnabled << " ducking " << c.ducking
                                              << " muted " << c.muted;
        EXPECT_EQ(p.muteEnabled, c.micControlsEnabled) << where;
        EXPECT_EQ(p.mic.enabled, c.micControlsEnabled) << where;
        // The system slider doesn't depend on the microphone, so it is expected to be usable in
        // each row.
        EXPECT_TRUE(p.system.enabled) << where;
        EXPECT_EQ(p.micEnabled, c.micEnabled) << where;
        EXPECT_EQ(p.showMicOptions, c.showMicOptions) << where;
        // The ducking switch reports its own setting even while the microphone is off. Hiding the
        // duck row must not read as ducking being turned off.
        EXPECT_EQ(p.duckingEnabled, c.ducking) << where;
        EXPECT_EQ(p.showDuckRow, c.showDuckRow) << where;
        EXPECT_EQ(p.muteSymbol, QString::fromUtf16(c.muteSymbol)) << where;
        EXPECT_EQ(p.muteColour, c.muteColour) << where;
        EXPECT_EQ(p.muteHelp, QString::fromUtf16(c.muteHelp)) << where;
    }
}

TEST(GainPanelPresentationTest, SlidersStandWhereTheValueIsAndTheDuckRowShowsTheReduction)
{
    GainPanelInputs in;
    in.systemGain = 0.5F;
    in.micGain = 0.29F;
    in.duckAmount = 0.8F;
    GainPanelPresentation p = presentGainPanel(in);
    // The row holds position, end of the slider, percent text and whether it can be used: 0.5
    // gives 500 of 1000 and 50%.
    EXPECT_EQ(p.system, (GainSliderRow{500, 1000, u"50%"_s, true}));
    // Disabled because micEnabled keeps its default here, yet position and text still follow the
    // gain.
    EXPECT_EQ(p.mic, (GainSliderRow{290, 1000, u"29%"_s, false}));
    // The text gives the level that remains, not the amount taken away. It reads 19% and not 20%
    // because 0.8F lies slightly above 0.8, so 1 - 0.8F falls just short of 0.2 and the percentage
    // is cut off, not rounded.
    EXPECT_EQ(p.duck, (GainSliderRow{800, 800, u"19%"_s, true}));

    in.duckAmount = 0.0F;
    EXPECT_EQ(presentGainPanel(in).duck.percent, u"100%"_s);
    in.duckAmount = 0.3F;
    p = presentGainPanel(in);
    EXPECT_EQ(p.duck.percent, u"70%"_s);
    EXPECT_EQ(p.duck.position, 300);
}

TEST(GainPanelPresentationTest, SliderPositionsStayInsideTheirSlider)
{
    using gain_panel::sliderPosition;
    using gain_panel::sliderValue;
    // The second argument is the end of the slider, not its scale: a value is multiplied by 1000
    // and then held between 0 and that end.
    EXPECT_EQ(sliderPosition(1.5F, 1000), 1000);
    EXPECT_EQ(sliderPosition(-0.2F, 1000), 0);
    EXPECT_EQ(sliderPosition(0.9F, 800), 800) << "the duck slider ends at 0.8";
    // NaN fails every ordered comparison, so a plain clamp could let it through to the integer
    // conversion. It has to come out as 0.
    EXPECT_EQ(sliderPosition(std::numeric_limits<float>::quiet_NaN(), 1000), 0);
    EXPECT_EQ(sliderPosition(0.0004F, 1000), 0);
    // Positions round to the nearest step: 0.4 of a step goes down to 0, half a step goes up to 1.
    EXPECT_EQ(sliderPosition(0.0005F, 1000), 1);
    EXPECT_FLOAT_EQ(sliderValue(800, 800), 0.8F);
    EXPECT_FLOAT_EQ(sliderValue(900, 800), 0.8F);
    EXPECT_FLOAT_EQ(sliderValue(-1, 1000), 0.0F);
    // A position read back from its value is the same position, so showing a value the slider
    // set never moves the slider.
    for (int position = 0; position <= 1000; ++position) {
        // Needs rounding on the way back, since many thousandths have no exact float and may land
        // just below the whole step.
        ASSERT_EQ(sliderPosition(sliderValue(position, 1000), 1000), position);
    }
}

TEST(GainPanelPresentationTest, ThePickerListsSystemDefaultFirstAndMarksTheChoice)
{
    GainPanelInputs in;
    GainPanelPresentation p = presentGainPanel(in);
    // ASSERT stops the test here on a wrong size, so the index below can't run past the list.
    ASSERT_EQ(p.deviceEntries.size(), 1U) << "no devices: System Default alone";
    EXPECT_EQ(p.deviceEntries[0], (InputDeviceEntry{u"System Default"_s, std::nullopt}));
    EXPECT_EQ(p.selectedDeviceIndex, 0);

    in.devices = {{10, u"USB Microphone"_s, u"mic.usb"_s}, {12, u"Built-in"_s, u"mic.builtin"_s}};
    // The choice is matched by this identifier, not by the number or the name that each device
    // also carries.
    in.selectedDeviceUID = u"mic.builtin"_s;
    p = presentGainPanel(in);
    ASSERT_EQ(p.deviceEntries.size(), 3U);
    EXPECT_EQ(p.deviceEntries[1], (InputDeviceEntry{u"USB Microphone"_s, u"mic.usb"_s}));
    // The second device sits at index 2, because System Default takes index 0 and shifts the
    // devices by one.
    EXPECT_EQ(p.selectedDeviceIndex, 2);

    // A stored device that is gone stays chosen, and no entry is marked.
    in.selectedDeviceUID = u"mic.unplugged"_s;
    EXPECT_EQ(presentGainPanel(in).selectedDeviceIndex, -1);
}

// Member order matters: each initializer uses members declared above it, and destruction runs in
// reverse, so the model goes before the switch and state it was given, and the rig goes last.
// GoogleTest builds a new fixture for each test, so no choice or setting held in these members
// carries over.
class GainPanelViewModelTest : public ::testing::Test
{
protected:
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    SpectrumSwitch spectrum{state->spectrumAnalyzer()};
    GainPanelViewModel model{*state, spectrum};
};

TEST_F(GainPanelViewModelTest, SliderPositionsAndSwitchesWriteTheController)
{
    model.setSystemGainPosition(290);
    EXPECT_FLOAT_EQ(state->systemGain(), 0.29F);
    model.setMicGainPosition(1000);
    EXPECT_FLOAT_EQ(state->micGain(), 1.0F);
    // 800 is the end of the duck slider and means 0.8, not full scale.
    model.setDuckPosition(800);
    EXPECT_FLOAT_EQ(state->duckAmount(), 0.8F);
    model.setMicEnabled(true);
    EXPECT_TRUE(state->micEnabled());
    model.setDuckingEnabled(true);
    EXPECT_TRUE(state->duckingEnabled());
    model.toggleMute();
    EXPECT_TRUE(state->micMuted());
    model.toggleMute();
    EXPECT_FALSE(state->micMuted());
}

TEST_F(GainPanelViewModelTest, ThePickerReadsTheDevicesWhenShownAndSystemDefaultForgetsTheChoice)
{
    // Emptied first, so the entries found below can only come from the read that pickerShown does.
    state->setAvailableMicDevices({});
    model.pickerShown();
    const GainPanelPresentation p = model.presentation();
    ASSERT_EQ(p.deviceEntries.size(), 3U) << "the rig's two microphones after System Default";
    EXPECT_EQ(p.deviceEntries[1].uid, u"mic.usb"_s);

    const QString key = QString::fromLatin1(broadcast::BroadcasterState::kSelectedMicDeviceUIDKey);
    // Takes an index into the picker's entries, not into the devices: 2 is the second microphone.
    model.chooseDevice(2);
    EXPECT_EQ(state->selectedMicDeviceUID(), u"mic.builtin"_s);
    EXPECT_TRUE(rig.settings.contains(key));
    model.chooseDevice(0);
    EXPECT_EQ(state->selectedMicDeviceUID(), std::nullopt);
    EXPECT_FALSE(rig.settings.contains(key)) << "System Default removes the stored choice";
    // Three entries are listed, so 7 is past the end and must be ignored rather than used as an
    // index.
    model.chooseDevice(7);
    EXPECT_EQ(state->selectedMicDeviceUID(), std::nullopt) << "no such entry: nothing chosen";

    // A refresh that no longer lists the chosen device keeps the choice.
    model.chooseDevice(1);
    // Changes only what the backend would report. The state learns of it at the next pickerShown.
    rig.backend->sourceList.clear();
    model.pickerShown();
    EXPECT_EQ(state->selectedMicDeviceUID(), u"mic.usb"_s);
    EXPECT_EQ(model.presentation().deviceEntries.size(), 1U);
}

TEST_F(GainPanelViewModelTest, ChangesFromElsewhereAndTheSpectrumButtonAreTold)
{
    // The count is never reset, so the expectations below are running totals: 1 after the mute, 2
    // after the spectrum toggle.
    QSignalSpy changed(&model, &GainPanelViewModel::changed);
    state->setMicMuted(true); // Ctrl+M's neighbour in the menu, say
    EXPECT_EQ(changed.count(), 1);

    // Read rather than assumed, so the checks hold whichever way the spectrum starts.
    const bool wasOn = spectrum.isEnabled();
    model.toggleSpectrum();
    EXPECT_EQ(state->spectrumAnalyzer().isEnabled(), !wasOn);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(model.presentation().spectrumColour,
              wasOn ? ThemeColor::secondaryLabel : ThemeColor::label);
}

} // namespace
} // namespace zelvor::ui
