#pragma once

#include <cstddef>
#include <string_view>

namespace zelvor_dsp {

/// True when text is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

/// The byte length of the Unicode White_Space character that starts text, or 0.
std::size_t whitespace_prefix_length(std::string_view text) noexcept;

/// text without its leading Unicode White_Space characters.
std::string_view trim_start(std::string_view text) noexcept;
/// text without its leading and trailing Unicode White_Space characters.
std::string_view trim(std::string_view text) noexcept;

} // namespace zelvor_dsp
