/*
 * Turns a stream configuration into JSON, request text and display text, and reads it back from
 * JSON. Bytes are parsed to an object, the object goes through one reader that remembers its first
 * fault, and the result is either a full configuration or that one error; load() replaces an error
 * with the defaults. Two constant tables near the end tie each codec and quality preset to its
 * stored name, label and further values, and the lookup functions after them read those rows.
 */
#include "model/stream_config.h"

#include "common/info_table.h"
#include "common/settings_store.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace zelvor::model {

using namespace Qt::StringLiterals;
using common::Expected;
using common::Unexpected;

namespace {

using Error = StreamConfigDecodeError;
using Reason = StreamConfigDecodeError::Reason;

namespace key {
// toJson() writes these names and fromJson() requires each of them, so a renamed key makes stored
// configurations fail with missingKey.
const QString serverURL = u"serverURL"_s;
const QString port = u"port"_s;
const QString mountpoint = u"mountpoint"_s;
const QString username = u"username"_s;
const QString streamKey = u"streamKey"_s;
const QString contentType = u"contentType"_s;
const QString bitrate = u"bitrate"_s;
const QString keepInMenuBar = u"keepInMenuBar"_s;
const QString apiBaseURL = u"apiBaseURL"_s;
const QString useTLS = u"useTLS"_s;
const QString normalizeLoudness = u"normalizeLoudness"_s;
} // namespace key

// Reads one required key of the JSON object. Each reader answers the first fault it finds, so a
// decode reports the first missing or malformed key in field order.
class FieldReader
{
public:
    explicit FieldReader(const QJsonObject& json) : m_json(json) {}

    const std::optional<Error>& error() const { return m_error; }

    QString text(const QString& name)
    {
        const QJsonValue value = required(name);
        // An undefined value means the fault is already recorded by required(); toString() then
        // gives an empty text, which fromJson() discards.
        if (!value.isUndefined() && !value.isString()) {
            fail(Reason::wrongType, name);
        }
        return value.toString();
    }

    bool flag(const QString& name)
    {
        const QJsonValue value = required(name);
        if (!value.isUndefined() && !value.isBool()) {
            fail(Reason::wrongType, name);
        }
        return value.toBool();
    }

    std::int64_t wholeNumber(const QString& name, std::int64_t minimum, std::int64_t maximum)
    {
        const QJsonValue value = required(name);
        if (value.isUndefined()) {
            return 0;
        }
        if (!value.isDouble()) {
            fail(Reason::wrongType, name);
            return 0;
        }
        const double number = value.toDouble();
        // JSON has a single number type, so fractions are caught here: 8088.5 is a wrong type,
        // 8088.0 passes.
        if (!std::isfinite(number) || std::trunc(number) != number) {
            fail(Reason::wrongType, name);
            return 0;
        }
        // 2^63: the first value a signed 64-bit integer cannot hold.
        constexpr double kTwoPow63 = 9223372036854775808.0;
        // Checked before toInteger(), which answers 0 for a number it cannot hold: 1e30 would
        // otherwise read as 0 and pass as a port.
        if (number < -kTwoPow63 || number >= kTwoPow63) {
            fail(Reason::outOfRange, name);
            return 0;
        }
        // Read from the JSON value rather than from the double, which rounds integers beyond 2^53.
        const std::int64_t whole = value.toInteger();
        if (whole < minimum || whole > maximum) {
            fail(Reason::outOfRange, name);
            return 0;
        }
        return whole;
    }

    StreamConfig::ContentType contentType(const QString& name)
    {
        const QString raw = text(name);
        // opus is only a placeholder here and below: an error is set, so fromJson() returns no
        // configuration.
        if (m_error) {
            return StreamConfig::ContentType::opus;
        }
        const auto type = contentTypeFromRawValue(raw);
        if (!type) {
            fail(Reason::unknownValue, name);
            return StreamConfig::ContentType::opus;
        }
        return *type;
    }

private:
    QJsonValue required(const QString& name)
    {
        // After the first fault each further read ends here, so later keys are not looked up and
        // their readers return placeholder values.
        if (m_error) {
            return QJsonValue(QJsonValue::Undefined);
        }
        const auto found = m_json.constFind(name);
        if (found == m_json.constEnd()) {
            fail(Reason::missingKey, name);
            return QJsonValue(QJsonValue::Undefined);
        }
        return *found;
    }

    void fail(Reason reason, const QString& name)
    {
        if (!m_error) {
            m_error = Error{reason, name};
        }
    }

    // Held by reference: the object must outlive the reader.
    const QJsonObject& m_json;
    std::optional<Error> m_error;
};

} // namespace

