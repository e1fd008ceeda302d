/*
 * Tests what AppDelegate decides when the last window closes, a broadcast ends, the user session
 * switches or the application quits. Two tests run its static decision functions over tables of
 * flags, with no object at all. The others build a delegate on the rig's settings and connect it
 * to a broadcaster state with setBroadcasterState(), so that the flags come from live settings and
 * a live state. In those tests the test itself moves the rig's clock and processes pending events
 * to let queued work run.
 */
#include "broadcast/testing/controller_rig.h"
#include "desktop/app_delegate.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelvor::desktop {
namespace {

using namespace Qt::StringLiterals;
using broadcast::testing::Rig;

TEST(AppDelegate, ClosingTheLastWindowEndsTheApplicationOnlyWhenNothingKeepsIt)
{
    struct Case
    {
        // The first four are the arguments in the order of the call, ends is the expected answer.
        // It is true where a model exists, nothing streams, and the icon is switched off or there
        // is no tray to show it in.
        bool hasModel, menuBarInserted, trayAvailable, isStreaming, ends;
    };
    const Case cases[] = {
        {false, false, true, false, false}, // the main window never appeared
        {true, true, true, false, false},   // the tray icon stays
        {true, false, true, false, true},
        {true, true, false, false, true}, // no tray to come back through
        {true, false, true, true, false}, // live
        {true, true, false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppDelegate::lastWindowEndsApplication(
                      c.hasModel, c.menuBarInserted, c.trayAvailable, c.isStreaming),
                  c.ends)
            << c.hasModel << c.menuBarInserted << c.trayAvailable << c.isStreaming;
    }
}

TEST(AppDelegate, ABroadcastEndingWithNothingOnScreenShowsItsSummaryOrEndsTheApplication)
{
    using Action = AppDelegate::BroadcastEndAction;
    struct Case
    {
        const char* what;
        // Filled by position in the table, so the rows depend on the field order of BroadcastEnd.
        // A missing model, a running stream, a shown window or a usable tray icon gives none;
        // otherwise a waiting summary decides between showMainWindow and quit.
        AppDelegate::BroadcastEnd end;
        Action action;
    };
    // hasModel, menuBarInserted, trayAvailable, isStreaming, windowShown, summaryWaiting
    const Case cases[] = {
        {"a window is on the screen", {true, false, false, false, true, true}, Action::none},
        {"the tray icon is there to come back through",
         {true, true, true, false, false, true},
         Action::none},
        {"a new broadcast already runs", {true, false, false, true, false, true}, Action::none},
        {"the main window never appeared", {false, false, false, false, false, true}, Action::none},
        {"no tray: the summary comes over the main window",
         {true, true, false, false, false, true},
         Action::showMainWindow},
        {"the tray icon switched off",
         {true, false, true, false, false, true},
         Action::showMainWindow},
        {"no tray and no summary to show", {true, true, false, false, false, false}, Action::quit},
        {"the tray icon switched off, no summary",
         {true, false, true, false, false, false},
         Action::quit},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppDelegate::broadcastEndAction(c.end), c.action) << c.what;
    }
}

TEST(AppDelegate, TheEndOfABroadcastReadsItsSummaryFromTheController)
{
    Rig rig;
    const auto state = rig.make(true);
    AppDelegate delegate(rig.settings);
    delegate.setBroadcasterState(state.get());
    // Switches the tray icon off, so that the icon cannot be the reason for none in the checks
    // below.
    rig.settings.setValue(QString::fromLatin1(AppDelegate::kMenuBarInsertedKey), false);
    state->setDestinations({Rig::localDestination(1)});

    // Too short for a summary: nothing to show, so nothing keeps the application.
    state->startBroadcasting();
    // The next answer must be none because of the running stream, so the stream has to be running
    // first.
    ASSERT_TRUE(state->isStreaming());
    EXPECT_EQ(delegate.afterBroadcastEnded(true, false), AppDelegate::BroadcastEndAction::none);
    state->stopBroadcasting();
    EXPECT_EQ(delegate.afterBroadcastEnded(true, false), AppDelegate::BroadcastEndAction::quit);

    // Long enough for one.
    state->startBroadcasting();
    // The clock moves 11 seconds in steps, with the events handled after each, so that work queued
    // by one second runs before the next begins. The first broadcast ended without the clock
    // moving at all.
    for (int second = 0; second < 11; ++second) {
        rig.clock.advance(std::chrono::seconds(1));
        test::processPendingEvents();
    }
    state->stopBroadcasting();
    // Makes sure that a summary is waiting; without one the next call would answer quit, as it did
    // after the short broadcast.
    ASSERT_TRUE(state->showStreamSummary());
    EXPECT_EQ(delegate.afterBroadcastEnded(true, false),
              AppDelegate::BroadcastEndAction::showMainWindow);
    // The summary is still waiting, yet none is expected now, as in the table's row with a window
    // on the screen.
    EXPECT_EQ(delegate.afterBroadcastEnded(true, true), AppDelegate::BroadcastEndAction::none);
}

TEST(AppDelegate, TheTraySwitchIsReadFromTheSettingsAndAbsentCountsAsOn)
{
    Rig rig;
    const auto state = rig.make(true);
    AppDelegate delegate(rig.settings);
    EXPECT_FALSE(delegate.shouldTerminateAfterLastWindowClosed(true)); // no model yet
    delegate.setBroadcasterState(state.get());
    // The key has not been written yet, so the icon counts as switched on and keeps the
    // application running.
    EXPECT_FALSE(delegate.shouldTerminateAfterLastWindowClosed(true));
    // The same delegate must notice the change, so the setting has to be read at the time of the
    // call and not once at construction.
    rig.settings.setValue(QString::fromLatin1(AppDelegate::kMenuBarInsertedKey), false);
    EXPECT_TRUE(delegate.shouldTerminateAfterLastWindowClosed(true));
}

/// The warnings a session switch gave. Judged by their own source and text: the destination's
/// connection fails meanwhile and reports in the same list, whenever the network thread gets to it.
qsizetype sessionSwitchWarnings(const broadcast::BroadcasterState& state)
{
    const auto& events = state.errorEvents();
    return std::count_if(
        events.begin(), events.end(), [](const broadcast::BroadcasterEvent& event) {
            return event.source == u"System"_s &&
                   event.message ==
                       u"User session switched \u2014 audio capture may be interrupted"_s;
        });
}

TEST(AppDelegate, QuittingStopsALiveBroadcastAndASessionSwitchWarnsOnlyWhileLive)
{
    Rig rig;
    const auto state = rig.make(true);
    AppDelegate delegate(rig.settings);
    delegate.setBroadcasterState(state.get());

    delegate.sessionDidResignActive(); // idle: nothing
    test::processPendingEvents();
    EXPECT_EQ(sessionSwitchWarnings(*state), 0);

    // Nothing listens on port 1: the connection's own failure may come in between.
    state->setDestinations({Rig::localDestination(1)});
    state->startBroadcasting();
    ASSERT_TRUE(state->isStreaming());
    delegate.sessionDidResignActive();
    delegate.sessionDidBecomeActive();
    test::processPendingEvents();
    // Leaving and coming back together give one warning, not two.
    EXPECT_EQ(sessionSwitchWarnings(*state), 1);
    EXPECT_TRUE(state->isStreaming());

    delegate.applicationWillTerminate();
    EXPECT_FALSE(state->isStreaming());
    // A second call finds the broadcast already stopped and must leave it so.
    delegate.applicationWillTerminate(); // idle: nothing more
    EXPECT_FALSE(state->isStreaming());
}

} // namespace
} // namespace zelvor::desktop
