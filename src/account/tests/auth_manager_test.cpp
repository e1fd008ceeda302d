// The sign-in against a fake OpenID Connect provider over TLS (a test CA): the authorization URL,
// the callback and its state, the code exchange and what it stores, refresh before expiry, and
// sign-out. The keyring is an in-memory store (one that can be told to fail), the clock a manual
// one. No token, code or verifier may reach the log.

#include "account/auth_manager.h"
#include "account/internal/pkce.h"
#include "common/app_identity.h"
#include "common/in_memory_secret_store.h"
#include "common/testing/flaky_secret_store.h"
#include "support/event_loop.h"
#include "support/https_test_server.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace zelvor::account {

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// AuthState and outside the unnamed one below. A failed EXPECT_EQ on two states then shows their
// kind and text instead of raw bytes.
void PrintTo(const AuthState& state, std::ostream* out)
{
    switch (state.kind()) {
    // Only this kind dereferences keycloakId(), an optional that is read here without a check.
    case AuthState::Kind::authenticated:
        *out << "authenticated(" << state.keycloakId()->toStdString() << ")";
        return;
    case AuthState::Kind::failed:
        *out << "failed(" << state.message().toStdString() << ")";
        return;
    case AuthState::Kind::notAuthenticated:
        *out << "notAuthenticated";
        return;
    }
}

