#pragma once

#include "audio/microphone_manager.h"
#include "ui/view_models/theme_color.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class SpectrumSwitch;

// The gain and microphone panel: the system and microphone gains, the microphone's mute and
// on/off switch, its input device, automatic ducking of the system audio while the microphone
// carries speech, and the spectrum analyser's on/off button.

namespace gain_panel {

inline constexpr char16_t kSystemLabel[] = u"System";
inline constexpr char16_t kMicLabel[] = u"Mic";
inline constexpr char16_t kDuckLabel[] = u"Duck";
inline constexpr char16_t kEnableMicText[] = u"Enable Microphone";
inline constexpr char16_t kInputDeviceLabel[] = u"Input Device";
inline constexpr char16_t kSystemDefaultDevice[] = u"System Default";
inline constexpr char16_t kAutoDuckText[] = u"Auto-Duck System Audio";
inline constexpr char16_t kSpectrumText[] = u"Spectrum Analyzer";
inline constexpr char16_t kSpectrumShortcutHint[] = u"Ctrl+Shift+S";

inline constexpr char16_t kSystemGainHelp[] =
    u"Adjust the system audio volume in the broadcast mix";
inline constexpr char16_t kMicGainHelp[] = u"Adjust the microphone volume in the broadcast mix";
inline constexpr char16_t kEnableMicHelp[] = u"Mix microphone audio into the broadcast (Ctrl+M)";
inline constexpr char16_t kInputDeviceHelp[] = u"Choose which microphone to use for the broadcast";
inline constexpr char16_t kAutoDuckHelp[] =
    u"Automatically lower system audio when speaking into the microphone";
inline constexpr char16_t kDuckAmountHelp[] =
    u"How much to reduce system audio volume when speaking";
inline constexpr char16_t kSpectrumHelp[] = u"Show or hide the real-time frequency spectrum";

inline constexpr char16_t kSystemSymbol[] = u"speaker.wave.2";
inline constexpr char16_t kDuckSymbol[] = u"speaker.wave.1";
inline constexpr char16_t kSpectrumSymbol[] = u"waveform.badge.magnifyingglass";

/// Slider positions per unit of gain: the sliders work on whole steps of 0.001.
inline constexpr int kSliderStepsPerUnit = 1000;
/// The gain sliders run from 0 to 1, the duck slider from 0 to 0.8.
inline constexpr int kGainSliderMaximum = kSliderStepsPerUnit;
inline constexpr float kMaximumDuckAmount = 0.8F;
inline constexpr int kDuckSliderMaximum = 800;

/// The slider position that shows `value` on a slider from 0 to `maximum` positions (rounded to
/// the nearest step, kept inside the slider).
int sliderPosition(float value, int maximum);
/// The value a slider position stands for, inside the slider's range.
float sliderValue(int position, int maximum);

} // namespace gain_panel

/// What the panel shows: the controller's mixer and microphone settings and the analyser's flag.
struct GainPanelInputs
{
    float systemGain = 1.0F;
    float micGain = 1.0F;
    bool micMuted = false;
    bool micEnabled = false;
    bool duckingEnabled = false;
    float duckAmount = 0.3F;
    QList<audio::InputDevice> devices;
    std::optional<QString> selectedDeviceUID;
    bool spectrumEnabled = false;
};

/// One slider row: where the slider stands, its percentage, and whether it can be moved.
struct GainSliderRow
{
    int position = 0;
    int maximum = gain_panel::kGainSliderMaximum;
    QString percent;
    bool enabled = true;

    friend bool operator==(const GainSliderRow&, const GainSliderRow&) = default;
};

/// One entry of the input device picker: "System Default" (no UID) first, then the devices.
struct InputDeviceEntry
{
    QString text;
    std::optional<QString> uid;

    friend bool operator==(const InputDeviceEntry&, const InputDeviceEntry&) = default;
};

struct GainPanelPresentation
{
    GainSliderRow system;
    GainSliderRow mic;
    /// The duck row shows the reduction, 100 × (1 − amount).
    GainSliderRow duck;

    QString muteSymbol;
    ThemeColor muteColour = ThemeColor::secondaryLabel;
    QString muteHelp;
    /// Also the microphone slider's rule: both are shown, dimmed, while the microphone is off.
    bool muteEnabled = false;

    bool micEnabled = false;
    /// The input device picker, the divider and the auto-duck switch.
    bool showMicOptions = false;
    std::vector<InputDeviceEntry> deviceEntries;
    /// The entry of the chosen device; -1 when the stored device is not among them.
    int selectedDeviceIndex = 0;

    bool duckingEnabled = false;
    bool showDuckRow = false;

    /// The spectrum button's text and icon: the primary colour while the analyser is on.
    ThemeColor spectrumColour = ThemeColor::secondaryLabel;

    friend bool operator==(const GainPanelPresentation&, const GainPanelPresentation&) = default;
};

GainPanelPresentation presentGainPanel(const GainPanelInputs& inputs);

/// The panel without its widgets: reads the controller and the spectrum switch into the panel's
/// inputs and writes the user's changes straight into the controller, which passes them on to a
/// running capture. It holds no state of its own.
///
/// Thread: main.
class GainPanelViewModel final : public QObject
{
    Q_OBJECT
public:
    /// Both arguments outlive the view model.
    GainPanelViewModel(broadcast::BroadcasterState& state,
                       SpectrumSwitch& spectrum,
                       QObject* parent = nullptr);

    GainPanelInputs inputs() const;
    GainPanelPresentation presentation() const { return presentGainPanel(inputs()); }

    void setSystemGainPosition(int position);
    void setMicGainPosition(int position);
    void setDuckPosition(int position);
    void toggleMute();
    void setMicEnabled(bool enabled);
    void setDuckingEnabled(bool enabled);
    /// The picker's entry `index` was chosen: "System Default" stores no device.
    void chooseDevice(int index);
    /// The picker has appeared: the device list is read anew. The choice stays as it is, even
    /// when the chosen device is no longer listed.
    void pickerShown();
    void toggleSpectrum();

Q_SIGNALS:
    /// Something the panel shows may have changed.
    void changed();

private:
    broadcast::BroadcasterState& m_state;
    SpectrumSwitch& m_spectrum;
};

} // namespace zelvor::ui
