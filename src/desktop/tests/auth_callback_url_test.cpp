/*
 * Runs authCallbackUrl() over a table of texts and checks whether it returns a value, not what
 * that value holds.
 */
#include "desktop/auth_callback_url.h"

#include <gtest/gtest.h>

namespace zelvor::desktop {
namespace {

using namespace Qt::StringLiterals;

TEST(AuthCallbackUrl, OnlyTheSignInRedirectOfOurOwnSchemeIsTaken)
{
    // The rejected rows with the right scheme each spoil one thing in an otherwise acceptable
    // address: query, path, host, user, port or length. In the last row the code is 9000
    // characters long, which alone rules it out.
    const std::pair<QString, bool> cases[] = {
        {u"zelvorbroadcaster://auth/callback?code=abc&state=xyz"_s, true},
        {u"ZELVORBROADCASTER://auth/callback?code=abc"_s, true}, // schemes compare in any case
        {u"zelvorbroadcaster://auth/callback"_s, false},         // nothing to hand over
        {u"zelvorbroadcaster://auth/other?code=abc"_s, false},
        {u"zelvorbroadcaster://evil/callback?code=abc"_s, false},
        {u"zelvorbroadcaster://user@auth/callback?code=abc"_s, false},
        {u"zelvorbroadcaster://auth:99/callback?code=abc"_s, false},
        {u"https://auth/callback?code=abc"_s, false},
        {u"file:///etc/passwd"_s, false},
        {u"--some-option"_s, false},
        {u"zelvorbroadcaster://auth/callback?code="_s + QString(9000, u'a'), false},
    };
    for (const auto& [text, taken] : cases) {
        EXPECT_EQ(authCallbackUrl(text).has_value(), taken) << text.toStdString();
    }
}

} // namespace
} // namespace zelvor::desktop
