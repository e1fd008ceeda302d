/*
 * Holds the rules behind the presets: what each built-in preset sets, how settings are matched
 * back to one, and how the user's own presets are saved and read. applyPreset and recognisePreset
 * are two sides of the same figures and must change together. A user preset goes from settings
 * through makeCustomPreset to encodeCustomPresets, and returns through decodeCustomPresets and
 * settingsOf. Encoder and decoder walk the same two field tables, which keeps their keys in step.
 * The last functions trim a typed name and write the equaliser's band list as text.
 */
#include "ui/view_models/processing_presets.h"

#include "ui/view_models/view_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

// presetNamed finds a preset by comparing with these texts, so they must stay distinct, and a
// changed one no longer matches text kept from before.
QString presetName(ProcessorPreset preset)
{
    switch (preset) {
    case ProcessorPreset::off:
        return u"Off"_s;
    case ProcessorPreset::voice:
        return u"Voice"_s;
    case ProcessorPreset::music:
        return u"Music"_s;
    case ProcessorPreset::loud:
        return u"Loud"_s;
    }
    return {};
}

// The sentences quote ratios, thresholds and ceilings that applyPreset sets, so a change there
// needs a change here.
QString presetDescription(ProcessorPreset preset)
{
    switch (preset) {
    case ProcessorPreset::off:
        return u"All processing disabled. Audio passes through unmodified."_s;
    case ProcessorPreset::voice:
        return u"Noise gate + gentle compression (4:1, -25 dB). Ideal for spoken word."_s;
    case ProcessorPreset::music:
        return u"Light compression (2:1, -20 dB) + limiter at -1 dBFS. Clean music broadcast."_s;
    case ProcessorPreset::loud:
        return u"Aggressive compression (8:1, -15 dB) + limiter at -0.5 dBFS. Maximum loudness."_s;
    }
    return {};
}

std::optional<ProcessorPreset> presetNamed(const QString& name)
{
    for (const ProcessorPreset preset : kProcessorPresets) {
        if (presetName(preset) == name) {
            return preset;
        }
    }
    return std::nullopt;
}

double ratioValue(CompressorRatio ratio)
{
    switch (ratio) {
    case CompressorRatio::ratio1p5:
        return 1.5;
    case CompressorRatio::ratio2:
        return 2.0;
    case CompressorRatio::ratio3:
        return 3.0;
    case CompressorRatio::ratio4:
        return 4.0;
    case CompressorRatio::ratio8:
        return 8.0;
    case CompressorRatio::ratio20:
        return 20.0;
    }
    // Only a value that is no enumerator gets here; a ratio of 1 means no compression.
    return 1.0;
}

QString ratioDisplayName(CompressorRatio ratio)
{
    const double value = ratioValue(ratio);
    // Only 1.5 has a fraction to show; the other choices are whole numbers and lose nothing
    // without decimals.
    return (ratio == CompressorRatio::ratio1p5 ? QString::asprintf("%.1f", value)
                                               : format::noDecimals(value)) +
           u":1"_s;
}

std::optional<CompressorRatio> ratioWithValue(double value)
{
    for (const CompressorRatio ratio : kCompressorRatios) {
        // Exact comparison works because 1.5 and the whole ratios have exact doubles. A value such
        // as 2.0001 matches nothing; nearestRatio is the tolerant lookup.
        if (ratioValue(ratio) == value) {
            return ratio;
        }
    }
    return std::nullopt;
}

// The tie rule relies on kCompressorRatios being in ascending order: 6.0 is 2 away from both 4 and
// 8, and 4 is met first.
CompressorRatio nearestRatio(double value)
{
    CompressorRatio best = kCompressorRatios.front();
    // For NaN or an infinity no later distance compares as smaller, so the first choice stands.
    double bestDistance = std::abs(ratioValue(best) - value);
    for (const CompressorRatio ratio : kCompressorRatios) {
        const double distance = std::abs(ratioValue(ratio) - value);
        // Only a strictly nearer choice wins, so a tie keeps the smaller ratio.
        if (distance < bestDistance) {
            best = ratio;
            bestDistance = distance;
        }
    }
    return best;
}

