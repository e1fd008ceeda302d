/*
 * Checks how named presets change processing settings and are recognised again, how ratios and
 * names are matched, how custom presets are stored as JSON, and how equaliser gains become a text
 * for the DSP engine. applyPreset writes a preset's fields and recognisePreset reads back only
 * some of them, so the two must agree. encodeCustomPresets and decodeCustomPresets form a round
 * trip in which one bad entry fails the whole list. The last test feeds the equaliser text to a
 * real engine and measures a tone, tying the exact wording to its audible effect.
 */
#include "audio/dsp_engine.h"
#include "common/audio_buffer.h"
#include "ui/view_models/processing_presets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

TEST(ProcessingPresetsTest, PresetsSetTheirStagesAndLeaveTheRestAlone)
{
    // Start from values no preset uses, so that what a preset leaves alone shows.
    ProcessingSettings start;
    // Each expected result below is a copy of these settings with only the preset's own changes.
    // The equaliser fields are never edited there, so a preset that touched them would fail the
    // comparison.
    start.gateEnabled = true;
    start.gateThreshold = -60.0;
    start.compressorEnabled = true;
    start.compressorThreshold = -30.0;
    start.compressorRatio = CompressorRatio::ratio3;
    start.compressorAttack = 30.0;
    start.compressorRelease = 300.0;
    start.limiterEnabled = true;
    start.limiterCeiling = -3.0;
    start.eqEnabled = true;
    start.eqLowGain = 4.5;
    start.eqMidGain = -2.0;
    start.eqMidFreq = 2500.0;
    start.eqHighGain = 1.0;

    ProcessingSettings off = start;
    // Off clears three switches and nothing else; the equaliser stays on and every level and time
    // is kept.
    off.gateEnabled = off.compressorEnabled = off.limiterEnabled = false;

    ProcessingSettings voice = start;
    // The gate and compressor switches are expected on, as they already are in the starting
    // values.
    voice.gateThreshold = -40.0;
    voice.compressorThreshold = -25.0;
    voice.compressorRatio = CompressorRatio::ratio4;
    voice.compressorAttack = 10.0;
    voice.compressorRelease = 100.0;
    voice.limiterEnabled = false; // the ceiling stays at -3

    ProcessingSettings music = start;
    music.gateEnabled = false; // the gate threshold stays
    music.compressorThreshold = -20.0;
    music.compressorRatio = CompressorRatio::ratio2;
    music.compressorAttack = 20.0;
    music.compressorRelease = 200.0;
    music.limiterCeiling = -1.0;

    ProcessingSettings loud = start;
    // Loud and Music use the same stages, gate off with compressor and limiter on, so only
    // threshold, ratio and ceiling can tell them apart on recognition.
    loud.gateEnabled = false;
    loud.compressorThreshold = -15.0;
    loud.compressorRatio = CompressorRatio::ratio8;
    loud.compressorAttack = 5.0;
    loud.compressorRelease = 50.0;
    loud.limiterCeiling = -0.5;

    const struct
    {
        ProcessorPreset preset;
        ProcessingSettings expected;
    } cases[] = {{ProcessorPreset::off, off},
                 {ProcessorPreset::voice, voice},
                 {ProcessorPreset::music, music},
                 {ProcessorPreset::loud, loud}};
    for (const auto& c : cases) {
        // A fresh copy for each row keeps one preset's leftovers out of the next comparison.
        ProcessingSettings s = start;
        applyPreset(s, c.preset);
        EXPECT_EQ(s, c.expected) << presetName(c.preset).toStdString();
        EXPECT_EQ(recognisePreset(s), c.preset) << "a preset is recognised once applied";
    }

    // Off after Voice keeps Voice's levels and times.
    ProcessingSettings s = start;
    // The order matters: Voice must write its levels first, so that Off can be seen to keep them.
    // The ratio is 4:1 afterwards, where the starting one was 3:1.
    applyPreset(s, ProcessorPreset::voice);
    applyPreset(s, ProcessorPreset::off);
    EXPECT_EQ(s.gateThreshold, -40.0);
    EXPECT_EQ(s.compressorThreshold, -25.0);
    EXPECT_EQ(s.compressorRatio, CompressorRatio::ratio4);
    EXPECT_EQ(s.compressorAttack, 10.0);
    EXPECT_EQ(s.compressorRelease, 100.0);
}

