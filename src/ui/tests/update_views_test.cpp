// The update sheet, its presenter and the settings block over a real update checker that reads a
// local feed over TLS (a test CA), with a clock moved by hand and a settings file of its own.

#include "common/settings_store.h"
#include "desktop/update_checker.h"
#include "desktop/url_opener.h"
#include "support/event_loop.h"
#include "support/https_test_server.h"
#include "support/manual_clock.h"
#include "ui/kit/switch.h"
#include "ui/updates/update_section_view.h"
#include "ui/updates/update_sheet.h"
#include "ui/updates/update_sheet_presenter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using Button = UpdateSheetButton;
using test::HttpsTestServer;

// Each feed answer built here carries this one address, so a press of a download button is proved
// by finding exactly it in the opener's record.
const QString kDownload = u"https://www.example.org/download"_s;

// Takes the place of the desktop's opener: it records the address and reports success, so no
// browser starts. The outcome argument is left unnamed and is not called.
class RecordingUrlOpener final : public desktop::UrlOpener
{
public:
    bool openUrl(const QUrl& url, Outcome /*outcome*/) override
    {
        opened.push_back(url);
        return true;
    }

    // Kept in the order of the calls and not cleared between steps. A comparison with a list of
    // one address therefore also proves that nothing opened a second time.
    std::vector<QUrl> opened;
};

// Builds a 200 answer with the feed as JSON. Without a minimum the key is left out altogether, not
// written as null. Against the installed 1.2, version 1.4 alone makes an optional offer, while a
// minimum of 1.3 makes it mandatory because 1.2 lies below it.
HttpsTestServer::Response feed(const QString& version,
                               const std::optional<QString>& minimumVersion = std::nullopt,
                               const QString& notes = u"Faster start"_s)
{
    QJsonObject json{{u"version"_s, version},
                     {u"build"_s, u"77"_s},
                     {u"releaseNotes"_s, notes},
                     {u"downloadURL"_s, kDownload},
                     {u"releaseDate"_s, u"2024-05-01"_s}};
    if (minimumVersion) {
        json.insert(u"minimumVersion"_s, *minimumVersion);
    }
    return HttpsTestServer::Response::json(200, QJsonDocument(json).toJson());
}

class UpdateViewsTest : public ::testing::Test
{
protected:
    // The order matters: the settings file lies in the directory checked first, the feed address
    // is asked of a server that is already listening, and the presenter is built on the finished
    // checker. Both checks are fatal, because nothing after them can work without the directory
    // and the server.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.listen()) << "the HTTPS test server could not start (openssl missing?)";
        settings = std::make_unique<common::SettingsStore>(dir.filePath(u"settings.ini"_s));
        desktop::UpdateChecker::Options options;
        options.feedURL = server.url(QString::fromLatin1(desktop::kUpdateFeedPath));
        options.extraCaCertificates = HttpsTestServer::caCertificates();
        // The version that the feeds of all tests are measured against: 1.4 and 1.5 are newer and
        // are offered, 1.2 is equal and counts as up to date.
        options.installedVersion = [] {
            return u"1.2"_s;
        };
        checker = std::make_unique<desktop::UpdateChecker>(*settings, clock, opener, options);
        presenter = std::make_unique<UpdateSheetPresenter>(*checker, [this] { return &host; });
        // The host has to be visible before the first check, since an offer that arrives while it
        // is hidden waits and opens no sheet.
        host.resize(480, 640);
        host.show();
    }

    /// One check the user asked for, answered with `response`, run to its end.
    void check(HttpsTestServer::Response response)
    {
        // The answer is queued before the request goes out, so the server has it ready when the
        // checker asks.
        server.queueResponse(std::move(response));
        checker->checkForUpdates();
        // Without this check a request that never started would satisfy the wait below at once,
        // and the test would go on as if the feed had been read.
        ASSERT_TRUE(checker->isChecking());
        ASSERT_TRUE(test::processEventsUntil([&] { return !checker->isChecking(); }));
        // Runs what the end of the check left in the event queue, so that callers see the sheet in
        // its settled state.
        test::processPendingEvents();
    }

    // Asked of the presenter anew each time, because the sheet can be missing or can be replaced
    // by another one during a test.
    UpdateSheet* sheet() const { return presenter->sheet(); }

    // Clicks with a mouse event on the real button instead of calling the checker, so the wiring
    // of the sheet is tested too. A button that the current offer does not have is null and fails
    // here, with its number in the message.
    void press(Button button)
    {
        ASSERT_NE(sheet(), nullptr);
        QPushButton* pushButton = sheet()->button(button);
        ASSERT_NE(pushButton, nullptr) << int(button);
        QTest::mouseClick(pushButton, Qt::LeftButton);
        test::processPendingEvents();
    }

    // A missing sheet and a hidden one both count as closed, so tests need not know whether the
    // presenter has already dropped the sheet it closed.
    bool sheetOpen() const { return sheet() != nullptr && sheet()->isVisible(); }

    // Members are destroyed in reverse order: the presenter goes first, then the host window that
    // its sheets have as parent, then the checker, and only after it the opener, clock and
    // settings it was given. Keep that order when adding a member.
    QTemporaryDir dir;
    HttpsTestServer server;
    std::unique_ptr<common::SettingsStore> settings;
    test::ManualClock clock;
    RecordingUrlOpener opener;
    std::unique_ptr<desktop::UpdateChecker> checker;
    QWidget host;
    std::unique_ptr<UpdateSheetPresenter> presenter;
};

