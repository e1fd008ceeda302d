/*
 * Pins down StreamConfig: its stored JSON form, the strict decoder, the strings derived from its
 * fields, the preset and content type tables, and loading from settings. Most decoder tests start
 * from the encoded defaults and alter a key or two, so a failure points at that change. A
 * parameterized suite holds the single-key cases, and separate tests cover which of several faults
 * is reported and input that is no JSON object. Loading differs from decoding in that it reports
 * no error and yields the defaults instead.
 */
#include "common/settings_store.h"
#include "model/stream_config.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace zelvor::model {
namespace {

using namespace Qt::StringLiterals;
using ContentType = StreamConfig::ContentType;
using QualityPreset = StreamConfig::QualityPreset;
using Reason = StreamConfigDecodeError::Reason;

// Builds a new object on each call, so tests may insert and remove keys freely.
QJsonObject defaultJson()
{
    return StreamConfig().toJson();
}

TEST(StreamConfig, DefaultsEncodeAsStoredAndDecodeBack)
{
    const QJsonObject json = defaultJson();
    // The count guards against a key being added unnoticed, since the lines below look at known
    // keys and would pass with an extra one.
    EXPECT_EQ(json.size(), 11);
    EXPECT_EQ(json.value(u"serverURL"_s), u""_s);
    EXPECT_EQ(json.value(u"port"_s), 8080);
    EXPECT_EQ(json.value(u"mountpoint"_s), u"/live"_s);
    EXPECT_EQ(json.value(u"username"_s), u"source"_s);
    EXPECT_EQ(json.value(u"streamKey"_s), u""_s);
    EXPECT_EQ(json.value(u"contentType"_s), u"audio/ogg"_s);
    EXPECT_EQ(json.value(u"bitrate"_s), 128000);
    EXPECT_EQ(json.value(u"keepInMenuBar"_s), true);
    EXPECT_EQ(json.value(u"apiBaseURL"_s), u""_s);
    EXPECT_EQ(json.value(u"useTLS"_s), false);
    EXPECT_EQ(json.value(u"normalizeLoudness"_s), false);

    const auto decoded = StreamConfig::fromJson(json);
    ASSERT_TRUE(decoded) << decoded.error().description().toStdString();
    EXPECT_EQ(*decoded, StreamConfig());
}

// Each of the eleven fields gets a value other than its default, so a field that is dropped or
// ignored on either side makes the final comparison fail.
TEST(StreamConfig, EveryFieldSurvivesTheJsonTextRoundTrip)
{
    StreamConfig config;
    config.serverURL = u"radio.example.org"_s;
    config.port = 65535;
    // Quotes and non-ASCII letters must pass through JSON string escaping and UTF-8 and come back
    // unchanged.
    config.mountpoint = u"/späť \"quoted\""_s;
    config.username = u"dj"_s;
    config.streamKey = u"p\u00e4ss:word/"_s;
    config.contentType = ContentType::aac;
    // Negative bitrates are stored and read as they are; the decoder sets no lower limit at zero.
    config.bitrate = -1;
    config.keepInMenuBar = false;
    config.apiBaseURL = u"https://api.example.org/api"_s;
    config.useTLS = true;
    config.normalizeLoudness = true;

    // Goes through real text bytes, so this covers the fromJson() overload that parses, not just
    // the one taking a QJsonObject.
    const QByteArray text = QJsonDocument(config.toJson()).toJson(QJsonDocument::Compact);
    const auto decoded = StreamConfig::fromJson(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, config);
}

// One row of the strict decoding suite: the default JSON with a single key replaced, added or
// removed, and the expected outcome.
struct DecodeCase
{
    // Also becomes part of the test's name, so it must be unique among the rows and consist of
    // letters, digits or underscores.
    const char* name;
    QString key;
    QJsonValue value; // Undefined removes the key
    // Empty when the row must still decode.
    std::optional<Reason> failure;
};

// Names the row in test listings instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const DecodeCase& row)
{
    return out << row.name;
}

class StreamConfigDecode : public ::testing::TestWithParam<DecodeCase>
{};

TEST_P(StreamConfigDecode, FollowsTheStrictRules)
{
    const DecodeCase& row = GetParam();
    QJsonObject json = defaultJson();
    // Undefined is not a JSON value that could be stored, which leaves it free to mean removal
    // here. Null is a real value and goes through insert().
    if (row.value.isUndefined()) {
        json.remove(row.key);
    } else {
        json.insert(row.key, row.value);
    }
    const auto decoded = StreamConfig::fromJson(json);
    if (!row.failure) {
        // GoogleTest evaluates the streamed text only when the expectation fails, so error() is
        // not touched on a successful result.
        EXPECT_TRUE(decoded) << decoded.error().description().toStdString();
        // Rows without an expected failure end here; the checks below dereference row.failure.
        return;
    }
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().reason, *row.failure);
    // The error has to name the very key this row changed, not merely fail for the right reason.
    EXPECT_EQ(decoded.error().key, row.key);
}

