/*
 * Tests the reading of equaliser bands from JSON-like text. A table of texts with their expected
 * bands fixes what is accepted, skipped or rejected, and two further lists check different layouts
 * of the same keys. The last test mutates valid lists at random and feeds them through the
 * exported engine functions, comparing the audio with that of a second engine that never receives
 * the mutated text.
 */
#include "lib/band_list_parser.h"
#include "signal.h"
#include "util/text.h"
#include "zelvor_dsp/zelvor_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zelvor_dsp {
namespace {

constexpr auto kPeaking = FilterType::peaking;

// One row of the table: the text to parse and the exact bands it must give, with a name that
// identifies the row when a check fails.
struct ParseCase
{
    const char* name;
    std::string text;
    std::optional<std::vector<EqBand>> expected; // none: rejected as a whole
};

TEST(BandListParser, AcceptsRejectsAndReadsBandsAsTheFormatSays)
{
    // A band that gives only type and freq gets q 1 and gain 0.
    const std::vector<EqBand> oneDefault{{1000.0f, 1.0f, 0.0f, kPeaking}};
    // An empty vector and nullopt are different results. A band whose type or freq cannot be used
    // is dropped and the list is still accepted, so a text can succeed with no bands at all, while
    // broken structure, such as a nested object or a bare number among the bands, rejects
    // everything. A bad q or gain costs only that value, which falls back to its default. Numbers
    // outside the float range are kept as infinity or 0 and do not drop the band.
    const ParseCase cases[] = {
        {"empty list", "[]", std::vector<EqBand>{}},
        {"whitespace inside and around", " \t\n[ \r\n ]\n ", std::vector<EqBand>{}},
        {"wide whitespace around", "\u3000\u00A0[\u2028]\u0085\u202F", std::vector<EqBand>{}},
        {"empty text", "", std::nullopt},
        {"only whitespace", " \n\u2003", std::nullopt},
        {"an object, not a list", "{}", std::nullopt},
        {"unclosed list", "[", std::nullopt},
        {"text before the list", "x[]", std::nullopt},
        {"defaults for q and gain", R"([{"type":"peaking","freq":1000}])", oneDefault},
        {"keys in any order, spaces, other keys",
         R"([ { "gain" : 2.5 , "x":"y", "q": 0.7, "freq": 200, "type" : "low_shelf" } ])",
         std::vector<EqBand>{{200.0f, 0.7f, 2.5f, FilterType::lowShelf}}},
        {"every type name",
         R"([{"type":"peaking","freq":1},{"type":"low_shelf","freq":2},{"type":"high_shelf","freq":3},
             {"type":"low_pass","freq":4},{"type":"high_pass","freq":5},{"type":"notch","freq":6},
             {"type":"band_pass","freq":7},{"type":"all_pass","freq":8}])",
         std::vector<EqBand>{{1, 1, 0, kPeaking},
                             {2, 1, 0, FilterType::lowShelf},
                             {3, 1, 0, FilterType::highShelf},
                             {4, 1, 0, FilterType::lowPass},
                             {5, 1, 0, FilterType::highPass},
                             {6, 1, 0, FilterType::notch},
                             {7, 1, 0, FilterType::bandPass},
                             {8, 1, 0, FilterType::allPass}}},
        {"band without freq skipped",
         R"([{"type":"peaking"},{"type":"peaking","freq":1000}])",
         oneDefault},
        {"freq as a string skipped",
         R"([{"type":"peaking","freq":"1000"}])",
         std::vector<EqBand>{}},
        {"type in other letter case skipped",
         R"([{"type":"Peaking","freq":1000}])",
         std::vector<EqBand>{}},
        {"type not a string skipped", R"([{"type":peaking,"freq":1000}])", std::vector<EqBand>{}},
        {"bare number after a band", R"([{"type":"peaking","freq":1000}, 5])", std::nullopt},
        {"trailing comma", R"([{"type":"peaking","freq":1000},])", oneDefault},
        {"no comma between objects",
         R"([{"type":"peaking","freq":1000} {"type":"peaking","freq":1000}])",
         std::vector<EqBand>{oneDefault[0], oneDefault[0]}},
        {"nested object", R"([{"type":"peaking","x":{"a":1},"freq":1000}])", std::nullopt},
        {"brace without its close", R"([{"type":"peaking","freq":1000])", std::nullopt},
        {"exponent and plus sign",
         R"([{"type":"peaking","freq":1e3,"gain":+3,"q":.5}])",
         std::vector<EqBand>{{1000.0f, 0.5f, 3.0f, kPeaking}}},
        {"malformed q and gain fall back to defaults",
         R"([{"type":"peaking","freq":5.,"q":1.2.3,"gain":1e}])",
         std::vector<EqBand>{{5.0f, 1.0f, 0.0f, kPeaking}}},
        {"true, null and a lone minus give no value",
         R"([{"type":"peaking","freq":-,"q":true},{"type":"notch","freq":50,"q":null}])",
         std::vector<EqBand>{{50.0f, 1.0f, 0.0f, FilterType::notch}}},
        {"beyond the float range",
         R"([{"type":"peaking","freq":1e60,"q":1e-60}])",
         std::vector<EqBand>{{INFINITY, 0.0f, 0.0f, kPeaking}}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_peq_json(c.text);
        // Stops here on a mismatch, so that both optionals hold a value when they are dereferenced
        // below.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(*parsed, *c.expected);
        }
    }
}

