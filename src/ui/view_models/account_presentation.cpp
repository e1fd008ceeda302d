/*
 * Maps a sign-in state to the row the account panel shows, as plain data without widgets. Each
 * kind fills in its own symbol, tint, title, detail and button; whatever a branch leaves out keeps
 * the default from AccountPresentation. A failure therefore has no button help, and only a failure
 * limits the lines of the detail.
 */
#include "ui/view_models/account_presentation.h"

namespace zelvor::ui {

using namespace account_panel;

AccountPresentation presentAccount(const account::AuthState& state)
{
    AccountPresentation panel;
    switch (state.kind()) {
    case account::AuthState::Kind::authenticated:
        panel.symbol = QString::fromUtf16(kSignedInSymbol);
        panel.tint = ThemeColor::green;
        panel.title = QString::fromUtf16(kSignedInTitle);
        // A subject of 0123456789 shows as 01234567... and a shorter one in full, with the dots
        // all the same; without a subject the dots stand alone.
        panel.detail = state.keycloakId().value_or(QString()).left(kSubjectPrefixLength) +
                       QStringLiteral("...");
        panel.detailSelectable = true;
        panel.buttonText = QString::fromUtf16(kSignOutText);
        panel.buttonHelp = QString::fromUtf16(kSignOutHelp);
        panel.action = AccountAction::signOut;
        break;
    case account::AuthState::Kind::failed:
        panel.symbol = QString::fromUtf16(kFailedSymbol);
        panel.tint = ThemeColor::orange;
        panel.title = QString::fromUtf16(kFailedTitle);
        panel.detail = state.message();
        panel.detailMaxLines = kFailureMessageLines;
        panel.buttonText = QString::fromUtf16(kRetryText);
        panel.buttonProminent = true;
        panel.action = AccountAction::signIn;
        break;
    case account::AuthState::Kind::notAuthenticated:
        panel.symbol = QString::fromUtf16(kSignedOutSymbol);
        panel.tint = ThemeColor::secondaryLabel;
        panel.title = QString::fromUtf16(kSignedOutTitle);
        panel.detail = QString::fromUtf16(kSignedOutDetail);
        panel.buttonText = QString::fromUtf16(kSignInText);
        panel.buttonProminent = true;
        panel.buttonHelp = QString::fromUtf16(kSignInHelp);
        panel.action = AccountAction::signIn;
        break;
    }
    return panel;
}

} // namespace zelvor::ui
