#include "model/server_address.h"

#include <QHostAddress>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <optional>

namespace zelvor::model {
namespace {

// The reasons as the person who typed the address reads them.
const char16_t kEmpty[] = u"Enter a host name or IP address";
const char16_t kSpace[] = u"Remove the space inside the address: a host name has none";
const char16_t kControl[] = u"Remove the invisible or control character inside the address";
const char16_t kScheme[] =
    u"Enter the host name or IP address only, without http:// or another scheme";
const char16_t kUser[] = u"Enter the host name or IP address only, without a user name and \"@\"";
const char16_t kPort[] = u"Enter the host name or IP address only, without \":\" and a port (the "
                         u"port is entered separately)";
const char16_t kPath[] = u"Enter the host name or IP address only, without a path such as /live "
                         u"(the mountpoint is entered separately)";
const char16_t kBrackets[] = u"Enter the IPv6 address without the brackets around it";
const char16_t kNotAName[] = u"This is not a host name or IP address: check its dots and hyphens";
const char16_t kTooLong[] =
    u"This host name is too long: at most 253 characters, and 63 between two dots";
const char16_t kNotIpv4[] =
    u"This is not an IP address: an IPv4 address is four numbers from 0 to 255 between dots";
const char16_t kDigitsLast[] =
    u"This is not a host name: the part after its last dot cannot be digits only";
const char16_t kNumberAlone[] =
    u"A number alone is not an address: enter the port in the Port field";
const char16_t kHexadecimal[] =
    u"This is not an IP address: an IPv4 address is four numbers from 0 "
    u"to 255 between dots, without 0x";
const char16_t kZeros[] = u"Numbers with zeros in front read as another address: write it as ";
const char16_t kUrlZone[] =
    u"Write the interface as the system names it, without the \"25\" a URL adds: write it as ";
const char16_t kPlainNumbers[] = u"Enter the IP address in plain numbers: write it as ";
const char16_t kNotIpv6[] =
    u"This is not an IPv6 address: up to eight groups of 1 to 4 hex digits between colons";
const char16_t kIpv6Zeros[] = u"Numbers with zeros in front make no IPv6 address: write it as ";
const char16_t kZoneBrackets[] = u"Name the network interface after \"%\" without brackets";
const char16_t kZoneName[] = u"Name the network interface after \"%\" as the system names it: "
                             u"at most 15 characters, or its number";
const char16_t kZoneTooLarge[] =
    u"The network interface number after \"%\" is too large: at most 4294967295";

struct AddressCase
{
    const char16_t* typed;
    /// Why the trimmed text is refused; none when it is taken.
    const char16_t* reason;
    /// What follows the reason: the form to write instead.
    const char16_t* writeInstead = u"";
};

TEST(ServerAddress, TheTrimmedTextIsAHostNameOrAnIpAddressAloneOrItsFaultIsNamed)
{
    const AddressCase cases[] = {
        // Host names, plain and international, with a trailing dot, "_" and "-" inside.
        {u"localhost", nullptr},
        {u"icecast.example.com", nullptr},
        {u"icecast.example.com.", nullptr},
        {u"stream_1.radio-7.example", nullptr},
        {u"b\u00fccher.example", nullptr},
        {u"a23456789012345678901234567890123456789012345678901234567890123.example", nullptr},
        {u"123.example.com", nullptr},
        {u"radio7.example.com1", nullptr},
        // IP addresses as a socket takes them.
        {u"127.0.0.1", nullptr},
        {u"192.168.1.20", nullptr},
        {u"::1", nullptr},
        {u"2001:db8::8:800:200c:417a", nullptr},
        {u"fe80::1%eth0", nullptr},
        // Full-width digits and dots: looked up in their ASCII form, 1.2.3.4.
        {u"\uff11\uff0e\uff12\uff0e\uff13\uff0e\uff14", nullptr},
        // White space around a good name goes: a paste or a slip of the keyboard.
        {u" icecast.example.com", nullptr},
        {u"icecast.example.com ", nullptr},
        {u"icecast.example.com\t", nullptr},
        {u" 127.0.0.1 ", nullptr},
        {u"::1\n", nullptr},
        {u"\u00a0localhost\u3000", nullptr},
        // Nothing left.
        {u"", kEmpty},
        {u" ", kEmpty},
        {u"\t\n", kEmpty},
        // White space or an invisible character inside.
        {u"icecast example.com", kSpace},
        {u" icecast example.com ", kSpace},
        {u"icecast\texample.com", kSpace},
        {u"127.0.0.1 :8000", kSpace},
        {u"icecast.example.com\u0007", kControl},
        {u"icecast\u200b.example.com", kControl},
        {u"\u200b127.0.0.1", kControl},
        // Anything around the host: a scheme, a user, a port, a path, brackets.
        {u"http://127.0.0.1", kScheme},
        {u" https://icecast.example.com", kScheme},
        {u"https://https://radio.example", kScheme},
        {u"HTTP://icecast.example.com:8000/live", kScheme},
        {u"source@icecast.example.com", kUser},
        {u"icecast.example.com:8000", kPort},
        {u"127.0.0.1:8000", kPort},
        {u"icecast.example.com:8000/live", kPort},
        {u"[::1]:8000", kPort},
        {u"icecast.example.com/live", kPath},
        {u"icecast.example.com/", kPath},
        {u"::1/128", kPath},
        {u"[::1]", kBrackets},
        // Characters no host name holds: what the connection test would call "Invalid URL".
        {u"icecast.example.com?x", u"A host name cannot contain \"?\""},
        {u"icecast.example.com#x", u"A host name cannot contain \"#\""},
        {u"ice%63ast.example.com", u"A host name cannot contain \"%\""},
        {u"icecast.example.com:", u"A host name cannot contain \":\""},
        {u"icecast:example:com", u"A host name cannot contain \":\""},
        {u"radio,example.org", u"A host name cannot contain \",\""},
        // Labels that no name has: empty, starting or ending with "-", too long.
        {u"icecast..example.com", kNotAName},
        {u".example.com", kNotAName},
        {u"-icecast.example.com", kNotAName},
        {u"icecast-.example.com", kNotAName},
        {u"a234567890123456789012345678901234567890123456789012345678901234.example", kTooLong},
        // Digits that make no IPv4 address, and names that end in a label of digits: a lookup
        // of either fails "Host not found" for ever.
        {u"256.1.1.1", kNotIpv4},
        {u"1.2.3.4.5", kNotIpv4},
        {u"192.168.1.256", kNotIpv4},
        {u"1.2.3.4.", kNotIpv4},
        {u"1a.2.3.4", kDigitsLast},
        {u"radio.example.123", kDigitsLast},
        // An IPv4 address only as it reads. A socket reads numbers the old way (a leading 0 as
        // octal, 0x as hexadecimal, missing numbers filled in), which would send the broadcast
        // and its key elsewhere: 127.0.0.010 is 127.0.0.8, 8000 is 0.0.31.64.
        {u"0.0.0.0", nullptr},
        {u"255.255.255.255", nullptr},
        {u"10.0.0.100", nullptr},
        {u"0x7f.example.com", nullptr},
        {u"127.0.0.010", kZeros, u"127.0.0.10"},
        {u"192.168.001.020", kZeros, u"192.168.1.20"},
        {u"192.168.001.008", kZeros, u"192.168.1.8"},
        {u"1.2.3.04", kZeros, u"1.2.3.4"},
        {u"00.1.2.3", kZeros, u"0.1.2.3"},
        {u"\uff10\uff11\uff12\uff17\uff0e\uff10\uff0e\uff10\uff0e\uff11", kZeros, u"127.0.0.1"},
        {u"192.168.001.256", kNotIpv4},
        {u"127.1", kNotIpv4},
        {u"10.1.2", kNotIpv4},
        {u"8000.", kNotIpv4},
        {u"8000", kNumberAlone},
        {u"2130706433", kNumberAlone},
        {u"0", kNumberAlone},
        {u"99999999999", kNumberAlone},
        {u"0x7f.1", kHexadecimal},
        {u"0x7f", kHexadecimal},
        {u"0x7f.0.0.1", kHexadecimal},
        {u"0X7F000001", kHexadecimal},
        // A zone as the system names the interface: by name or by number.
        {u"fe80::1%25", nullptr},
        {u"fe80::1%2", nullptr},
        {u"fe80::1%",
         u"Name the network interface after \"%\", as in fe80::1%eth0, or remove "
         u"the \"%\""},
        {u"fe80::1%25eth0", kUrlZone, u"fe80::1%eth0"},
        {u"fe80::1%25en0", kUrlZone, u"fe80::1%en0"},
        // Qt's address parser, which a socket connects by, reads more than the system's: "0b"
        // binary and a "+" before a number (which also skips its check for zeros in front in an
        // IPv6 address's IPv4 part), "0x" in an IPv6 group. Each of these reaches 127.0.0.8 or
        // ::1, while a name lookup refuses them all: the plain form is named.
        {u"127.0.0.0b1000", kPlainNumbers, u"127.0.0.8"},
        {u"0b1111111.0.0.0x8", kPlainNumbers, u"127.0.0.8"},
        {u"127.0.0.+010", kPlainNumbers, u"127.0.0.8"},
        {u"1.2.3.+4", kPlainNumbers, u"1.2.3.4"},
        {u"\uff11\uff12\uff17.\uff10.\uff10.\uff10\uff42\uff11\uff10\uff10\uff10",
         kPlainNumbers,
         u"127.0.0.8"},
        {u"0b1", kNumberAlone},
        {u"0B1", kNumberAlone},
        {u"+8000", kNumberAlone},
        {u"\uff10\uff42\uff11", kNumberAlone},
        {u"0b1.0b1", kNotIpv4},
        {u"::ffff:127.0.0.+010", kPlainNumbers, u"::ffff:127.0.0.8"},
        {u"::ffff:+127.0.0.1", kPlainNumbers, u"::ffff:127.0.0.1"},
        {u"::+1", kPlainNumbers, u"::1"},
        {u"::0x1", kPlainNumbers, u"::1"},
        {u"::0x1%eth0", kPlainNumbers, u"::1%eth0"},
        // Labels Qt reads as numbers inside a name leave it a name, looked up as one.
        {u"0b1.example.com", nullptr},
        {u"radio.0b1", nullptr},
        // Where both parsers read the same address.
        {u"::ffff:127.0.0.8", nullptr},
        {u"::1:2:3:4:5:6:7", nullptr},
        // A zone is an interface name of at most 15 characters or a decimal index in 32 bits.
        // Qt keeps whatever follows "%" as the zone: a port or a path there would be dropped.
        {u"fe80::1%eth0.100", nullptr},
        {u"fe80::1%abcdefghijklmno", nullptr},
        {u"fe80::1%4294967295", nullptr},
        {u"fe80::1%eth0:8000", kPort},
        {u"fe80::1%25eth0:8000", kPort},
        {u"fe80::1%eth0/64", kPath},
        {u"fe80::1%[eth0]", kZoneBrackets},
        {u"fe80::1%eth0]", kZoneBrackets},
        {u"fe80::1%+1", kPlainNumbers, u"fe80::1%1"},
        {u"::+1%+2", kPlainNumbers, u"::1%2"},
        {u"fe80::1%4294967296", kZoneTooLarge},
        {u"fe80::1%abcdefghijklmnop", kZoneName},
        {u"fe80::1%eth0:x", kZoneName},
        {u"fe80::1%.", kZoneName},
        {u"fe80::1%\u00e9th0", kZoneName},
        {u"fe80::1%%", kZoneName},
        // Digits, dots and colons that make no IPv6 address: its own reason, not a host name's.
        {u"::ffff:127.0.0.010", kIpv6Zeros, u"::ffff:127.0.0.10"},
        {u"::00001", kIpv6Zeros, u"::1"},
        {u"::ffff:127.0.0.0b1", kNotIpv6},
        {u"::-1", kNotIpv6},
        {u"1:2:3:4:5:6:7:8:9", kNotIpv6},
    };
    for (const AddressCase& c : cases) {
        const QString typed = QString::fromUtf16(c.typed);
        const QString address = trimmedServerAddress(typed);
        const std::optional<QString> expected =
            c.reason
                ? std::optional(QString::fromUtf16(c.reason) + QString::fromUtf16(c.writeInstead))
                : std::nullopt;
        EXPECT_EQ(serverAddressReason(address), expected) << typed.toStdString();
        EXPECT_EQ(isServerAddress(address), !c.reason) << typed.toStdString();
        // An address taken is the one the system's strict parser reads: where Qt reads one, the
        // socket goes there.
        if (QHostAddress read; !c.reason && read.setAddress(address)) {
            const QByteArray head = address.section(u'%', 0, 0).toLatin1();
            if (read.protocol() == QAbstractSocket::IPv4Protocol) {
                in_addr strict{};
                EXPECT_EQ(inet_pton(AF_INET, head.constData(), &strict), 1) << typed.toStdString();
                EXPECT_EQ(ntohl(strict.s_addr), read.toIPv4Address()) << typed.toStdString();
            } else {
                in6_addr strict{};
                const Q_IPV6ADDR bytes = read.toIPv6Address();
                EXPECT_EQ(inet_pton(AF_INET6, head.constData(), &strict), 1) << typed.toStdString();
                EXPECT_EQ(std::memcmp(&strict, bytes.c, sizeof strict), 0) << typed.toStdString();
            }
        }
        // The rule itself takes no text with white space around it.
        if (address != typed && !address.isEmpty()) {
            EXPECT_EQ(serverAddressReason(typed), QString::fromUtf16(kSpace))
                << typed.toStdString();
        }
    }
}

TEST(ServerAddress, ANameIsAtMost253CharactersLong)
{
    // Three labels of 63 characters and one of 61, with their dots: 253.
    const QString label(63, u'a');
    const QString longest = label + u'.' + label + u'.' + label + u'.' + QString(61, u'a');
    ASSERT_EQ(longest.size(), 253);
    EXPECT_TRUE(isServerAddress(longest));
    EXPECT_EQ(serverAddressReason(longest + u'a'), QString::fromUtf16(kTooLong));
    // The root dot at the end belongs to no label and is not counted.
    EXPECT_TRUE(isServerAddress(longest + u'.'));
    EXPECT_EQ(serverAddressReason(longest + u"a."), QString::fromUtf16(kTooLong));
}

} // namespace
} // namespace zelvor::model