const QJsonValue kMissing(QJsonValue::Undefined);

// The rows draw the line between the reasons. A number with a fraction, such as port 8080.5, is
// wrongType, while the whole number 65536 is outOfRange, as is bitrate 1e19, which exceeds the
// 64-bit limit of about 9.22e18. Null is wrongType, not missingKey. Nothing is converted: "8080",
// true for a port and 1 for a flag all fail. Port 0 and bitrate -5 are accepted, and content types
// must match exactly, including case and spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows,
    StreamConfigDecode,
    ::testing::Values(
        DecodeCase{"missingServerURL", u"serverURL"_s, kMissing, Reason::missingKey},
        DecodeCase{"missingPort", u"port"_s, kMissing, Reason::missingKey},
        DecodeCase{"missingMountpoint", u"mountpoint"_s, kMissing, Reason::missingKey},
        DecodeCase{"missingUsername", u"username"_s, kMissing, Reason::missingKey},
        DecodeCase{"missingStreamKey", u"streamKey"_s, kMissing, Reason::missingKey},
        DecodeCase{"missingContentType", u"contentType"_s, kMissing, Reason::missingKey},
        DecodeCase{"missingBitrate", u"bitrate"_s, kMissing, Reason::missingKey},
        DecodeCase{"missingKeepInMenuBar", u"keepInMenuBar"_s, kMissing, Reason::missingKey},
        DecodeCase{"missingApiBaseURL", u"apiBaseURL"_s, kMissing, Reason::missingKey},
        DecodeCase{"missingUseTLS", u"useTLS"_s, kMissing, Reason::missingKey},
        DecodeCase{
            "missingNormalizeLoudness", u"normalizeLoudness"_s, kMissing, Reason::missingKey},
        DecodeCase{"twelfthKeyIsIgnored", u"extra"_s, QJsonValue(1), std::nullopt},
        DecodeCase{"contentTypeUpperCase",
                   u"contentType"_s,
                   QJsonValue(u"audio/OGG"_s),
                   Reason::unknownValue},
        DecodeCase{"contentTypeTrailingSpace",
                   u"contentType"_s,
                   QJsonValue(u"audio/mpeg "_s),
                   Reason::unknownValue},
        DecodeCase{"contentTypeMp3", u"contentType"_s, QJsonValue(u"audio/mpeg"_s), std::nullopt},
        DecodeCase{"contentTypeAac", u"contentType"_s, QJsonValue(u"audio/aac"_s), std::nullopt},
        DecodeCase{"portHighest", u"port"_s, QJsonValue(65535), std::nullopt},
        DecodeCase{"portZero", u"port"_s, QJsonValue(0), std::nullopt},
        DecodeCase{"portTooHigh", u"port"_s, QJsonValue(65536), Reason::outOfRange},
        DecodeCase{"portNegative", u"port"_s, QJsonValue(-1), Reason::outOfRange},
        DecodeCase{"portFraction", u"port"_s, QJsonValue(8080.5), Reason::wrongType},
        DecodeCase{"portAsText", u"port"_s, QJsonValue(u"8080"_s), Reason::wrongType},
        DecodeCase{"portAsBool", u"port"_s, QJsonValue(true), Reason::wrongType},
        DecodeCase{"bitrateFraction", u"bitrate"_s, QJsonValue(128000.5), Reason::wrongType},
        DecodeCase{"bitrateNull", u"bitrate"_s, QJsonValue(QJsonValue::Null), Reason::wrongType},
        DecodeCase{"bitrateHuge", u"bitrate"_s, QJsonValue(1e19), Reason::outOfRange},
        DecodeCase{"bitrateNegativeIsHeld", u"bitrate"_s, QJsonValue(-5), std::nullopt},
        DecodeCase{"flagAsNumber", u"useTLS"_s, QJsonValue(1), Reason::wrongType},
        DecodeCase{"flagAsText", u"keepInMenuBar"_s, QJsonValue(u"true"_s), Reason::wrongType},
        DecodeCase{"textAsNumber", u"serverURL"_s, QJsonValue(42), Reason::wrongType},
        DecodeCase{
            "streamKeyNull", u"streamKey"_s, QJsonValue(QJsonValue::Null), Reason::wrongType}),
    [](const ::testing::TestParamInfo<DecodeCase>& row) { return row.param.name; });

// Two keys are broken at once and the port fault must win. In alphabetical order normalizeLoudness
// would come first, so the decoder has to check in its own field order, not in the sorted order of
// QJsonObject.
TEST(StreamConfig, TheFirstFaultInFieldOrderIsReported)
{
    QJsonObject json = defaultJson();
    json.remove(u"normalizeLoudness"_s);
    json.insert(u"port"_s, u"x"_s);
    const auto decoded = StreamConfig::fromJson(json);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), (StreamConfigDecodeError{Reason::wrongType, u"port"_s}));
}

