/*
 * Turns text into a URL in two stages, length before parsing, so an oversized string never reaches
 * the parser.
 */
#include "desktop/auth_callback_url.h"

namespace zelvor::desktop {

using namespace Qt::StringLiterals;

std::optional<QUrl> authCallbackUrl(const QString& text)
{
    constexpr qsizetype kMaxLength = 8192;
    if (text.size() > kMaxLength) {
        return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    // QUrl lowercases scheme and host, so those two match in any letter case.
    if (!url.isValid() || url.scheme() != QLatin1String(kUrlScheme) || url.host() != u"auth"_s ||
        url.path() != u"/callback"_s || !url.userInfo().isEmpty() || url.port() != -1 ||
        !url.hasQuery()) {
        return std::nullopt;
    }
    return url;
}

} // namespace zelvor::desktop
