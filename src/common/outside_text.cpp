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
    // A half of a pair without its other half is no character: written out as UTF-8 or JSON it
    // becomes bytes that no reader can decode, so it is replaced, not handed on.
    for (qsizetype i = 0; i < clean.size(); ++i) {
        if (clean.at(i).isHighSurrogate() && i + 1 < clean.size() &&
            clean.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (clean.at(i).isSurrogate()) {
            clean[i] = QChar::ReplacementCharacter;
        }
    }
    return clean;
}

} // namespace zelvor::common