namespace {

using common::testing::FlakySecretStore;
using test::HttpsTestServer;
using Response = HttpsTestServer::Response;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The service half of each keyring key. The helpers and the direct set and remove calls below must
// use the same one as the manager, or the tests would look at items it never touches.
const QString kService = QString::fromLatin1(common::kApplicationId);
// The code and the two tokens are distinctive texts, because TearDown searches the log for them: a
// short or common word would match harmless lines.
const QString kCode = u"auth-code-77ab"_s;
const QString kAccess = u"access-token-5e1"_s;
const QString kRefresh = u"refresh-token-c40"_s;
const QString kTokenPath = u"/realms/vexhub/protocol/openid-connect/token"_s;

// Compact output matters to the padding test, which relies on one more character in a claim making
// the payload exactly one byte longer.
QString base64UrlJson(const QJsonObject& object)
{
    return internal::base64Url(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Builds the three dot-separated parts of a token. The first and last are the same for every call,
// so tokens from two calls differ only in the claims in the middle part.
QString idTokenFor(const QJsonObject& claims)
{
    return u"eyJhbGciOiJSUzI1NiJ9."_s + base64UrlJson(claims) + u".c2lnbmF0dXJl"_s;
}

// The complete answer of a successful exchange. Its lifetime of 3600 s on a clock standing at
// 1704110400 is what gives the stored expiry 1704114000.0 in the full sign-in test.
QByteArray tokenAnswer(const QString& sub = u"user-1"_s)
{
    const QJsonObject answer{{u"id_token"_s, idTokenFor({{u"sub"_s, sub}})},
                             {u"access_token"_s, kAccess},
                             {u"refresh_token"_s, kRefresh},
                             {u"expires_in"_s, 3600}};
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

/// The form fields of a token request, decoded.
QMap<QString, QString> formFields(const QByteArray& body)
{
    // A QMap keeps its keys sorted, so tests compare keys() with an alphabetical list whatever
    // order the client sent. A repeated field would keep its last value.
    QMap<QString, QString> fields;
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        // The plus signs become spaces before percent-decoding. The other way round, an encoded
        // plus (%2B) would first turn into "+" and then wrongly into a space.
        const auto decode = [](QByteArray part) {
            return QUrl::fromPercentEncoding(part.replace('+', ' '));
        };
        // Cuts at the first equals sign only, so a value that contains another one stays whole.
        fields.insert(decode(pair.left(equals)), decode(pair.mid(equals + 1)));
    }
    return fields;
}

// Shares one provider, one clock and one default store among the tests. Tests that need a store of
// their own call makeManager again; those managers still write to the same opened list and changes
// counter, which is why the helpers compare with a value taken beforehand instead of with a fixed
// count.
class AuthManagerTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null
    // manager.
    void SetUp() override
    {
        ASSERT_TRUE(idp.listen()) << "the HTTPS test server could not start (openssl missing?)";
        // The handler reads the answer member on each request, so a test changes the provider's
        // reply by assigning to answer before the request is sent, without installing a new
        // handler.
        idp.setHandler([this](const HttpsTestServer::Request&) { return answer; });
        manager = makeManager(secrets);
    }

    // Runs after each test body, also after a failed one, and searches everything logged during
    // the test. The members are destroyed only later, so the log and the collected verifiers are
    // still there.
    void TearDown() override
    {
        QStringList secretsSeen{kCode, kAccess, kRefresh, u"new-access"_s};
        // Verifiers differ from one sign-in to the next, so each test that reaches the exchange
        // has to add its own. An empty entry would be contained in every line and fail the test on
        // the first thing logged.
        secretsSeen += verifiers;
        for (const QString& line : log.lines()) {
            for (const QString& secret : secretsSeen) {
                EXPECT_FALSE(line.contains(secret))
                    << "a secret reached the log: " << line.toStdString();
            }
        }
    }

    // The store is passed by reference and must outlive the manager, so tests declare their store
    // first. An empty base selects the test provider's address, which means an empty provider
    // address cannot be tested through this helper.
    std::unique_ptr<AuthManager> makeManager(common::SecretStore& store, const QUrl& base = QUrl())
    {
        IdentityProvider provider;
        provider.baseURL = base.isEmpty() ? idp.url() : base;
        // The provider's certificate comes from a test CA that the system does not know; without
        // this the TLS handshake would be refused.
        provider.extraCaCertificates = HttpsTestServer::caCertificates();
        auto made = std::make_unique<AuthManager>(
            store, clock, provider, [this](const QUrl& url) { opened.append(url); });
        // Counts signals of all managers made by the fixture. The connection ends with the sender,
        // so a manager destroyed at the end of a loop pass adds nothing more.
        QObject::connect(made.get(), &AuthManager::authStateChanged, [this] { ++changes; });
        return made;
    }

    /// Starts a sign-in and answers the URL the browser was asked to show.
    QUrl startLogin(AuthManager& auth)
    {
        // The browser is replaced by a function that appends to opened, so exactly one new entry
        // means that one page was requested. The entry must be there when startLogin returns, as
        // no events are processed in between.
        const qsizetype before = opened.size();
        auth.startLogin();
        EXPECT_EQ(opened.size(), before + 1);
        return opened.isEmpty() ? QUrl() : opened.back();
    }

    // Takes the state parameter out of the authorization URL, as the provider would, to send it
    // back in the redirect.
    static QString stateOf(const QUrl& authorizationUrl)
    {
        return QUrlQuery(authorizationUrl).queryItemValue(u"state"_s, QUrl::FullyDecoded);
    }

    static QUrl callback(const QString& query)
    {
        return QUrl(u"zelvorbroadcaster://auth/callback?"_s + query);
    }

    /// Hands the browser's redirect back and waits until the exchange has changed the state.
    void completeLogin(AuthManager& auth, const QUrl& authorizationUrl) const
    {
        // Taken before the callback is handed over, so a state change made inside that call counts
        // too. The sign-in must end in a changed state, otherwise the wait below runs out and the
        // test fails.
        const int before = changes;
        auth.handleAuthCallback(
            callback(u"code="_s + kCode + u"&state="_s + stateOf(authorizationUrl)));
        EXPECT_TRUE(test::processEventsUntil([&] { return changes > before; }));
    }

    // Reads one item from the given store, or from the fixture's store when none is given. A
    // failed read and an absent item both come back as nothing.
    std::optional<QString> stored(const char* account, common::SecretStore* store = nullptr)
    {
        auto value = (store ? *store : secrets).get(QString::fromLatin1(account), kService);
        return value ? *value : std::nullopt;
    }

    // The assertion leaves only this helper: a failed write marks the test as failed, but its body
    // goes on.
    void store(const char* account, const QString& value)
    {
        ASSERT_TRUE(secrets.set(value, QString::fromLatin1(account), kService).has_value());
    }

    /// Signed in as "user-1" with the stored token expiring the given seconds from now.
    void signedInWithExpiry(const QString& expiry)
    {
        // The subject is the item that makes the restored state authenticated; the other three
        // only matter once a token is requested.
        store(AuthManager::kSubAccount, u"user-1"_s);
        store(AuthManager::kAccessTokenAccount, u"old-access"_s);
        store(AuthManager::kRefreshTokenAccount, kRefresh);
        // The text is an absolute time on the manual clock, not a duration. With the clock at
        // 1704110400, "1704110461.0" leaves 61 s.
        store(AuthManager::kTokenExpiryAccount, expiry);
        // Counts as one state change, which tests that check changes afterwards have to include.
        manager->loadAuthState();
        ASSERT_TRUE(manager->authState().isAuthenticated());
    }

    std::optional<QString> awaitToken(AuthManager& auth)
    {
        // The outer optional tells whether the callback has run, the inner one whether it brought
        // a token. One level could not tell "no answer yet" from "answered without a token".
        std::optional<std::optional<QString>> result;
        auth.getValidAccessToken(
            [&result](std::optional<QString> token) { result = std::move(token); });
        EXPECT_TRUE(test::processEventsUntil([&] { return result.has_value(); }));
        // After a timeout this yields nothing as well, but the expectation above has then already
        // failed the test.
        return result.value_or(std::nullopt);
    }

    test::LogCapture log;
    test::ManualClock clock;
    HttpsTestServer idp;
    // The reply to the next token request, a success unless a test replaces it.
    Response answer = Response::json(200, tokenAnswer());
    common::InMemorySecretStore secrets;
    // The addresses handed to the browser function, oldest first, from all managers of the test.
    QList<QUrl> opened;
    QStringList verifiers; // every verifier the provider saw, to keep out of the log
    int changes = 0;
    // Declared last and therefore destroyed first, while the store, the clock and the provider it
    // was made with still exist.
    std::unique_ptr<AuthManager> manager;
};

TEST_F(AuthManagerTest, FullSignInExchangesTheCodeAndStoresTheTokens)
{
    const QUrl url = startLogin(*manager);
    EXPECT_EQ(url.scheme(), u"https"_s);
    EXPECT_EQ(url.port(), idp.port());
    EXPECT_EQ(url.path(), u"/realms/vexhub/protocol/openid-connect/auth"_s);
    QStringList names;
    for (const auto& item : QUrlQuery(url).queryItems()) {
        names.append(item.first);
    }
    // The names are compared as a list, so their order in the URL is fixed as well.
    EXPECT_EQ(names,
              (QStringList{u"response_type"_s,
                           u"client_id"_s,
                           u"redirect_uri"_s,
                           u"scope"_s,
                           u"code_challenge"_s,
                           u"code_challenge_method"_s,
                           u"state"_s}));
    // The encoded form shows what the browser receives: spaces in the scope as %20, while the
    // colon and slashes of the redirect address stay as they are.
    const QString query = url.query(QUrl::FullyEncoded);
    EXPECT_TRUE(query.startsWith(u"response_type=code&client_id=zelvor-broadcaster&"
                                 "redirect_uri=zelvorbroadcaster://auth/callback&"
                                 "scope=openid%20profile%20email&code_challenge="_s))
        << query.toStdString();
    EXPECT_TRUE(query.contains(u"&code_challenge_method=S256&state="_s));
    EXPECT_EQ(stateOf(url).size(), 43);

    // The callback returns at once; the state changes only when the exchange ends.
    manager->handleAuthCallback(callback(u"code="_s + kCode + u"&state="_s + stateOf(url)));
    EXPECT_EQ(manager->authState(), AuthState::notAuthenticated());
    ASSERT_TRUE(test::processEventsUntil([&] { return changes == 1; }));
    EXPECT_EQ(manager->authState(), AuthState::authenticated(u"user-1"_s));

    // Fatal on purpose of the next line: front() on an empty list would be undefined behaviour.
    ASSERT_EQ(idp.requests().size(), 1u);
    const auto& request = idp.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, kTokenPath.toUtf8());
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    const auto fields = formFields(request.body);
    verifiers.append(fields.value(u"code_verifier"_s));
    EXPECT_EQ(
        fields.keys(),
        (QStringList{
            u"client_id"_s, u"code"_s, u"code_verifier"_s, u"grant_type"_s, u"redirect_uri"_s}));
    EXPECT_EQ(fields.value(u"grant_type"_s), u"authorization_code"_s);
    // Secrets are compared inside EXPECT_TRUE, so a mismatch prints only that the condition was
    // false, not the values.
    EXPECT_TRUE(fields.value(u"code"_s) == kCode);
    EXPECT_EQ(fields.value(u"redirect_uri"_s), u"zelvorbroadcaster://auth/callback"_s);
    EXPECT_EQ(fields.value(u"client_id"_s), u"zelvor-broadcaster"_s);
    // Ties the two requests together: hashing the verifier sent to the token endpoint must give
    // the challenge that was sent through the browser. A verifier made anew for the exchange would
    // fail here.
    EXPECT_EQ(internal::computeCodeChallenge(fields.value(u"code_verifier"_s)),
              QUrlQuery(url).queryItemValue(u"code_challenge"_s));

    EXPECT_EQ(stored(AuthManager::kSubAccount), u"user-1"_s);
    EXPECT_TRUE(stored(AuthManager::kAccessTokenAccount) == kAccess);
    EXPECT_TRUE(stored(AuthManager::kRefreshTokenAccount) == kRefresh);
    // 1704110400 on the clock plus the 3600 s of the answer, written as text with a fraction.
    EXPECT_EQ(stored(AuthManager::kTokenExpiryAccount), u"1704114000.0"_s);
    EXPECT_TRUE(log.contains(u"OAuth login successful for Keycloak user: user-1 "
                             "(token expires in 3600s)"_s));

    // The same redirect again belongs to no pending sign-in: the user stays signed in.
    manager->handleAuthCallback(callback(u"code="_s + kCode + u"&state="_s + stateOf(url)));
    // Lets queued work run before the check, so a second exchange started by the repeated redirect
    // has a chance to show up.
    test::processPendingEvents();
    EXPECT_EQ(manager->authState(), AuthState::authenticated(u"user-1"_s));
    EXPECT_EQ(idp.requests().size(), 1u);
}

TEST_F(AuthManagerTest, TokenAnswersAreCheckedBeforeAnythingIsStored)
{
    const auto json = [](const QJsonObject& object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    };
    const QString fine = idTokenFor({{u"sub"_s, u"user-1"_s}});
    // Each row is one provider reply and what must follow from it. The 201 row carries the same
    // complete body as a successful sign-in, so it is the status alone that fails it.
    const struct
    {
        const char* name;
        Response response;
        // The failures without a fixed text come from the JSON parser, so only their prefix is
        // compared.
        std::optional<AuthState> state; // nothing: a "Token exchange failed: …" failure
        // Empty for the rows that must store no expiry. An answer without a usable lifetime counts
        // as 300 s: 1704110400 + 300 gives 1704110700.0. The text "60" is not read as a number and
        // gets the same 300 s, while 90.25 keeps its fraction and gives 1704110490.25.
        QString expiry = {};
        // The token seeded before the sign-in. It must survive failures and also a success whose
        // answer brings no refresh token; only the row that sends one expects it replaced.
        QString refresh = u"earlier-refresh"_s;
    } cases[] = {
        {"201",
         Response::json(201, tokenAnswer()),
         AuthState::failed(u"Token exchange failed (HTTP 201)"_s)},
        {"400",
         Response::json(400, R"({"error":"invalid_grant"})"),
         AuthState::failed(u"Token exchange failed (HTTP 400)"_s)},
        {"not JSON", Response::json(200, "<html>"), std::nullopt},
        {"array", Response::json(200, "[1,2]"), AuthState::failed(u"Invalid token response"_s)},
        {"no id token",
         Response::json(200, json({{u"access_token"_s, kAccess}})),
         AuthState::failed(u"Invalid token response"_s)},
        {"numeric access token",
         Response::json(200, json({{u"id_token"_s, fine}, {u"access_token"_s, 5}})),
         AuthState::failed(u"Invalid token response"_s)},
        {"empty sub",
         Response::json(200,
                        json({{u"id_token"_s, idTokenFor({{u"sub"_s, u""_s}})},
                              {u"access_token"_s, kAccess}})),
         AuthState::failed(u"Failed to extract user ID from token"_s)},
        {"no dot",
         Response::json(200, json({{u"id_token"_s, u"nodots"_s}, {u"access_token"_s, kAccess}})),
         AuthState::failed(u"Failed to extract user ID from token"_s)},
        {"payload not JSON",
         Response::json(
             200,
             json({{u"id_token"_s, QString(u"h."_s + internal::base64Url("{{{") + u".s"_s)},
                   {u"access_token"_s, kAccess}})),
         std::nullopt},
        {"no lifetime, no refresh token",
         Response::json(200, json({{u"id_token"_s, fine}, {u"access_token"_s, kAccess}})),
         AuthState::authenticated(u"user-1"_s),
         u"1704110700.0"_s},
        {"lifetime as text",
         Response::json(200,
                        json({{u"id_token"_s, fine},
                              {u"access_token"_s, kAccess},
                              {u"refresh_token"_s, kRefresh},
                              {u"expires_in"_s, u"60"_s}})),
         AuthState::authenticated(u"user-1"_s),
         u"1704110700.0"_s,
         kRefresh},
        {"fractional lifetime",
         Response::json(
             200,
             json({{u"id_token"_s, fine}, {u"access_token"_s, kAccess}, {u"expires_in"_s, 90.25}})),
         AuthState::authenticated(u"user-1"_s),
         u"1704110490.25"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each row, so that nothing a successful row saved can hide a wrong write
        // or a missing one in the next.
        common::InMemorySecretStore store;
        ASSERT_TRUE(store.set(u"earlier-refresh"_s,
                              QString::fromLatin1(AuthManager::kRefreshTokenAccount),
                              kService));
        auto auth = makeManager(store);
        answer = c.response;
        completeLogin(*auth, startLogin(*auth));
        // Each row gets as far as the token request, even those that fail, so the last request
        // belongs to this row and its verifier has to be watched for in the log.
        verifiers.append(formFields(idp.requests().back().body).value(u"code_verifier"_s));
        if (c.state) {
            EXPECT_EQ(auth->authState(), *c.state) << auth->authState().message().toStdString();
        } else {
            EXPECT_TRUE(auth->authState().message().startsWith(u"Token exchange failed: "_s))
                << auth->authState().message().toStdString();
        }
        // A refused answer must leave neither subject nor access token behind; a stored subject
        // would sign the user in at the next loadAuthState().
        if (!auth->authState().isAuthenticated()) {
            EXPECT_FALSE(stored(AuthManager::kSubAccount, &store).has_value());
            EXPECT_FALSE(stored(AuthManager::kAccessTokenAccount, &store).has_value());
        }
        // An absent item is turned into an empty text to match the rows without an expiry.
        EXPECT_EQ(stored(AuthManager::kTokenExpiryAccount, &store).value_or(QString()), c.expiry);
        EXPECT_EQ(stored(AuthManager::kRefreshTokenAccount, &store), c.refresh);
    }
}

// Base64url drops the padding, so the decoder must cope with each possible length. The payload
// {"sub":"u"} has 11 bytes and takes 15 characters, remainder 3; "us" gives 12 bytes and 16
// characters, remainder 0; "use" gives 13 and 18, remainder 2; "user" gives 14 and 19, remainder 3
// again.
TEST_F(AuthManagerTest, IdTokenPayloadsOfEveryPaddingLengthDecode)
{
    QSet<qsizetype> remainders;
    for (const QString& sub : {u"u"_s, u"us"_s, u"use"_s, u"user"_s}) {
        SCOPED_TRACE(sub.toStdString());
        const QString token = idTokenFor({{u"sub"_s, sub}});
        // Measures the middle part only, the one that carries the claims.
        remainders.insert(token.section(QLatin1Char('.'), 1, 1).size() % 4);
        common::InMemorySecretStore store;
        auto auth = makeManager(store);
        answer = Response::json(
            200,
            QJsonDocument(QJsonObject{{u"id_token"_s, token}, {u"access_token"_s, kAccess}})
                .toJson());
        completeLogin(*auth, startLogin(*auth));
        verifiers.append(formFields(idp.requests().back().body).value(u"code_verifier"_s));
        EXPECT_EQ(auth->authState(), AuthState::authenticated(sub));
    }
    // Proves that the four subjects still cover the lengths they were chosen for. A remainder of 1
    // cannot occur, as one leftover character holds 6 bits and so no whole byte.
    EXPECT_EQ(remainders, (QSet<qsizetype>{0, 2, 3}));
}

TEST_F(AuthManagerTest, StrayCallbacksNeverSignAUserOutButShowTheirFailureWhileSignedOut)
{
    const struct
    {
        const char* name;
        bool pending;  // a sign-in was started first
        QString query; // "<state>" stands for the pending sign-in's state
        bool wrongScheme;
        QString failure;   // the state while signed out
        // True only for the row with the right scheme and the right state but an empty first code.
        // The second code in that query does not count, and because the answer belongs to the
        // pending sign-in, its failure replaces even a signed-in state.
        bool ours = false; // the pending sign-in's own answer: it fails even while signed in
    } cases[] = {
        {"another scheme",
         true,
         u"code=c&state=<state>"_s,
         true,
         u"No authorization code received"_s},
        {"no query", true, u""_s, false, u"No authorization code received"_s},
        {"first code empty",
         true,
         u"code=&code=c&state=<state>"_s,
         false,
         u"No authorization code received"_s,
         true},
        {"no pending sign-in", false, u"code=c&state=s"_s, false, u"No pending login session"_s},
        {"wrong state", true, u"code=c&state=forged"_s, false, u"No pending login session"_s},
        {"missing state", true, u"code=c"_s, false, u"No pending login session"_s},
    };
    // Every row runs twice. Signed out, the failure text must show; signed in, a callback that
    // does not belong to the sign-in must leave the state alone.
    for (const bool signedIn : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (signedIn ? " (signed in)" : " (signed out)"));
            common::InMemorySecretStore store;
            if (signedIn) {
                // The subject alone is enough for loadAuthState() to restore the user, so no
                // tokens are needed here.
                ASSERT_TRUE(store.set(
                    u"user-1"_s, QString::fromLatin1(AuthManager::kSubAccount), kService));
            }
            auto auth = makeManager(store);
            auth->loadAuthState();
            QString state;
            if (c.pending) {
                state = stateOf(startLogin(*auth));
            }
            QString query = c.query;
            // The state exists only once the sign-in has started, so it is filled in now. The row
            // without a pending sign-in has no placeholder and stays as it is.
            query.replace(u"<state>"_s, state);
            QUrl url =
                c.query.isEmpty() ? QUrl(u"zelvorbroadcaster://auth/callback"_s) : callback(query);
            // Changes nothing but the scheme: the code and the state remain valid, so the scheme
            // must be what gets the callback refused.
            if (c.wrongScheme) {
                url.setScheme(u"otherapp"_s);
            }
            auth->handleAuthCallback(url);
            test::processPendingEvents();
            EXPECT_EQ(auth->authState(),
                      signedIn && !c.ours ? AuthState::authenticated(u"user-1"_s)
                                          : AuthState::failed(c.failure));
            // The stored subject is untouched in all rows, also in the one that ends as failed
            // while signed in: a failed callback is no sign-out.
            EXPECT_EQ(stored(AuthManager::kSubAccount, &store),
                      signedIn ? std::optional<QString>(u"user-1"_s) : std::nullopt);
        }
    }
    // Checked once after both rounds: none of these callbacks may get as far as the token request.
    EXPECT_TRUE(idp.requests().empty());
}

