/*
 * Exercises the connection settings tab from the widgets down to the controller's destinations,
 * the stored stream keys and the sign-in state. The fixture puts two local servers, Main and
 * Backup, into the controller, and a test then opens the tab, which loads the first of them into
 * the fields. Edits stay in the fields until a row is chosen or Save is pressed, and several tests
 * turn on that difference. Events are processed after steps whose effects may arrive through the
 * event loop, such as opening a dialog or signing in.
 */
#include "account/auth_manager.h"
#include "account/identity_provider.h"
#include "broadcast/testing/controller_rig.h"
#include "common/app_identity.h"
#include "support/event_loop.h"
#include "ui/kit/field_reason.h"
#include "ui/kit/switch.h"
#include "ui/settings/account_view.h"
#include "ui/settings/connection_settings_view.h"
#include "ui/settings/destination_row_view.h"
#include "ui/settings/settings_window.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <QtTest/qtestspontaneevent.h>

#include <algorithm>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

// The connection tab over the real controller and sign-in manager, with the rig's settings
// file and keyring in memory.
class ConnectionSettingsViewTest : public ::testing::Test
{
protected:
    // Runs after the view has been constructed but before it is shown, so the tests also rely on
    // the view taking up the list when it appears. Main comes first and is therefore the server
    // selected on opening.
    void SetUp() override
    {
        auto main = broadcast::testing::Rig::localDestination(8000);
        main->setName(u"Main"_s);
        auto backup = broadcast::testing::Rig::localDestination(8001);
        backup->setName(u"Backup"_s);
        state->setDestinations({main, backup});
    }

    // Shows the tab at a height meant to leave its controls within reach of the mouse without
    // scrolling. Calling it again after hide() makes a new appearance, which loads the stored
    // values afresh.
    void open()
    {
        view.resize(480, 1200);
        view.show();
        test::processPendingEvents();
    }

    QLineEdit* field(const QString& name) const { return field(view, name); }

    // Matches the accessible name, since a line edit's text is its content and changes while a
    // test types. The widget to search is a parameter because one test builds a second tab of its
    // own; null means no such field.
    static QLineEdit* field(const QWidget& within, const QString& name)
    {
        const auto fields = within.findChildren<QLineEdit*>();
        const auto found = std::find_if(
            fields.begin(), fields.end(), [&](auto* f) { return f->accessibleName() == name; });
        return found == fields.end() ? nullptr : *found;
    }

    // Searches only below the given widget. That separates buttons with the same text, such as the
    // tab's "Remove" and the one in its confirmation.
    QPushButton* button(QWidget& within, const QString& text) const
    {
        const auto buttons = within.findChildren<QPushButton*>();
        const auto found = std::find_if(
            buttons.begin(), buttons.end(), [&](auto* b) { return b->text() == text; });
        return found == buttons.end() ? nullptr : *found;
    }

    // The tests take the rows to stand in the order of the destinations: index 0 is Main and index
    // 1 is Backup.
    std::vector<DestinationRowView*> rows() const
    {
        auto found = view.findChildren<DestinationRowView*>();
        return {found.begin(), found.end()};
    }

    // Signs in without a browser: it stores a subject in the rig's keyring, under the account and
    // service names the manager reads, and has the manager load its state again. A failed store
    // ends only this helper, not the test that called it.
    void signIn()
    {
        ASSERT_TRUE(rig.secrets
                        .set(u"3f2a9c1e-7b44"_s,
                             QString::fromLatin1(account::AuthManager::kSubAccount),
                             QString::fromLatin1(common::kApplicationId))
                        .has_value());
        auth.loadAuthState();
        test::processPendingEvents();
    }

    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    // The function given for opening addresses does nothing, so no browser starts from a test.
    account::AuthManager auth{rig.secrets,
                              rig.clock,
                              account::IdentityProvider::fromSettings(rig.settings),
                              [](const QUrl&) {
                              }};
    // Declared last, so it is destroyed before the controller, settings and sign-in manager it was
    // given by reference.
    ConnectionSettingsView view{*state, rig.settings, auth};
};

