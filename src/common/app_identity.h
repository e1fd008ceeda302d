#pragma once

// Names that identify the application to the outside world.

namespace zelvor::common {

/// The application's reverse-DNS identifier: the keyring service, the prefix of every logging
/// category and of the stored model keys.
inline constexpr char kApplicationId[] = "com.zelvor.broadcaster";

/// The identifier prefix shared by the applications of our product family: the application
/// identifier without its last dot-separated component.
inline constexpr char kProductFamilyIdPrefix[] = "com.zelvor";

/// The User-Agent of every request the application sends: the Icecast source request and its
/// HTTP requests.
inline constexpr char kUserAgent[] = "ZelvorBroadcaster/1.0";

} // namespace zelvor::common
