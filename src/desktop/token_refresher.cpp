/*
 * Passes the sign-in's access token to the broadcaster state, either directly on request or
 * through a timed check that first obtains a valid one. After start(), each check schedules the
 * next.
 */
#include "desktop/token_refresher.h"

#include "account/auth_manager.h"
#include "broadcast/broadcaster_state.h"

namespace zelvor::desktop {

TokenRefresher::TokenRefresher(account::AuthManager& auth,
                               broadcast::BroadcasterState& state,
                               common::Clock& clock,
                               QObject* parent)
    : QObject(parent), m_auth(auth), m_state(&state), m_timers(clock, this)
{}

void TokenRefresher::start()
{
    scheduleNext();
}

void TokenRefresher::copyStoredToken()
{
    if (m_state) {
        m_state->setAuthToken(m_auth.accessToken());
    }
}

void TokenRefresher::scheduleNext()
{
    m_timers.start(kInterval, [this] { check(); });
}

void TokenRefresher::check()
{
    // Due when no expiry can be read, or from a minute before it on (the sign-in's own rule).
    if (m_auth.authState().isAuthenticated() && m_auth.isTokenExpired()) {
        // Captures the guarded state pointer, not this, so the callback doesn't depend on the
        // refresher; without a token, the state keeps its old one.
        m_auth.getValidAccessToken([state = m_state](std::optional<QString> token) {
            if (token && state) {
                state->setAuthToken(std::move(token));
            }
        });
    }
    // Reached when signed out too, so the loop survives until a later sign-in.
    scheduleNext();
}

} // namespace zelvor::desktop
