#include "model/server_address.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <limits>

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

QString plainNumbersReason(const QString& plain)
{
    return u"Enter the IP address in plain numbers: write it as "_s + plain;
}

/// Whether a zone holds only characters an interface name may hold as the system writes it:
/// printable ASCII, none of the ":", "/", brackets or "%" that end or split an address.
bool isInterfaceNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return u > u' ' && u < 0x7f && u != u':' && u != u'/' && u != u'[' && u != u']' && u != u'%';
}

/// Why the zone of an IPv6 address (after "%": the network interface a link-local address is
/// reached through) is not one the system names; none when it is. The socket reads a zone Qt
/// reads as a number (QString::toUInt, which takes a "+" too) as an interface's index and any
/// other as an interface name, while the system's resolver takes only digits as an index: so a
/// zone is plain digits that fit in 32 bits, or a name of at most IFNAMSIZ - 1 characters that
/// is no number. `head` is the address before the zone, written plainly.
std::optional<QString> zoneReason(const QString& head, const QString& zone)
{
    if (zone.isEmpty()) {
        return u"Name the network interface after \"%\", as in "_s + head +
               u"%eth0, or remove the \"%\""_s;
    }
    // What follows the interface in "fe80::1%eth0:8000" or "fe80::1%eth0/64" would be dropped
    // with the zone: the port or the path is named as it is after a host name.
    const qsizetype slash = zone.indexOf(u'/');
    const QString beforeSlash = slash < 0 ? zone : zone.left(slash);
    const qsizetype colon = beforeSlash.lastIndexOf(u':');
    if (colon >= 0) {
        const QString digits = beforeSlash.mid(colon + 1);
        if (!digits.isEmpty() && std::all_of(digits.begin(), digits.end(), isDigit)) {
            return u"Enter the host name or IP address only, without \":\" and a port (the port "
                   u"is entered separately)"_s;
        }
    } else if (slash >= 0) {
        return u"Enter the host name or IP address only, without a path such as /live (the "
               u"mountpoint is entered separately)"_s;
    }
    if (zone.contains(u'[') || zone.contains(u']')) {
        return u"Name the network interface after \"%\" without brackets"_s;
    }
    // A URL writes "%" as "%25", so "fe80::1%25eth0" is the zone "eth0" in a URL's spelling,
    // which no interface is named. "%25" and digits stays a number: an interface's index.
    const QString afterUrlEscape = zone.mid(2);
    if (zone.startsWith(u"25"_s) && !afterUrlEscape.isEmpty() &&
        !std::all_of(afterUrlEscape.begin(), afterUrlEscape.end(), isDigit)) {
        return u"Write the interface as the system names it, without the \"25\" a URL adds: "
               u"write it as "_s +
               head + u'%' + afterUrlEscape;
    }
    bool isNumber = false;
    const uint index = zone.toUInt(&isNumber);
    if (std::all_of(zone.begin(), zone.end(), isDigit)) {
        if (!isNumber) {
            return u"The network interface number after \"%\" is too large: at most "_s +
                   QString::number(std::numeric_limits<uint>::max());
        }
        return std::nullopt;
    }
    if (isNumber) {
        return plainNumbersReason(head + u'%' + QString::number(index));
    }
    if (zone.size() >= IFNAMSIZ || zone == u"."_s || zone == u".."_s ||
        !std::all_of(zone.begin(), zone.end(), isInterfaceNameCharacter)) {
        return u"Name the network interface after \"%\" as the system names it: at most 15 "
               u"characters, or its number"_s;
    }
    return std::nullopt;
}