QString StreamConfigDecodeError::description() const
{
    switch (reason) {
    case Reason::notJson:
        return u"The stream configuration is not a JSON object."_s;
    case Reason::missingKey:
        return u"The stream configuration has no \"%1\"."_s.arg(key);
    case Reason::wrongType:
        return u"The stream configuration's \"%1\" has the wrong type."_s.arg(key);
    case Reason::outOfRange:
        return u"The stream configuration's \"%1\" is out of range."_s.arg(key);
    case Reason::unknownValue:
        return u"The stream configuration's \"%1\" is not a known value."_s.arg(key);
    }
    return {};
}

QString StreamConfig::authorizationHeader() const
{
    // Basic authentication joins the two with a colon and encodes the UTF-8 bytes: "source" and
    // "abc" give "Basic c291cmNlOmFiYw==". Base64 is plain ASCII, so fromLatin1() loses nothing.
    const QByteArray credentials = (username + u':' + streamKey).toUtf8();
    return u"Basic "_s + QString::fromLatin1(credentials.toBase64());
}

QString StreamConfig::connectionURL() const
{
    // Nothing is put between port and mountpoint, so the mountpoint has to bring its leading
    // slash: 8088 and "/live" end the text in ":8088/live".
    return (useTLS ? u"https"_s : u"http"_s) + u"://"_s + serverURL + u':' + QString::number(port) +
           mountpoint;
}

QString StreamConfig::bitrateDisplayString() const
{
    return QString::number(bitrate / 1000) + u" kbps"_s;
}

void StreamConfig::applyPreset(QualityPreset preset)
{
    // custom leaves codec and bitrate as they are; the 128000 in its table row is not applied.
    if (preset == QualityPreset::custom) {
        return;
    }
    contentType = ContentType::opus;
    // The qualifier is needed: inside the class, bitrate names the field and hides the function.
    // low, for example, sets 64000.
    bitrate = model::bitrate(preset);
}

QJsonObject StreamConfig::toJson() const
{
    // The bitrate is cast because std::int64_t is long on some platforms, which matches no
    // QJsonValue constructor exactly and would be ambiguous. The codec goes out as the raw text of
    // its table row.
    return QJsonObject{
        {key::serverURL, serverURL},
        {key::port, port},
        {key::mountpoint, mountpoint},
        {key::username, username},
        {key::streamKey, streamKey},
        {key::contentType, rawValue(contentType)},
        {key::bitrate, static_cast<qint64>(bitrate)},
        {key::keepInMenuBar, keepInMenuBar},
        {key::apiBaseURL, apiBaseURL},
        {key::useTLS, useTLS},
        {key::normalizeLoudness, normalizeLoudness},
    };
}

Expected<StreamConfig, StreamConfigDecodeError> StreamConfig::fromJson(const QJsonObject& json)
{
    FieldReader reader(json);
    // The fields are read without a check in between; the reader keeps the first fault, so moving
    // a line changes which key an error names when several are bad.
    StreamConfig config;
    config.serverURL = reader.text(key::serverURL);
    config.port = static_cast<std::uint16_t>(reader.wholeNumber(key::port, 0, 65535));
    config.mountpoint = reader.text(key::mountpoint);
    config.username = reader.text(key::username);
    config.streamKey = reader.text(key::streamKey);
    config.contentType = reader.contentType(key::contentType);
    // The limits are those of the type alone, so zero and negative bitrates decode as they are.
    config.bitrate = reader.wholeNumber(key::bitrate,
                                        std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max());
    config.keepInMenuBar = reader.flag(key::keepInMenuBar);
    config.apiBaseURL = reader.text(key::apiBaseURL);
    config.useTLS = reader.flag(key::useTLS);
    config.normalizeLoudness = reader.flag(key::normalizeLoudness);
    if (reader.error()) {
        return Unexpected(*reader.error());
    }
    return config;
}

Expected<StreamConfig, StreamConfigDecodeError> StreamConfig::fromJson(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A text such as "[]" parses without error but is no object, and gives notJson too, with no
    // key to name.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return Unexpected(StreamConfigDecodeError{Reason::notJson, {}});
    }
    return fromJson(document.object());
}

StreamConfig StreamConfig::load(const common::SettingsStore& settings)
{
    const auto stored = settings.data(QString::fromLatin1(kLegacyStreamConfigKey));
    if (!stored) {
        return StreamConfig();
    }
    // One unreadable field drops the whole stored configuration, not just that field, and the
    // caller cannot tell this from nothing stored.
    return fromJson(*stored).value_or(StreamConfig());
}