TEST_F(ConnectionSettingsViewTest, TypingIsFilteredAndARowTapAppliesTheEditsBeforeSelecting)
{
    open();
    QLineEdit* port = field(u"Port"_s);
    QLineEdit* mountpoint = field(u"Mountpoint"_s);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(mountpoint, nullptr);
    EXPECT_EQ(field(u"Name"_s)->text(), u"Main"_s) << "the first server is loaded on appearing";
    EXPECT_EQ(field(u"Stream Key"_s)->echoMode(), QLineEdit::Password);

    port->selectAll();
    // The "x" is dropped and the digits left make 70000, which is above the highest port and is
    // brought down to 65535.
    QTest::keyClicks(port, u"7x0000"_s);
    EXPECT_EQ(port->text(), u"65535"_s);
    mountpoint->selectAll();
    // A mountpoint starts with a slash; typed without one, "studio" gets it from the field.
    QTest::keyClicks(mountpoint, u"studio"_s);
    EXPECT_EQ(mountpoint->text(), u"/studio"_s);
    EXPECT_EQ(state->destinations().at(0)->config().port, 8000) << "not applied while typing";

    // The keyboard reaches the rows: the second one is selected with the space bar.
    ASSERT_EQ(rows().size(), 2U);
    // Choosing the second row first writes the pending edits to the server being left, and only
    // then loads the new one. In the opposite order Main's port and mountpoint would be lost or
    // end up in Backup.
    rows().at(1)->setFocus();
    QTest::keyClick(rows().at(1), Qt::Key_Space);
    EXPECT_EQ(field(u"Name"_s)->text(), u"Backup"_s);
    EXPECT_EQ(state->destinations().at(0)->config().port, 65535);
    EXPECT_EQ(state->destinations().at(0)->config().mountpoint, u"/studio"_s);

    // The enable switch writes the destination at once.
    Switch* enable = rows().at(1)->findChild<Switch*>();
    ASSERT_NE(enable, nullptr);
    QTest::mouseClick(enable, Qt::LeftButton);
    EXPECT_FALSE(state->destinations().at(1)->isEnabled());
}

TEST_F(ConnectionSettingsViewTest, RemovalAsksFirstAndKeepsAtLeastOneServer)
{
    open();
    QPushButton* remove = button(view, u"Remove"_s);
    ASSERT_NE(remove, nullptr);
    ASSERT_TRUE(remove->isVisible());

    QTest::mouseClick(remove, Qt::LeftButton);
    test::processPendingEvents();
    ASSERT_NE(view.removalConfirmation(), nullptr);
    // Escape is the way out that must change nothing: both servers are still there.
    QTest::keyClick(view.removalConfirmation(), Qt::Key_Escape);
    test::processPendingEvents();
    EXPECT_EQ(state->destinations().size(), 2) << "cancelled";

    QTest::mouseClick(remove, Qt::LeftButton);
    test::processPendingEvents();
    // Asked for again rather than kept from the first round, since each press of "Remove" brings
    // up its own question.
    ASSERT_NE(view.removalConfirmation(), nullptr);
    // Looked up inside the confirmation; the tab's own "Remove" would only ask again.
    QPushButton* confirm = button(*view.removalConfirmation(), u"Remove"_s);
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    test::processPendingEvents();
    ASSERT_EQ(state->destinations().size(), 1);
    EXPECT_EQ(field(u"Name"_s)->text(), u"Backup"_s) << "the first one left is selected";
    EXPECT_FALSE(remove->isVisible()) << "the last server cannot be removed";
}

TEST_F(ConnectionSettingsViewTest, SaveStoresTheListAndAsksToClose)
{
    open();
    int closing = 0;
    QObject::connect(&view, &ConnectionSettingsView::closeRequested, [&closing] { ++closing; });
    QLineEdit* key = field(u"Stream Key"_s);
    key->selectAll();
    QTest::keyClicks(key, u"s3cret"_s);
    QTest::mouseClick(button(view, u"Save"_s), Qt::LeftButton);
    EXPECT_EQ(closing, 1);
    // Stream keys are stored under the destination's identifier, written in upper case without
    // braces; another spelling would find no entry.
    const QString mainId =
        state->destinations().at(0)->id().toString(QUuid::WithoutBraces).toUpper();
    EXPECT_TRUE(rig.storedKeys().value(mainId).toString() == u"s3cret"_s);
}

