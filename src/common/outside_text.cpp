#include "common/outside_text.h"

#include <algorithm>

namespace zelvor::common {

namespace {

// Category Cc is fixed for good (U+0000-U+001F and U+007F-U+009F); the two separators are the
// only characters of categories Zl and Zp.
bool isRemoved(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029;
}

} // namespace

QString cleanOutsideText(QStringView text, qsizetype maxLength)
{
    QString clean;
    if (maxLength <= 0) {
        return clean;
    }
    clean.reserve(std::min(text.size(), maxLength));
    bool cut = false;
    for (const QChar c : text) {
        if (isRemoved(c)) {
            continue;
        }
        if (clean.size() == maxLength) {
            cut = true;
            break;
        }
        clean.append(c);
    }
    if (cut && clean.back().isHighSurrogate()) {
        clean.chop(1); // its second half did not fit
    }
    return clean;
}

} // namespace zelvor::common
