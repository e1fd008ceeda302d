/*
 * Builds the sign-in states; one text field holds either the subject or the failure message, so
 * the kind must be checked before handing it out.
 */
#include "account/auth_state.h"

namespace zelvor::account {

AuthState AuthState::authenticated(const QString& keycloakId)
{
    return AuthState(Kind::authenticated, keycloakId);
}

AuthState AuthState::failed(const QString& message)
{
    return AuthState(Kind::failed, message);
}

AuthState AuthState::notAuthenticated()
{
    return AuthState{};
}

std::optional<QString> AuthState::keycloakId() const
{
    if (m_kind != Kind::authenticated) {
        return std::nullopt;
    }
    return m_text;
}

} // namespace zelvor::account
