/*
 * Checks that text is well-formed UTF-8 and strips Unicode whitespace from its ends. Trimming
 * works on bytes: one function measures the whitespace character at the front, and the one for the
 * back finds its character by offering ever longer tails to it. Both return 0 when there is
 * nothing to strip, which ends the trimming loops.
 */
#include "util/text.h"

#include <array>

namespace zelvor_dsp {

namespace {

// The multi-byte members of the White_Space set in UTF-8: U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr std::array<std::string_view, 17> kWideWhitespace = {"\xC2\x85",
                                                              "\xC2\xA0",
                                                              "\xE1\x9A\x80",
                                                              "\xE2\x80\x80",
                                                              "\xE2\x80\x81",
                                                              "\xE2\x80\x82",
                                                              "\xE2\x80\x83",
                                                              "\xE2\x80\x84",
                                                              "\xE2\x80\x85",
                                                              "\xE2\x80\x86",
                                                              "\xE2\x80\x87",
                                                              "\xE2\x80\x88",
                                                              "\xE2\x80\x89",
                                                              "\xE2\x80\x8A",
                                                              "\xE2\x80\xA8",
                                                              "\xE2\x80\xA9",
                                                              "\xE2\x80\xAF"};
constexpr std::array<std::string_view, 2> kWideWhitespaceRest = {"\xE2\x81\x9F", "\xE3\x80\x80"};

bool is_ascii_whitespace(char c) noexcept
{
    // Tab to carriage return are the contiguous codes 0x09 to 0x0D.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The byte length of the White_Space character that ends text, or 0.
std::size_t whitespace_suffix_length(std::string_view text) noexcept
{
    if (text.empty()) {
        return 0;
    }
    if (is_ascii_whitespace(text.back())) {
        return 1;
    }
    // The match must cover the whole tail. For a text ending in E3 80 80, the tail 80 80 matches
    // nothing and the tail of three bytes matches with length 3.
    for (std::size_t length = 2; length <= 3 && length <= text.size(); ++length) {
        if (whitespace_prefix_length(text.substr(text.size() - length)) == length) {
            return length;
        }
    }
    return 0;
}

} // namespace

bool is_valid_utf8(std::string_view text) noexcept
{
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative.
    const auto byte = [&text](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        unsigned int low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms, so two-byte leads begin at C2. Those two,
        // stray continuation bytes and leads above F4 end in the last branch.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 followed by less than A0 would be overlong, and ED followed by A0 or more would
            // encode a surrogate: ED A0 80 is U+D800.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // F0 90 starts at U+10000, the first value that needs four bytes, and F4 8F ends at
            // U+10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // This must come before the reads at i + 1 and beyond, as a character may be cut off by
        // the end of the text.
        if (text.size() - i < length) {
            return false;
        }
        if (byte(i + 1) < low || byte(i + 1) > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

std::size_t whitespace_prefix_length(std::string_view text) noexcept
{
    if (text.empty()) {
        return 0;
    }
    if (is_ascii_whitespace(text.front())) {
        return 1;
    }
    for (std::string_view candidate : kWideWhitespace) {
        if (text.starts_with(candidate)) {
            return candidate.size();
        }
    }
    for (std::string_view candidate : kWideWhitespaceRest) {
        if (text.starts_with(candidate)) {
            return candidate.size();
        }
    }
    return 0;
}

std::string_view trim_start(std::string_view text) noexcept
{
    while (const std::size_t length = whitespace_prefix_length(text)) {
        text.remove_prefix(length);
    }
    return text;
}

std::string_view trim(std::string_view text) noexcept
{
    // Text of nothing but whitespace is already empty after this step, and the loop below then
    // ends at once.
    text = trim_start(text);
    while (const std::size_t length = whitespace_suffix_length(text)) {
        text.remove_suffix(length);
    }
    return text;
}

} // namespace zelvor_dsp
