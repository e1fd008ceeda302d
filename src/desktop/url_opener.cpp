#include "desktop/url_opener.h"

#include "common/logging.h"

#include <QProcess>

namespace zelvor::desktop {

ZELVOR_LOGGING_CATEGORY(lcUrlOpener, "UrlOpener")

using namespace Qt::StringLiterals;

bool XdgUrlOpener::openUrl(const QUrl& url)
{
    // An address without a scheme could pass for an option of xdg-open.
    if (!url.isValid() || url.isRelative()) {
        return false;
    }
    if (!QProcess::startDetached(u"xdg-open"_s, {url.toString(QUrl::FullyEncoded)})) {
        qCWarning(lcUrlOpener, "xdg-open could not be started");
        return false;
    }
    return true;
}

} // namespace zelvor::desktop
