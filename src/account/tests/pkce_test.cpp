// The PKCE pieces of the sign-in: the "S256" challenge against the worked example of RFC 7636,
// the shape of generated verifiers, and the form encoding of token requests.

#include "account/internal/pkce.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace zelvor::account::internal {
namespace {

using namespace Qt::StringLiterals;

TEST(Pkce, ChallengeIsTheS256TransformOfTheVerifier)
{
    // RFC 7636, appendix B.
    EXPECT_EQ(computeCodeChallenge(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s),
              u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
}

TEST(Pkce, VerifiersAreFortyThreeBase64UrlCharactersAndNeverRepeat)
{
    const QRegularExpression base64Url(u"^[A-Za-z0-9_-]{43}$"_s);
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const std::optional<QString> verifier = generateCodeVerifier();
        ASSERT_TRUE(verifier.has_value());
        EXPECT_TRUE(base64Url.match(*verifier).hasMatch()) << verifier->toStdString();
        EXPECT_TRUE(base64Url.match(computeCodeChallenge(*verifier)).hasMatch());
        seen.insert(*verifier);
    }
    EXPECT_EQ(seen.size(), 50);
}

TEST(Pkce, FormEncodingKeepsOnlyTheUnreservedCharacters)
{
    const struct
    {
        QString value;
        QByteArray encoded;
    } cases[] = {
        {u"authorization_code"_s, "authorization_code"},
        {u"zelvorbroadcaster://auth/callback"_s, "zelvorbroadcaster%3A%2F%2Fauth%2Fcallback"},
        {u"a b+c&d=e"_s, "a+b%2Bc%26d%3De"},
        {u"*-._~"_s, "*-._%7E"},
        {u"ä"_s, "%C3%A4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formEncode(c.value), c.encoded) << c.value.toStdString();
    }
}

} // namespace
} // namespace zelvor::account::internal
