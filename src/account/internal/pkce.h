#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zelvor::account::internal {

/// Base64url without "=" fill (RFC 4648, section 5).
QString base64Url(const QByteArray& bytes);

/// byteCount bytes from the kernel's secure random source, as base64url text; nothing when the
/// source fails (never bytes from anywhere else).
std::optional<QString> secureRandomText(int byteCount);

/// A new PKCE code verifier: 32 secure random bytes as 43 base64url characters.
std::optional<QString> generateCodeVerifier();

/// The "S256" challenge of a verifier: the base64url text of the SHA-256 of its UTF-8 bytes.
QString computeCodeChallenge(const QString& verifier);

/// The application/x-www-form-urlencoded form of one value: letters, digits and "*-._" stay,
/// a space becomes "+", every other byte of the UTF-8 text becomes %XX.
QByteArray formEncode(const QString& value);

} // namespace zelvor::account::internal