// In a window too short for the tab, "Save" stands far below the server field, and a row or the
// top of the page may stand above it: a refused press scrolls the page to the field and its
// reason, and the field takes the keyboard, so that the press is seen to have been answered.
TEST_F(ConnectionSettingsViewTest, ARefusedPressBringsTheFieldAndItsReasonIntoView)
{
    auto* tab = new ConnectionSettingsView(*state, rig.settings, auth);
    SettingsWindow window(tab, new QWidget, new QWidget);
    window.resize(520, 360);
    window.show();
    // The test later checks which widget has the keyboard, and focusWidget() answers one only
    // while a window of the application is active.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    test::processPendingEvents();
    auto* page = qobject_cast<QScrollArea*>(window.tabs()->currentWidget());
    ASSERT_NE(page, nullptr);
    QScrollBar* scroll = page->verticalScrollBar();
    QLineEdit* server = field(*tab, u"Server URL"_s);
    auto* reason = tab->findChild<FieldReason*>();
    QPushButton* save = button(*tab, u"Save"_s);
    const auto rows = tab->findChildren<DestinationRowView*>();
    ASSERT_NE(server, nullptr);
    ASSERT_NE(reason, nullptr);
    ASSERT_NE(save, nullptr);
    ASSERT_EQ(rows.size(), 2);
    // Wholly within what the page shows, as the user sees it.
    const auto inView = [page](const QWidget& widget) {
        // Translates the widget's rectangle into the viewport's coordinates. isVisible() alone
        // would not do, because a widget scrolled out of sight still counts as visible.
        const QRect at(widget.mapTo(page->viewport(), QPoint()), widget.size());
        return widget.isVisible() && page->viewport()->rect().contains(at);
    };

    // Each address is refused; the last one is typed on to the one before, whose reason shows.
    const struct
    {
        QString typed;
        bool typedOn;
        QWidget* pressed;
        bool fromTheFoot; ///< else from the top
    } presses[] = {
        {u"http://host"_s, false, save, true},
        {u"127.0.0.010"_s, false, rows.at(1), false},
        {u"/live"_s, true, save, true},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.typed.toStdString());
        if (!press.typedOn) {
            server->selectAll();
            QTest::keyClicks(server, u"icecast.example.com"_s); // a reason shown goes
            server->selectAll();
        }
        server->end(false);
        QTest::keyClicks(server, press.typed);
        const QString address = server->text();
        // Scrolls to where the pressed widget stands: the foot of the page for "Save", the top for
        // a row.
        scroll->setValue(press.fromTheFoot ? scroll->maximum() : 0);
        test::processPendingEvents();
        ASSERT_EQ(reason->isVisible(), press.typedOn);
        // These two checks make the later ones mean something: the pressed widget can be reached,
        // while the server field is out of view and has to be scrolled to.
        ASSERT_TRUE(inView(*press.pressed));
        ASSERT_FALSE(inView(*server)) << "the page scrolls";

        // Pressed near the corner, as a click without a position lands in the middle of the
        // widget.
        QTest::mouseClick(press.pressed, Qt::LeftButton, {}, QPoint(4, 4));
        test::processPendingEvents();
        // The reason shown has to be the model's own text. A model without a problem would give an
        // empty string, which the next line rules out.
        EXPECT_EQ(reason->text(), tab->model().presentation().serverFieldProblem.value_or(u""_s));
        EXPECT_FALSE(reason->text().isEmpty());
        EXPECT_TRUE(inView(*server)) << "scrolled to " << scroll->value();
        EXPECT_TRUE(inView(*reason)) << "scrolled to " << scroll->value();
        EXPECT_EQ(QApplication::focusWidget(), server);
        EXPECT_EQ(server->text(), address) << "the address stays for mending";
    }
    // Backup's row was pressed while the address was refused, yet Main is still selected: a
    // refused edit also holds back the change of server.
    EXPECT_EQ(tab->model().selectedDestinationID(), state->destinations().at(0)->id());
}

