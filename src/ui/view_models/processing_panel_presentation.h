#pragma once

#include "ui/view_models/processing_presets.h"
#include "ui/view_models/theme_color.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace zelvor::ui {

// The "Audio Processing" tab of the settings: the built-in and the user's presets, the noise
// gate, compressor, limiter and equaliser with their sliders, and what the dynamics stages are
// doing right now.

namespace processing_panel {

inline constexpr char16_t kPresetsSection[] = u"Presets";
inline constexpr char16_t kCustomPresetsSection[] = u"Custom Presets";
inline constexpr char16_t kGateSection[] = u"Noise Gate";
inline constexpr char16_t kCompressorSection[] = u"Compressor";
inline constexpr char16_t kLimiterSection[] = u"Limiter";
inline constexpr char16_t kEqualiserSection[] = u"Equalizer";

inline constexpr char16_t kPresetLabel[] = u"Preset";
inline constexpr char16_t kRatioLabel[] = u"Ratio";
inline constexpr char16_t kRatioHelp[] =
    u"Higher values compress more aggressively (2:1 = gentle, 10:1 = heavy)";

inline constexpr char16_t kGateToggle[] = u"Enable Noise Gate";
inline constexpr char16_t kGateToggleHelp[] =
    u"Silence audio below the threshold to remove background noise";
inline constexpr char16_t kCompressorToggle[] = u"Enable Compressor";
inline constexpr char16_t kCompressorToggleHelp[] =
    u"Reduce dynamic range for a more consistent broadcast level";
inline constexpr char16_t kLimiterToggle[] = u"Enable Limiter";
inline constexpr char16_t kLimiterToggleHelp[] =
    u"Prevent audio from exceeding the ceiling level (brick-wall limiter)";
inline constexpr char16_t kEqualiserToggle[] = u"Enable EQ";
inline constexpr char16_t kEqualiserToggleHelp[] = u"3-band parametric equalizer for tonal shaping";

inline constexpr char16_t kMidFrequencyAccessibleName[] = u"Mid frequency";
inline constexpr char16_t kGainReductionLabel[] = u"Gain Reduction";
inline constexpr char16_t kLimiterReductionLabel[] = u"Limiter GR";

inline constexpr char16_t kLoadPresetText[] = u"Load Preset";
inline constexpr char16_t kLoadPresetSymbol[] = u"slider.horizontal.3";
inline constexpr char16_t kLoadPresetHelp[] = u"Load one of your saved presets";
inline constexpr char16_t kNoSavedPresetsText[] = u"No saved presets";
inline constexpr char16_t kSaveCurrentText[] = u"Save Current\u2026";
inline constexpr char16_t kSaveCurrentSymbol[] = u"square.and.arrow.down";
inline constexpr char16_t kSaveCurrentHelp[] = u"Save the current settings as a preset";
inline constexpr char16_t kUserPresetSymbol[] = u"waveform";
inline constexpr char16_t kDeleteSymbol[] = u"trash";

inline constexpr char16_t kSaveDialogTitle[] = u"Save Preset";
inline constexpr char16_t kSaveDialogMessage[] =
    u"Enter a name for the current audio processing settings.";
inline constexpr char16_t kSaveDialogPlaceholder[] = u"Preset name";
inline constexpr char16_t kSaveDialogSave[] = u"Save";
inline constexpr char16_t kSaveDialogCancel[] = u"Cancel";

/// The sliders of the panel. Each works on whole positions; a position stands for
/// position × multiplier / divisor in the panel's units, so every step lands on an exact value
/// (-1.0 dBFS, 0.5 dB, 10 ms).
enum class Slider
{
    gateThreshold,
    compressorThreshold,
    compressorAttack,
    compressorRelease,
    limiterCeiling,
    eqLowGain,
    eqMidGain,
    eqMidFreq,
    eqHighGain,
};

struct SliderScale
{
    int minimumPosition;
    int maximumPosition;
    int multiplier;
    int divisor;
};

/// Gate -80…-20 and compressor -60…0 dBFS in 1 dB; attack 0.1…100 ms in 0.1 ms; release
/// 10…1000 ms in 10 ms; ceiling -6…0 dBFS in 0.1 dB; gains -12…12 dB in 0.5 dB; mid frequency
/// 200…8000 Hz in 10 Hz.
SliderScale sliderScale(Slider slider);
/// The position that shows `value`: the nearest step, kept inside the slider (a value from a
/// stored preset or the processor may lie outside it).
int sliderPosition(Slider slider, double value);
/// The value a position stands for, the position kept inside the slider.
double sliderValue(Slider slider, int position);

/// The tooltip of a slider.
QString sliderHelp(Slider slider);

/// The mid frequency as the panel writes it: the whole hertz, the fraction dropped (a value that
/// is not finite counts as 0, one beyond the integers as the nearest integer).
long long wholeHertz(double hertz);

/// `Delete "<name>"`: the tooltip of a user preset's delete button.
QString deletePresetHelp(const QString& name);

} // namespace processing_panel

