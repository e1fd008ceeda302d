#include "model/server_address.h"

#include <gtest/gtest.h>

namespace zelvor::model {
namespace {

struct AddressCase
{
    const char16_t* text;
    bool accepted;
};

TEST(ServerAddress, AcceptsHostNamesAndIpAddressesAlone)
{
    const AddressCase cases[] = {
        // Host names, plain and international, with a trailing dot, "_" and "-" inside.
        {u"localhost", true},
        {u"icecast.example.com", true},
        {u"icecast.example.com.", true},
        {u"stream_1.radio-7.example", true},
        {u"b\u00fccher.example", true},
        {u"a23456789012345678901234567890123456789012345678901234567890123.example", true},
        // IP addresses as a socket takes them.
        {u"127.0.0.1", true},
        {u"192.168.1.20", true},
        {u"::1", true},
        {u"2001:db8::8:800:200c:417a", true},
        // Anything around the host: a scheme, a user, a port, a path, brackets.
        {u"http://127.0.0.1", false},
        {u"https://icecast.example.com", false},
        {u"source@icecast.example.com", false},
        {u"icecast.example.com:8000", false},
        {u"127.0.0.1:8000", false},
        {u"icecast.example.com/live", false},
        {u"[::1]", false},
        // Spaces anywhere, also around a good name: the address is used exactly as typed.
        {u"icecast example.com", false},
        {u" icecast.example.com", false},
        {u"icecast.example.com ", false},
        {u"icecast.example.com\t", false},
        {u" 127.0.0.1", false},
        {u"::1\n", false},
        {u" ", false},
        {u"", false},
        // Labels that no name has: empty, too long, starting or ending with "-".
        {u"icecast..example.com", false},
        {u".example.com", false},
        {u"-icecast.example.com", false},
        {u"icecast-.example.com", false},
        {u"a234567890123456789012345678901234567890123456789012345678901234.example", false},
        // Characters no host name holds: what the connection test calls "Invalid URL".
        {u"icecast.example.com?x", false},
        {u"icecast.example.com#x", false},
        {u"ice%63ast.example.com", false},
        {u"icecast.example.com\u0007", false},
        // An invisible character, which the connection test lets through.
        {u"icecast\u200b.example.com", false},
    };
    for (const AddressCase& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(isServerAddress(text), c.accepted) << text.toStdString();
    }
}

TEST(ServerAddress, ANameIsAtMost253CharactersLong)
{
    // Three labels of 63 characters and one of 61, with their dots: 253.
    const QString label(63, u'a');
    const QString longest = label + u'.' + label + u'.' + label + u'.' + QString(61, u'a');
    ASSERT_EQ(longest.size(), 253);
    EXPECT_TRUE(isServerAddress(longest));
    EXPECT_FALSE(isServerAddress(longest + u'a'));
}

} // namespace
} // namespace zelvor::model
