#include "model/server_address.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace zelvor::model {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kLongestName = 253;
constexpr qsizetype kLongestLabel = 63;

bool isIpAddress(const QString& text)
{
    QHostAddress address;
    return address.setAddress(text);
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

/// Whether an ASCII character may stand in a host name as typed: letters, digits, "-", "_" and
/// the dots between labels.
bool isHostNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'-' || u == u'_' || u == u'.';
}

std::optional<QString> portOrPathReason(const QString& text)
{
    // "[::1]:8000" and "[::1]": a socket takes the IPv6 address without its brackets.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close > 0 && text.mid(close + 1).startsWith(u':')) {
            return u"Enter the host name or IP address only, without \":\" and a port (the port "
                   u"is entered separately)"_s;
        }
        return u"Enter the IPv6 address without the brackets around it"_s;
    }
    const qsizetype slash = text.indexOf(u'/');
    const QString head = slash < 0 ? text : text.left(slash);
    const qsizetype colon = head.lastIndexOf(u':');
    if (colon >= 0 && !isIpAddress(head)) {
        const QString digits = head.mid(colon + 1);
        const bool isPort = !digits.isEmpty() && !head.left(colon).contains(u':') &&
                            std::all_of(digits.begin(), digits.end(), isDigit);
        if (!isPort) {
            return std::nullopt; // a ":" that no port explains: the character is named
        }
        return u"Enter the host name or IP address only, without \":\" and a port (the port is "
               u"entered separately)"_s;
    }
    if (slash >= 0) {
        return u"Enter the host name or IP address only, without a path such as /live (the "
               u"mountpoint is entered separately)"_s;
    }
    return std::nullopt;
}

} // namespace

QString trimmedServerAddress(const QString& typed)
{
    return typed.trimmed();
}

std::optional<QString> serverAddressReason(const QString& text)
{
    if (text.isEmpty()) {
        return u"Enter a host name or IP address"_s;
    }
    // Looked for before the address parser, which trims spaces, and the name conversion, which
    // would drop or map some of these.
    for (const QChar c : text) {
        if (c.isSpace()) {
            return u"Remove the space inside the address: a host name has none"_s;
        }
    }
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            return u"Remove the invisible or control character inside the address"_s;
        }
    }
    static const QRegularExpression scheme(u"^[A-Za-z][A-Za-z0-9+.-]*://"_s);
    if (scheme.match(text).hasMatch()) {
        return u"Enter the host name or IP address only, without http:// or another scheme"_s;
    }
    if (text.contains(u'@')) {
        return u"Enter the host name or IP address only, without a user name and \"@\""_s;
    }
    if (isIpAddress(text)) {
        return std::nullopt;
    }
    if (std::optional<QString> reason = portOrPathReason(text)) {
        return reason;
    }
    for (const QChar c : text) {
        if (c.unicode() < 0x80 && !isHostNameCharacter(c)) {
            return u"A host name cannot contain \""_s + c + u'"';
        }
    }

    const QString notAName = u"This is not a host name or IP address: check its dots and hyphens"_s;
    const QString tooLong =
        u"This host name is too long: at most 253 characters, and 63 between two dots"_s;
    // An international name counts in the ASCII form it is looked up in.
    const QString lookedUp = QString::fromLatin1(QUrl::toAce(text));
    if (lookedUp.isEmpty()) {
        // The conversion gives nothing for a label longer than 63 characters either.
        const QStringList labels = text.split(u'.');
        const bool longLabel = std::any_of(labels.begin(), labels.end(), [](const QString& part) {
            return part.size() > kLongestLabel;
        });
        return longLabel ? tooLong : notAName;
    }
    // The root dot at the end belongs to no label and counts for none of the 253 characters.
    const QString ascii = lookedUp.endsWith(u'.') ? lookedUp.chopped(1) : lookedUp;
    if (ascii.size() > kLongestName) {
        return tooLong;
    }
    static const QRegularExpression label(u"^[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?$"_s);
    for (const QString& part : ascii.split(u'.')) {
        if (part.size() > kLongestLabel) {
            return tooLong;
        }
        if (!label.match(part).hasMatch()) {
            return notAName;
        }
    }
    // No host name ends in a label of digits only: such a text is an IPv4 address or nothing a
    // socket takes, and the name lookup of 256.1.1.1, 1.2.3.4.5 or 1.2.3.4. (a root dot makes
    // no address) fails "Host not found" for ever. Full-width digits are looked up in their
    // ASCII form, which may be an address.
    const QString last = ascii.section(u'.', -1);
    if (std::all_of(last.begin(), last.end(), isDigit) && !isIpAddress(lookedUp)) {
        const bool numeric = std::all_of(
            ascii.begin(), ascii.end(), [](QChar c) { return isDigit(c) || c == u'.'; });
        return numeric ? u"This is not an IP address: an IPv4 address is four numbers from 0 to "
                         u"255 between dots"_s
                       : u"This is not a host name: the part after its last dot cannot be "
                         u"digits only"_s;
    }
    return std::nullopt;
}

bool isServerAddress(const QString& text)
{
    return !serverAddressReason(text).has_value();
}

} // namespace zelvor::model
