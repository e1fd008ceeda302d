#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvor_dsp {

/// The design of one equaliser band, as its 8-bit code.
enum class FilterType : std::uint8_t
{
    Peaking = 0,
    LowShelf = 1,
    HighShelf = 2,
    LowPass = 3,
    HighPass = 4,
    Notch = 5,
    BandPass = 6,
    AllPass = 7,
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
    FilterType type = FilterType::Peaking;

    friend bool operator==(const EqBand&, const EqBand&) = default;
};

} // namespace zelvor_dsp
