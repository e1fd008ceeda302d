/*
 * Turns sign-in states into the symbol, tint, texts and button of one account row and compares
 * them with fixed values. A test builds an AuthState through its factory functions and hands it to
 * presentAccount, so no account service, window or shared fixture takes part. The first test
 * covers three states; the second keeps the state authenticated and varies the subject alone.
 */
#include "ui/view_models/account_presentation.h"

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using account::AuthState;
using namespace Qt::StringLiterals;

TEST(AccountPresentationTest, EachStateHasItsRow)
{
    const AccountPresentation signedIn =
        presentAccount(AuthState::authenticated(u"3f2a9c1e-7b44-4d0a-9e55-0c1d2e3f4a5b"_s));
    EXPECT_EQ(signedIn.symbol, u"person.crop.circle.badge.checkmark"_s);
    EXPECT_EQ(signedIn.tint, ThemeColor::green);
    EXPECT_EQ(signedIn.title, u"Signed in"_s);
    EXPECT_EQ(signedIn.detail, u"3f2a9c1e..."_s);
    EXPECT_TRUE(signedIn.detailSelectable);
    EXPECT_EQ(signedIn.buttonText, u"Sign Out"_s);
    EXPECT_FALSE(signedIn.buttonProminent);
    EXPECT_EQ(signedIn.buttonHelp, u"Sign out of your Zelvor Online account"_s);
    EXPECT_EQ(signedIn.action, AccountAction::signOut);

    // The markup in the message comes back character for character, neither escaped nor stripped,
    // so the view receives the tags as part of the text.
    const AccountPresentation failed =
        presentAccount(AuthState::failed(u"The sign-in was refused: <b>denied</b>"_s));
    EXPECT_EQ(failed.symbol, u"exclamationmark.triangle.fill"_s);
    EXPECT_EQ(failed.tint, ThemeColor::orange);
    EXPECT_EQ(failed.title, u"Sign-in failed"_s);
    EXPECT_EQ(failed.detail, u"The sign-in was refused: <b>denied</b>"_s);
    EXPECT_EQ(failed.detailMaxLines, 2);
    EXPECT_EQ(failed.buttonText, u"Retry"_s);
    EXPECT_TRUE(failed.buttonProminent);
    EXPECT_TRUE(failed.buttonHelp.isEmpty());
    EXPECT_EQ(failed.action, AccountAction::signIn);

    const AccountPresentation signedOut = presentAccount(AuthState::notAuthenticated());
    EXPECT_EQ(signedOut.symbol, u"person.crop.circle.badge.questionmark"_s);
    EXPECT_EQ(signedOut.tint, ThemeColor::secondaryLabel);
    EXPECT_EQ(signedOut.title, u"Not signed in"_s);
    EXPECT_EQ(signedOut.detail, u"Sign in to broadcast through Zelvor Online"_s);
    EXPECT_EQ(signedOut.buttonText, u"Sign In"_s);
    EXPECT_TRUE(signedOut.buttonProminent);
    EXPECT_EQ(signedOut.buttonHelp, u"Sign in with your Zelvor Online account"_s);
    EXPECT_EQ(signedOut.action, AccountAction::signIn);
}

TEST(AccountPresentationTest, TheSubjectIsCutToEightCharactersAndAnEllipsis)
{
    const struct
    {
        QString subject;
        QString detail;
    } cases[] = {
        {u"3f2a9c1e-7b44-4d0a-9e55-0c1d2e3f4a5b"_s, u"3f2a9c1e..."_s},
        {u"12345678"_s, u"12345678..."_s},
        {u"abc"_s, u"abc..."_s},
        {QString(), u"..."_s},
    };
    // The dots are added whatever the length: 12345678 is exactly eight characters and still gets
    // them, abc keeps its three, and a null subject leaves the dots alone. They are therefore no
    // sign that something was cut.
    for (const auto& c : cases) {
        EXPECT_EQ(presentAccount(AuthState::authenticated(c.subject)).detail, c.detail)
            << c.subject.toStdString();
    }
}

} // namespace
} // namespace zelvor::ui