TEST(ProcessingPresetsTest, RecognitionComparesOnlyWhatThePresetsDecide)
{
    ProcessingSettings voice;
    applyPreset(voice, ProcessorPreset::voice);
    ProcessingSettings music;
    applyPreset(music, ProcessorPreset::music);

    // Takes the settings by value and returns the edited copy, so the shared voice and music
    // objects stay unaltered for the rows that follow.
    const auto changed = [](ProcessingSettings s, auto edit) {
        edit(s);
        return s;
    };
    const struct
    {
        const char* what;
        ProcessingSettings settings;
        // An empty optional means the settings match none of the four presets.
        std::optional<ProcessorPreset> expected;
    } cases[] = {
        {"all stages off, whatever the levels",
         changed(voice,
                 [](auto& s) {
                     // Voice's threshold and ratio are still in place here, but with the three
                     // stages off they must not count. The equaliser switch is ignored as well.
                     s.gateEnabled = s.compressorEnabled = s.limiterEnabled = false;
                     s.eqEnabled = true;
                 }),
         ProcessorPreset::off},
        {"times are not compared",
         changed(voice, [](auto& s) { s.compressorAttack = 30.0; }),
         ProcessorPreset::voice},
        {"Voice's ceiling is not compared",
         changed(voice, [](auto& s) { s.limiterCeiling = -6.0; }),
         ProcessorPreset::voice},
        {"Music's gate threshold is not compared",
         changed(music, [](auto& s) { s.gateThreshold = -70.0; }),
         ProcessorPreset::music},
        {"a gate threshold of -41 is no Voice",
         changed(voice, [](auto& s) { s.gateThreshold = -41.0; }),
         std::nullopt},
        {"Voice with the limiter on",
         changed(voice, [](auto& s) { s.limiterEnabled = true; }),
         std::nullopt},
        {"Music with the gate on",
         changed(music, [](auto& s) { s.gateEnabled = true; }),
         std::nullopt},
        {"a ceiling close to -1 is not -1",
         changed(music, [](auto& s) { s.limiterCeiling = -1.0000001; }),
         std::nullopt},
        {"Music's ratio 3:1",
         changed(music, [](auto& s) { s.compressorRatio = CompressorRatio::ratio3; }),
         std::nullopt},
        {"only the limiter on",
         changed(voice,
                 [](auto& s) {
                     // No preset uses the limiter alone: Voice runs gate and compressor, Music and
                     // Loud run compressor and limiter, and Off runs none of them.
                     s.gateEnabled = s.compressorEnabled = false;
                     s.limiterEnabled = true;
                 }),
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recognisePreset(c.settings), c.expected) << c.what;
    }
}

TEST(ProcessingPresetsTest, NamesAndRatiosAreMatchedExactly)
{
    // Lookup ignores neither letter case nor a trailing space, so a name must be passed exactly as
    // written.
    EXPECT_EQ(presetNamed(u"Voice"_s), ProcessorPreset::voice);
    EXPECT_EQ(presetNamed(u"voice"_s), std::nullopt);
    EXPECT_EQ(presetNamed(u"Loud "_s), std::nullopt);

    QStringList names;
    // The order of the list is checked along with the texts. It matters because the panel shows
    // the chosen ratio as an index, with 3:1 at index 2.
    for (const CompressorRatio ratio : kCompressorRatios) {
        names << ratioDisplayName(ratio);
    }
    EXPECT_EQ(names, QStringList({u"1.5:1"_s, u"2:1"_s, u"3:1"_s, u"4:1"_s, u"8:1"_s, u"20:1"_s}));
    EXPECT_EQ(ratioWithValue(8.0), CompressorRatio::ratio8);
    // No tolerance is allowed here; a value that is merely close has to go through nearestRatio
    // instead.
    EXPECT_EQ(ratioWithValue(8.000001), std::nullopt);
}

