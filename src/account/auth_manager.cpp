/*
 * Signs a user in at an OpenID Connect provider with the authorization code flow and PKCE, and
 * keeps the tokens in the secret store. Starting a login opens the browser and remembers a
 * verifier and a state; the callback must bring that state back before its code is exchanged for
 * tokens. Tokens are read from the store whenever they are needed, and an expired one is refreshed
 * on request. Replies and token callbacks arrive through Qt's event loop, so the object needs a
 * running one. A new sign-in is announced after its tokens have been stored.
 */
#include "account/auth_manager.h"

#include "account/internal/pkce.h"
#include "common/app_identity.h"
#include "common/logging.h"
#include "streaming/outgoing_request.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <variant>

namespace zelvor::account {

ZELVOR_LOGGING_CATEGORY(lcAuth, "Auth")

using namespace Qt::StringLiterals;

namespace {

// Every read, write and removal uses this one service name. If it changed, entries stored under
// the old name would no longer be found and users would have to sign in again.
QString service()
{
    return QString::fromLatin1(common::kApplicationId);
}

QString latin1(const char* text)
{
    return QString::fromLatin1(text);
}

/// The shortest decimal text that reads back as the same number, always with a decimal point
/// and a digit after it ("1700000300.0", "1700000300.25").
QString expiryText(double seconds)
{
    char buffer[64];
    const auto result =
        std::to_chars(std::begin(buffer), std::end(buffer), seconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // A whole number comes out of to_chars without a point, so 1700000300 gets its ".0" here.
    if (!text.contains(QLatin1Char('.'))) {
        text += u".0"_s;
    }
    return text;
}

/// Any decimal floating-point text; nothing for other text and for infinities and NaN, which
/// no expiry can be.
std::optional<double> parseExpiry(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    double value = 0.0;
    const auto result = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
    // The whole text has to be consumed: "12x" stops at the x and is refused, and empty text is an
    // error from from_chars. The finite check is needed because from_chars accepts "inf" and
    // "nan".
    if (result.ec != std::errc() || result.ptr != bytes.constData() + bytes.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

/// Whole seconds for the log, held within the range of a 64-bit integer.
long long wholeSeconds(double seconds)
{
    // Just below 2^63, about 9.22e18. Converting a double outside the range of the integer is
    // undefined behaviour, so the clamp has to come before the cast.
    constexpr double kLimit = 9.2e18;
    return static_cast<long long>(std::clamp(seconds, -kLimit, kLimit));
}

/// The body as JSON. Text that is not JSON, or whose top level is neither an object nor an
/// array, is an error with a readable description.
std::variant<QJsonDocument, QString> parseJson(const QByteArray& bytes)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        return u"The data is not valid JSON (%1 at offset %2)."_s.arg(error.errorString())
            .arg(error.offset);
    }
    if (!document.isObject() && !document.isArray()) {
        return u"The data is not valid JSON."_s;
    }
    return document;
}

/// The answer's "expires_in" when it is a usable number of seconds, else the default.
double lifetimeOf(const QJsonObject& object)
{
    const QJsonValue value = object.value(u"expires_in"_s);
    // An absent field and a number sent as text, such as "300", both fail isDouble and get the
    // default. Zero and negative numbers pass, and the token then counts as expired from the
    // start.
    if (!value.isDouble() || !std::isfinite(value.toDouble())) {
        return AuthManager::kDefaultTokenLifetime;
    }
    return value.toDouble();
}

// Nothing here means that the answer brought no new refresh token, and callers then leave the
// stored one alone.
std::optional<QString> refreshTokenOf(const QJsonObject& object)
{
    const QJsonValue value = object.value(u"refresh_token"_s);
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

/// The "sub" claim of an ID token; the signature is not checked (the token came straight from
/// the provider's token endpoint over TLS).
struct Subject
{
    std::optional<QString> subject;     // the claim
    // Kept apart from a claim that is merely absent, so the caller can show the parser's message.
    // With both fields empty the token has too few pieces, is not Base64, or has no usable "sub".
    std::optional<QString> jsonFailure; // the payload is not JSON
};

// Takes the second piece of header.payload.signature, decodes it and reads the claim from the JSON
// inside.
Subject subjectOf(const QString& idToken)
{
    const QStringList pieces = idToken.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    // Two pieces are enough, because the signature is not used.
    if (pieces.size() < 2) {
        return {};
    }
    QByteArray payload = pieces.at(1).toLatin1();
    // ID tokens use the URL alphabet of Base64 without padding. The text is turned into the
    // standard alphabet and filled up to a multiple of four, so a payload of 6 characters gets two
    // "=". Without the replacement the strict decoder would refuse "-" and "_".
    payload.replace('-', '+').replace('_', '/');
    while (payload.size() % 4 != 0) {
        payload.append('=');
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return {};
    }
    auto json = parseJson(*decoded);
    if (const auto* failure = std::get_if<QString>(&json)) {
        return Subject{std::nullopt, *failure};
    }
    const QJsonDocument document = std::get<QJsonDocument>(json);
    const QJsonValue sub = document.object().value(u"sub"_s);
    // object() of a document that holds an array is an empty object, so the lookup above does no
    // harm and the array is refused here. An empty claim is refused too, as it identifies nobody.
    if (!document.isObject() || !sub.isString() || sub.toString().isEmpty()) {
        return {};
    }
    return Subject{sub.toString(), std::nullopt};
}

QString exchangeFailure(const QString& description)
{
    return u"Token exchange failed: "_s + description;
}

} // namespace

// The network manager is a child of this object and is destroyed with it. openBrowser may be
// empty; a login then gets as far as its URL and opens nothing.
AuthManager::AuthManager(common::SecretStore& secrets,
                         const common::Clock& clock,
                         IdentityProvider provider,
                         BrowserOpener openBrowser,
                         QObject* parent)
    : QObject(parent), m_secrets(secrets), m_clock(clock), m_provider(std::move(provider)),
      m_openBrowser(std::move(openBrowser)), m_network(new QNetworkAccessManager(this))
{}

AuthManager::~AuthManager() = default;

// State changes in this file go through here, so listeners hear of each real change once. Setting
// an equal state emits nothing, and a repeated identical failure is therefore not announced again.
// The member is updated before the signal, so a slot that reads it sees the new state.
void AuthManager::setAuthState(const AuthState& state)
{
    if (state == m_authState) {
        return;
    }
    m_authState = state;
    Q_EMIT authStateChanged(m_authState);
}

// ---- Sign-in
// --------------------------------------------------------------------------------------

void AuthManager::startLogin()
{
    // Both are new for each attempt. The verifier stays in this process until the code exchange,
    // and the browser sees only the challenge computed from it. The state travels through the
    // browser and ties the callback to this attempt.
    const std::optional<QString> verifier = internal::generateCodeVerifier();
    const std::optional<QString> state = internal::secureRandomText(32);
    const QUrl endpoint = m_provider.authorizationEndpoint();
    if (!verifier || !state || endpoint.isEmpty()) {
        m_pendingLogin.reset();
        setAuthState(AuthState::failed(u"Failed to build authorization URL"_s));
        return;
    }
    // Replaces an earlier attempt, whose callback then no longer matches. It is set before the
    // browser opens, so even an immediate callback finds it.
    m_pendingLogin = PendingLogin{*verifier, *state};

    // Values as query values: the scope's spaces as %20, the redirect's ":" and "/" kept.
    const auto item = [](const char* name, const QString& value) -> QByteArray {
        return QByteArray(name) + '=' + QUrl::toPercentEncoding(value, ":/");
    };
    const QByteArray query =
        item("response_type", u"code"_s) + '&' + item("client_id", latin1(kClientId)) + '&' +
        item("redirect_uri", latin1(kRedirectURI)) + '&' + item("scope", latin1(kScope)) + '&' +
        item("code_challenge", internal::computeCodeChallenge(*verifier)) + '&' +
        item("code_challenge_method", u"S256"_s) + '&' + item("state", *state);
    QUrl url = endpoint;
    // The query is already percent-encoded, and strict mode takes it as it stands instead of
    // repairing it. A malformed query makes the URL invalid, which the next check catches. Any
    // query already in the endpoint is replaced.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!url.isValid()) {
        m_pendingLogin.reset();
        setAuthState(AuthState::failed(u"Failed to build authorization URL"_s));
        return;
    }
    if (m_openBrowser) {
        m_openBrowser(url);
    }
}

void AuthManager::handleAuthCallback(const QUrl& url)
{
    std::optional<QString> code;
    std::optional<QString> state;
    // A URL that fails this test leaves both values unset and is handled below like a callback
    // without a code.
    if (url.isValid() && url.scheme() == latin1(kCallbackScheme) && url.hasQuery()) {
        const QUrlQuery query(url);
        for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
            // The first value of a repeated parameter counts, so code=a&code=b gives a.
            if (name == u"code"_s && !code) {
                code = value;
            } else if (name == u"state"_s && !state) {
                state = value;
            }
        }
    }