// Settings that have just had a preset applied are recognised as that same preset. Fields a case
// does not assign keep their old values.
void applyPreset(ProcessingSettings& s, ProcessorPreset preset)
{
    switch (preset) {
    case ProcessorPreset::off:
        s.gateEnabled = false;
        s.compressorEnabled = false;
        s.limiterEnabled = false;
        return;
    case ProcessorPreset::voice:
        s.gateEnabled = true;
        s.gateThreshold = -40.0;
        s.compressorEnabled = true;
        s.compressorThreshold = -25.0;
        s.compressorRatio = CompressorRatio::ratio4;
        s.compressorAttack = 10.0;
        s.compressorRelease = 100.0;
        // The ceiling is not touched, so it is still there when the limiter is switched on again.
        s.limiterEnabled = false;
        return;
    case ProcessorPreset::music:
        // The gate's threshold keeps its value here and in the loud preset, as the gate is off in
        // both.
        s.gateEnabled = false;
        s.compressorEnabled = true;
        s.compressorThreshold = -20.0;
        s.compressorRatio = CompressorRatio::ratio2;
        s.compressorAttack = 20.0;
        s.compressorRelease = 200.0;
        s.limiterEnabled = true;
        s.limiterCeiling = -1.0;
        return;
    case ProcessorPreset::loud:
        s.gateEnabled = false;
        s.compressorEnabled = true;
        s.compressorThreshold = -15.0;
        s.compressorRatio = CompressorRatio::ratio8;
        s.compressorAttack = 5.0;
        s.compressorRelease = 50.0;
        s.limiterEnabled = true;
        s.limiterCeiling = -0.5;
        return;
    }
}

std::optional<ProcessorPreset> recognisePreset(const ProcessingSettings& s)
{
    // Off goes by the three switches alone, so leftover thresholds and ratios do not matter.
    if (!s.gateEnabled && !s.compressorEnabled && !s.limiterEnabled) {
        return ProcessorPreset::off;
    }
    const auto compressorAt = [&s](double threshold, CompressorRatio ratio) {
        return s.compressorEnabled && s.compressorThreshold == threshold &&
               s.compressorRatio == ratio;
    };
    // Exact comparison suits these levels, since applyPreset writes the same literals and whole
    // slider steps give the same doubles. Moving the compressor threshold from -25 to -26 ends the
    // match, while a changed attack time does not.
    if (s.gateEnabled && s.gateThreshold == -40.0 && compressorAt(-25.0, CompressorRatio::ratio4) &&
        !s.limiterEnabled) {
        return ProcessorPreset::voice;
    }
    if (!s.gateEnabled && compressorAt(-20.0, CompressorRatio::ratio2) && s.limiterEnabled &&
        s.limiterCeiling == -1.0) {
        return ProcessorPreset::music;
    }
    if (!s.gateEnabled && compressorAt(-15.0, CompressorRatio::ratio8) && s.limiterEnabled &&
        s.limiterCeiling == -0.5) {
        return ProcessorPreset::loud;
    }
    return std::nullopt;
}

// A new setting has to be copied here and in settingsOf, and listed in a field table below, or it
// is lost on the way to or from storage. The name is taken as given; trimming it is left to the
// caller.
CustomPreset makeCustomPreset(const QUuid& id, const QString& name, const ProcessingSettings& s)
{
    CustomPreset p;
    p.id = id;
    p.name = name;
    p.gateEnabled = s.gateEnabled;
    p.gateThreshold = s.gateThreshold;
    p.compressorEnabled = s.compressorEnabled;
    p.compressorThreshold = s.compressorThreshold;
    p.compressorRatio = ratioValue(s.compressorRatio);
    p.compressorAttack = s.compressorAttack;
    p.compressorRelease = s.compressorRelease;
    p.limiterEnabled = s.limiterEnabled;
    p.limiterCeiling = s.limiterCeiling;
    p.eqEnabled = s.eqEnabled;
    p.eqLowGain = s.eqLowGain;
    p.eqMidGain = s.eqMidGain;
    p.eqMidFreq = s.eqMidFreq;
    p.eqHighGain = s.eqHighGain;
    return p;
}