TEST(ProcessingPresetsTest, TheNearestRatioKeepsTheSmallerOnATie)
{
    // Ties go to the smaller ratio: 2.5 is 0.5 from both 2 and 3, 6 is 2 from both 4 and 8, and 14
    // is 6 from both 8 and 20. Values outside the list end at 1.5 or 20. NaN is nearer to nothing,
    // because comparisons with it are false, so it falls back to the first choice.
    const struct
    {
        double value;
        CompressorRatio expected;
    } cases[] = {
        {2.5, CompressorRatio::ratio2}, // as near to 2 as to 3
        {2.5000001, CompressorRatio::ratio3},
        {5.0, CompressorRatio::ratio4},
        {6.0, CompressorRatio::ratio4},
        {14.0, CompressorRatio::ratio8},
        {100.0, CompressorRatio::ratio20},
        {0.0, CompressorRatio::ratio1p5},
        {-7.0, CompressorRatio::ratio1p5},
        {std::numeric_limits<double>::quiet_NaN(), CompressorRatio::ratio1p5},
        // Every choice is infinitely far: none is strictly nearer than the first.
        {std::numeric_limits<double>::infinity(), CompressorRatio::ratio1p5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearestRatio(c.value), c.expected) << c.value;
    }
}

// Builds a preset from Loud plus equaliser changes, so its values differ from plain defaults and a
// field lost in storage is likelier to show. Each call makes a new id, so two samples with the
// same name are still different presets.
CustomPreset samplePreset(const QString& name)
{
    ProcessingSettings s;
    applyPreset(s, ProcessorPreset::loud);
    s.eqEnabled = true;
    s.eqMidGain = -3.5;
    s.eqMidFreq = 2510.0;
    return makeCustomPreset(QUuid::createUuid(), name, s);
}

// Returns the JSON object the encoder really writes, which lets the tests edit one key of a valid
// entry. value() throws if the encoder refuses the preset, so pass only presets with finite
// numbers.
QJsonObject storedObject(const CustomPreset& preset)
{
    const QByteArray json = encodeCustomPresets({preset}).value();
    return QJsonDocument::fromJson(json).array().at(0).toObject();
}

TEST(ProcessingPresetsTest, StoredFormIsACompactListWithSixteenKeysAndAnUpperCaseId)
{
    // The name has a hyphen rather than a space because the test below looks for spaces in the
    // whole text, names included.
    const CustomPreset first = samplePreset(u"Late-Show"_s);
    const CustomPreset second = samplePreset(u"Late-Show"_s); // names need not differ
    const QByteArray json = encodeCustomPresets({first, second}).value();
    EXPECT_FALSE(json.contains('\n')) << "compact";
    EXPECT_FALSE(json.contains(' ')) << "compact";

    const QJsonObject object = storedObject(first);
    // Fourteen settings plus id and name. Adding a stored setting changes this count.
    EXPECT_EQ(object.size(), 16);
    const QString id = object.value(u"id"_s).toString();
    // 32 hex digits and four hyphens, without the braces that QUuid::toString adds by default. Its
    // digits are lower case by default too, so the encoder has to change both.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(object.value(u"compressorRatio"_s).toDouble(), 8.0) << "the ratio's value";
    EXPECT_EQ(object.value(u"compressorAttack"_s).toDouble(), 5.0) << "milliseconds";

    // Equality of the lists covers order and ids as well as values. An empty list is a valid
    // result, distinct from the empty optional that reports a failure.
    EXPECT_EQ(decodeCustomPresets(json), QList<CustomPreset>({first, second}));
    EXPECT_EQ(decodeCustomPresets("[]"), QList<CustomPreset>());
}