TEST_F(AuthManagerTest, AForgedCallbackLeavesThePendingSignInToItsRealCallback)
{
    // The URL is kept, because its state is the one that the real redirect has to bring back after
    // the forged one.
    const QUrl url = startLogin(*manager);
    manager->handleAuthCallback(callback(u"code=forged&state=forged"_s));
    // The forged callback does show a failure while signed out, yet it must not use up the pending
    // sign-in; the completed login below depends on that.
    EXPECT_EQ(manager->authState(), AuthState::failed(u"No pending login session"_s));
    completeLogin(*manager, url);
    verifiers.append(formFields(idp.requests().back().body).value(u"code_verifier"_s));
    EXPECT_EQ(manager->authState(), AuthState::authenticated(u"user-1"_s));
    EXPECT_EQ(idp.requests().size(), 1u);
}

TEST_F(AuthManagerTest, TheSecondCallbackOfOneSignInFindsNoPendingSession)
{
    // A refused exchange, to show that the state is spent by the first matching callback and not
    // by a successful sign-in.
    answer = Response::json(400, "{}");
    const QUrl url = startLogin(*manager);
    completeLogin(*manager, url);
    verifiers.append(formFields(idp.requests().back().body).value(u"code_verifier"_s));
    EXPECT_EQ(manager->authState(), AuthState::failed(u"Token exchange failed (HTTP 400)"_s));
    // The right state with another code. The message changes from the HTTP failure to the lack of
    // a session, and no second request goes out.
    manager->handleAuthCallback(callback(u"code=c&state="_s + stateOf(url)));
    EXPECT_EQ(manager->authState(), AuthState::failed(u"No pending login session"_s));
    EXPECT_EQ(idp.requests().size(), 1u);
}

