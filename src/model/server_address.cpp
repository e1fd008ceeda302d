#include "model/server_address.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace zelvor::model {

using namespace Qt::StringLiterals;

bool isServerAddress(const QString& text)
{
    if (text.isEmpty() || text.startsWith(u'[')) {
        return false;
    }
    for (const QChar c : text) {
        // Refused before the address parser, which trims spaces, and the name conversion, which
        // would drop or map some of these.
        if (c.isSpace() || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format) {
            return false;
        }
    }
    if (QHostAddress address; address.setAddress(text)) {
        return true;
    }
    static const QRegularExpression label(u"^[A-Za-z0-9_](?:[A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?$"_s);
    QString ascii = QString::fromLatin1(QUrl::toAce(text));
    if (ascii.isEmpty() || ascii.size() > 253) {
        return false;
    }
    if (ascii.endsWith(u'.')) {
        ascii.chop(1);
    }
    const QStringList labels = ascii.split(u'.');
    return std::all_of(labels.begin(), labels.end(), [](const QString& part) {
        return label.match(part).hasMatch();
    });
}

} // namespace zelvor::model
