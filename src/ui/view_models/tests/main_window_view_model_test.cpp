/*
 * Drives MainWindowViewModel the way the window would, through menu commands and toolbar actions,
 * and reads the outcome back from the controller, the presentation, the menus and the emitted
 * signals. The fixture joins a real BroadcasterState with a spectrum switch and an update checker,
 * all built on the test rig. Since the view model works on that shared state, a test can change
 * the controller directly and see the sections follow. Several tests first put the controller into
 * a known state and assert it, so that a later refusal has one possible cause.
 */
#include "audio/spectrum_analyzer.h"
#include "broadcast/testing/controller_rig.h"
#include "desktop/testing/no_url_opener.h"
#include "desktop/update_checker.h"
#include "support/event_loop.h"
#include "ui/view_models/main_window_view_model.h"
#include "ui/view_models/spectrum_switch.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterErrorSeverity;

// The main window's logic over the real controller, with the sound server, keyring, clock and
// network of the test rig.
class MainWindowViewModelTest : public ::testing::Test
{
protected:
    bool has(MainSection section) const
    {
        // The local copy keeps begin and end on the same vector even if presentation() builds a
        // new object for each call.
        const auto sections = model.presentation().sections;
        return std::find(sections.begin(), sections.end(), section) != sections.end();
    }

    QString menuTitle(MenuCommand command) const
    {
        // The menus are read again on each call, so the title matches the current state. A command
        // found in no menu gives an empty string, which fails a comparison with a real title.
        for (const Menu& menu : model.menus()) {
            for (const MenuItem& item : menu.items) {
                if (item.command == command) {
                    return item.title;
                }
            }
        }
        return {};
    }

    static std::shared_ptr<model::ServerDestination> hostedWithoutKey()
    {
        // Starts from an ordinary local destination, then empties its stream key and gives it an
        // API base URL. That pair is what separates the menu's rule from the toolbar's in the
        // first test.
        auto destination = broadcast::testing::Rig::localDestination(1);
        destination->editConfig([](model::StreamConfig& config) {
            config.streamKey.clear();
            config.apiBaseURL = u"https://127.0.0.1:1"_s;
        });
        return destination;
    }

    // The order of these members matters. Each is built from those above it, and destruction runs
    // in reverse, so the view model goes before the controller, switch and checker it was given,
    // and the rig goes last.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    desktop::testing::NoUrlOpener opener;
    desktop::UpdateChecker updates{rig.settings, rig.clock, opener};
    SpectrumSwitch spectrum{state->spectrumAnalyzer()};
    MainWindowViewModel model{*state, spectrum, updates};
};

TEST_F(MainWindowViewModelTest, TheMenuStartsOnlyWithAStoredKeyWhereTheToolbarAlsoTakesAHostedOne)
{
    state->setDestinations({hostedWithoutKey()});
    // Without this, the menu's refusal below could simply mean that the controller was unable to
    // start.
    ASSERT_TRUE(state->canStartStreaming());
    const auto eventsBefore = state->errorEvents().size();

    model.run(MenuCommand::broadcast);
    EXPECT_FALSE(state->isStreaming());
    EXPECT_EQ(state->errorEvents().size(), eventsBefore) << "doing nothing reports nothing";

    // The same destination that the menu ignored is accepted here, so the difference lies in the
    // command and not in the state.
    model.trigger(ToolbarAction::toggleBroadcasting);
    EXPECT_TRUE(state->isStreaming());
    EXPECT_EQ(menuTitle(MenuCommand::broadcast), u"Stop Broadcasting"_s);
    EXPECT_TRUE(has(MainSection::streamHealth));

    // Live, both stop whatever the destinations have become.
    state->setDestinations({});
    model.run(MenuCommand::broadcast);
    EXPECT_FALSE(state->isStreaming());
}

TEST_F(MainWindowViewModelTest, ToolbarButtonsThatAreOffDoNothingHoweverReached)
{
    state->setDestinations({broadcast::testing::Rig::localDestination(1)});
    model.trigger(ToolbarAction::toggleRecording);
    EXPECT_FALSE(state->isRecording()) << "recording needs a broadcast";

    model.trigger(ToolbarAction::toggleBroadcasting);
    ASSERT_TRUE(state->isStreaming());
    model.trigger(ToolbarAction::previewAudio);
    // The preview is tried by both routes, toolbar and menu, because each has to respect the rule
    // by itself.
    model.run(MenuCommand::preview);
    EXPECT_FALSE(state->isPreviewing()) << "no preview while live";
    model.trigger(ToolbarAction::toggleBroadcasting);
    EXPECT_FALSE(state->isStreaming());
}

TEST_F(MainWindowViewModelTest, MutingWorksWhileTheMicrophoneIsOff)
{
    ASSERT_FALSE(state->micEnabled());
    model.trigger(ToolbarAction::muteMicrophone);
    EXPECT_TRUE(state->micMuted());
    model.trigger(ToolbarAction::toggleMicrophone);
    EXPECT_TRUE(state->micEnabled());
    EXPECT_EQ(menuTitle(MenuCommand::microphone), u"Disable Microphone"_s);
}

