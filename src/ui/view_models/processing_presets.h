#pragma once

// The audio processing panel's settings in the panel's own units, the four built-in presets, the
// compressor's ratio choices, the user's own presets as they are stored, and the equaliser's band
// list for the DSP engine.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

namespace zelvor::ui {

/// The built-in presets, in the order the picker lists them.
enum class ProcessorPreset
{
    off,
    voice,
    music,
    loud,
};

inline constexpr std::array<ProcessorPreset, 4> kProcessorPresets{
    ProcessorPreset::off, ProcessorPreset::voice, ProcessorPreset::music, ProcessorPreset::loud};

/// "Off", "Voice", "Music", "Loud": the picker's segment and the preset's identity.
QString presetName(ProcessorPreset preset);
/// The sentence under the picker.
QString presetDescription(ProcessorPreset preset);
/// The preset of exactly this name (case matters); none for any other text.
std::optional<ProcessorPreset> presetNamed(const QString& name);

/// The compressor ratios the panel offers, in the order the picker lists them.
enum class CompressorRatio
{
    ratio1p5,
    ratio2,
    ratio3,
    ratio4,
    ratio8,
    ratio20,
};

inline constexpr std::array<CompressorRatio, 6> kCompressorRatios{CompressorRatio::ratio1p5,
                                                                  CompressorRatio::ratio2,
                                                                  CompressorRatio::ratio3,
                                                                  CompressorRatio::ratio4,
                                                                  CompressorRatio::ratio8,
                                                                  CompressorRatio::ratio20};

/// 1.5, 2, 3, 4, 8 or 20.
double ratioValue(CompressorRatio ratio);
/// "1.5:1", "2:1", … "20:1".
QString ratioDisplayName(CompressorRatio ratio);
/// The choice whose value equals `value` exactly; none for any other value.
std::optional<CompressorRatio> ratioWithValue(double value);
/// The choice nearest to `value`; of two equally near choices the smaller ratio. A value that is
/// not a number gives 1.5:1.
CompressorRatio nearestRatio(double value);

/// Everything the panel edits, in its own units: levels in dBFS, gains in dB, times in
/// milliseconds, the mid frequency in hertz. The defaults are the panel's before it has read the
/// processor.
struct ProcessingSettings
{
    bool gateEnabled = false;
    double gateThreshold = -40.0;
    bool compressorEnabled = false;
    double compressorThreshold = -20.0;
    CompressorRatio compressorRatio = CompressorRatio::ratio2;
    double compressorAttack = 10.0;
    double compressorRelease = 100.0;
    bool limiterEnabled = false;
    double limiterCeiling = -1.0;
    bool eqEnabled = false;
    double eqLowGain = 0.0;
    double eqMidGain = 0.0;
    double eqMidFreq = 1000.0;
    double eqHighGain = 0.0;

    friend bool operator==(const ProcessingSettings&, const ProcessingSettings&) = default;
};

/// Writes the preset's stages into `settings`; the equaliser and whatever the preset does not
/// name stay as they are (Off switches the three stages off and keeps every level and time).
void applyPreset(ProcessingSettings& settings, ProcessorPreset preset);

/// The built-in preset these settings are, judged on the stages' switches, the thresholds, the
/// ratio and the ceiling (exact values; times and the equaliser are not compared), the first
/// match in the order Off, Voice, Music, Loud; none when no preset matches.
std::optional<ProcessorPreset> recognisePreset(const ProcessingSettings& settings);

/// A user's saved preset: a name and a snapshot of every setting. The ratio is kept as its value,
/// so a stored value between the choices is still read.
struct CustomPreset
{
    QUuid id;
    QString name;
    bool gateEnabled = false;
    double gateThreshold = 0.0;
    bool compressorEnabled = false;
    double compressorThreshold = 0.0;
    double compressorRatio = 0.0;
    double compressorAttack = 0.0;
    double compressorRelease = 0.0;
    bool limiterEnabled = false;
    double limiterCeiling = 0.0;
    bool eqEnabled = false;
    double eqLowGain = 0.0;
    double eqMidGain = 0.0;
    double eqMidFreq = 0.0;
    double eqHighGain = 0.0;

    friend bool operator==(const CustomPreset&, const CustomPreset&) = default;
};

/// A preset of these settings under `name` with the given id.
CustomPreset makeCustomPreset(const QUuid& id, const QString& name, const ProcessingSettings& s);
/// The settings a preset loads: every field as stored (also outside the sliders' ranges), the
/// ratio snapped to the nearest choice.
ProcessingSettings settingsOf(const CustomPreset& preset);

/// The settings key of the user's presets.
inline constexpr char kCustomPresetsKey[] = "com.zelvor.broadcaster.customPresets";

/// The stored form: one compact JSON array of one object per preset, in list order, each with
/// the sixteen fields by name ("id" as the upper-case 36-character UUID text). None when a figure
/// is not finite, which JSON cannot carry.
std::optional<QByteArray> encodeCustomPresets(const QList<CustomPreset>& presets);
/// The list from its stored form; none when the text is not such an array or any one object
/// lacks a field or has one of the wrong kind (keys beyond the sixteen are ignored).
std::optional<QList<CustomPreset>> decodeCustomPresets(const QByteArray& json);

/// A preset name as typed, without the spaces and tabs at either end (every Unicode space
/// separator counts as a space; line breaks stay).
QString trimmedPresetName(const QString& name);

/// The equaliser as the DSP engine reads it: a low shelf at 200 Hz and a high shelf at 8000 Hz
/// (q 0.7) and a peaking band (q 1.5) at the mid frequency, one band a line, gains in dB. The
/// figures are written in their shortest exact form with a fraction ("0.0", "1000.0").
QString equaliserBandList(double lowGain, double midFreq, double midGain, double highGain);

} // namespace zelvor::ui