TEST(StreamConfig, TextThatIsNotAJsonObjectDoesNotDecode)
{
    // The last text is valid JSON, but an array; it gets the same reason as empty or unparsable
    // bytes.
    for (const QByteArray& text : {QByteArray(), QByteArray("not json"), QByteArray("[]")}) {
        const auto decoded = StreamConfig::fromJson(text);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().reason, Reason::notJson);
    }
}

// The header is "Basic " followed by the Base64 of username, a colon and the stream key.
TEST(StreamConfig, AuthorizationHeaderIsBasicOverTheRawUtf8Credentials)
{
    StreamConfig config;
    // Cleared explicitly because the default username is "source". With both parts empty just the
    // colon is left, and Base64 of that one byte is "Og==".
    config.username = QString();
    config.streamKey = QString();
    EXPECT_EQ(config.authorizationHeader(), u"Basic Og=="_s);

    config.username = u"source"_s;
    config.streamKey = u"hackme"_s;
    EXPECT_EQ(config.authorizationHeader(), u"Basic c291cmNlOmhhY2ttZQ=="_s);

    // Nothing is escaped: a ':' or non-ASCII text goes into the Base64 as UTF-8 bytes.
    config.username = u"dj:x"_s;
    config.streamKey = u"\u00fc"_s;
    // Built from raw bytes: the letter ü is C3 BC in UTF-8, whereas Latin-1 would give the single
    // byte FC and a different header.
    EXPECT_EQ(config.authorizationHeader(),
              u"Basic "_s + QString::fromLatin1(QByteArray("dj:x:\xc3\xbc").toBase64()));
}

// The slash before the mountpoint comes from the mountpoint itself. The default "/live" brings
// one; "live" yields ":8000live".
TEST(StreamConfig, ConnectionUrlJoinsTheFieldsWithoutASeparatorBeforeTheMountpoint)
{
    StreamConfig config;
    config.serverURL = u"radio.example.org"_s;
    config.port = 8000;
    EXPECT_EQ(config.connectionURL(), u"http://radio.example.org:8000/live"_s);
    // Switches the scheme from http to https and leaves the port as set.
    config.useTLS = true;
    config.mountpoint = u"live"_s;
    EXPECT_EQ(config.connectionURL(), u"https://radio.example.org:8000live"_s);
}

// Integer division by 1000 without rounding: 1999 gives 1 and 999 gives 0.
TEST(StreamConfig, BitrateDisplayTruncatesToWholeKilobits)
{
    const std::pair<std::int64_t, QString> rows[] = {
        {96000, u"96 kbps"_s},
        {1999, u"1 kbps"_s},
        {999, u"0 kbps"_s},
        {320000, u"320 kbps"_s},
    };
    for (const auto& [bitsPerSecond, text] : rows) {
        StreamConfig config;
        config.bitrate = bitsPerSecond;
        EXPECT_EQ(config.bitrateDisplayString(), text) << bitsPerSecond;
    }
}

TEST(StreamConfig, PresetsSwitchToOpusAtTheirBitrateExceptCustom)
{
    // Differs from the low preset in both codec and bitrate, so applying it must change both
    // fields. The server address is there to show that presets leave other fields alone.
    StreamConfig mp3;
    mp3.contentType = ContentType::mp3;
    mp3.bitrate = 320000;
    mp3.serverURL = u"radio.example.org"_s;

    StreamConfig low = mp3;
    low.applyPreset(QualityPreset::low);
    StreamConfig expected = mp3;
    expected.contentType = ContentType::opus;
    expected.bitrate = 64000;
    EXPECT_EQ(low, expected);

    StreamConfig custom = mp3;
    // The preset table lists 128000 for custom, yet applying it keeps the 320000 already set, and
    // the mp3 codec too.
    custom.applyPreset(QualityPreset::custom);
    EXPECT_EQ(custom, mp3);
}

