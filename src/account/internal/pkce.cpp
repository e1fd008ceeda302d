/*
 * Makes the random texts and the hash that a PKCE sign-in needs, and encodes form values.
 * Verifiers and challenges both end in base64Url(), so they hold only letters, digits, "-" and
 * "_".
 */
#include "account/internal/pkce.h"

#include <QCryptographicHash>

#include <sys/random.h>

#include <cerrno>

namespace zelvor::account::internal {

QString base64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QString> secureRandomText(int byteCount)
{
    QByteArray bytes(byteCount, '\0');
    qsizetype filled = 0;
    // The kernel may hand over fewer bytes than asked, so each round continues behind those
    // already filled. An interrupted call is repeated; another error drops the partly filled
    // buffer.
    while (filled < bytes.size()) {
        const ssize_t got =
            ::getrandom(bytes.data() + filled, static_cast<size_t>(bytes.size() - filled), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        filled += got;
    }
    return base64Url(bytes);
}

std::optional<QString> generateCodeVerifier()
{
    return secureRandomText(32);
}

QString computeCodeChallenge(const QString& verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QByteArray formEncode(const QString& value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray encoded;
    for (const char c : value.toUtf8()) {
        // Unsigned, because a negative char would index outside kHex below. For example, "é" is C3
        // A9 in UTF-8 and becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
            byte == '_') {
            encoded.append(c);
        } else if (byte == ' ') {
            encoded.append('+');
        } else {
            encoded.append('%');
            encoded.append(kHex[byte >> 4]);
            encoded.append(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

} // namespace zelvor::account::internal
