#pragma once

#include "engine/eq_band.h"

#include <optional>
#include <string_view>
#include <vector>

namespace zelvor_dsp {

/// Reads an equaliser band list: a bracketed list of band objects, each with a "type" name and a
/// numeric "freq", and optional numeric "q" (default 1) and "gain" (default 0 dB); other keys
/// are ignored. It is a loose reader, not a JSON parser: a band it cannot use is skipped, and
/// the whole text is rejected (none) when it is not a bracketed list, when a non-empty rest holds
/// no "{", or when a "{" has no later "}" (which also rejects nested objects).
///
/// Thread: any; a pure function.
std::optional<std::vector<EqBand>> parse_peq_json(std::string_view text);

/// The number after the first occurrence of "key" (quoted) in a band's text, or none when the key
/// is missing, no ":" follows, or the value is not a plain number (a quoted number, true, false
/// and null give none). Accepts forms such as 1e3, +3, .5 and 5.; a value beyond the float range
/// reads as infinity, one below it as zero.
std::optional<float> extract_number_field(std::string_view band, std::string_view key) noexcept;

} // namespace zelvor_dsp
