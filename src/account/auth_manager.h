#pragma once

#include "account/auth_state.h"
#include "account/identity_provider.h"
#include "common/clock.h"
#include "common/secret_store.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace zelvor::account {

/// Signs the user in to the hosted service through its OpenID Connect provider: the
/// authorization-code grant of a public client with PKCE ("S256") and an OAuth "state", the
/// provider's page shown in the user's browser, and the redirect to
/// "zelvorbroadcaster://auth/callback" handed back through handleAuthCallback(). The tokens and
/// the signed-in subject live in the secret store (the keyring) under the application's id;
/// the manager restores the signed-in state from there, tells whether the access token is about
/// to expire, renews it with the refresh token and signs out. No token, code or verifier is ever
/// logged.
///
/// Thread: main. Every call, every change of authState() and every callback happens there; the
/// secret store answers at once (the application's store reads the keyring in the background,
/// see SessionSecretStore, and says when it knows more: then loadAuthState() again).
class AuthManager final : public QObject
{
    Q_OBJECT

public:
    /// Shows a URL in the user's web browser (the application passes the desktop's opener).
    using BrowserOpener = std::function<void(const QUrl&)>;
    /// Receives the access token to use, or nothing.
    using TokenCallback = std::function<void(std::optional<QString>)>;

    static constexpr char kSubAccount[] = "keycloak_sub";
    static constexpr char kAccessTokenAccount[] = "keycloak_access_token";
    static constexpr char kTokenExpiryAccount[] = "keycloak_token_expiry";
    static constexpr char kRefreshTokenAccount[] = "keycloak_refresh_token";

    static constexpr char kClientId[] = "zelvor-broadcaster";
    static constexpr char kRedirectURI[] = "zelvorbroadcaster://auth/callback";
    static constexpr char kCallbackScheme[] = "zelvorbroadcaster";
    static constexpr char kScope[] = "openid profile email";
    /// Lifetime of a token whose answer gives none, in seconds.
    static constexpr double kDefaultTokenLifetime = 300.0;
    /// A token counts as expired this many seconds before its stated end.
    static constexpr double kExpiryMargin = 60.0;

    /// The store and the clock outlive the manager. Reads nothing: the state is signed out
    /// until loadAuthState() or a sign-in.
    AuthManager(common::SecretStore& secrets,
                const common::Clock& clock,
                IdentityProvider provider,
                BrowserOpener openBrowser,
                QObject* parent = nullptr);
    ~AuthManager() override;

    AuthManager(const AuthManager&) = delete;
    AuthManager& operator=(const AuthManager&) = delete;

    AuthState authState() const { return m_authState; }

    /// Starts a new sign-in (replacing one in progress) and shows the provider's sign-in page.
    /// The state stays as it is until the callback's exchange ends.
    void startLogin();
    /// Takes the redirect back from the browser. A callback that carries a code and the state of
    /// the pending sign-in starts the code exchange; returns at once.
    void handleAuthCallback(const QUrl& url);
    /// Signed in when the store holds a subject; otherwise the state stays as it is.
    void loadAuthState();
    /// The access token to use, renewed first when it is about to expire and a refresh token is
    /// stored; nothing while signed out. The callback always runs later, from the event loop.
    void getValidAccessToken(TokenCallback done);
    /// Forgets the stored credentials and signs out.
    void logout();

    /// True from kExpiryMargin seconds before the stored expiry on, and when no expiry can be
    /// read.
    bool isTokenExpired() const;
    /// The stored access token; nothing when missing or unreadable.
    std::optional<QString> accessToken() const;
    /// Whether a refresh token is stored and readable.
    bool hasRefreshToken() const;

Q_SIGNALS:
    /// Sent only when the state really changes.
    void authStateChanged(const zelvor::account::AuthState& state);

private:
    struct PendingLogin
    {
        QString codeVerifier;
        QString state;
    };
    using FormFields = std::vector<std::pair<QString, QString>>;

    void setAuthState(const AuthState& state);
    void exchangeCodeForToken(const QString& code, const QString& codeVerifier);
    void finishExchange(QNetworkReply* reply);
    void refresh(const QString& refreshToken, TokenCallback done);
    void finishRefresh(QNetworkReply* reply, const TokenCallback& done);
    /// Posts the form to the token endpoint; nothing when the provider's address is unusable.
    QNetworkReply* postToTokenEndpoint(const FormFields& fields);
    /// Runs the callback later, from the event loop, unless the manager is gone by then.
    void deliver(const TokenCallback& done, std::optional<QString> token);

    std::optional<QString> read(const char* account) const;
    common::Expected<void, common::SecretStoreError> write(const char* account,
                                                           const QString& value);
    double now() const;

    common::SecretStore& m_secrets;
    const common::Clock& m_clock;
    IdentityProvider m_provider;
    BrowserOpener m_openBrowser;
    QNetworkAccessManager* m_network; // child

    AuthState m_authState;
    std::optional<PendingLogin> m_pendingLogin;
    bool m_isRefreshing = false;
};

} // namespace zelvor::account