TEST(BandListParser, TheListsTheApplicationWritesAreRead)
{
    // Spread over several lines, with type first in each object; the api text below is a single
    // line with the keys in a different order in each object.
    const std::string panel = "[\n    {\"type\":\"low_shelf\",\"freq\":200,\"q\":0.7,\"gain\":-2}"
                              ",\n    {\"type\":\"peaking\",\"freq\":1000,\"q\":1.5,\"gain\":3.5}"
                              ",\n    {\"type\":\"high_shelf\",\"freq\":8000,\"q\":0.7,\"gain\":1}"
                              "\n]";
    const std::vector<EqBand> expected{{200.0f, 0.7f, -2.0f, FilterType::lowShelf},
                                       {1000.0f, 1.5f, 3.5f, kPeaking},
                                       {8000.0f, 0.7f, 1.0f, FilterType::highShelf}};
    EXPECT_EQ(parse_peq_json(panel), expected);
    const std::string api = R"([{"gain":-2,"q":0.707,"type":"low_shelf","freq":200},)"
                            R"({"freq":1000,"type":"peaking","gain":3.5,"q":1.5},)"
                            R"({"q":0.707,"freq":8000,"gain":1,"type":"high_shelf"}])";
    const auto read = parse_peq_json(api);
    // These two checks must stop the test, since the lines below dereference the optional and
    // index up to element 2.
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 3u);
    // Compared exactly: reading 0.707 must give the same float as the literal does.
    EXPECT_EQ((*read)[0].q, 0.707f);
    EXPECT_EQ((*read)[2].type, FilterType::highShelf);
}

// Random mutations of valid lists through the exported functions: nothing crashes, the output
// never holds a value that is not finite, and a rejected text leaves the engine as it was.
TEST(BandListParser, RandomTextsNeverCrashNorMakeNaNAndRejectedOnesChangeNothing)
{
    // Valid lists to start from. The last one holds extreme but well-formed values, such as a q of
    // 0.001 and a gain of 1e30, so that the finite-output check meets them even after small edits.
    const std::vector<std::string> seeds = {
        R"([{"type":"peaking","freq":1000,"q":1.5,"gain":6}])",
        R"([{"type":"low_shelf","freq":200,"q":0.7,"gain":-3},{"type":"notch","freq":50}])",
        "[\n    {\"type\":\"high_pass\",\"freq\":80,\"q\":0.707}\n]",
        R"([{"type":"band_pass","freq":23999,"q":0.001,"gain":1e30},{"type":"all_pass","freq":1}])",
    };
    // Mostly characters the format itself uses, so that many edits stay close to valid text. C2
    // and A0 form a no-break space together but are invalid alone, and FF never occurs in UTF-8,
    // so some texts fail on encoding and not on syntax.
    const std::string alphabet = "[]{}\",:.-+eE0123456789 \tqfgainrtypeklow_shelf\xC2\xA0\xFF";
    // The fixed seed makes every run try the same texts in the same order.
    std::mt19937 random(20240611);
    // 512 frames of 2 interleaved channels, matching the arguments of the process calls below.
    const std::vector<float> input = test::noise(std::size_t{512} * 2, 0.9f, 7);
    const std::string& reference = seeds[0];

    zelvor_dsp_engine* engine = zelvor_dsp_create(2, test::kRate);
    zelvor_dsp_engine* control = zelvor_dsp_create(2, test::kRate);
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::string text = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 6);
        // Erasing can empty the text before all edits are done, and the remainder by its size
        // would then divide by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
            case 0:
                text[at] = alphabet[random() % alphabet.size()];
                break;
            case 1:
                text.insert(at, 1, alphabet[random() % alphabet.size()]);
                break;
            default:
                // Removes 1 to 3 bytes; erase stops at the end of the text if fewer are left.
                text.erase(at, 1 + random() % 3);
                break;
            }
        }
        SCOPED_TRACE(text);
        // Both engines start from the same accepted list; only one is given the random text.
        zelvor_dsp_load_peq(engine, reference.c_str());
        zelvor_dsp_load_peq(control, reference.c_str());
        // No edit can insert a zero byte, so the C string carries the whole text and the later
        // parse_peq_json call judges the same bytes.
        zelvor_dsp_load_peq(engine, text.c_str());

        // Processing overwrites its buffer, so each engine gets a fresh copy of the input.
        std::vector<float> out = input;
        zelvor_dsp_process(engine, out.data(), 512, 2);
        // Checked for accepted and rejected texts alike. The parser can hand on an infinite freq,
        // as the table above shows, so this is a demand on the whole path from text to audio and
        // not on the parser alone.
        for (float sample : out) {
            ASSERT_TRUE(std::isfinite(sample));
        }
        const float frequency = 1000.0f;
        float response = 0.0f;
        const bool accepted = zelvor_dsp_compute_frequency_response(
            text.c_str(), &frequency, 1, &response, static_cast<float>(test::kRate));
        // The exported function must accept exactly the texts that are valid UTF-8 and that the
        // parser accepts. The parser is not called here on text that is not valid UTF-8.
        ASSERT_EQ(accepted, is_valid_utf8(text) && parse_peq_json(text).has_value());
        if (accepted) {
            ASSERT_TRUE(std::isfinite(response));
        } else {
            std::vector<float> expected = input;
            // The control runs only for rejected texts while the other engine runs in every
            // iteration, so equal output also requires that loading the reference list leaves no
            // trace of earlier blocks.
            zelvor_dsp_process(control, expected.data(), 512, 2);
            ASSERT_TRUE(test::bit_identical(out, expected)) << "a rejected text changed the audio";
        }
    }
    zelvor_dsp_destroy(engine);
    zelvor_dsp_destroy(control);
}

} // namespace
} // namespace zelvor_dsp