ProcessingSettings settingsOf(const CustomPreset& p)
{
    ProcessingSettings s;
    s.gateEnabled = p.gateEnabled;
    s.gateThreshold = p.gateThreshold;
    s.compressorEnabled = p.compressorEnabled;
    s.compressorThreshold = p.compressorThreshold;
    // Snapping is one-way: a stored 3.4 loads as 3:1, and saving those settings again writes 3.0.
    s.compressorRatio = nearestRatio(p.compressorRatio);
    s.compressorAttack = p.compressorAttack;
    s.compressorRelease = p.compressorRelease;
    s.limiterEnabled = p.limiterEnabled;
    s.limiterCeiling = p.limiterCeiling;
    s.eqEnabled = p.eqEnabled;
    s.eqLowGain = p.eqLowGain;
    s.eqMidGain = p.eqMidGain;
    s.eqMidFreq = p.eqMidFreq;
    s.eqHighGain = p.eqHighGain;
    return s;
}

namespace {

// The fields of a stored preset, by the names they are stored under.
struct BoolField
{
    const char16_t* key;
    // A pointer to member lets one loop read or write the field of whichever preset it is handed.
    bool CustomPreset::*member;
};
struct NumberField
{
    const char16_t* key;
    double CustomPreset::*member;
};

// Together with the ten numbers below, the id and the name, these make the sixteen stored fields.
// The decoder requires every key listed, so adding or renaming an entry makes lists stored earlier
// unreadable.
constexpr std::array<BoolField, 4> kBoolFields{{
    {u"gateEnabled", &CustomPreset::gateEnabled},
    {u"compressorEnabled", &CustomPreset::compressorEnabled},
    {u"limiterEnabled", &CustomPreset::limiterEnabled},
    {u"eqEnabled", &CustomPreset::eqEnabled},
}};

// The ratio is stored as a plain number, not as one of the choices, so the order of
// CompressorRatio does not affect stored data.
constexpr std::array<NumberField, 10> kNumberFields{{
    {u"gateThreshold", &CustomPreset::gateThreshold},
    {u"compressorThreshold", &CustomPreset::compressorThreshold},
    {u"compressorRatio", &CustomPreset::compressorRatio},
    {u"compressorAttack", &CustomPreset::compressorAttack},
    {u"compressorRelease", &CustomPreset::compressorRelease},
    {u"limiterCeiling", &CustomPreset::limiterCeiling},
    {u"eqLowGain", &CustomPreset::eqLowGain},
    {u"eqMidGain", &CustomPreset::eqMidGain},
    {u"eqMidFreq", &CustomPreset::eqMidFreq},
    {u"eqHighGain", &CustomPreset::eqHighGain},
}};

// 32 hexadecimal digits and 4 hyphens.
constexpr qsizetype kUuidTextLength = 36;

std::optional<QUuid> uuidFromText(const QString& text)
{
    // Only the plain 36-character form: no braces, no other spelling QUuid would also take.
    if (text.size() != kUuidTextLength) {
        return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    // QUuid gives a null id for text it cannot read, but the all-zero text also reads as null.
    // Comparing the text keeps that one valid spelling.
    if (id.isNull() && text != u"00000000-0000-0000-0000-000000000000"_s) {
        return std::nullopt;
    }
    return id;
}

// Gives a preset only when every field is present with the right type, so a half-filled one is
// never returned.
std::optional<CustomPreset> presetFromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(u"id"_s);
    const QJsonValue name = object.value(u"name"_s);
    // A missing key yields an undefined value, which fails the type test, so this covers absent
    // fields as well as wrong kinds. The loops below rely on the same behaviour.
    if (!id.isString() || !name.isString()) {
        return std::nullopt;
    }
    CustomPreset preset;
    const auto uuid = uuidFromText(id.toString());
    if (!uuid) {
        return std::nullopt;
    }
    preset.id = *uuid;
    preset.name = name.toString();
    for (const BoolField& field : kBoolFields) {
        const QJsonValue flag = object.value(QString::fromUtf16(field.key));
        // Nothing is converted: a 1 or a "true" in place of a JSON boolean is refused.
        if (!flag.isBool()) {
            return std::nullopt;
        }
        preset.*field.member = flag.toBool();
    }
    for (const NumberField& field : kNumberFields) {
        const QJsonValue number = object.value(QString::fromUtf16(field.key));
        // JSON has a single number type, so -40 written without a fraction passes too.
        if (!number.isDouble()) {
            return std::nullopt;
        }
        preset.*field.member = number.toDouble();
    }
    return preset;
}

} // namespace

