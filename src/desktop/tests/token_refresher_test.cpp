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

/// The loop every 60 seconds: signed out it asks nothing; signed in it takes a new token only
/// when the stored one is due: no readable expiry, or a minute or less to go (here, without a
/// refresh token, the stored one comes back).
TEST(TokenRefresher, EveryMinuteADueTokenIsRenewedIntoTheControllerWhileSignedIn)
{
    struct Case
    {
        const char* name;
        bool signedIn;
        std::optional<QString> expiry; // seconds from now when a number, else stored as it is
        bool copied;
    };
    const Case cases[] = {
        {"signed out", false, u"30"_s, false},
        {"signed in, token good for long", true, u"3600"_s, false},
        {"signed in, token due", true, u"30"_s, true},
        {"signed in, no expiry stored", true, std::nullopt, true},
        {"signed in, expiry not a number", true, u"abc"_s, true},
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
        if (c.expiry) {
            bool isOffset = false;
            const double offset = c.expiry->toDouble(&isOffset);
            const QString text = isOffset ? QString::number(now + offset, 'f', 3) : *c.expiry;
            ASSERT_TRUE(rig.secrets.set(text, u"keycloak_token_expiry"_s, service));
        }
        account::AuthManager auth(rig.secrets, rig.clock, account::IdentityProvider{}, {});
        auth.loadAuthState();
        TokenRefresher refresher(auth, *state, rig.clock);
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