TEST(ProcessingPresetsTest, OneBadObjectFailsTheWholeList)
{
    const CustomPreset good = samplePreset(u"Good"_s);
    // The good preset comes first, so a failure in the second entry must also discard what was
    // already read. toJson indents by default, so the decoder is also shown to accept text that is
    // not compact.
    const auto listWith = [&good](const QJsonObject& other) {
        return QJsonDocument(QJsonArray{storedObject(good), other}).toJson();
    };
    // Every call starts from a new valid object, so each bad row below differs from it in just one
    // key and that key must cause the failure.
    const auto edited = [&good](auto edit) {
        QJsonObject object = storedObject(good);
        edit(object);
        return object;
    };

    QJsonObject extra = storedObject(good);
    extra.insert(u"colour"_s, u"blue"_s);
    EXPECT_TRUE(decodeCustomPresets(listWith(extra))) << "keys beyond the sixteen are ignored";
    QJsonObject lowerCase = storedObject(good);
    lowerCase.insert(u"id"_s, lowerCase.value(u"id"_s).toString().toLower());
    EXPECT_TRUE(decodeCustomPresets(listWith(lowerCase))) << "the id's hex digits in any case";

    const struct
    {
        const char* what;
        QJsonObject object;
    } bad[] = {
        {"no eqMidFreq", edited([](QJsonObject& o) { o.remove(u"eqMidFreq"_s); })},
        {"no name", edited([](QJsonObject& o) { o.remove(u"name"_s); })},
        {"a switch as a number", edited([](QJsonObject& o) { o.insert(u"gateEnabled"_s, 1); })},
        {"a number as text",
         edited([](QJsonObject& o) { o.insert(u"gateThreshold"_s, u"-40"_s); })},
        {"an id in braces", edited([](QJsonObject& o) {
             // QUuid::fromString treats braces as optional, so parsing alone would accept this id;
             // the decoder has to be stricter about the form.
             o.insert(u"id"_s, QString(u"{"_s + o.value(u"id"_s).toString() + u"}"_s));
         })},
        {"an id that is no UUID", edited([](QJsonObject& o) { o.insert(u"id"_s, u"preset-1"_s); })},
        {"a name that is a number", edited([](QJsonObject& o) { o.insert(u"name"_s, 7); })},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(decodeCustomPresets(listWith(c.object)), std::nullopt) << c.what;
    }
    // Valid JSON of the wrong shape must fail just like text that does not parse at all.
    EXPECT_EQ(decodeCustomPresets("{}"), std::nullopt) << "not a list";
    EXPECT_EQ(decodeCustomPresets("[1]"), std::nullopt) << "not an object";
    EXPECT_EQ(decodeCustomPresets("not json"), std::nullopt);

    CustomPreset infinite = good;
    // Qt writes a number that is not finite as null, which could not be read back as a gain. The
    // encoder must therefore refuse the whole list, the good preset included.
    infinite.eqLowGain = std::numeric_limits<double>::infinity();
    EXPECT_EQ(encodeCustomPresets({good, infinite}), std::nullopt) << "JSON has no infinity";
}

TEST(ProcessingPresetsTest, NamesLoseOnlySpacesAndTabsAtTheirEnds)
{
    const struct
    {
        // Trimming stops at the first character that is not a space or tab, so in the second row
        // the space after the line break stays. QString::trimmed would remove the line breaks too.
        // A name of blanks alone becomes empty, and spaces between words are kept.
        const char16_t* typed;
        const char16_t* kept;
    } cases[] = {
        {u"  a\t", u"a"},
        {u"\n a", u"\n a"}, // line breaks are not trimmed
        {u"a\n", u"a\n"},
        {u"\u00A0Late Show\u2003", u"Late Show"}, // no-break and em spaces are spaces too
        {u"\t \u3000", u""},
        {u"two  words", u"two  words"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmedPresetName(QString::fromUtf16(c.typed)), QString::fromUtf16(c.kept));
    }
}