TEST_F(ConnectionSettingsViewTest, ComingBackFromTheTaskBarKeepsUnappliedEdits)
{
    open();
    QLineEdit* key = field(u"Stream Key"_s);
    key->selectAll();
    // Neither this key nor the name below is applied, so they exist only in the fields and a
    // reload would wipe them out.
    QTest::keyClicks(key, u"fresh-key"_s);
    field(u"Name"_s)->selectAll();
    QTest::keyClicks(field(u"Name"_s), u"Studio"_s);

    // Restoring a minimised window: the window system's show event reaches the tab (notify()
    // delivers it as it is; sendEvent() would mark it as the application's own).
    QShowEvent restored;
    QSpontaneKeyEvent::setSpontaneous(&restored);
    QCoreApplication::instance()->notify(&view, &restored);
    test::processPendingEvents();
    EXPECT_EQ(key->text(), u"fresh-key"_s);
    EXPECT_EQ(field(u"Name"_s)->text(), u"Studio"_s);

    // Opening the tab again is a new appearance: the stored destination comes back.
    view.hide();
    // Nothing was saved or applied, so the fields go back to the name given in SetUp() and the key
    // the local destination came with.
    open();
    EXPECT_EQ(field(u"Name"_s)->text(), u"Main"_s);
    EXPECT_EQ(key->text(), u"hackme"_s);
}

TEST_F(ConnectionSettingsViewTest, TheStatusItemIsCalledTheTrayIcon)
{
    open();
    QStringList texts;
    // Gathers tooltips, accessible names and label texts from hidden widgets as well, so wording
    // that shows only in some states is checked too.
    for (const QWidget* widget : view.findChildren<QWidget*>()) {
        texts << widget->toolTip() << widget->accessibleName();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            texts << label->text();
        }
    }
    // Shows that the gathering reached the setting in question; an empty list would pass the loop
    // below without checking anything.
    EXPECT_TRUE(texts.contains(u"Keep in System Tray"_s));
    for (const QString& shown : texts) {
        EXPECT_FALSE(shown.contains(u"menu bar"_s, Qt::CaseInsensitive)) << shown.toStdString();
    }
}

TEST_F(ConnectionSettingsViewTest, TheAccountPanelAndTheHostedButtonFollowTheSignIn)
{
    open();
    QPushButton* hosted = button(view, u"Add Zelvor Online Server"_s);
    ASSERT_NE(hosted, nullptr);
    // The button exists while signed out and is only hidden, so the same pointer serves for the
    // rest of the test.
    EXPECT_FALSE(hosted->isVisible());
    auto* account = view.findChild<AccountView*>();
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->presentation().buttonText, u"Sign In"_s);

    signIn();
    EXPECT_TRUE(hosted->isVisible());
    // The panel shortens the subject to its first eight characters and adds dots: "3f2a9c1e-7b44"
    // becomes "3f2a9c1e...".
    EXPECT_EQ(account->presentation().detail, u"3f2a9c1e..."_s);
    QTest::mouseClick(hosted, Qt::LeftButton);
    QTest::mouseClick(hosted, Qt::LeftButton);
    // Two servers from SetUp() and one for each of the two presses make four.
    EXPECT_EQ(state->destinations().size(), 4) << "each press adds one";
    // The server just added is the selected one, so the form now follows the hosted kind and hides
    // the key field.
    EXPECT_FALSE(field(u"Stream Key"_s)->isVisible()) << "the hosted key is provided";

    QPushButton* signOut = button(*account, u"Sign Out"_s);
    ASSERT_NE(signOut, nullptr);
    QTest::mouseClick(signOut, Qt::LeftButton);
    test::processPendingEvents();
    EXPECT_EQ(auth.authState(), account::AuthState::notAuthenticated());
    EXPECT_EQ(account->presentation().buttonText, u"Sign In"_s);
    // Signing out takes the button away again, though the hosted servers were added while it was
    // there.
    EXPECT_FALSE(hosted->isVisible());
}

} // namespace
} // namespace zelvor::ui
