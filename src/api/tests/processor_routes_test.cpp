// The equaliser and processor routes: what each request writes into the audio processor and,
// during a broadcast, into the DSP engine, and what it answers.

#include "api/local_api_router.h"
#include "audio/audio_processor.h"
#include "audio/dsp_engine.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/testing/controller_rig.h"
#include "support/scripted_tcp_server.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace zelvor::api {
namespace {

using namespace Qt::StringLiterals;
using audio::AudioProcessor;
using broadcast::BroadcasterState;
using broadcast::testing::Rig;
using Parameters = AudioProcessor::Parameters;

const QString kUnknownPreset = u"Unknown preset. Use off, voice, music, or loud."_s;

// Builds raw HTTP text for the router: request line, Host header, blank line, then the body as it
// stands, with no Content-Length. With the default empty body the text ends at the blank line,
// which for a POST is the "Missing JSON body" case, whereas "{}" is a body and is accepted.
QByteArray request(const char* method, const char* path, const QByteArray& body = {})
{
    return QByteArray(method) + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + body;
}

// The equaliser as /eq and the eq member of /processor report it. The parameters are doubles, so a
// value the processor holds as a float has to be passed widened, as in double(0.1F).
QJsonObject eqObject(double low, double mid, double freq, double high, bool enabled)
{
    return {{u"lowGain"_s, low},
            {u"midGain"_s, mid},
            {u"midFreq"_s, freq},
            {u"highGain"_s, high},
            {u"enabled"_s, enabled}};
}

// Readable form of a response for failure messages, such as 200 {"ok":true}. The body is optional,
// so its absence is printed instead of dereferenced.
std::string text(const ApiResponse& response)
{
    return std::to_string(response.status) + ' ' +
           (response.body ? QJsonDocument(*response.body).toJson(QJsonDocument::Compact)
                          : QByteArray("(no body)"))
               .toStdString();
}

// Fixture that sends raw request text through the router itself, with the controller passed along
// on each call. The router serves a whole test, while the tests make the controllers, so a table
// row works on a processor of its own.
class ProcessorRoutesTest : public ::testing::Test
{
protected:
    ApiResponse answer(BroadcasterState& state,
                       const char* method,
                       const char* path,
                       const QByteArray& body = {})
    {
        return router.answer(request(method, path, body), &state);
    }

