#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace zelvor::account {

/// Where the sign-in to the hosted service stands: signed in (with the identity provider's
/// subject of the user), the last attempt failed (with the text the user sees), or signed out.
///
/// Thread: any (a value).
class AuthState
{
public:
    enum class Kind
    {
        authenticated,
        failed,
        notAuthenticated,
    };

    /// Signed out.
    AuthState() = default;

    static AuthState authenticated(const QString& keycloakId);
    static AuthState failed(const QString& message);
    static AuthState notAuthenticated();

    Kind kind() const { return m_kind; }
    bool isAuthenticated() const { return m_kind == Kind::authenticated; }
    /// The subject while signed in.
    std::optional<QString> keycloakId() const;
    /// The text for the user while failed; empty otherwise.
    QString message() const { return m_kind == Kind::failed ? m_text : QString(); }

    friend bool operator==(const AuthState&, const AuthState&) = default;

private:
    AuthState(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind = Kind::notAuthenticated;
    QString m_text;
};

} // namespace zelvor::account

Q_DECLARE_METATYPE(zelvor::account::AuthState)