/// Why a text Qt's address parser reads (`address`, as a socket connects to it) is not taken;
/// none when the system's strict parser (inet_pton) reads the same address and its zone, if
/// any, names an interface. Qt reads more than the system's resolver: "0b" binary, a "+" before
/// a number, "0x" in an IPv6 group, and zeros in front and short forms of IPv4 ("127.0.0.0b1000"
/// and "::ffff:127.0.0.+010" both reach 127.0.0.8). A name lookup refuses every such text, so
/// nobody means another server by it: such a text is refused, with the plain form where the
/// numbers make one.
std::optional<QString> addressReason(const QString& text, const QHostAddress& address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        in_addr strict{};
        if (inet_pton(AF_INET, text.toLatin1().constData(), &strict) == 1 &&
            ntohl(strict.s_addr) == address.toIPv4Address()) {
            return std::nullopt;
        }
        // Zeros in front, hexadecimal, numbers alone and short forms keep their own reasons.
        if (isNumericName(text)) {
            if (std::optional<QString> reason = numericNameReason(text, false)) {
                return reason;
            }
        }
        const qsizetype labels = text.count(u'.') + 1;
        if (labels == 1) {
            return u"A number alone is not an address: enter the port in the Port field"_s;
        }
        if (labels != 4) {
            return notIpv4Reason();
        }
        return plainNumbersReason(address.toString());
    }
    const qsizetype percent = text.lastIndexOf(u'%');
    const QString head = percent < 0 ? text : text.left(percent);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    in6_addr strict{};
    const bool isStrict = inet_pton(AF_INET6, head.toLatin1().constData(), &strict) == 1 &&
                          std::memcmp(&strict, bytes.c, sizeof strict) == 0;
    const QString plainHead = isStrict ? head : QHostAddress(bytes).toString();
    if (percent >= 0) {
        if (std::optional<QString> reason = zoneReason(plainHead, text.mid(percent + 1))) {
            return reason;
        }
    }
    if (!isStrict) {
        return plainNumbersReason(plainHead + text.mid(percent < 0 ? text.size() : percent));
    }
    return std::nullopt;
}

/// Whether a text Qt reads as no address still reads as an attempt at an IPv6 address: more
/// than one ":" between the hexadecimal digits, dots and signs of numbers, whatever follows a
/// "%". A text with other letters is a host name with a ":" in it.
bool isIpv6Attempt(const QString& text)
{
    const QString head = text.section(u'%', 0, 0);
    return head.count(u':') >= 2 && std::all_of(head.begin(), head.end(), [](QChar c) {
               return isHexDigit(c) || c == u':' || c == u'.' || c == u'x' || c == u'X' ||
                      c == u'+' || c == u'-';
           });
}

/// Why an attempt at an IPv6 address (isIpv6Attempt) is none: the address it makes without the
/// zeros in front of its numbers ("::ffff:127.0.0.010", "::00001") where there is one.
QString notIpv6Reason(const QString& text)
{
    const qsizetype percent = text.indexOf(u'%');
    const QString head = percent < 0 ? text : text.left(percent);
    const QString zone = percent < 0 ? QString() : text.mid(percent);
    QHostAddress address;
    if (percent >= 0 && address.setAddress(head)) {
        // "fe80::1%%" or "fe80::1%25%eth0": the address is one, what follows it names nothing.
        return u"Name the network interface after \"%\" as the system names it: at most 15 "
               u"characters, or its number"_s;
    }
    const auto withoutZeros = [](const QString& number) {
        if (!std::all_of(number.begin(), number.end(), isHexDigit)) {
            return number;
        }
        qsizetype start = 0; // the zeros in front go, the last digit stays
        while (start < number.size() - 1 && number[start] == u'0') {
            ++start;
        }
        return number.mid(start);
    };
    QStringList groups = head.split(u':');
    for (QString& group : groups) {
        QStringList numbers = group.split(u'.');
        std::transform(numbers.begin(), numbers.end(), numbers.begin(), withoutZeros);
        group = numbers.join(u'.');
    }
    const QString plain = groups.join(u':') + zone;
    if (QHostAddress read; plain != text && read.setAddress(plain) && !addressReason(plain, read)) {
        return u"Numbers with zeros in front make no IPv6 address: write it as "_s + plain;
    }
    return u"This is not an IPv6 address: up to eight groups of 1 to 4 hex digits between "
           u"colons"_s;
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
    // A socket connects to what Qt's address parser reads, and looks a name up only when it
    // reads none.
    if (QHostAddress address; address.setAddress(text)) {
        return addressReason(text, address);
    }
    if (std::optional<QString> reason = portOrPathReason(text)) {
        return reason;
    }
    if (isIpv6Attempt(text)) {
        return notIpv6Reason(text);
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
    // host name. Full-width digits are looked up in their ASCII form, which is judged as the
    // same numbers typed in ASCII are: "\uff10\uff42\uff11" is "0b1", no name anybody means.
    if (QHostAddress address; address.setAddress(lookedUp)) {
        return addressReason(lookedUp, address);
    }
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
