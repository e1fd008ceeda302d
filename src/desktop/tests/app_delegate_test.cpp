#include "broadcast/testing/controller_rig.h"
#include "desktop/app_delegate.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

namespace zelvor::desktop {
namespace {

using namespace Qt::StringLiterals;
using broadcast::testing::Rig;

TEST(AppDelegate, ClosingTheLastWindowEndsTheApplicationOnlyWhenNothingKeepsIt)
{
    struct Case
    {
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

TEST(AppDelegate, TheTraySwitchIsReadFromTheSettingsAndAbsentCountsAsOn)
{
    Rig rig;
    const auto state = rig.make(true);
    AppDelegate delegate(rig.settings);
    EXPECT_FALSE(delegate.shouldTerminateAfterLastWindowClosed(true)); // no model yet
    delegate.setBroadcasterState(state.get());
    EXPECT_FALSE(delegate.shouldTerminateAfterLastWindowClosed(true));
    rig.settings.setValue(QString::fromLatin1(AppDelegate::kMenuBarInsertedKey), false);
    EXPECT_TRUE(delegate.shouldTerminateAfterLastWindowClosed(true));
}

TEST(AppDelegate, QuittingStopsALiveBroadcastAndASessionSwitchWarnsOnlyWhileLive)
{
    Rig rig;
    const auto state = rig.make(true);
    AppDelegate delegate(rig.settings);
    delegate.setBroadcasterState(state.get());

    delegate.sessionDidResignActive(); // idle: nothing
    test::processPendingEvents();
    const auto eventsIdle = state->errorEvents().size();

    state->setDestinations({Rig::localDestination(1)});
    state->startBroadcasting();
    ASSERT_TRUE(state->isStreaming());
    delegate.sessionDidResignActive();
    delegate.sessionDidBecomeActive();
    test::processPendingEvents();
    ASSERT_EQ(state->errorEvents().size(), eventsIdle + 1);
    EXPECT_EQ(state->errorEvents().last().source, u"System"_s);
    EXPECT_EQ(state->errorEvents().last().message,
              u"User session switched \u2014 audio capture may be interrupted"_s);
    EXPECT_TRUE(state->isStreaming());

    delegate.applicationWillTerminate();
    EXPECT_FALSE(state->isStreaming());
    delegate.applicationWillTerminate(); // idle: nothing more
    EXPECT_FALSE(state->isStreaming());
}

} // namespace
} // namespace zelvor::desktop
