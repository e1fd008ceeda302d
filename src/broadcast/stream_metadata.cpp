#include "broadcast/stream_metadata.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace zelvor::broadcast {

using namespace Qt::StringLiterals;

namespace {

// The longest start of `text` that ends on a boundary between user-perceived characters and
// takes at most `maxBytes` bytes in UTF-8. One pass over the boundaries: titles come from other
// programs and may be long.
QString cutToUtf8Bytes(const QString& text, qsizetype maxBytes)
{
    if (text.toUtf8().size() <= maxBytes) {
        return text;
    }
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype bytes = 0;
    qsizetype kept = 0;
    qsizetype start = 0;
    for (qsizetype end = boundaries.toNextBoundary(); end != -1;
         end = boundaries.toNextBoundary()) {
        bytes += QStringView(text).mid(start, end - start).toUtf8().size();
        if (bytes > maxBytes) {
            break;
        }
        kept = end;
        start = end;
    }
    return text.left(kept);
}

} // namespace

QString StreamMetadata::icyTitle() const
{
    QStringList parts;
    if (!title.isEmpty()) {
        parts.append(title);
    }
    if (!artist.isEmpty()) {
        parts.append(artist);
    }
    return cutToUtf8Bytes(parts.join(u" - "_s), kMaxTitleBytes);
}

QString StreamMetadata::icyMetadata() const
{
    return u"StreamTitle='"_s + icyTitle() + u"';"_s;
}

} // namespace zelvor::broadcast
