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

bool isIpv6Address(const QString& text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(QChar c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isDecimalNumber(const QString& label)
{
    return !label.isEmpty() && std::all_of(label.begin(), label.end(), isDigit);
}

bool isHexadecimalNumber(const QString& label)
{
    return label.size() >= 2 && label[0] == u'0' && (label[1] == u'x' || label[1] == u'X') &&
           std::all_of(label.begin() + 2, label.end(), isHexDigit);
}

QString notIpv4Reason()
{
    return u"This is not an IP address: an IPv4 address is four numbers from 0 to 255 between "
           u"dots"_s;
}

/// Whether every label of a name is a number, decimal or hexadecimal: what the system's resolver
/// tries to read as an IPv4 address before it looks a name up.
bool isNumericName(const QString& ascii)
{
    const QStringList labels = ascii.split(u'.');
    return std::all_of(labels.begin(), labels.end(), [](const QString& label) {
        return isDecimalNumber(label) || isHexadecimalNumber(label);
    });
}

/// Why a name of numbers only is not taken as an IPv4 address; none when it is one as it reads.
/// The system's resolver (and Qt's address parser before it) reads one to four numbers between
/// dots the old way: a leading 0 means octal, "0x" hexadecimal, and fewer than four numbers fill
/// the rest. So "192.168.001.020" would go to 192.168.1.16, "127.0.0.010" to 127.0.0.8 and a
/// port typed into the address field ("8000") to 0.0.31.64: the stream key with it. Only four
/// decimal numbers from 0 to 255 without leading zeros read the same to a person and a socket.
/// `ascii` is a numeric name (isNumericName) without a root dot at the end, `rootDot` whether it
/// had one.
std::optional<QString> numericNameReason(const QString& ascii, bool rootDot)
{
    const QStringList labels = ascii.split(u'.');
    if (std::any_of(labels.begin(), labels.end(), isHexadecimalNumber)) {
        return u"This is not an IP address: an IPv4 address is four numbers from 0 to 255 between "
               u"dots, without 0x"_s;
    }
    if (labels.size() == 1 && !rootDot) {
        return u"A number alone is not an address: enter the port in the Port field"_s;
    }
    QStringList plain;
    for (const QString& label : labels) {
        qsizetype start = 0; // the zeros in front go, the last digit stays
        while (start < label.size() - 1 && label[start] == u'0') {
            ++start;
        }
        const QString digits = label.mid(start);
        if (digits.size() > 3 || digits.toInt() > 255) {
            return notIpv4Reason();
        }
        plain.append(digits);
    }
    if (labels.size() != 4 || rootDot) {
        return notIpv4Reason();
    }
    const QString written = plain.join(u'.');
    if (written != ascii) {
        return u"Numbers with zeros in front read as another address: write it as "_s + written;
    }
    return std::nullopt;
}

/// Why the zone of an IPv6 address (after "%": the network interface a link-local address is
/// reached through) is not one the system names; none when it is, or there is none.
std::optional<QString> zoneReason(const QString& address)
{
    const qsizetype percent = address.indexOf(u'%');
    if (percent < 0) {
        return std::nullopt;
    }
    const QString zone = address.mid(percent + 1);
    if (zone.isEmpty()) {
        return u"Name the network interface after \"%\", as in "_s + address +
               u"eth0, or remove the \"%\""_s;
    }
    // A URL writes "%" as "%25", so "fe80::1%25eth0" is the zone "eth0" in a URL's spelling,
    // which no interface is named. "%25" and digits stays a number: an interface's index.
    const QString afterUrlEscape = zone.mid(2);
    if (zone.startsWith(u"25"_s) && !afterUrlEscape.isEmpty() &&
        !std::all_of(afterUrlEscape.begin(), afterUrlEscape.end(), isDigit)) {
        return u"Write the interface as the system names it, without the \"25\" a URL adds: "
               u"write it as "_s +
               address.left(percent + 1) + afterUrlEscape;
    }
    return std::nullopt;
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
    if (isIpv6Address(text)) {
        return zoneReason(text);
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
    // Numbers between dots are an IPv4 address only as they read; a name of numbers only is no
    // host name. Full-width digits are looked up in their ASCII form, which is judged.
    if (isNumericName(ascii)) {
        return numericNameReason(ascii, ascii != lookedUp);
    }
    // No host name ends in a label of digits only: such a text is an IPv4 address or nothing a
    // socket takes, and the name lookup of 1a.2.3.4 or radio.example.123 fails "Host not found"
    // for ever.
    const QString last = ascii.section(u'.', -1);
    if (std::all_of(last.begin(), last.end(), isDigit)) {
        return u"This is not a host name: the part after its last dot cannot be digits only"_s;
    }
    return std::nullopt;
}

bool isServerAddress(const QString& text)
{
    return !serverAddressReason(text).has_value();
}

} // namespace zelvor::model