    // Only the browser's answer to our own pending sign-in carries its state. Anything else
    // (a stray or forged URL, a second delivery) never signs a signed-in user out.
    const bool ours = m_pendingLogin && state && *state == m_pendingLogin->state;
    // Comes before the check for a code, so a stray URL without one cannot turn a signed-in state
    // into a failed one.
    if (!ours && m_authState.isAuthenticated()) {
        qCWarning(lcAuth, "Ignored a sign-in callback that belongs to no pending sign-in");
        return;
    }
    // Reached with our own state as well, for example when the provider redirects back with an
    // error instead of a code. The pending sign-in is kept in that case.
    if (!code || code->isEmpty()) {
        setAuthState(AuthState::failed(u"No authorization code received"_s));
        return;
    }
    if (!ours) {
        // A wrong state leaves the pending sign-in in place, so its real callback still works.
        qCWarning(lcAuth, "Refused a sign-in callback that belongs to no pending sign-in");
        setAuthState(AuthState::failed(u"No pending login session"_s));
        return;
    }
    // The verifier is copied out before the reset destroys it. Clearing the pending sign-in before
    // the exchange makes each state usable once: a second delivery of the same URL no longer
    // matches.
    const QString verifier = m_pendingLogin->codeVerifier;
    m_pendingLogin.reset();
    exchangeCodeForToken(*code, verifier);
}

// Returns null, with nothing sent, when the provider has no usable token endpoint, so callers must
// check before connecting. Otherwise the caller takes on the reply and has to delete it once it
// has finished.
QNetworkReply* AuthManager::postToTokenEndpoint(const FormFields& fields)
{
    const QUrl endpoint = m_provider.tokenEndpoint();
    if (endpoint.isEmpty()) {
        return nullptr;
    }
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) {
            body.append('&');
        }
        // Name and value are encoded before they are joined, so an "&" or "=" inside a token does
        // not split the field.
        body.append(internal::formEncode(name) + '=' + internal::formEncode(value));
    }
    // The body holds a code and its verifier or a refresh token.
    QNetworkRequest request = streaming::outgoingRequest(endpoint,
                                                         streaming::RequestCredentials::carried,
                                                         std::chrono::seconds(60),
                                                         m_provider.extraCaCertificates);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    return m_network->post(request, body);
}