std::optional<QByteArray> encodeCustomPresets(const QList<CustomPreset>& presets)
{
    QJsonArray list;
    for (const CustomPreset& preset : presets) {
        QJsonObject object;
        // QUuid writes lower-case digits, hence the upper-casing. Reading takes either case, so
        // the id survives the round trip.
        object.insert(u"id"_s, preset.id.toString(QUuid::WithoutBraces).toUpper());
        object.insert(u"name"_s, preset.name);
        for (const BoolField& field : kBoolFields) {
            object.insert(QString::fromUtf16(field.key), preset.*field.member);
        }
        for (const NumberField& field : kNumberFields) {
            const double number = preset.*field.member;
            // One such figure gives up the whole list instead of leaving a preset out. Qt would
            // write it as null, which presetFromJson refuses, making the whole stored list
            // unreadable.
            if (!std::isfinite(number)) {
                return std::nullopt;
            }
            object.insert(QString::fromUtf16(field.key), number);
        }
        list.append(object);
    }
    // An empty list becomes "[]" and decodes to an empty list again, which is distinct from the
    // none that marks a failure.
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

std::optional<QList<CustomPreset>> decodeCustomPresets(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Valid JSON with an object at the top is refused as well; the list must be the outermost
    // value.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    QList<CustomPreset> presets;
    const QJsonArray list = document.array();
    presets.reserve(list.size());
    for (const QJsonValue value : list) {
        auto preset = presetFromJson(value);
        // One unreadable entry discards the whole result, so a caller never mistakes part of the
        // list for all of it. Repeated ids are not checked for and stay in the list.
        if (!preset) {
            return std::nullopt;
        }
        presets.append(std::move(*preset));
    }
    return presets;
}

QString trimmedPresetName(const QString& name)
{
    // QString::trimmed would strip line breaks as well. The category test also covers the no-break
    // space.
    const auto isBlank = [](QChar c) {
        return c == u'\t' || c.category() == QChar::Separator_Space;
    };
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && isBlank(name.at(begin))) {
        ++begin;
    }
    // The bound on begin stops the scan when the name is all blanks, which gives an empty text.
    // With two spaces before "My mix" and a tab after it, begin is 2 and end goes from 9 to 8,
    // leaving the six characters between.
    while (end > begin && isBlank(name.at(end - 1))) {
        --end;
    }
    return name.mid(begin, end - begin);
}

// The middle band's frequency comes before its gain in the arguments. All four are doubles, so
// swapped arguments would compile without complaint.
QString equaliserBandList(double lowGain, double midFreq, double midGain, double highGain)
{
    using format::roundTripDecimal;
    // The text is a JSON array that has all three bands even when every gain is 0. The fixed 200
    // and 8000 also appear in the panel's labels and tooltips, so they have to change together.
    return u"[\n"
           u"    {\"type\":\"low_shelf\",\"freq\":200,\"q\":0.7,\"gain\":"_s +
           roundTripDecimal(lowGain) +
           u"},\n"
           u"    {\"type\":\"peaking\",\"freq\":"_s +
           roundTripDecimal(midFreq) + u",\"q\":1.5,\"gain\":"_s + roundTripDecimal(midGain) +
           u"},\n"
           u"    {\"type\":\"high_shelf\",\"freq\":8000,\"q\":0.7,\"gain\":"_s +
           roundTripDecimal(highGain) + u"}\n]"_s;
}

} // namespace zelvor::ui
