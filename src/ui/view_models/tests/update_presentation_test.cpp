/*
 * Checks the update sheet and the update block in the settings. Both follow the same route: an
 * inputs value is built, by hand or from an UpdateChecker through updateBlockInputs, and a
 * function turns it into texts, flags and colours. The sheet has a further step,
 * updateSheetAction, which maps a pressed button to a checker call and to whether the sheet
 * closes. Since the inputs are plain values, only the last test needs a real checker, with a
 * temporary settings file and an opener that opens nothing.
 */
#include "common/settings_store.h"
#include "desktop/update_checker.h"
#include "desktop/url_opener.h"
#include "support/manual_clock.h"
#include "ui/view_models/update_presentation.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using Button = UpdateSheetButton;
using Call = UpdateSheetAction::Call;

// Only the version and the notes matter to these tests, so the remaining fields hold fixed values.
// They are set by position and must follow the member order of VersionInfo.
desktop::VersionInfo offer(const QString& version, const QString& notes = u"Faster start"_s)
{
    return {version,
            u"77"_s,
            notes,
            u"https://www.example.org/download"_s,
            u"2024-05-01"_s,
            std::nullopt};
}

// Reduces the rows to their buttons, so that the set and its order can be compared in one step,
// apart from texts and help.
std::vector<Button> buttonsOf(const UpdateSheetPresentation& p)
{
    std::vector<Button> buttons;
    for (const UpdateSheetButtonRow& row : p.buttons) {
        buttons.push_back(row.button);
    }
    return buttons;
}

// The mandatory flag, not the offer, decides the buttons, the notice and whether the sheet can be
// dismissed. The offer decides only whether version and notes appear, which is why the withdrawn
// offer keeps the three optional buttons.
TEST(UpdateSheetPresentationTest, AMandatoryOfferOffersOnlyQuitAndTheDownloadAndCannotBeDismissed)
{
    const struct
    {
        const char* name;
        UpdateSheetInputs inputs;
        std::vector<Button> buttons;
        std::vector<QString> texts;
        bool dismissible;
        bool notice;
        bool version;
    } cases[] = {
        {"optional offer",
         {offer(u"1.4"_s), false},
         {Button::skipVersion, Button::remindLater, Button::download},
         {u"Skip This Version"_s, u"Remind Me Later"_s, u"Download Update"_s},
         true,
         false,
         true},
        {"mandatory offer",
         {offer(u"1.4"_s), true},
         {Button::quit, Button::download},
         {u"Quit App"_s, u"Download Required Update"_s},
         false,
         true,
         true},
        // An offer withdrawn while the sheet is up leaves the sheet without version and notes.
        {"offer withdrawn",
         {std::nullopt, false},
         {Button::skipVersion, Button::remindLater, Button::download},
         {u"Skip This Version"_s, u"Remind Me Later"_s, u"Download Update"_s},
         true,
         false,
         false},
    };
    for (const auto& c : cases) {
        const UpdateSheetPresentation p = presentUpdateSheet(c.inputs);
        EXPECT_EQ(buttonsOf(p), c.buttons) << c.name;
        // Must hold before the loop, which indexes the rows by the number of expected texts.
        ASSERT_EQ(p.buttons.size(), c.texts.size()) << c.name;
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(p.buttons[i].text, c.texts[i]) << c.name;
            // True only for the last index: 2 of the three optional buttons, 1 of the two
            // mandatory ones.
            EXPECT_EQ(p.buttons[i].prominent, i + 1 == c.texts.size())
                << c.name << ": only the download, last, is the prominent button";
            EXPECT_FALSE(p.buttons[i].help.isEmpty()) << c.name;
        }
        EXPECT_EQ(p.dismissible, c.dismissible) << c.name;
        EXPECT_EQ(p.showsMandatoryNotice, c.notice) << c.name;
        EXPECT_EQ(p.showsVersion, c.version) << c.name;
        // Version and notes appear and vanish together, so one expected flag covers both.
        EXPECT_EQ(p.showsNotes, c.version) << c.name;
        EXPECT_EQ(p.title, u"Update Available"_s);
        EXPECT_EQ(p.symbol, u"arrow.down.circle.fill"_s);
        EXPECT_EQ(p.symbolColour, ThemeColor::blue);
    }

    // Covers the texts that the table leaves out; the version has three parts here to show that it
    // is passed on whole.
    const UpdateSheetPresentation mandatory = presentUpdateSheet({offer(u"2.0.1"_s), true});
    EXPECT_EQ(mandatory.mandatoryNotice,
              u"A required update must be installed to continue using this app."_s);
    EXPECT_EQ(mandatory.noticeColour, ThemeColor::red);
    EXPECT_EQ(mandatory.versionText, u"Version 2.0.1"_s);
    EXPECT_EQ(mandatory.notesTitle, u"What's New:"_s);
}

TEST(UpdateSheetPresentationTest, ReleaseNotesStayExactlyAsTheFeedGaveThem)
{
    // Tags, quotes, an ampersand, a blank line and a list mark must all come through untouched, so
    // the presenter may neither escape, strip nor trim the notes.
    const QString notes = u"<b>Bold?</b>\n<a href=\"file:///etc\">link</a> & more\n\n- item"_s;
    EXPECT_EQ(presentUpdateSheet({offer(u"1.4"_s, notes), false}).notes, notes);
}

