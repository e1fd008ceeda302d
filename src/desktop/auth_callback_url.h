#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace zelvor::desktop {

/// The application's own URL scheme, which the desktop hands to it (the sign-in's redirect).
inline constexpr char kUrlScheme[] = "zelvorbroadcaster";

/// A sign-in redirect as it may reach the application from outside (a launch argument, a second
/// instance): only "zelvorbroadcaster://auth/callback" with a query, at most 8 KiB long, is one;
/// anything else gives nothing and is dropped, since any program can start the application with
/// any argument.
std::optional<QUrl> authCallbackUrl(const QString& text);

} // namespace zelvor::desktop
