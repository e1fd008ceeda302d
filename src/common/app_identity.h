#pragma once

// Names that identify the application to the outside world.

namespace zelvor::common {

/// The application's reverse-DNS identifier: the keyring service, the prefix of every logging
/// category and of the stored model keys.
inline constexpr char kApplicationId[] = "com.zelvor.broadcaster";

/// The identifier prefix shared by the applications of our product family: the application
/// identifier without its last dot-separated component.
inline constexpr char kProductFamilyIdPrefix[] = "com.zelvor";

} // namespace zelvor::common