// Remind Me Later closes the sheet without any call. The download is the one button listed with
// both flag values: it closes an optional sheet but leaves a mandatory one open, so the demand
// stays on screen after the browser is asked for.
TEST(UpdateSheetPresentationTest, EachButtonCallsTheCheckerAndClosesTheSheetUnlessMandatory)
{
    const struct
    {
        Button button;
        bool mandatory;
        UpdateSheetAction action;
    } cases[] = {
        {Button::skipVersion, false, {Call::skipVersion, true}},
        {Button::remindLater, false, {Call::none, true}},
        {Button::download, false, {Call::downloadUpdate, true}},
        {Button::download, true, {Call::downloadUpdate, false}},
        {Button::quit, true, {Call::quitApplication, false}},
    };
    for (const auto& c : cases) {
        // A scoped enum has no stream output of its own, so the button is printed as its number.
        EXPECT_EQ(updateSheetAction(c.button, c.mandatory), c.action)
            << int(c.button) << " mandatory " << c.mandatory;
    }
}

// Three lines vary independently: the time of the last check, the progress and the availability.
// An offer is announced only when the checker both has a version record and reports an update as
// available.
TEST(UpdateBlockPresentationTest, TheLinesFollowTheCheckerState)
{
    // A fixed time keeps the ages exact: 5 * 60 seconds back reads as 5 minutes, and 30 seconds as
    // less than a minute.
    const QDateTime now = test::ManualClock::initialWallTime();
    // Fills what each row varies and keeps the installed version and the current time the same, so
    // the current version line can be checked once for the whole table.
    const auto inputs = [&](std::optional<QDateTime> lastChecked,
                            bool checking,
                            bool available,
                            std::optional<desktop::VersionInfo> latest) {
        UpdateBlockInputs in;
        in.installedVersion = u"1.2.0"_s;
        in.lastChecked = std::move(lastChecked);
        in.now = now;
        in.isChecking = checking;
        in.updateAvailable = available;
        in.offer = std::move(latest);
        return in;
    };
    const struct
    {
        const char* name;
        UpdateBlockInputs inputs;
        QString lastChecked;
        bool progress;
        std::optional<QString> availability;
    } cases[] = {
        {"never checked",
         inputs(std::nullopt, false, false, std::nullopt),
         u"Never checked for updates"_s,
         false,
         std::nullopt},
        {"checked, up to date",
         inputs(now.addSecs(qint64{-5} * 60), false, false, std::nullopt),
         u"Last checked: 5 minutes ago"_s,
         false,
         std::nullopt},
        {"a check running",
         inputs(std::nullopt, true, false, std::nullopt),
         u"Never checked for updates"_s,
         true,
         std::nullopt},
        {"an offer",
         inputs(now.addSecs(-30), false, true, offer(u"1.4"_s)),
         u"Last checked: less than a minute ago"_s,
         false,
         u"Version 1.4 is available!"_s},
        // A silent check that met the skipped version keeps the old record without an offer.
        {"a record, no offer",
         inputs(now.addSecs(qint64{-3} * 3600), false, false, offer(u"1.4"_s)),
         u"Last checked: 3 hours ago"_s,
         false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        const UpdateBlockPresentation p = presentUpdateBlock(c.inputs);
        EXPECT_EQ(p.lastCheckedText, c.lastChecked) << c.name;
        EXPECT_EQ(p.showsProgress, c.progress) << c.name;
        EXPECT_EQ(p.showsAvailability, c.availability.has_value()) << c.name;
        // The text is compared only where one is expected; without the check an empty optional
        // would be dereferenced.
        if (c.availability) {
            EXPECT_EQ(p.availabilityText, *c.availability) << c.name;
        }
        EXPECT_EQ(p.currentVersionText, u"Current Version: 1.2.0"_s) << c.name;
        EXPECT_EQ(p.title, u"Software Updates"_s);
        EXPECT_EQ(p.availabilityColour, ThemeColor::blue);
    }
}

// Satisfies the checker's need for an opener without starting a browser: it reports success and
// never calls the outcome callback.
class NullOpener final : public desktop::UrlOpener
{
public:
    bool openUrl(const QUrl& /*url*/, Outcome /*outcome*/) override { return true; }
};

TEST(UpdateBlockPresentationTest, TheInputsAreTheCheckersWithTheZeroVersionForAMissingOne)
{
    // The directory is removed with the test, so the settings file neither reads nor leaves
    // anything in the user's own settings.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    common::SettingsStore settings(dir.filePath(u"settings.ini"_s));
    // Written before the checker is built, so it finds the value whether it reads the setting on
    // construction or later.
    settings.setValue(QString::fromLatin1(desktop::UpdateChecker::kAutoCheckKey), false);
    test::ManualClock clock;
    NullOpener opener;
    desktop::UpdateChecker::Options options;
    // Stands for an application without a version; the inputs must then carry 0.0.0 and not leave
    // the line blank.
    options.installedVersion = [] {
        return QString();
    };
    // Declared after the settings, the clock and the opener, and therefore destroyed before them.
    const desktop::UpdateChecker checker(settings, clock, opener, options);

    const UpdateBlockInputs in = updateBlockInputs(checker, clock.wallNow());
    EXPECT_EQ(in.installedVersion, u"0.0.0"_s);
    EXPECT_FALSE(in.autoCheckOnStartup);
    EXPECT_FALSE(in.lastChecked.has_value());
    // Follows the same inputs one step further, to show that the replaced version and the stored
    // start-up choice both reach the presentation.
    EXPECT_EQ(presentUpdateBlock(in).currentVersionText, u"Current Version: 0.0.0"_s);
    EXPECT_FALSE(presentUpdateBlock(in).autoCheckOnStartup);
}

} // namespace
} // namespace zelvor::ui
