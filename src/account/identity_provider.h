#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

namespace zelvor::common {
class SettingsStore;
}

namespace zelvor::account {

/// Settings of the sign-in, with their defaults.
inline constexpr char kIdentityProviderBaseURLKey[] = "AuthManager.identityProviderBaseURL";
inline constexpr char kIdentityProviderRealmKey[] = "AuthManager.realm";
inline constexpr char kDefaultIdentityProviderBaseURL[] = "https://auth.zelvor.com";
inline constexpr char kDefaultIdentityProviderRealm[] = "vexhub";

/// The OpenID Connect provider the hosted service signs its users in with: an https origin and
/// a realm, laid out as "<base>/realms/<realm>/protocol/openid-connect/<endpoint>".
///
/// Thread: any (a value).
struct IdentityProvider
{
    QUrl baseURL{QString::fromLatin1(kDefaultIdentityProviderBaseURL)};
    QString realm = QString::fromLatin1(kDefaultIdentityProviderRealm);
    /// Certificate authorities trusted besides the system's (a provider with a private CA).
    QList<QSslCertificate> extraCaCertificates;

    /// The provider the settings name, the defaults where they name none.
    static IdentityProvider fromSettings(const common::SettingsStore& settings);

    /// The authorization endpoint, or an empty URL when the base address is not an https
    /// address with a host or the realm is not one plain path segment.
    QUrl authorizationEndpoint() const;
    /// The token endpoint, empty on the same grounds.
    QUrl tokenEndpoint() const;

private:
    QUrl endpoint(const QString& name) const;
};

} // namespace zelvor::account