namespace {

struct ContentTypeInfo
{
    StreamConfig::ContentType type;
    // Written to JSON and matched on reading, so changing a raw text makes configurations stored
    // with the old one fail with unknownValue.
    const char16_t* raw;
    const char16_t* display;
    const char16_t* extension;
};

// In the order the editors list them.
constexpr ContentTypeInfo kContentTypes[] = {
    {StreamConfig::ContentType::opus, u"audio/ogg", u"Opus (Ogg)", u"ogg"},
    {StreamConfig::ContentType::mp3, u"audio/mpeg", u"MP3", u"mp3"},
    {StreamConfig::ContentType::aac, u"audio/aac", u"AAC (ADTS)", u"aac"},
};

struct QualityPresetInfo
{
    StreamConfig::QualityPreset preset;
    const char16_t* raw;
    const char16_t* display;
    std::int64_t bitrate;
    const char16_t* description;
};

// Row order is the order allQualityPresets() returns. The first four descriptions repeat the
// bitrate in words, so the two have to be changed together.
constexpr QualityPresetInfo kQualityPresets[] = {
    {StreamConfig::QualityPreset::low,
     u"low",
     u"Low",
     64000,
     u"64 kbps Opus -- Saves bandwidth, suitable for speech"},
    {StreamConfig::QualityPreset::medium,
     u"medium",
     u"Medium",
     128000,
     u"128 kbps Opus -- Good balance of quality and bandwidth"},
    {StreamConfig::QualityPreset::high,
     u"high",
     u"High",
     192000,
     u"192 kbps Opus -- Excellent quality for music streaming"},
    {StreamConfig::QualityPreset::lossless,
     u"lossless",
     u"Lossless",
     320000,
     u"320 kbps Opus -- Transparent, near-lossless quality"},
    {StreamConfig::QualityPreset::custom,
     u"custom",
     u"Custom",
     128000,
     u"Manual codec and bitrate selection"},
};

const ContentTypeInfo& infoOf(StreamConfig::ContentType type)
{
    // Relies on every enumerator having a row: findRow() can come back null, which
    // contentTypeFromRawValue() tests for.
    return *common::findRow(kContentTypes, &ContentTypeInfo::type, type);
}

const QualityPresetInfo& infoOf(StreamConfig::QualityPreset preset)
{
    return *common::findRow(kQualityPresets, &QualityPresetInfo::preset, preset);
}

} // namespace

QList<StreamConfig::ContentType> allContentTypes()
{
    QList<StreamConfig::ContentType> types;
    for (const ContentTypeInfo& info : kContentTypes) {
        types.append(info.type);
    }
    return types;
}

QString rawValue(StreamConfig::ContentType type)
{
    // Without a length, fromUtf16() reads up to the terminating zero, which the table's literals
    // carry.
    return QString::fromUtf16(infoOf(type).raw);
}

std::optional<StreamConfig::ContentType> contentTypeFromRawValue(const QString& raw)
{
    if (const auto* info =
            common::findRow(kContentTypes, &ContentTypeInfo::raw, QStringView(raw))) {
        return info->type;
    }
    // There is no fallback codec: FieldReader::contentType() needs the empty result to report
    // unknownValue.
    return std::nullopt;
}

QString displayName(StreamConfig::ContentType type)
{
    return QString::fromUtf16(infoOf(type).display);
}

QString fileExtension(StreamConfig::ContentType type)
{
    return QString::fromUtf16(infoOf(type).extension);
}

QList<StreamConfig::QualityPreset> allQualityPresets()
{
    QList<StreamConfig::QualityPreset> presets;
    for (const QualityPresetInfo& info : kQualityPresets) {
        presets.append(info.preset);
    }
    return presets;
}

QString rawValue(StreamConfig::QualityPreset preset)
{
    return QString::fromUtf16(infoOf(preset).raw);
}

std::optional<StreamConfig::QualityPreset> qualityPresetFromRawValue(const QString& raw)
{
    if (const auto* info =
            common::findRow(kQualityPresets, &QualityPresetInfo::raw, QStringView(raw))) {
        return info->preset;
    }
    return std::nullopt;
}

QString displayName(StreamConfig::QualityPreset preset)
{
    return QString::fromUtf16(infoOf(preset).display);
}

std::int64_t bitrate(StreamConfig::QualityPreset preset)
{
    return infoOf(preset).bitrate;
}

QString description(StreamConfig::QualityPreset preset)
{
    return QString::fromUtf16(infoOf(preset).description);
}

} // namespace zelvor::model
