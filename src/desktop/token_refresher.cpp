#include "desktop/token_refresher.h"

#include "account/auth_manager.h"
#include "broadcast/broadcaster_state.h"
#include "common/app_identity.h"
#include "common/clock.h"
#include "common/secret_store.h"

#include <cmath>

namespace zelvor::desktop {

namespace {

std::optional<QString> stored(common::SecretStore& secrets, const char* account)
{
    const auto value =
        secrets.get(QString::fromLatin1(account), QString::fromLatin1(common::kApplicationId));
    return value ? *value : std::nullopt;
}

} // namespace

TokenRefresher::TokenRefresher(account::AuthManager& auth,
                               common::SecretStore& secrets,
                               broadcast::BroadcasterState& state,
                               common::Clock& clock,
                               QObject* parent)
    : QObject(parent), m_auth(auth), m_secrets(secrets), m_state(&state), m_clock(clock),
      m_timers(clock, this)
{}

void TokenRefresher::start()
{
    scheduleNext();
}

void TokenRefresher::copyStoredToken()
{
    if (m_state) {
        m_state->setAuthToken(stored(m_secrets, account::AuthManager::kAccessTokenAccount));
    }
}

bool TokenRefresher::isTokenDue(double nowSeconds, const std::optional<QString>& expiryText)
{
    if (!expiryText) {
        return true;
    }
    bool isNumber = false;
    const double expiry = expiryText->toDouble(&isNumber);
    if (!isNumber || !std::isfinite(expiry)) {
        return true;
    }
    return nowSeconds >= expiry - 60.0;
}

void TokenRefresher::scheduleNext()
{
    m_timers.start(kInterval, [this] { check(); });
}

void TokenRefresher::check()
{
    if (m_auth.authState().isAuthenticated()) {
        const double now = double(m_clock.wallNow().toMSecsSinceEpoch()) / 1000.0;
        if (isTokenDue(now, stored(m_secrets, account::AuthManager::kTokenExpiryAccount))) {
            m_auth.getValidAccessToken([state = m_state](std::optional<QString> token) {
                if (token && state) {
                    state->setAuthToken(std::move(token));
                }
            });
        }
    }
    scheduleNext();
}

} // namespace zelvor::desktop