void AuthManager::exchangeCodeForToken(const QString& code, const QString& codeVerifier)
{
    // The redirect URI has to equal the one sent with the authorization request, and the verifier
    // has to match the challenge sent there, or the provider refuses the code.
    QNetworkReply* reply = postToTokenEndpoint({
        {u"grant_type"_s, u"authorization_code"_s},
        {u"code"_s, code},
        {u"redirect_uri"_s, latin1(kRedirectURI)},
        {u"client_id"_s, latin1(kClientId)},
        {u"code_verifier"_s, codeVerifier},
    });
    if (!reply) {
        setAuthState(AuthState::failed(
            exchangeFailure(u"The identity provider's address is not a valid https address."_s)));
        return;
    }
    // With this object as context the handler does not run once the manager is gone. deleteLater
    // acts when control is back in the event loop, so the reply can still be read in
    // finishExchange.
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        finishExchange(reply);
    });
}

void AuthManager::finishExchange(QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an HTTP answer the attribute is empty and reads as 0. Qt also reports an error for
    // statuses such as 400, so testing error() alone would hide the status; a 400 passes this
    // check and is reported as "HTTP 400" by the next.
    if (status == 0 && reply->error() != QNetworkReply::NoError) {
        setAuthState(AuthState::failed(exchangeFailure(reply->errorString())));
        return;
    }
    if (status != 200) {
        setAuthState(AuthState::failed(u"Token exchange failed (HTTP %1)"_s.arg(status)));
        return;
    }
    auto json = parseJson(reply->readAll());
    if (const auto* failure = std::get_if<QString>(&json)) {
        setAuthState(AuthState::failed(exchangeFailure(*failure)));
        return;
    }
    const QJsonDocument document = std::get<QJsonDocument>(json);
    const QJsonObject object = document.object();
    const QJsonValue idToken = object.value(u"id_token"_s);
    const QJsonValue accessToken = object.value(u"access_token"_s);
    if (!document.isObject() || !idToken.isString() || !accessToken.isString()) {
        setAuthState(AuthState::failed(u"Invalid token response"_s));
        return;
    }
    const std::optional<QString> refreshToken = refreshTokenOf(object);
    const double lifetime = lifetimeOf(object);
    // Turned into a point in time at once, since the lifetime counts from about the moment of the
    // answer and would mean nothing when read back later.
    const double expiry = now() + lifetime;

    const Subject subject = subjectOf(idToken.toString());
    // The ID token is judged before the first write, so an unusable one leaves the store as it
    // was.
    if (subject.jsonFailure) {
        setAuthState(AuthState::failed(exchangeFailure(*subject.jsonFailure)));
        return;
    }
    if (!subject.subject) {
        setAuthState(AuthState::failed(u"Failed to extract user ID from token"_s));
        return;
    }

    // Each write runs only if the one before it succeeded, so the result holds the first error for
    // the message below. The refresh token comes last and only if one was sent.
    auto stored = write(kSubAccount, *subject.subject);
    if (stored) {
        stored = write(kAccessTokenAccount, accessToken.toString());
    }
    if (stored) {
        stored = write(kTokenExpiryAccount, expiryText(expiry));
    }
    if (stored && refreshToken) {
        stored = write(kRefreshTokenAccount, *refreshToken);
    }
    if (!stored) {
        setAuthState(AuthState::failed(exchangeFailure(stored.error().description())));
        return;
    }
    // Announced after the writes, so a listener that asks for a token straight away finds the new
    // one.
    setAuthState(AuthState::authenticated(*subject.subject));
    qCInfo(lcAuth,
           "OAuth login successful for Keycloak user: %s (token expires in %llds)",
           qUtf8Printable(*subject.subject),
           wholeSeconds(lifetime));
}