TEST_F(AuthManagerTest, AnUnusableProviderAddressFailsTheSignInWithoutABrowser)
{
    for (const QString& base : {u"http://127.0.0.1:1"_s, u"not a url"_s, u""_s}) {
        common::InMemorySecretStore store;
        IdentityProvider provider;
        provider.baseURL = QUrl(base);
        // Built directly, since makeManager would replace the empty address by the test
        // provider's, and started directly, since the fixture's startLogin expects a browser page.
        AuthManager auth(store, clock, provider, [this](const QUrl& url) { opened.append(url); });
        auth.startLogin();
        EXPECT_EQ(auth.authState(), AuthState::failed(u"Failed to build authorization URL"_s));
    }
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(AuthManagerTest, TheTokenCountsAsExpiredFromSixtySecondsBeforeItsEnd)
{
    // With the clock at 1704110400, an expiry of 1704110461.0 leaves 61 s and is still good, while
    // 1704110460.0 leaves exactly 60 s and counts as expired. 1704110460.5 leaves 60.5 s, so the
    // fraction must not be cut off. The exponent form is 1704110500, 100 s ahead. Text that is no
    // number, "nan" and an absent item all count as expired.
    const struct
    {
        std::optional<QString> expiry;
        bool expired;
    } cases[] = {
        {u"1704110461.0"_s, false},
        {u"1704110460.0"_s, true},
        {u"1704110460.5"_s, false},
        {u"1.7041105e9"_s, false},
        {u"abc"_s, true},
        {u"nan"_s, true},
        {u""_s, true},
        {std::nullopt, true},
    };
    for (const auto& c : cases) {
        (void)secrets.remove(QString::fromLatin1(AuthManager::kTokenExpiryAccount), kService);
        // The item was removed just before, so the row without an expiry really finds none instead
        // of the previous row's text. One manager serves all rows, so it has to read the store at
        // each call.
        if (c.expiry) {
            store(AuthManager::kTokenExpiryAccount, *c.expiry);
        }
        EXPECT_EQ(manager->isTokenExpired(), c.expired)
            << c.expiry.value_or(u"none"_s).toStdString();
    }
}

TEST_F(AuthManagerTest, TheTokenIsRefreshedOnceItIsAboutToExpire)
{
    // 61 s left, one second more than the limit: the stored token is returned without a request.
    signedInWithExpiry(u"1704110461.0"_s);
    EXPECT_EQ(awaitToken(*manager), u"old-access"_s);
    EXPECT_TRUE(idp.requests().empty());

    // Moves the clock to 1704110401, which leaves exactly 60 s and makes the same stored token
    // count as expired.
    clock.advance(1s);
    answer = Response::json(
        200, R"({"access_token":"new-access","expires_in":600,"refresh_token":"refresh-2"})");
    std::optional<std::optional<QString>> first;
    std::optional<std::optional<QString>> second;
    // Starts the refresh, but its callback has to wait for the provider. The next call is made
    // before any event is processed and so surely falls into the running refresh.
    manager->getValidAccessToken(
        [&first](std::optional<QString> token) { first = std::move(token); });
    // A caller during the refresh gets the stored token at once, and no second refresh starts.
    manager->getValidAccessToken(
        [&second](std::optional<QString> token) { second = std::move(token); });
    ASSERT_TRUE(test::processEventsUntil([&] { return first && second; }));
    EXPECT_EQ(*second, u"old-access"_s);
    EXPECT_EQ(*first, u"new-access"_s);

    ASSERT_EQ(idp.requests().size(), 1u);
    EXPECT_EQ(idp.requests().front().target, kTokenPath.toUtf8());
    const auto fields = formFields(idp.requests().front().body);
    // Exactly the three fields checked below, with no redirect address or verifier as in the code
    // exchange.
    EXPECT_EQ(fields.size(), 3);
    EXPECT_EQ(fields.value(u"grant_type"_s), u"refresh_token"_s);
    EXPECT_TRUE(fields.value(u"refresh_token"_s) == kRefresh);
    EXPECT_EQ(fields.value(u"client_id"_s), u"zelvor-broadcaster"_s);

    EXPECT_EQ(stored(AuthManager::kAccessTokenAccount), u"new-access"_s);
    EXPECT_EQ(stored(AuthManager::kRefreshTokenAccount), u"refresh-2"_s);
    // Counted from the advanced clock: 1704110401 + 600.
    EXPECT_EQ(stored(AuthManager::kTokenExpiryAccount), u"1704111001.0"_s);
    EXPECT_TRUE(log.contains(u"Access token expired — refreshing"_s));
    EXPECT_TRUE(log.contains(u"Token refreshed successfully (expires in 600s)"_s));
    EXPECT_EQ(changes, 1); // the restore only: a refresh never changes the state
}

TEST_F(AuthManagerTest, ARefusedRefreshKeepsTheUserSignedInWithTheStoredToken)
{
    // Equal to the clock's present time, so the token has no time left and a refresh is tried.
    signedInWithExpiry(u"1704110400.0"_s);
    answer = Response::json(400, R"({"error":"invalid_grant"})");
    // The caller still gets the old token, not nothing, although the provider refused the refresh.
    EXPECT_EQ(awaitToken(*manager), u"old-access"_s);
    EXPECT_EQ(idp.requests().size(), 1u);
    EXPECT_TRUE(log.contains(u"Token refresh failed — user may need to re-authenticate"_s));
    EXPECT_EQ(manager->authState(), AuthState::authenticated(u"user-1"_s));
    // The refused refresh token is not deleted, so a later request can try it again.
    EXPECT_EQ(stored(AuthManager::kRefreshTokenAccount), kRefresh);
}

TEST_F(AuthManagerTest, NoTokenWhileSignedOutAndNoRefreshWithoutARefreshToken)
{
    // An access token without a subject: a stored token alone does not sign anybody in, so the
    // request below yields nothing.
    store(AuthManager::kAccessTokenAccount, u"old-access"_s);
    EXPECT_EQ(awaitToken(*manager), std::nullopt);

    store(AuthManager::kSubAccount, u"user-1"_s);
    manager->loadAuthState();
    EXPECT_TRUE(log.contains(u"Restored auth state for user: user-1"_s));
    EXPECT_EQ(awaitToken(*manager), u"old-access"_s); // expired, but nothing to refresh with
    EXPECT_TRUE(idp.requests().empty());
}

TEST_F(AuthManagerTest, AFailedKeyringWriteFailsTheSignIn)
{
    FlakySecretStore flaky;
    // Makes only the expiry item fail. The subject is written before it, so the sign-in breaks off
    // halfway through storing.
    flaky.failingAccounts.insert(QString::fromLatin1(AuthManager::kTokenExpiryAccount));
    auto auth = makeManager(flaky);
    completeLogin(*auth, startLogin(*auth));
    verifiers.append(formFields(idp.requests().back().body).value(u"code_verifier"_s));
    // The failure text carries the store's own description, so the user sees why the sign-in did
    // not work.
    EXPECT_EQ(
        auth->authState(),
        AuthState::failed(u"Token exchange failed: "_s + FlakySecretStore::kFailure.description()));
    // What was written before the failing item stays.
    EXPECT_EQ(stored(AuthManager::kSubAccount, &flaky), u"user-1"_s);
}

TEST_F(AuthManagerTest, SignOutForgetsTheCredentialsAndAFailedDeletionKeepsTheRest)
{
    // Nothing stored, already signed out: no change to report.
    manager->logout();
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(log.contains(u"User logged out"_s));

    // Goes through the same store and manager as the logout above, now with all four items
    // present.
    signedInWithExpiry(u"1704114000.0"_s);
    manager->logout();
    EXPECT_EQ(manager->authState(), AuthState::notAuthenticated());
    for (const char* account : {AuthManager::kSubAccount,
                                AuthManager::kAccessTokenAccount,
                                AuthManager::kRefreshTokenAccount,
                                AuthManager::kTokenExpiryAccount}) {
        EXPECT_FALSE(stored(account).has_value()) << account;
    }

    FlakySecretStore flaky;
    for (const char* account : {AuthManager::kSubAccount,
                                AuthManager::kAccessTokenAccount,
                                AuthManager::kRefreshTokenAccount}) {
        ASSERT_TRUE(flaky.set(u"x"_s, QString::fromLatin1(account), kService).has_value());
    }
    // Set only after the three items are stored, since writing to a failing account fails as well.
    flaky.failingAccounts.insert(QString::fromLatin1(AuthManager::kSubAccount));
    auto auth = makeManager(flaky);
    auth->loadAuthState();
    auth->logout();
    // The user is signed out in memory even though the keyring refused the deletion.
    EXPECT_EQ(auth->authState(), AuthState::notAuthenticated());
    EXPECT_TRUE(log.contains(u"Failed to delete Keycloak credentials: "_s +
                             FlakySecretStore::kFailure.description()));
    // The subject is deleted first and its failure ends the deletion, so the access token is still
    // there.
    EXPECT_TRUE(stored(AuthManager::kAccessTokenAccount, &flaky).has_value());
    auth->loadAuthState(); // the subject is still there for the next start
    EXPECT_EQ(auth->authState(), AuthState::authenticated(u"x"_s));
}

} // namespace
} // namespace zelvor::account
