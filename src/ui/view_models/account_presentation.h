#pragma once

#include "account/auth_state.h"
#include "ui/view_models/theme_color.h"

#include <QString>

namespace zelvor::ui {

// The account panel: the sign-in state of the hosted service as one row with a symbol, a title,
// a detail line and one button.

namespace account_panel {

inline constexpr char16_t kSignedInSymbol[] = u"person.crop.circle.badge.checkmark";
inline constexpr char16_t kFailedSymbol[] = u"exclamationmark.triangle.fill";
inline constexpr char16_t kSignedOutSymbol[] = u"person.crop.circle.badge.questionmark";

inline constexpr char16_t kSignedInTitle[] = u"Signed in";
inline constexpr char16_t kFailedTitle[] = u"Sign-in failed";
inline constexpr char16_t kSignedOutTitle[] = u"Not signed in";
inline constexpr char16_t kSignedOutDetail[] = u"Sign in to broadcast through Zelvor Online";

inline constexpr char16_t kSignOutText[] = u"Sign Out";
inline constexpr char16_t kRetryText[] = u"Retry";
inline constexpr char16_t kSignInText[] = u"Sign In";
inline constexpr char16_t kSignOutHelp[] = u"Sign out of your Zelvor Online account";
inline constexpr char16_t kSignInHelp[] = u"Sign in with your Zelvor Online account";

/// How many characters of the subject the signed-in row shows.
inline constexpr int kSubjectPrefixLength = 8;
/// The failure message wraps to at most this many lines.
inline constexpr int kFailureMessageLines = 2;

} // namespace account_panel

/// What the account panel's one button does.
enum class AccountAction
{
    signIn,
    signOut,
};

/// The account panel for one sign-in state.
struct AccountPresentation
{
    QString symbol;
    ThemeColor tint = ThemeColor::secondaryLabel;
    QString title;
    /// Plain text: the failure message comes from the identity provider.
    QString detail;
    /// The subject can be selected and copied.
    bool detailSelectable = false;
    /// 0: no limit.
    int detailMaxLines = 0;
    QString buttonText;
    bool buttonProminent = false;
    /// Empty: the button has no help text of its own.
    QString buttonHelp;
    AccountAction action = AccountAction::signIn;

    friend bool operator==(const AccountPresentation&, const AccountPresentation&) = default;
};

AccountPresentation presentAccount(const account::AuthState& state);

} // namespace zelvor::ui
