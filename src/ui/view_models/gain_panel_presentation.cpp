/*
 * Turns the controller's mixer settings and the spectrum switch into what the gain panel shows,
 * and turns slider positions and picker indexes back into settings. Reading goes from inputs()
 * through presentGainPanel(), which touches no controller. Writing goes through the setters to the
 * controller or the switch, whose signals come back as changed() and tell the widgets to ask for a
 * new presentation.
 */
#include "ui/view_models/gain_panel_presentation.h"

#include "broadcast/broadcaster_state.h"
#include "ui/view_models/spectrum_switch.h"
#include "ui/view_models/view_format.h"

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace gain_panel {

int sliderPosition(float value, int maximum)
{
    // A NaN would pass through std::clamp, since its comparisons are all false, and converting it
    // to int is undefined.
    if (std::isnan(value)) {
        return 0;
    }
    // Clamping happens while the number is still a double, so a huge or infinite value can't
    // overflow the int. For example, 0.3 gives 300, and 1.7 with a maximum of 1000 gives 1000.
    const double scaled = std::round(double(value) * kSliderStepsPerUnit);
    return int(std::clamp(scaled, 0.0, double(maximum)));
}

float sliderValue(int position, int maximum)
{
    // The position is clamped first, so 900 on the duck slider, whose maximum is 800, gives 0.8.
    return float(std::clamp(position, 0, maximum)) / float(kSliderStepsPerUnit);
}

} // namespace gain_panel

namespace {

// The percentage has its own argument because the duck row places its slider by the amount but
// prints the complement: an amount of 0.25 stands at position 250 while the fraction shown is
// 0.75.
GainSliderRow sliderRow(float value, int maximum, float shownFraction, bool enabled)
{
    GainSliderRow row;
    row.position = gain_panel::sliderPosition(value, maximum);
    row.maximum = maximum;
    row.percent = format::truncatedPercent(shownFraction);
    row.enabled = enabled;
    return row;
}

} // namespace

GainPanelPresentation presentGainPanel(const GainPanelInputs& inputs)
{
    using namespace gain_panel;
    GainPanelPresentation p;
    p.system = sliderRow(inputs.systemGain, kGainSliderMaximum, inputs.systemGain, true);
    p.mic = sliderRow(inputs.micGain, kGainSliderMaximum, inputs.micGain, inputs.micEnabled);
    p.duck = sliderRow(inputs.duckAmount, kDuckSliderMaximum, 1.0F - inputs.duckAmount, true);

    // A muted microphone says so even while it is off, so that switching it on brings no surprise.
    p.muteSymbol = inputs.micMuted ? u"mic.slash.fill"_s : u"mic"_s;
    p.muteColour = inputs.micMuted ? ThemeColor::red : ThemeColor::secondaryLabel;
    p.muteHelp = inputs.micMuted ? u"Unmute microphone"_s : u"Mute microphone"_s;
    p.muteEnabled = inputs.micEnabled;

    p.micEnabled = inputs.micEnabled;
    p.showMicOptions = inputs.micEnabled;
    p.deviceEntries.reserve(std::size_t(inputs.devices.size()) + 1);
    // The default entry always comes first, which puts device i of the input list at entry i + 1.
    p.deviceEntries.push_back({QString::fromUtf16(kSystemDefaultDevice), std::nullopt});
    for (const audio::InputDevice& device : inputs.devices) {
        p.deviceEntries.push_back({device.name, device.uid});
    }
    // Stays -1 unless an entry matches. An empty selection equals the empty uid of entry 0, so
    // having no stored device selects the default; if two entries share a uid, the first wins.
    p.selectedDeviceIndex = -1;
    for (std::size_t i = 0; i < p.deviceEntries.size(); ++i) {
        if (p.deviceEntries[i].uid == inputs.selectedDeviceUID) {
            p.selectedDeviceIndex = int(i);
            break;
        }
    }

    p.duckingEnabled = inputs.duckingEnabled;
    p.showDuckRow = inputs.micEnabled && inputs.duckingEnabled;
    p.spectrumColour = inputs.spectrumEnabled ? ThemeColor::label : ThemeColor::secondaryLabel;
    return p;
}

GainPanelViewModel::GainPanelViewModel(broadcast::BroadcasterState& state,
                                       SpectrumSwitch& spectrum,
                                       QObject* parent)
    : QObject(parent), m_state(state), m_spectrum(spectrum)
{
    using broadcast::BroadcasterState;
    // The pointers can share one braced list because these signals have the same signature.
    for (const auto signal : {&BroadcasterState::systemGainChanged,
                              &BroadcasterState::micGainChanged,
                              &BroadcasterState::micMutedChanged,
                              &BroadcasterState::micEnabledChanged,
                              &BroadcasterState::duckingEnabledChanged,
                              &BroadcasterState::duckAmountChanged,
                              &BroadcasterState::availableMicDevicesChanged,
                              &BroadcasterState::selectedMicDeviceUIDChanged}) {
        connect(&m_state, signal, this, &GainPanelViewModel::changed);
    }
    connect(&m_spectrum, &SpectrumSwitch::enabledChanged, this, &GainPanelViewModel::changed);
}

// Everything is read again on each call, so a presentation is a snapshot that goes stale at the
// next changed().
GainPanelInputs GainPanelViewModel::inputs() const
{
    GainPanelInputs in;
    in.systemGain = m_state.systemGain();
    in.micGain = m_state.micGain();
    in.micMuted = m_state.micMuted();
    in.micEnabled = m_state.micEnabled();
    in.duckingEnabled = m_state.duckingEnabled();
    in.duckAmount = m_state.duckAmount();
    in.devices = m_state.availableMicDevices();
    in.selectedDeviceUID = m_state.selectedMicDeviceUID();
    in.spectrumEnabled = m_spectrum.isEnabled();
    return in;
}

void GainPanelViewModel::setSystemGainPosition(int position)
{
    m_state.setSystemGain(gain_panel::sliderValue(position, gain_panel::kGainSliderMaximum));
}

void GainPanelViewModel::setMicGainPosition(int position)
{
    m_state.setMicGain(gain_panel::sliderValue(position, gain_panel::kGainSliderMaximum));
}

void GainPanelViewModel::setDuckPosition(int position)
{
    m_state.setDuckAmount(gain_panel::sliderValue(position, gain_panel::kDuckSliderMaximum));
}

void GainPanelViewModel::toggleMute()
{
    m_state.setMicMuted(!m_state.micMuted());
}

void GainPanelViewModel::setMicEnabled(bool enabled)
{
    m_state.setMicEnabled(enabled);
}

void GainPanelViewModel::setDuckingEnabled(bool enabled)
{
    m_state.setDuckingEnabled(enabled);
}

void GainPanelViewModel::chooseDevice(int index)
{
    // The index counts in the entries as they stand now, including the default at 0, whose empty
    // uid clears the stored choice. An index outside them, such as -1 for no selection, changes
    // nothing.
    const GainPanelPresentation shown = presentation();
    if (index < 0 || std::size_t(index) >= shown.deviceEntries.size()) {
        return;
    }
    m_state.setSelectedMicDeviceUID(shown.deviceEntries[std::size_t(index)].uid);
}

void GainPanelViewModel::pickerShown()
{
    m_state.refreshMicDevices();
}

void GainPanelViewModel::toggleSpectrum()
{
    m_spectrum.toggle();
}

} // namespace zelvor::ui