// ---- Stored state
// ---------------------------------------------------------------------------------

void AuthManager::loadAuthState()
{
    const auto sub = m_secrets.get(latin1(kSubAccount), service());
    // Two levels are tested: the outer one says whether the store could be read, the inner one
    // further down whether it held an entry. A store that cannot be read is logged, no entry is
    // the normal case of nobody signed in, and both leave the current state alone.
    if (!sub) {
        qCCritical(lcAuth,
                   "Failed to load auth state from Keychain: %s",
                   qUtf8Printable(sub.error().description()));
        return;
    }
    if (!sub->has_value()) {
        return;
    }
    // The stored subject alone decides. An expired token does not matter here, because
    // getValidAccessToken refreshes it when one is next wanted.
    setAuthState(AuthState::authenticated(**sub));
    qCInfo(lcAuth, "Restored auth state for user: %s", qUtf8Printable(**sub));
}

// An expiry that is absent, unreadable or not a number counts as expired, which leads to a refresh
// instead of the use of a token of unknown age.
bool AuthManager::isTokenExpired() const
{
    const std::optional<QString> text = read(kTokenExpiryAccount);
    if (!text) {
        return true;
    }
    const std::optional<double> expiry = parseExpiry(*text);
    if (!expiry) {
        return true;
    }
    // The margin ends a token's use early, so that it does not run out while a request carrying it
    // is under way.
    return now() >= *expiry - kExpiryMargin;
}