TEST(ProcessingPresetsTest, TheBandListIsWrittenByteForByte)
{
    // The arguments are low gain, mid frequency, mid gain and high gain. All are doubles, so a
    // swapped pair would still compile. The shelf frequencies are fixed and written as whole
    // numbers, while the mid frequency always carries a decimal.
    const QString defaults = equaliserBandList(0.0, 1000.0, 0.0, 0.0);
    EXPECT_EQ(defaults,
              u"[\n"
              u"    {\"type\":\"low_shelf\",\"freq\":200,\"q\":0.7,\"gain\":0.0},\n"
              u"    {\"type\":\"peaking\",\"freq\":1000.0,\"q\":1.5,\"gain\":0.0},\n"
              u"    {\"type\":\"high_shelf\",\"freq\":8000,\"q\":0.7,\"gain\":0.0}\n"
              u"]"_s);
    // The length catches a stray byte at either end; the text stops at the closing bracket with no
    // line break after it.
    EXPECT_EQ(defaults.toUtf8().size(), 173);

    EXPECT_EQ(equaliserBandList(-3.5, 2500.0, 2.0, 0.0),
              u"[\n"
              u"    {\"type\":\"low_shelf\",\"freq\":200,\"q\":0.7,\"gain\":-3.5},\n"
              u"    {\"type\":\"peaking\",\"freq\":2500.0,\"q\":1.5,\"gain\":2.0},\n"
              u"    {\"type\":\"high_shelf\",\"freq\":8000,\"q\":0.7,\"gain\":0.0}\n"
              u"]"_s);
    EXPECT_TRUE(equaliserBandList(12.0, 1010.0, -12.0, 0.5)
                    .contains(u"\"freq\":1010.0,\"q\":1.5,\"gain\":-12.0}"_s));
}

TEST(ProcessingPresetsTest, TheDspEngineTakesTheBandList)
{
    // The first list has every gain at zero, so the engine must report an equaliser even when the
    // bands change nothing.
    for (const QString& bands :
         {equaliserBandList(0.0, 1000.0, 0.0, 0.0), equaliserBandList(-3.5, 2500.0, 2.0, 12.0)}) {
        audio::DspEngine engine(48000.0, 2);
        // Stops the test if the engine could not be set up, since the checks below would then say
        // nothing about the list.
        ASSERT_TRUE(engine.hasEngine());
        engine.setEnabled(true);
        engine.loadPEQ(bands);
        EXPECT_TRUE(engine.carriesEqualiser()) << bands.toStdString();
    }
    // The list reaches the filters: a low shelf of +12 dB lifts a 100 Hz tone well above its
    // level (the peaking band and the high shelf at 0 dB leave it alone).
    audio::DspEngine lifting(48000.0, 2);
    lifting.setEnabled(true);
    lifting.loadPEQ(equaliserBandList(12.0, 1000.0, 0.0, 0.0));
    // A tenth of a second at 48 kHz, which holds ten full cycles of the 100 Hz tone.
    constexpr int kFrames = 4800;
    common::AudioBuffer tone(2, kFrames, 48000);
    for (int ch = 0; ch < 2; ++ch) {
        for (int i = 0; i < kFrames; ++i) {
            // At an amplitude of 0.1 there is room for the lift: +12 dB is a factor of about 4, so
            // the peak stays near or below 0.4 and well short of full scale.
            tone.channel(ch)[std::size_t(i)] =
                0.1F * float(std::sin(2.0 * M_PI * 100.0 * i / 48000.0));
        }
    }
    lifting.process(tone);
    float peak = 0.0F;
    // The first half is skipped so that the filter's start-up does not count. The 2400 frames left
    // hold five cycles, enough to meet the tone's peaks.
    for (int i = kFrames / 2; i < kFrames; ++i) {
        peak = std::max(peak, std::abs(tone.channel(0)[std::size_t(i)]));
    }
    // Twice the input amplitude is about 6 dB. The limit is below the full 12 dB because a shelf
    // reaches its gain gradually, and 100 Hz is only one octave below its 200 Hz corner.
    EXPECT_GT(peak, 0.2F) << "at least 6 dB louder";

    // The check means something: a text the engine cannot read is not taken.
    audio::DspEngine engine(48000.0, 2);
    engine.setEnabled(true);
    // The array is never closed, so this is not valid JSON.
    engine.loadPEQ(u"[{\"type\":\"low_shelf\"}"_s);
    EXPECT_FALSE(engine.carriesEqualiser());
}

} // namespace
} // namespace zelvor::ui
