#include "account/auth_manager.h"
#include "account/identity_provider.h"
#include "broadcast/testing/controller_rig.h"
#include "common/app_identity.h"
#include "desktop/token_refresher.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

namespace zelvor::desktop {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

TEST(TokenRefresher, ATokenIsDueWithoutAReadableExpiryAndFromAMinuteBeforeIt)
{
    constexpr double kNow = 1'700'000'000.0;
    const std::pair<std::optional<QString>, bool> cases[] = {
        {std::nullopt, true},
        {u"abc"_s, true},
        {u""_s, true},
        {u"inf"_s, true},
        {QString::number(kNow + 60, 'f', 0), true}, // exactly a minute ahead counts
        {QString::number(kNow + 61, 'f', 0), false},
        {QString::number(kNow + 3600.5, 'f', 1), false},
        {QString::number(kNow - 10, 'f', 0), true},
    };
    for (const auto& [expiry, due] : cases) {
        EXPECT_EQ(TokenRefresher::isTokenDue(kNow, expiry), due)
            << expiry.value_or(u"(none)"_s).toStdString();
    }
}

} // namespace
} // namespace zelvor::desktop

namespace zelvor::desktop {
namespace {

/// The loop every 60 seconds: signed out it asks nothing; signed in it takes a new token only
/// when the stored one is due (here, without a refresh token, the stored one comes back).
TEST(TokenRefresher, EveryMinuteADueTokenIsRenewedIntoTheControllerWhileSignedIn)
{
    struct Case
    {
        const char* name;
        bool signedIn;
        double expiresIn; // seconds from now
        bool copied;
    };
    const Case cases[] = {
        {"signed out", false, 30, false},
        {"signed in, token good for long", true, 3600, false},
        {"signed in, token due", true, 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        broadcast::testing::Rig rig;
        const auto state = rig.make(true);
        const QString service = QString::fromLatin1(common::kApplicationId);
        const double now = double(rig.clock.wallNow().toMSecsSinceEpoch()) / 1000.0;
        if (c.signedIn) {
            ASSERT_TRUE(rig.secrets.set(u"subject"_s, u"keycloak_sub"_s, service));
        }
        ASSERT_TRUE(rig.secrets.set(u"tok-1"_s, u"keycloak_access_token"_s, service));
        ASSERT_TRUE(rig.secrets.set(
            QString::number(now + c.expiresIn, 'f', 0), u"keycloak_token_expiry"_s, service));
        account::AuthManager auth(rig.secrets, rig.clock, account::IdentityProvider{}, {});
        auth.loadAuthState();
        TokenRefresher refresher(auth, rig.secrets, *state, rig.clock);
        refresher.start();

        rig.clock.advance(59s);
        test::processPendingEvents();
        EXPECT_EQ(state->authToken(), std::nullopt) << "nothing before the minute";
        rig.clock.advance(1s);
        test::processEventsUntil([&] { return state->authToken().has_value(); }, 200ms);
        EXPECT_EQ(state->authToken(), c.copied ? std::optional(u"tok-1"_s) : std::nullopt);
    }
}

} // namespace
} // namespace zelvor::desktop