/// One slider with its value row: where it stands, and the label and value beside it.
struct ProcessingSliderRow
{
    processing_panel::Slider slider = processing_panel::Slider::gateThreshold;
    int position = 0;
    int minimum = 0;
    int maximum = 0;
    QString label;
    QString value;
    QString help;

    friend bool operator==(const ProcessingSliderRow&, const ProcessingSliderRow&) = default;
};

/// One of the user's presets as its row and its menu item show it.
struct UserPresetRow
{
    QUuid id;
    QString name;
    QString deleteHelp;

    friend bool operator==(const UserPresetRow&, const UserPresetRow&) = default;
};

struct ProcessingPanelPresentation
{
    /// Index into kProcessorPresets; -1 while no preset is selected.
    int selectedPreset = -1;
    /// The selected preset's sentence; empty while none is selected.
    QString presetDescription;

    /// The user's presets in stored order; the menu shows "No saved presets" when there are none.
    std::vector<UserPresetRow> userPresets;

    /// A stage that is off shows only its switch; its sliders keep their values.
    bool gateEnabled = false;
    ProcessingSliderRow gateThreshold;

    bool compressorEnabled = false;
    ProcessingSliderRow compressorThreshold;
    /// Index into kCompressorRatios.
    int ratio = 0;
    ProcessingSliderRow compressorAttack;
    ProcessingSliderRow compressorRelease;

    bool limiterEnabled = false;
    ProcessingSliderRow limiterCeiling;

    bool eqEnabled = false;
    ProcessingSliderRow eqLowGain;
    /// Labelled "Mid (<whole hertz> Hz)".
    ProcessingSliderRow eqMidGain;
    ProcessingSliderRow eqMidFreq;
    /// The frequency slider's spoken value: "<whole hertz> Hz".
    QString eqMidFreqAccessibleValue;
    ProcessingSliderRow eqHighGain;

    friend bool operator==(const ProcessingPanelPresentation&,
                           const ProcessingPanelPresentation&) = default;
};

/// `selected` is none while the settings are no preset's and none was picked: the picker then
/// shows no preset chosen and no sentence under it, rather than one the stages contradict.
ProcessingPanelPresentation presentProcessingPanel(const ProcessingSettings& settings,
                                                   std::optional<ProcessorPreset> selected,
                                                   const QList<CustomPreset>& userPresets);

/// What the last look at the processor's activity found.
struct ProcessingActivity
{
    bool gateIsOpen = false;
    double compressorGainReduction = 0.0; ///< dB, 0 or negative
    double limiterGainReduction = 0.0;    ///< dB, 0 or negative
    float truePeakLeft = 0.0F;            ///< linear
    float truePeakRight = 0.0F;           ///< linear
    /// Either peak above -1 dBFS.
    bool truePeakExceeded = false;

    friend bool operator==(const ProcessingActivity&, const ProcessingActivity&) = default;
};

/// The processor's figures as one look: the peak warning when either peak is strictly above
/// 0.8912509 (-1 dBFS in single precision).
ProcessingActivity activityFrom(bool gateIsOpen,
                                float compressorGainReduction,
                                float limiterGainReduction,
                                float truePeakLeft,
                                float truePeakRight);

/// The larger peak in dBFS (single precision); minus infinity when both are 0.
float truePeakDBFS(const ProcessingActivity& activity);

struct GainReductionMeterPresentation
{
    QString label;
    /// The signed reduction, "-4.2 dB".
    QString value;
    /// How much of the bar is filled, from the right: 0…1.
    double fraction = 0.0;
    ThemeColor colour = ThemeColor::yellow;

    friend bool operator==(const GainReductionMeterPresentation&,
                           const GainReductionMeterPresentation&) = default;
};

struct ActivityPresentation
{
    /// The gate light: green while open, else grey at half opacity.
    ThemeColor gateLight = ThemeColor::grey;
    double gateLightOpacity = 0.5;
    QString gateText;

    GainReductionMeterPresentation compressor;
    GainReductionMeterPresentation limiter;

    /// The peak indicator: a red or green light, its text and the peak level.
    ThemeColor peakLight = ThemeColor::green;
    QString peakText;
    ThemeColor peakTextColour = ThemeColor::secondaryLabel;
    QString peakLevel;
    ThemeColor peakLevelColour = ThemeColor::secondaryLabel;

    friend bool operator==(const ActivityPresentation&, const ActivityPresentation&) = default;
};

/// The compressor's meter spans 30 dB (orange above 10, red above 20), the limiter's 12 dB
/// (orange above 3, red above 6); otherwise yellow.
ActivityPresentation presentActivity(const ProcessingActivity& activity);

} // namespace zelvor::ui