std::optional<QString> AuthManager::accessToken() const
{
    return read(kAccessTokenAccount);
}

bool AuthManager::hasRefreshToken() const
{
    return read(kRefreshTokenAccount).has_value();
}

// An entry that does not exist and a store that fails look the same to callers: nothing. Code that
// must tell them apart asks the store directly, as loadAuthState does.
std::optional<QString> AuthManager::read(const char* account) const
{
    auto value = m_secrets.get(latin1(account), service());
    if (!value) {
        return std::nullopt;
    }
    return *value;
}

common::Expected<void, common::SecretStoreError> AuthManager::write(const char* account,
                                                                    const QString& value)
{
    return m_secrets.set(value, latin1(account), service());
}

// Seconds since 1970 with milliseconds as the fraction: 1700000000250 ms becomes 1700000000.25.
// Stored expiries use the same unit, so the two can be compared directly.
double AuthManager::now() const
{
    return static_cast<double>(m_clock.wallNow().toMSecsSinceEpoch()) / 1000.0;
}

// ---- Refresh
// --------------------------------------------------------------------------------------

void AuthManager::deliver(const TokenCallback& done, std::optional<QString> token)
{
    if (!done) {
        return;
    }
    // The callback runs from the event loop even when the token is already known, so a caller
    // always gets control back first. With this object as context, a callback still waiting is
    // dropped if the manager is destroyed.
    QTimer::singleShot(0, this, [done, token = std::move(token)] { done(token); });
}

// Signed out, the caller gets nothing. Otherwise it gets the stored token while that is valid, a
// refreshed one when it has expired, or, when no refresh can be made, whatever is stored. The
// token handed over can therefore be expired, and the server's answer has the last word.
void AuthManager::getValidAccessToken(TokenCallback done)
{
    if (!m_authState.isAuthenticated()) {
        deliver(done, std::nullopt);
        return;
    }
    if (!isTokenExpired()) {
        // A valid expiry without a token beside it falls through to the refresh.
        if (std::optional<QString> token = accessToken()) {
            deliver(done, std::move(token));
            return;
        }
    }
    // While a refresh is running, other callers are not queued; they get the stored token straight
    // away. This keeps a second request from using the same refresh token, which providers that
    // replace it on each use would refuse.
    if (!hasRefreshToken() || m_isRefreshing) {
        deliver(done, accessToken());
        return;
    }
    const std::optional<QString> refreshToken = read(kRefreshTokenAccount);
    // The store is read a second time here, and that read can fail even though the one before it
    // succeeded.
    if (!refreshToken) {
        qCCritical(lcAuth, "No refresh token available — user must re-authenticate");
        deliver(done, accessToken());
        return;
    }
    refresh(*refreshToken, std::move(done));
}

