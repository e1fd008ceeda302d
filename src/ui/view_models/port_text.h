#pragma once

#include <QString>

#include <cstdint>

namespace zelvor::ui {

/// The port every editor falls back to when the typed text is no port.
inline constexpr std::uint16_t kDefaultPortFromText = 8080;

/// A port typed as text, as every editor reads it: an optional sign and ASCII decimal digits
/// making a number from 0 to 65535 ("-0" and "+80" read; "-1" does not). Anything else, the
/// empty text included, gives 8080.
std::uint16_t portFromText(const QString& text);

} // namespace zelvor::ui