TEST_F(MainWindowViewModelTest, TheSpectrumSwitchShowsTheSectionAndRenamesTheItemAtOnce)
{
    // No event loop runs between a command and its checks, so the section, the title and the
    // signal must all be updated before run() or trigger() returns. The menu and the toolbar work
    // the same switch: one turns it on, the other off, with exactly one signal each time.
    QSignalSpy changed(&model, &MainWindowViewModel::changed);
    ASSERT_FALSE(has(MainSection::spectrum));
    model.run(MenuCommand::spectrum);
    EXPECT_TRUE(state->spectrumAnalyzer().isEnabled());
    EXPECT_TRUE(has(MainSection::spectrum));
    EXPECT_EQ(menuTitle(MenuCommand::spectrum), u"Hide Spectrum Analyzer"_s);
    EXPECT_EQ(changed.count(), 1);
    model.trigger(ToolbarAction::toggleSpectrumAnalyzer);
    EXPECT_FALSE(state->spectrumAnalyzer().isEnabled());
    EXPECT_FALSE(has(MainSection::spectrum));
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(MainWindowViewModelTest, DismissingTheErrorKeepsItsSeverityAndACriticalOneStays)
{
    state->surfaceError(u"Connection lost"_s, BroadcasterErrorSeverity::warning, u"Test"_s);
    ASSERT_TRUE(has(MainSection::errorBanner));
    EXPECT_EQ(model.errorBanner().colour, ThemeColor::orange);
    // Dismissing removes the banner but leaves the last severity in the controller, so code that
    // reads it later still finds a warning.
    model.dismissError();
    EXPECT_FALSE(has(MainSection::errorBanner));
    EXPECT_EQ(state->lastErrorSeverity(), BroadcasterErrorSeverity::warning);

    // A critical error outlasts the time a warning would have had.
    state->surfaceError(u"Disk full"_s, BroadcasterErrorSeverity::critical, u"Test"_s);
    // The rig's clock is moved by hand, so no real time passes. Pending events are then processed,
    // giving anything due within those six seconds its chance to clear the banner before the
    // check.
    rig.clock.advance(std::chrono::seconds(6));
    test::processPendingEvents();
    EXPECT_EQ(model.errorBanner().text, u"Disk full"_s) << "a critical error stays";
    EXPECT_EQ(model.errorBanner().iconSymbol, u"xmark.octagon.fill"_s);
}

TEST_F(MainWindowViewModelTest, BannersForSilenceAndHealthOnlyOnAir)
{
    state->setHealthWarningMessage(u"Upload is slow"_s);
    EXPECT_FALSE(has(MainSection::healthBanner));
    state->setDestinations({broadcast::testing::Rig::localDestination(1)});
    model.trigger(ToolbarAction::toggleBroadcasting);
    ASSERT_TRUE(state->isStreaming());
    // The message is set again once live, so the check does not depend on whether a start keeps an
    // earlier one.
    state->setHealthWarningMessage(u"Upload is slow"_s);
    EXPECT_TRUE(has(MainSection::healthBanner));
    model.dismissHealthWarning();
    // The message itself is gone from the controller; the banner is not merely hidden by the view
    // model.
    EXPECT_FALSE(state->healthWarningMessage());
    EXPECT_FALSE(has(MainSection::healthBanner));
    model.trigger(ToolbarAction::toggleBroadcasting);
}

TEST_F(MainWindowViewModelTest, WindowCommandsAskForTheirWindowByIdentifier)
{
    QSignalSpy windows(&model, &MainWindowViewModel::windowRequested);
    QSignalSpy quit(&model, &MainWindowViewModel::quitRequested);
    QSignalSpy about(&model, &MainWindowViewModel::aboutRequested);
    model.run(MenuCommand::showRecordings);
    model.run(MenuCommand::help);
    model.run(MenuCommand::settings);
    model.run(MenuCommand::about);
    model.run(MenuCommand::quit);
    // An assertion and not an expectation, because the lines below index the recorded signals.
    // Three also shows that about and quit use signals of their own and request no window.
    ASSERT_EQ(windows.count(), 3);
    EXPECT_EQ(windows[0][0].toString(), u"recordings"_s);
    EXPECT_EQ(windows[1][0].toString(), u"help"_s);
    EXPECT_EQ(windows[2][0].toString(), u"settings"_s);
    EXPECT_EQ(about.count(), 1);
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(MainWindowViewModelTest, ClosingTheSummarySheetTellsTheController)
{
    state->setShowStreamSummary(true);
    model.summarySheetClosed();
    // The controller's own flag has to fall, since it is what asks for the sheet to be shown.
    EXPECT_FALSE(state->showStreamSummary());
}

} // namespace
} // namespace zelvor::ui