TEST_F(UpdateViewsTest, AMandatorySheetRefusesEscAndTheCloseButtonAndStaysAfterTheDownload)
{
    // The installed 1.2 is below the minimum 1.3, so the offer of 1.4 is mandatory.
    check(feed(u"1.4"_s, u"1.3"_s));
    ASSERT_TRUE(sheetOpen());
    EXPECT_EQ(sheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet()->parentWidget(), &host);
    // The two ways to put the update off are absent from a mandatory sheet, not merely hidden or
    // disabled.
    EXPECT_EQ(sheet()->button(Button::skipVersion), nullptr);
    EXPECT_EQ(sheet()->button(Button::remindLater), nullptr);

    QTest::keyClick(sheet(), Qt::Key_Escape);
    test::processPendingEvents();
    EXPECT_TRUE(sheetOpen()) << "Esc does not dismiss a mandatory update";
    // close() sends the same close event as the title bar's button, so a refusal here covers both.
    sheet()->close();
    test::processPendingEvents();
    EXPECT_TRUE(sheetOpen()) << "nor does the window's close button";

    press(Button::download);
    EXPECT_EQ(opener.opened, std::vector<QUrl>{QUrl(kDownload)});
    EXPECT_TRUE(sheetOpen()) << "the download leaves a mandatory sheet open";

    // A spy counts only what is emitted after its construction, so it has to exist before the
    // press. The press asks for the quit through the presenter's signal, exactly once.
    QSignalSpy quit(presenter.get(), &UpdateSheetPresenter::quitRequested);
    press(Button::quit);
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(UpdateViewsTest, EachButtonOfAnOptionalOfferClosesTheSheet)
{
    // No minimum is given, so the sheet can be dismissed and has no Quit button. Each of the later
    // parts runs a new check, because the press or key before it closed the sheet.
    check(feed(u"1.4"_s));
    ASSERT_TRUE(sheetOpen());
    EXPECT_EQ(sheet()->button(Button::quit), nullptr);

    // "Remind Me Later" only closes: the offer stays, and a further check offering it again
    // presents the sheet again.
    press(Button::remindLater);
    EXPECT_FALSE(sheetOpen());
    EXPECT_TRUE(checker->updateAvailable());
    check(feed(u"1.4"_s));
    ASSERT_TRUE(sheetOpen());

    // Esc dismisses it like "Remind Me Later".
    QTest::keyClick(sheet(), Qt::Key_Escape);
    test::processPendingEvents();
    EXPECT_FALSE(sheetOpen());
    EXPECT_TRUE(checker->updateAvailable());

    check(feed(u"1.4"_s));
    press(Button::download);
    // Exactly one address: neither "Remind Me Later" nor Esc opened anything before this press.
    EXPECT_EQ(opener.opened, std::vector<QUrl>{QUrl(kDownload)});
    EXPECT_FALSE(sheetOpen());

    check(feed(u"1.4"_s));
    press(Button::skipVersion);
    EXPECT_FALSE(sheetOpen());
    // Unlike the other buttons, skipping withdraws the offer from the checker and stores the
    // skipped version in the settings.
    EXPECT_FALSE(checker->updateAvailable());
    EXPECT_EQ(settings->value(QString::fromLatin1(desktop::UpdateChecker::kSkipVersionKey)),
              u"1.4"_s);
}

TEST_F(UpdateViewsTest, ThePresenterKeepsOneSheetAndWaitsForTheMainWindow)
{
    check(feed(u"1.4"_s));
    // Kept to be compared by address: the same pointer after the next offer means that the sheet
    // was refilled and not rebuilt.
    UpdateSheet* first = sheet();
    ASSERT_TRUE(sheetOpen());

    // A second offer while the sheet is up reaches the open sheet, not a new one.
    check(feed(u"1.5"_s));
    EXPECT_EQ(sheet(), first);
    // Counts the sheets below the host, which would show a second one even if the presenter no
    // longer knew of it.
    EXPECT_EQ(host.findChildren<UpdateSheet*>().size(), 1);
    EXPECT_EQ(first->presentation().versionText, u"Version 1.5"_s);

    // An up-to-date answer withdraws the offer but leaves the sheet open.
    check(feed(u"1.2"_s));
    EXPECT_TRUE(sheetOpen());
    EXPECT_FALSE(first->presentation().showsVersion);
    // Closes the sheet, so that the part with the hidden window starts without one.
    QTest::keyClick(sheet(), Qt::Key_Escape);
    test::processPendingEvents();

    // While the main window is closed an offer waits for its next showing.
    host.hide();
    check(feed(u"1.4"_s));
    // Null, not only hidden: no sheet is made until there is a window to show it over.
    EXPECT_EQ(sheet(), nullptr);
    host.show();
    // The presenter learns of the showing through this call, which the test makes itself after
    // show().
    presenter->hostShown();
    test::processPendingEvents();
    EXPECT_TRUE(sheetOpen());
}

// An optional sheet is never made mandatory in place (it would lose its close button while shown,
// which the window manager may answer by leaving it unmapped): it gives way to a new sheet that is
// mandatory from its first showing.
TEST_F(UpdateViewsTest, AnOfferThatTurnsMandatoryReplacesTheOpenOptionalSheet)
{
    check(feed(u"1.4"_s));
    ASSERT_TRUE(sheetOpen());
    // A guarded pointer, since the replaced sheet may be deleted during the next check; it then
    // turns null instead of dangling.
    QPointer<UpdateSheet> optional = sheet();
    const int optionalHeight = optional->height();
    const int optionalWidth = optional->width();
    EXPECT_EQ(optionalWidth, 450);
    std::vector<bool> optionalDismissible;
    // Both recorders have the old sheet as their context object, so Qt drops the connections when
    // it is destroyed and they cannot run on a null pointer.
    QObject::connect(checker.get(),
                     &desktop::UpdateChecker::requiresMandatoryUpdateChanged,
                     optional,
                     [&] { optionalDismissible.push_back(optional->presentation().dismissible); });
    QObject::connect(checker.get(), &desktop::UpdateChecker::offerAnnounced, optional, [&] {
        optionalDismissible.push_back(optional->presentation().dismissible);
    });

    check(feed(u"1.5"_s, u"1.3"_s));
    // One entry comes from each signal. Two entries show that the old sheet was still there for
    // both, and two times true that it was dismissible at each.
    EXPECT_EQ(optionalDismissible, (std::vector<bool>{true, true}))
        << "the optional sheet stayed optional as long as it was there";
    ASSERT_TRUE(sheetOpen());
    EXPECT_NE(sheet(), optional.data());
    // Whether the old sheet is already deleted or only hidden does not matter, as long as the user
    // sees one sheet.
    EXPECT_TRUE(optional.isNull() || !optional->isVisible());
    EXPECT_FALSE(sheet()->presentation().dismissible);
    EXPECT_FALSE(sheet()->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    ASSERT_NE(sheet()->button(Button::quit), nullptr);
    EXPECT_TRUE(sheet()->button(Button::quit)->isVisible());
    EXPECT_TRUE(sheet()->button(Button::download)->isVisible());
    EXPECT_GT(sheet()->height(), optionalHeight) << "the notice adds a line";
    // The same width whichever buttons it shows, with room for its content.
    EXPECT_EQ(sheet()->width(), optionalWidth);
    EXPECT_LE(sheet()->layout()->minimumSize().width(), sheet()->width());
    QTest::keyClick(sheet(), Qt::Key_Escape);
    test::processPendingEvents();
    EXPECT_TRUE(sheetOpen());

    // The same mandatory offer found again: the sheet stays, one of it.
    UpdateSheet* mandatory = sheet();
    check(feed(u"1.5"_s, u"1.3"_s));
    EXPECT_EQ(sheet(), mandatory);
}

TEST_F(UpdateViewsTest, ReleaseNotesShowAsPlainText)
{
    const QString notes = u"<b>Bold?</b> <a href=\"file:///etc/passwd\">link</a>\n<i>x</i>"_s;
    check(feed(u"1.4"_s, std::nullopt, notes));
    ASSERT_TRUE(sheetOpen());
    const auto* text = sheet()->findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    // The text must come back letter for letter, tags included. A view that read it as HTML would
    // have swallowed the tags and shown a live link to a local file.
    EXPECT_EQ(text->toPlainText(), notes);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->height(), update_views::kNotesHeight);
    EXPECT_EQ(sheet()->width(), 450);
}

TEST_F(UpdateViewsTest, TheNotesShowAScrollBarOnlyWhenTheyDoNotFit)
{
    const struct
    {
        const char* name;
        QString notes;
        bool scrolls;
    } cases[] = {
        {"one line", u"Faster start"_s, false},
        {"forty lines", u"\u2022 A fix\n"_s.repeated(40), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built directly on the checker and filled by hand, with neither feed nor presenter
        // involved; the name hides the fixture's sheet().
        UpdateSheet sheet(*checker);
        const desktop::VersionInfo offer{
            u"1.4"_s, u"77"_s, c.notes, kDownload, u"2024-05-01"_s, std::nullopt};
        sheet.showSheet({offer, false});
        // A child of a hidden window reports itself as not visible, so the scroll bar can be
        // judged only after the sheet is shown and laid out.
        sheet.show();
        test::processPendingEvents();
        const auto* text = sheet.findChild<QPlainTextEdit*>();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->verticalScrollBar()->isVisible(), c.scrolls);
    }
}

// Adds the settings block over the same checker that the presenter uses, so one check or skip
// reaches the block and the sheet together.
class UpdateSectionViewTest : public UpdateViewsTest
{
protected:
    void SetUp() override
    {
        UpdateViewsTest::SetUp();
        sectionView = std::make_unique<UpdateSectionView>(*checker, clock);
    }

    // Finds the first button with this text, hidden ones included, or null. The tests rely on that
    // to get hold of a button before it is shown.
    QPushButton* buttonNamed(const QString& text) const
    {
        const auto buttons = sectionView->findChildren<QPushButton*>();
        const auto found = std::find_if(
            buttons.begin(), buttons.end(), [&](QPushButton* b) { return b->text() == text; });
        return found == buttons.end() ? nullptr : *found;
    }

    // A member of the derived class goes before those of the base, so the view is gone when the
    // checker is destroyed.
    std::unique_ptr<UpdateSectionView> sectionView;
    UpdateSectionView& section() { return *sectionView; }
};

TEST_F(UpdateSectionViewTest, CheckNowStartsACheckAndGivesWayToTheBusyIndicator)
{
    section().show();
    QPushButton* checkNow = buttonNamed(u"Check Now"_s);
    auto* progress = section().findChild<QProgressBar*>();
    ASSERT_NE(checkNow, nullptr);
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(checkNow->isVisible());
    EXPECT_FALSE(progress->isVisible());

    server.queueResponse(feed(u"1.2"_s));
    QTest::mouseClick(checkNow, Qt::LeftButton);
    // No events are processed after the click: the button and the progress bar must change places
    // within the click itself.
    EXPECT_TRUE(checker->isChecking());
    EXPECT_FALSE(checkNow->isVisible());
    EXPECT_TRUE(progress->isVisible());

    ASSERT_TRUE(test::processEventsUntil([&] { return !checker->isChecking(); }));
    EXPECT_TRUE(checkNow->isVisible());
    EXPECT_FALSE(progress->isVisible());
    // The hand-moved clock has stood still since the check, so the elapsed time is zero and the
    // text cannot vary with the speed of the machine.
    EXPECT_EQ(section().presentation().lastCheckedText, u"Last checked: less than a minute ago"_s);
}

TEST_F(UpdateSectionViewTest, TheSwitchAndDownloadDriveTheChecker)
{
    section().show();
    auto* autoCheck = section().findChild<Switch*>();
    ASSERT_NE(autoCheck, nullptr);
    // The settings file is new, so this is the default with nothing stored.
    EXPECT_TRUE(autoCheck->isChecked());
    QTest::mouseClick(autoCheck, Qt::LeftButton);
    EXPECT_FALSE(checker->autoCheckOnStartup());
    EXPECT_EQ(settings->value(QString::fromLatin1(desktop::UpdateChecker::kAutoCheckKey)), false);

    QPushButton* download = buttonNamed(u"Download"_s);
    ASSERT_NE(download, nullptr);
    EXPECT_FALSE(download->isVisible()) << "nothing offered yet";
    check(feed(u"1.4"_s));
    ASSERT_TRUE(download->isVisible());
    QTest::mouseClick(download, Qt::LeftButton);
    EXPECT_EQ(opener.opened, std::vector<QUrl>{QUrl(kDownload)});

    // Skipping in the sheet removes the availability row.
    press(Button::skipVersion);
    EXPECT_FALSE(download->isVisible());
}

} // namespace
} // namespace zelvor::ui
