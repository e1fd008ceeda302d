#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvor_dsp {

/// The design of one equaliser band, as its 8-bit code.
enum class FilterType : std::uint8_t
{
    peaking = 0,
    lowShelf = 1,
    highShelf = 2,
    lowPass = 3,
    highPass = 4,
    notch = 5,
    bandPass = 6,
    allPass = 7,
};

/// The type named exactly (case-sensitively) by a band list, or none.
std::optional<FilterType> filter_type_from_name(std::string_view name) noexcept;

/// One band of a band list: centre or corner frequency (Hz), quality factor, gain (dB; used by
/// the peaking and shelf types only).
struct EqBand
{
    float freq = 0.0f;
    float q = 1.0f;
    float gain = 0.0f;
    FilterType type = FilterType::peaking;

    friend bool operator==(const EqBand&, const EqBand&) = default;
};

} // namespace zelvor_dsp
