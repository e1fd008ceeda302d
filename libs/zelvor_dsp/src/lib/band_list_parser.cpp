/*
 * Turns the text of an equaliser band list into bands by searching for quotes, colons and braces
 * instead of building a JSON tree. The text between a pair of braces is searched from its start
 * for each key, so keys may come in any order. Failure has two levels: an unusable band is
 * dropped, while broken list structure rejects the whole text. Intermediate results are views into
 * the caller's text, which must stay alive until the parse returns.
 */
#include "lib/band_list_parser.h"

#include "util/text.h"

#include <charconv>
#include <limits>
#include <string>

namespace zelvor_dsp {

namespace {

// What follows the first quoted occurrence of key, or none.
std::optional<std::string_view> after_quoted_key(std::string_view text, std::string_view key)
{
    // The quotes are part of the search, so that looking for q does not stop at the last letter of
    // "freq".
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted.append(1, '"').append(key).append(1, '"');
    const std::size_t at = text.find(quoted);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    return text.substr(at + quoted.size());
}

// What follows whitespace, ":" and whitespace at the start of text, or none without the ":".
std::optional<std::string_view> after_colon(std::string_view text) noexcept
{
    text = trim_start(text);
    if (!text.starts_with(':')) {
        return std::nullopt;
    }
    return trim_start(text.substr(1));
}

// Only marks where a number's run ends, such as at a comma or a space; read_number then judges the
// order. For true or a quoted number the run is empty, which read_number refuses.
bool is_number_character(char c) noexcept
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Reads the whole run as: optional sign, digits with an optional point (at least one digit),
// optional exponent with optional sign and at least one digit.
std::optional<float> read_number(std::string_view run) noexcept
{
    bool negative = false;
    std::size_t i = 0;
    if (i < run.size() && (run[i] == '+' || run[i] == '-')) {
        negative = run[i] == '-';
        ++i;
    }
    // The sign is cut off because std::from_chars takes no leading plus. A second sign, as in +-3,
    // stays here and fails for want of digits.
    const std::string_view unsigned_part = run.substr(i);
    std::size_t digits = 0;
    bool point = false;
    std::size_t j = 0;
    for (; j < unsigned_part.size(); ++j) {
        const char c = unsigned_part[j];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    bool exponentNegative = false;
    if (j < unsigned_part.size()) {
        if (unsigned_part[j] != 'e' && unsigned_part[j] != 'E') {
            return std::nullopt;
        }
        ++j;
        if (j < unsigned_part.size() && (unsigned_part[j] == '+' || unsigned_part[j] == '-')) {
            exponentNegative = unsigned_part[j] == '-';
            ++j;
        }
        std::size_t exponentDigits = 0;
        for (; j < unsigned_part.size() && unsigned_part[j] >= '0' && unsigned_part[j] <= '9';
             ++j) {
            ++exponentDigits;
        }
        if (exponentDigits == 0 || j != unsigned_part.size()) {
            return std::nullopt;
        }
    }
    float value = 0.0f;
    const char* first = unsigned_part.data();
    const char* last = first + unsigned_part.size();
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // std::from_chars reports too large and too small with the same error and leaves value
    // untouched, so the exponent's sign decides: 1e99 becomes infinity and 1e-99 becomes 0.
    if (error == std::errc::result_out_of_range) {
        value = exponentNegative ? 0.0f : std::numeric_limits<float>::infinity();
    } else if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::string_view> extract_type_name(std::string_view band)
{
    auto rest = after_quoted_key(band, "type");
    if (!rest) {
        return std::nullopt;
    }
    rest = after_colon(*rest);
    if (!rest || !rest->starts_with('"')) {
        return std::nullopt;
    }
    const std::string_view value = rest->substr(1);
    const std::size_t close = value.find('"');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return value.substr(0, close);
}

std::optional<EqBand> read_band(std::string_view band)
{
    const auto name = extract_type_name(band);
    if (!name) {
        return std::nullopt;
    }
    const auto freq = extract_number_field(band, "freq");
    if (!freq) {
        return std::nullopt;
    }
    const auto type = filter_type_from_name(*name);
    if (!type) {
        return std::nullopt;
    }
    // The defaults also replace a value that is present but unreadable: a quoted "2" for q gives
    // 1. Ranges are not checked here.
    return EqBand{*freq,
                  extract_number_field(band, "q").value_or(1.0f),
                  extract_number_field(band, "gain").value_or(0.0f),
                  *type};
}

} // namespace

std::optional<float> extract_number_field(std::string_view band, std::string_view key) noexcept
{
    // Building the quoted key may allocate, and an exception leaving a noexcept function would end
    // the process.
    try {
        auto rest = after_quoted_key(band, key);
        if (!rest) {
            return std::nullopt;
        }
        rest = after_colon(*rest);
        if (!rest) {
            return std::nullopt;
        }
        std::size_t length = 0;
        while (length < rest->size() && is_number_character((*rest)[length])) {
            ++length;
        }
        return read_number(rest->substr(0, length));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<EqBand>> parse_peq_json(std::string_view text)
{
    text = trim(text);
    if (text.empty() || !text.starts_with('[') || !text.ends_with(']') || text.size() < 2) {
        return std::nullopt;
    }
    std::string_view rest = trim(text.substr(1, text.size() - 2));
    std::vector<EqBand> bands;
    while (!rest.empty()) {
        // Text before the next "{" is skipped without being checked. The band then runs to the
        // first "}", even one inside a quoted string.
        const std::size_t open = rest.find('{');
        if (open == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t close = rest.find('}', open + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        if (const auto band = read_band(rest.substr(open + 1, close - open - 1))) {
            bands.push_back(*band);
        }
        rest = trim_start(rest.substr(close + 1));
        // The comma is optional, and one after the last band is accepted because rest is then
        // empty. A second comma there finds no "{" and rejects the list.
        if (rest.starts_with(',')) {
            rest = trim_start(rest.substr(1));
        }
    }
    return bands;
}

} // namespace zelvor_dsp