    Rig rig;
    LocalAPIRouter router;
};

// Each row on a controller of its own, so every row starts from the processor's defaults
// (equaliser off, gains 0, middle at 1000 Hz).
TEST_F(ProcessorRoutesTest, TheEqualiserIsReadAndSetWithEachValueHeldToItsRange)
{
    struct Row
    {
        const char* name;
        const char* method;
        QByteArray body;
        ApiResponse expected;
    };
    const auto changed = [](const QJsonObject& eq) {
        return ApiResponse::changed({{u"eq"_s, eq}, {u"dspActive"_s, false}});
    };
    // The rows hold gains to -12 to 12 and the middle frequency to 200 to 8000: 20 becomes 12,
    // -12.5 becomes -12, 50 becomes 200. Such requests still succeed. A boolean is not taken as a
    // number for highGain, though the number 1 is taken as a flag for enabled.
    const Row rows[] = {
        {"read",
         "GET",
         {},
         ApiResponse::ok({{u"eq"_s, eqObject(0, 0, 1000, 0, false)}, {u"dspActive"_s, false}})},
        {"low gain above the range",
         "POST",
         R"({"lowGain":20})",
         changed(eqObject(12, 0, 1000, 0, false))},
        {"gains below the range",
         "POST",
         R"({"lowGain":-20,"midGain":-12.5,"highGain":-99})",
         changed(eqObject(-12, -12, 1000, -12, false))},
        {"middle below the range",
         "POST",
         R"({"midFreq":50})",
         changed(eqObject(0, 0, 200, 0, false))},
        {"middle above the range",
         "POST",
         R"({"midFreq":9000})",
         changed(eqObject(0, 0, 8000, 0, false))},
        {"values within the range",
         "POST",
         R"({"lowGain":3,"midGain":-2.5,"midFreq":2500,"highGain":0,"enabled":true})",
         changed(eqObject(3, -2.5, 2500, 0, true))},
        {"stored in single precision",
         "POST",
         R"({"highGain":0.1})",
         changed(eqObject(0, 0, 1000, double(0.1F), false))},
        {"the number 1 is a flag",
         "POST",
         R"({"enabled":1})",
         changed(eqObject(0, 0, 1000, 0, true))},
        {"members of the wrong type are ignored",
         "POST",
         R"({"lowGain":"5","midFreq":null,"enabled":"yes","highGain":true})",
         changed(eqObject(0, 0, 1000, 0, false))},
        {"an empty body re-applies what stands",
         "POST",
         "{}",
         changed(eqObject(0, 0, 1000, 0, false))},
        {"no body", "POST", {}, ApiResponse::error(400, u"Missing JSON body"_s)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto state = rig.make(true);
        const ApiResponse response = answer(*state, row.method, "/eq", row.body);
        EXPECT_EQ(response, row.expected) << text(response);
        // The 400 row has no eq member to read back. For the others a separate GET reads the
        // stored values, which would differ if the POST had merely echoed its input.
        if (response.status == 200) {
            EXPECT_EQ(response.body->value(u"eq"_s).toObject(),
                      answer(*state, "GET", "/eq").body->value(u"eq"_s).toObject())
                << "the processor holds what the answer shows";
        }
    }
}

// Each row on a controller of its own, starting from the processor's defaults. The expectation
// is what the same presets and setters give on a processor of its own.
TEST_F(ProcessorRoutesTest, APresetAndThenSingleSettingsOverItEachHeldToItsRange)
{
    using Preset = AudioProcessor::Preset;
    // The preset and edit fields describe the expected processor, not the request: nullopt applies
    // no preset. An empty error means the request succeeds.
    struct Row
    {
        const char* name;
        QByteArray body;
        std::optional<Preset> preset;
        // A plain function pointer, so the lambdas in the rows cannot capture anything and carry
        // their numbers as literals.
        void (*edit)(AudioProcessor&);
        QString error;
    };
    // Used where a row has no single settings to apply, so the loop can call the pointer without a
    // null check.
    const auto none = [](AudioProcessor&) {
    };
    // Attack and release arrive in milliseconds while the processor's setters take seconds, so the
    // limits below are a thousandth of what a caller would write: 0.1F is 100 ms.
    const Row rows[] = {
        {"a preset's name in any case, with white space",
         R"({"preset":" Voice\n"})",
         Preset::voice,
         none,
         {}},
        {"music", R"({"preset":"music"})", Preset::music, none, {}},
        {"loud", R"({"preset":"LOUD"})", Preset::loud, none, {}},
        {"off", R"({"preset":"off"})", Preset::off, none, {}},
        {"a single setting overrides the preset",
         R"({"preset":"voice","limiterEnabled":true})",
         Preset::voice,
         [](AudioProcessor& p) { p.setLimiterEnabled(true); },
         {}},
        {"an empty preset is ignored",
         R"({"preset":" ","gateThreshold":-30})",
         std::nullopt,
         [](AudioProcessor& p) { p.setGateThreshold(-30.0F); },
         {}},
        {"a preset that is not a string is ignored", R"({"preset":1})", std::nullopt, none, {}},
        {"an unknown preset is refused before any member is written",
         R"({"preset":"podcast","gateThreshold":-30,"limiterEnabled":false,"eqEnabled":true})",
         std::nullopt,
         none,
         kUnknownPreset},
        {"flags, also as 0 and 1",
         R"({"gateEnabled":0,"compressorEnabled":false,"limiterEnabled":"no"})",
         std::nullopt,
         [](AudioProcessor& p) {
             // Two of the three flags are mirrored here: 0 counts as false, while the text "no"
             // leaves the limiter as it was.
             p.setGateEnabled(false);
             p.setCompressorEnabled(false);
         },
         {}},
        {"values below their ranges",
         R"({"gateThreshold":-100,"compressorThreshold":-70,"compressorRatio":1,)"
         R"("compressorAttackMs":0.05,"compressorReleaseMs":1,"limiterCeiling":-10})",
         std::nullopt,
         [](AudioProcessor& p) {
             p.setGateThreshold(-80.0F);
             p.setCompressorThreshold(-60.0F);
             p.setCompressorRatio(1.5F);
             // 0.05 ms is 0.00005 s, under the lower limit of 0.0001 s. The release of 1 ms, 0.001
             // s, is likewise raised to 0.01 s.
             p.setCompressorAttack(0.0001F);
             p.setCompressorRelease(0.01F);
             p.setLimiterCeiling(-6.0F);
         },
         {}},
        {"values above their ranges",
         R"({"gateThreshold":0,"compressorThreshold":3,"compressorRatio":25,)"
         R"("compressorAttackMs":500,"compressorReleaseMs":5000,"limiterCeiling":1})",
         std::nullopt,
         [](AudioProcessor& p) {
             p.setGateThreshold(-20.0F);
             p.setCompressorThreshold(0.0F);
             p.setCompressorRatio(20.0F);
             // 500 ms is 0.5 s, held to 0.1 s; the release of 5000 ms is likewise cut from 5 s to
             // 1 s.
             p.setCompressorAttack(0.1F);
             p.setCompressorRelease(1.0F);
             p.setLimiterCeiling(0.0F);
         },
         {}},
        {"values at the edges of their ranges",
         R"({"compressorThreshold":0,"limiterCeiling":0,"compressorAttackMs":100})",
         std::nullopt,
         [](AudioProcessor& p) {
             p.setCompressorThreshold(0.0F);
             p.setLimiterCeiling(0.0F);
             p.setCompressorAttack(0.1F);
         },
         {}},
        {"the equaliser's members, held to their ranges",
         R"({"eqEnabled":true,"eqLowGain":20,"eqMidFreq":50,"eqHighGain":-1.5})",
         std::nullopt,
         [](AudioProcessor& p) {
             p.setEqEnabled(true);
             p.setEqLowGain(12.0F);
             p.setEqMidFreq(200.0F);
             p.setEqHighGain(-1.5F);
         },
         {}},
        {"members of the wrong type are ignored",
         R"({"gateThreshold":"-30","compressorRatio":null,"eqMidGain":"4"})",
         std::nullopt,
         none,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto state = rig.make(true);
        // A processor outside any controller, set up by direct calls, so the rows need not spell
        // out what values a preset holds.
        AudioProcessor expected;
        if (row.preset) {
            expected.applyPreset(*row.preset);
        }
        // Runs after the preset, the order the route has to follow: for voice with limiterEnabled
        // true, the single setting is the one that must stand.
        row.edit(expected);

        const ApiResponse response = answer(*state, "POST", "/processor", row.body);
        if (row.error.isEmpty()) {
            EXPECT_EQ(response.status, 200) << text(response);
            EXPECT_EQ(response.body->value(u"ok"_s), QJsonValue(true));
        } else {
            EXPECT_EQ(response, ApiResponse::error(400, row.error));
        }
        // Holds for the refused row too: its expected processor had no preset and no edit, so a
        // gateThreshold of -30 written before the refusal would show here.
        EXPECT_EQ(state->audioProcessor().parameters(), expected.parameters())
            << "processor: " << text(answer(*state, "GET", "/processor"));
    }

    const auto state = rig.make(true);
    EXPECT_EQ(answer(*state, "POST", "/processor"),
              ApiResponse::error(400, u"Missing JSON body"_s));
}

// The payload widens the processor's single-precision values: the music preset's 0.02 s attack
// reads as a little under or over 20 ms.
TEST_F(ProcessorRoutesTest, ThePayloadShowsEverySettingTheEqualiserAndTheMetrics)
{
    const auto state = rig.make(true);
    ASSERT_EQ(answer(*state, "POST", "/processor", R"({"preset":"music"})").status, 200);
    // Times are widened to double before being multiplied by 1000, because multiplying in float
    // could round differently. 0.02F is slightly below 0.02, so the attack reads about
    // 19.99999955.
    const QJsonObject expected{
        {u"gateEnabled"_s, false},
        {u"gateThreshold"_s, -50.0},
        {u"compressorEnabled"_s, true},
        {u"compressorThreshold"_s, -20.0},
        {u"compressorRatio"_s, 2.0},
        {u"compressorAttackMs"_s, double(0.02F) * 1000.0},
        {u"compressorReleaseMs"_s, double(0.2F) * 1000.0},
        {u"limiterEnabled"_s, true},
        {u"limiterCeiling"_s, -1.0},
        {u"eq"_s, eqObject(0, 0, 1000, 0, false)},
        {u"dspActive"_s, false},
        {u"metrics"_s,
         QJsonObject{{u"gateOpen"_s, false},
                     {u"compressorGainReduction"_s, 0.0},
                     {u"limiterGainReduction"_s, 0.0}}},
    };
    const ApiResponse read = answer(*state, "GET", "/processor");
    EXPECT_EQ(read, ApiResponse::ok(expected)) << text(read);
    EXPECT_NEAR(read.body->value(u"compressorAttackMs"_s).toDouble(), 20.0, 1e-5);
    EXPECT_NEAR(read.body->value(u"compressorReleaseMs"_s).toDouble(), 200.0, 1e-5);
    EXPECT_EQ(answer(*state, "POST", "/processor", "{}"), ApiResponse::changed(expected));
}

// During a broadcast the equaliser also goes to the broadcast's DSP engine as a three-band list
// (low shelf at 200 Hz, peaking band at the middle frequency, high shelf at 8000 Hz) whenever it
// is applied while on; switched off, the engine stops but keeps its bands.
TEST_F(ProcessorRoutesTest, DuringABroadcastTheEqualiserGoesToTheDspEngine)
{
    test::ScriptedTcpServer server;
    server.setDefaultScript(test::ScriptedTcpServer::Script::answer("HTTP/1.0 200 OK\r\n\r\n"));
    ASSERT_TRUE(server.listen());
    const auto state = rig.make(true);
    state->setDestinations({Rig::localDestination(server.port())});
    state->startBroadcasting();
    ASSERT_TRUE(state->isStreaming());
    // A borrowed pointer, good while the broadcast lasts: dspEngine() gives null once it has
    // stopped, and the engine is not used through this pointer after that.
    audio::DspEngine* engine = state->dspEngine();
    ASSERT_NE(engine, nullptr);
    // Setters called on this reference bypass the routes; the steps below use that to make the
    // processor and the engine's list differ.
    AudioProcessor& processor = state->audioProcessor();
    // Reads the engine's list at the time of the call. A missing list becomes "(none)", which
    // fails a comparison with readable text.
    const auto bands = [&] {
        return engine->currentPEQJSON().value_or(u"(none)"_s).toStdString();
    };

    // The equaliser is still off here, so dspActive tells that the broadcast has an engine and not
    // that the equaliser is running.
    EXPECT_EQ(answer(*state, "GET", "/eq").body->value(u"dspActive"_s), QJsonValue(true));

    // Switching on with the defaults sends the flat list.
    EXPECT_EQ(
        answer(*state, "POST", "/eq", R"({"enabled":true})"),
        ApiResponse::changed({{u"eq"_s, eqObject(0, 0, 1000, 0, true)}, {u"dspActive"_s, true}}));
    EXPECT_EQ(bands(),
              R"([{"freq":200,"gain":0,"q":0.707,"type":"low_shelf"},)"
              R"({"freq":1000,"gain":0,"q":1.5,"type":"peaking"},)"
              R"({"freq":8000,"gain":0,"q":0.707,"type":"high_shelf"}])");
    EXPECT_TRUE(engine->isEnabled());
    EXPECT_TRUE(engine->carriesEqualiser());

    // The caller's values go out as given (after clamping), in double precision.
    ASSERT_EQ(
        answer(*state, "POST", "/eq", R"({"lowGain":3.3,"midFreq":1234.5,"highGain":40})").status,
        200);
    // 3.3 stays 3.3 because the number comes from the request and not from the processor's float.
    // The highGain of 40 is clamped to 12 before sending, and midGain, absent from the body, goes
    // out as 0.
    EXPECT_EQ(bands(),
              R"([{"freq":200,"gain":3.3,"q":0.707,"type":"low_shelf"},)"
              R"({"freq":1234.5,"gain":0,"q":1.5,"type":"peaking"},)"
              R"({"freq":8000,"gain":12,"q":0.707,"type":"high_shelf"}])");

    // An empty body sends the list again, with the values the processor holds, widened.
    processor.setEqMidGain(0.1F);
    // With no values in the body the list is built from the processor, so the 3.3 sent before now
    // reads 3.299999952316284. 1234.5 and 12 have exact float forms and look the same as before.
    ASSERT_EQ(answer(*state, "POST", "/eq", "{}").status, 200);
    const std::string midGainFromProcessor =
        R"([{"freq":200,"gain":3.299999952316284,"q":0.707,"type":"low_shelf"},)"
        R"({"freq":1234.5,"gain":0.10000000149011612,"q":1.5,"type":"peaking"},)"
        R"({"freq":8000,"gain":12,"q":0.707,"type":"high_shelf"}])";
    EXPECT_EQ(bands(), midGainFromProcessor);

    // The processor route touches the engine only when the body names an equaliser member, and
    // the name alone is enough.
    processor.setEqHighGain(-1.0F);
    // gateEnabled is no equaliser member, so the high gain of -1 just set in the processor stays
    // out of the engine, whose list still says 12.
    ASSERT_EQ(answer(*state, "POST", "/processor", R"({"gateEnabled":false})").status, 200);
    EXPECT_EQ(bands(), midGainFromProcessor);
    EXPECT_EQ(answer(*state, "POST", "/processor", R"({"preset":"x","eqHighGain":4})"),
              ApiResponse::error(400, kUnknownPreset));
    EXPECT_EQ(bands(), midGainFromProcessor) << "a refused request sends nothing";
    EXPECT_EQ(processor.eqHighGain(), -1.0F);
    // The text "2000" is no number, so the middle stays at 1234.5, but naming eqMidFreq sends the
    // list again, and the waiting high gain of -1 goes with it.
    ASSERT_EQ(answer(*state, "POST", "/processor", R"({"eqMidFreq":"2000"})").status, 200);
    EXPECT_EQ(bands(),
              R"([{"freq":200,"gain":3.299999952316284,"q":0.707,"type":"low_shelf"},)"
              R"({"freq":1234.5,"gain":0.10000000149011612,"q":1.5,"type":"peaking"},)"
              R"({"freq":8000,"gain":-1,"q":0.707,"type":"high_shelf"}])");

    // Off: the processor's equaliser and the engine stop; the engine keeps its bands.
    const std::string lastBands = bands();
    const ApiResponse off = answer(*state, "POST", "/eq", R"({"enabled":false})");
    EXPECT_EQ(off.body->value(u"dspActive"_s), QJsonValue(true)) << text(off);
    EXPECT_FALSE(processor.eqEnabled());
    EXPECT_FALSE(engine->isEnabled());
    EXPECT_FALSE(engine->carriesEqualiser());
    EXPECT_EQ(bands(), lastBands);
    // The request succeeds while the equaliser is off, but the body does not name enabled, so it
    // stays off and the engine is left alone.
    ASSERT_EQ(answer(*state, "POST", "/eq", R"({"lowGain":-6})").status, 200);
    EXPECT_EQ(bands(), lastBands) << "while off, nothing is sent";
    EXPECT_FALSE(engine->isEnabled());

    // After the broadcast only the processor changes.
    state->stopBroadcasting();
    // From here on engine must not be used, while processor is still read below.
    EXPECT_EQ(state->dspEngine(), nullptr);
    const ApiResponse idle = answer(*state, "POST", "/eq", R"({"enabled":true})");
    EXPECT_EQ(idle.body->value(u"dspActive"_s), QJsonValue(false)) << text(idle);
    EXPECT_TRUE(processor.eqEnabled());
}

} // namespace
} // namespace zelvor::api