void AuthManager::refresh(const QString& refreshToken, TokenCallback done)
{
    qCInfo(lcAuth, "Access token expired — refreshing");
    QNetworkReply* reply = postToTokenEndpoint({
        {u"grant_type"_s, u"refresh_token"_s},
        {u"refresh_token"_s, refreshToken},
        {u"client_id"_s, latin1(kClientId)},
    });
    if (!reply) {
        qCCritical(lcAuth,
                   "Token refresh error: %s",
                   "The identity provider's address is not a valid https address.");
        deliver(done, accessToken());
        return;
    }
    // Set only once a request is really under way. Setting it before the null check would leave it
    // true after an early return, and no refresh would start again.
    m_isRefreshing = true;
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
        reply->deleteLater();
        // Cleared before the result is examined, so every way out of finishRefresh leaves the next
        // refresh possible.
        m_isRefreshing = false;
        finishRefresh(reply, done);
    });
}

// Each failure is logged and answered with the stored token, and the signed-in state stays as it
// is, so a network outage does not sign the user out. Every path ends in one call of deliver, so
// the caller is not left waiting.
void AuthManager::finishRefresh(QNetworkReply* reply, const TokenCallback& done)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0 && reply->error() != QNetworkReply::NoError) {
        qCCritical(lcAuth, "Token refresh error: %s", qUtf8Printable(reply->errorString()));
        deliver(done, accessToken());
        return;
    }
    if (status != 200) {
        qCCritical(lcAuth, "Token refresh failed — user may need to re-authenticate");
        deliver(done, accessToken());
        return;
    }
    auto json = parseJson(reply->readAll());
    if (const auto* failure = std::get_if<QString>(&json)) {
        qCCritical(lcAuth, "Token refresh error: %s", qUtf8Printable(*failure));
        deliver(done, accessToken());
        return;
    }
    const QJsonDocument document = std::get<QJsonDocument>(json);
    const QJsonValue token = document.object().value(u"access_token"_s);
    if (!document.isObject() || !token.isString()) {
        qCCritical(lcAuth, "Token refresh failed — user may need to re-authenticate");
        deliver(done, accessToken());
        return;
    }
    const QJsonObject object = document.object();
    const std::optional<QString> refreshToken = refreshTokenOf(object);
    const double lifetime = lifetimeOf(object);

    auto stored = write(kAccessTokenAccount, token.toString());
    if (stored) {
        // The expiry follows the token at once, because isTokenExpired judges the stored token by
        // this entry alone.
        stored = write(kTokenExpiryAccount, expiryText(now() + lifetime));
    }
    if (stored && refreshToken) {
        // A provider that replaces refresh tokens sends the new one here, and the old one may no
        // longer work. If none was sent, the stored one stays in use.
        stored = write(kRefreshTokenAccount, *refreshToken);
    }
    if (!stored) {
        qCCritical(lcAuth, "Token refresh error: %s", qUtf8Printable(stored.error().description()));
        deliver(done, accessToken());
        return;
    }
    qCInfo(lcAuth, "Token refreshed successfully (expires in %llds)", wholeSeconds(lifetime));
    // Hands over the token just received instead of reading it back from the store.
    deliver(done, token.toString());
}

// ---- Sign-out
// -------------------------------------------------------------------------------------

void AuthManager::logout()
{
    // The subject goes first, since it is the entry from which loadAuthState restores a sign-in.
    // The access token is removed only if that worked, so the message below reports the first
    // error.
    auto removed = m_secrets.remove(latin1(kSubAccount), service());
    if (removed) {
        removed = m_secrets.remove(latin1(kAccessTokenAccount), service());
    }
    if (!removed) {
        qCCritical(lcAuth,
                   "Failed to delete Keycloak credentials: %s",
                   qUtf8Printable(removed.error().description()));
    } else {
        (void)m_secrets.remove(latin1(kRefreshTokenAccount), service());
        (void)m_secrets.remove(latin1(kTokenExpiryAccount), service());
    }
    // The state changes whatever the store answered, so the running program treats the user as
    // signed out from here on.
    setAuthState(AuthState::notAuthenticated());
    qCInfo(lcAuth, "User logged out");
}

} // namespace zelvor::account