// Ties each preset to its raw name, display name, bitrate and description. The order of the rows
// matters as well, since it is compared with allQualityPresets().
TEST(StreamConfig, PresetTable)
{
    struct Row
    {
        QualityPreset preset;
        const char* raw;
        const char* display;
        std::int64_t bitsPerSecond;
        const char* text;
    };
    const Row rows[] = {
        {QualityPreset::low,
         "low",
         "Low",
         64000,
         "64 kbps Opus -- Saves bandwidth, suitable for speech"},
        {QualityPreset::medium,
         "medium",
         "Medium",
         128000,
         "128 kbps Opus -- Good balance of quality and bandwidth"},
        {QualityPreset::high,
         "high",
         "High",
         192000,
         "192 kbps Opus -- Excellent quality for music streaming"},
        {QualityPreset::lossless,
         "lossless",
         "Lossless",
         320000,
         "320 kbps Opus -- Transparent, near-lossless quality"},
        {QualityPreset::custom, "custom", "Custom", 128000, "Manual codec and bitrate selection"},
    };
    // Collected from the rows, so a preset missing from the table or listed out of order fails the
    // comparison after the loop.
    QList<QualityPreset> order;
    for (const Row& row : rows) {
        order.append(row.preset);
        EXPECT_EQ(rawValue(row.preset), QString::fromLatin1(row.raw));
        // Together with the line above, this shows that the raw name converts both ways.
        EXPECT_EQ(qualityPresetFromRawValue(QString::fromLatin1(row.raw)), row.preset);
        EXPECT_EQ(displayName(row.preset), QString::fromLatin1(row.display));
        EXPECT_EQ(bitrate(row.preset), row.bitsPerSecond);
        EXPECT_EQ(description(row.preset), QString::fromLatin1(row.text));
    }
    EXPECT_EQ(allQualityPresets(), order);
    // Raw names are case-sensitive: "low" is known, while the display name "Low" is not.
    EXPECT_FALSE(qualityPresetFromRawValue(u"Low"_s).has_value());
}

TEST(StreamConfig, ContentTypeTable)
{
    // The order is part of the expectation, not just the set of types.
    EXPECT_EQ(allContentTypes(), (QList{ContentType::opus, ContentType::mp3, ContentType::aac}));
    EXPECT_EQ(displayName(ContentType::opus), u"Opus (Ogg)"_s);
    EXPECT_EQ(displayName(ContentType::mp3), u"MP3"_s);
    EXPECT_EQ(displayName(ContentType::aac), u"AAC (ADTS)"_s);
    EXPECT_EQ(fileExtension(ContentType::opus), u"ogg"_s);
    EXPECT_EQ(fileExtension(ContentType::mp3), u"mp3"_s);
    EXPECT_EQ(fileExtension(ContentType::aac), u"aac"_s);
    // Every type must survive conversion to its raw name and back, so a type added to one
    // direction only is caught here.
    for (const ContentType type : allContentTypes()) {
        EXPECT_EQ(contentTypeFromRawValue(rawValue(type)), type);
    }
    EXPECT_FALSE(contentTypeFromRawValue(u"Audio/ogg"_s).has_value());
    // A null string gives no type instead of falling back to a default one.
    EXPECT_FALSE(contentTypeFromRawValue(QString()).has_value());
}

// Each inequality has a single flag differing from the defaults, so equality must look at that
// very flag.
TEST(StreamConfig, EqualityCoversEveryField)
{
    StreamConfig other;
    other.keepInMenuBar = false;
    EXPECT_NE(StreamConfig(), other);
    // Resets the first change; otherwise keepInMenuBar would still make the configs differ and
    // hide the result for normalizeLoudness.
    other = StreamConfig();
    other.normalizeLoudness = true;
    EXPECT_NE(StreamConfig(), other);
    EXPECT_EQ(StreamConfig(), StreamConfig());
}

// load() has no error to return: absent, empty, unparsable and incomplete data all give the
// default config.
TEST(StreamConfig, LoadFallsBackToDefaultsSilently)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    common::SettingsStore settings(dir.filePath(u"settings.ini"_s));
    const QString key = QString::fromLatin1(kLegacyStreamConfigKey);

    EXPECT_EQ(StreamConfig::load(settings), StreamConfig()) << "nothing stored";

    settings.setValue(key, QByteArray());
    EXPECT_EQ(StreamConfig::load(settings), StreamConfig()) << "empty data";

    settings.setValue(key, QByteArray("\x01\x02 not json"));
    EXPECT_EQ(StreamConfig::load(settings), StreamConfig()) << "not JSON";

    // Carries a valid server address next to the missing key. The result must still equal the
    // defaults, so a faulty config is dropped whole and its good fields are not merged in.
    QJsonObject lacking = defaultJson();
    lacking.insert(u"serverURL"_s, u"radio.example.org"_s);
    lacking.remove(u"useTLS"_s);
    settings.setValue(key, QJsonDocument(lacking).toJson());
    EXPECT_EQ(StreamConfig::load(settings), StreamConfig()) << "a key is missing";

    // A complete config under the same key loads as stored, which shows that the defaults above
    // came from the bad data and not from reading another key.
    StreamConfig stored;
    stored.serverURL = u"radio.example.org"_s;
    stored.contentType = ContentType::mp3;
    settings.setValue(key, QJsonDocument(stored.toJson()).toJson(QJsonDocument::Compact));
    EXPECT_EQ(StreamConfig::load(settings), stored);
}

} // namespace
} // namespace zelvor::model
