// Where the sign-in and the stream API look for the hosted service: the provider's endpoints
// from the settings (only an https base and a realm of one path segment make endpoints), and the
// API address the access token may go to.

#include "account/identity_provider.h"
#include "account/stream_api_client.h"
#include "common/settings_store.h"
#include "model/server_destination.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvor::account {
namespace {

using namespace Qt::StringLiterals;

TEST(IdentityProvider, EndpointsFollowTheSettingsAndNeedHttpsAndAPlainRealm)
{
    // An unset base or realm falls back to a built-in default, so the first row yields the stock
    // host and the realm "vexhub". The second row shows that a base ending in "/" gains no second
    // slash before "realms", and the third that a path in the base is kept.
    const struct
    {
        std::optional<QString> base;
        std::optional<QString> realm;
        QString token; // empty: no usable endpoint
    } cases[] = {
        {std::nullopt,
         std::nullopt,
         u"https://auth.zelvor.com/realms/vexhub/protocol/openid-connect/token"_s},
        {u"https://id.example.org:8443/"_s,
         std::nullopt,
         u"https://id.example.org:8443/realms/vexhub/protocol/openid-connect/token"_s},
        {u"https://id.example.org/base"_s,
         u"other"_s,
         u"https://id.example.org/base/realms/other/protocol/openid-connect/token"_s},
        {u"http://id.example.org"_s, std::nullopt, u""_s},
        {u"id.example.org"_s, std::nullopt, u""_s},
        {u"https://id.example.org"_s, u"a/../b"_s, u""_s},
        {u"https://id.example.org"_s, u".."_s, u""_s},
        {u"https://id.example.org"_s, u""_s, u""_s},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int file = 0;
    for (const auto& c : cases) {
        // A new file for each case, settings-1.ini up to settings-8.ini, keeps the keys one case
        // writes out of the next.
        common::SettingsStore settings(dir.filePath(u"settings-%1.ini"_s.arg(++file)));
        // A missing value leaves the key unwritten, which is not the same as writing an empty one:
        // no realm gives "vexhub", while a realm stored as "" gives no endpoint.
        if (c.base) {
            settings.setValue(QString::fromLatin1(kIdentityProviderBaseURLKey), *c.base);
        }
        if (c.realm) {
            settings.setValue(QString::fromLatin1(kIdentityProviderRealmKey), *c.realm);
        }
        const IdentityProvider provider = IdentityProvider::fromSettings(settings);
        EXPECT_EQ(provider.tokenEndpoint().toString(), c.token)
            << c.base.value_or(u"-"_s).toStdString();
        // The expected sign-in address is the token address with its last segment swapped:
        // ".../openid-connect/token" becomes ".../openid-connect/auth". An empty string stays
        // empty, so a refused setting must leave both endpoints empty.
        QString authorization = c.token;
        authorization.replace(u"/token"_s, u"/auth"_s);
        EXPECT_EQ(provider.authorizationEndpoint().toString(), authorization);
    }
}

TEST(StreamAPIClientOptions, TheTokenGoesToTheConfiguredHostedServiceAddress)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    common::SettingsStore settings(dir.filePath(u"settings.ini"_s));
    EXPECT_EQ(StreamAPIClientOptions::forHostedService(settings).trustedBaseURL,
              QUrl(u"https://stream.zelvor.com/api"_s));
    // The same store is read again after the change, so the address must come from the settings at
    // each call, without the spaces around it.
    settings.setValue(QString::fromLatin1(model::kZelvorOnlineAPIBaseURLKey),
                      u" https://api.example.org/v2 "_s);
    EXPECT_EQ(StreamAPIClientOptions::forHostedService(settings).trustedBaseURL,
              QUrl(u"https://api.example.org/v2"_s));
}

} // namespace
} // namespace zelvor::account
