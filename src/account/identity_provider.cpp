/*
 * Takes the provider's address and realm from the settings and derives both endpoint URLs through
 * one shared check and path layout. Reading only trims the values; an unusable one shows up later,
 * as an empty URL from either endpoint.
 */
#include "account/identity_provider.h"

#include "common/settings_store.h"

namespace zelvor::account {

using namespace Qt::StringLiterals;

IdentityProvider IdentityProvider::fromSettings(const common::SettingsStore& settings)
{
    IdentityProvider provider;
    const QString baseKey = QString::fromLatin1(kIdentityProviderBaseURLKey);
    if (settings.contains(baseKey)) {
        // A stored value replaces the default even when it is blank or malformed. Strict parsing
        // leaves a malformed address invalid instead of repairing it, and endpoint() then refuses
        // it.
        provider.baseURL = QUrl(settings.value(baseKey).toString().trimmed(), QUrl::StrictMode);
    }
    const QString realmKey = QString::fromLatin1(kIdentityProviderRealmKey);
    if (settings.contains(realmKey)) {
        provider.realm = settings.value(realmKey).toString().trimmed();
    }
    return provider;
}

QUrl IdentityProvider::authorizationEndpoint() const
{
    return endpoint(u"auth"_s);
}

QUrl IdentityProvider::tokenEndpoint() const
{
    return endpoint(u"token"_s);
}

QUrl IdentityProvider::endpoint(const QString& name) const
{
    // Codes and tokens travel to these endpoints: only over TLS, and the realm may not lead the
    // path anywhere else.
    if (!baseURL.isValid() || baseURL.scheme() != u"https"_s || baseURL.host().isEmpty() ||
        baseURL.hasQuery() || baseURL.hasFragment()) {
        return {};
    }
    if (realm.isEmpty() || realm == u"."_s || realm == u".."_s ||
        realm.contains(QLatin1Char('/')) || realm.contains(QLatin1Char('%')) ||
        realm.contains(QLatin1Char('?')) || realm.contains(QLatin1Char('#'))) {
        return {};
    }
    QString path = baseURL.path();
    // Avoids a double slash at the join: a base path "/auth/" gives "/auth/realms/...", and a bare
    // "/" gives "/realms/...".
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    QUrl url = baseURL;
    url.setPath(path + u"/realms/"_s + realm + u"/protocol/openid-connect/"_s + name);
    return url.isValid() ? url : QUrl();
}

} // namespace zelvor::account
