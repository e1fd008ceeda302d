/*
 * Drives TimerQueue with a hand-moved clock, so due times are exact and no test waits for real
 * seconds to pass. Each test starts timers, advances the clock and then runs the event loop, since
 * callbacks fire from there; the letters they append to a string record the order.
 */
#include "common/timer_queue.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvor::common {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;
using test::processEventsUntil;
using test::processPendingEvents;

TEST(TimerQueue, TimersFireInDueOrderOnlyWhenTheClockPassesThem)
{
    ManualClock clock;
    TimerQueue timers(clock);
    std::string fired;
    // Started first but due last, so firing in start order would show up as a leading c.
    timers.start(30s, [&] { fired += "c"; });
    timers.start(1s, [&] { fired += "a"; });
    const auto second = timers.start(2s, [&] { fired += "b"; });
    timers.start(2s, [&] { fired += "B"; }); // same due time: start order
    EXPECT_TRUE(timers.isActive(second));

    processPendingEvents();
    EXPECT_EQ(fired, "");

    // One millisecond short of the earliest timer.
    clock.advance(999ms);
    processPendingEvents();
    EXPECT_EQ(fired, "");

    // Brings the clock to 999 ms + 1001 ms = 2 s, which makes a, b and B due together while c
    // still has 28 s to go.
    clock.advance(1s + 1ms);
    ASSERT_TRUE(processEventsUntil([&] { return fired.size() == 3; }));
    EXPECT_EQ(fired, "abB");
    EXPECT_FALSE(timers.isActive(second));

    clock.advance(28s);
    ASSERT_TRUE(processEventsUntil([&] { return fired.size() == 4; }));
    EXPECT_EQ(fired, "abBc");
}

TEST(TimerQueue, AStoppedTimerNeverFiresAndTimersMayStartTimers)
{
    ManualClock clock;
    TimerQueue timers(clock);
    std::string fired;
    const auto stopped = timers.start(1s, [&] { fired += "x"; });
    timers.start(2s, [&] {
        fired += "a";
        timers.start(1s, [&] { fired += "b"; }); // measured from the clock's now
    });
    timers.stop(stopped);
    timers.stop(stopped); // twice does nothing
    EXPECT_FALSE(timers.isActive(stopped));

    clock.advance(2s);
    // An exact match: had the stopped timer fired, the string would hold an x and never equal "a".
    // The inner timer, started at 2 s, is due at 3 s.
    ASSERT_TRUE(processEventsUntil([&] { return fired == "a"; }));
    clock.advance(1s);
    ASSERT_TRUE(processEventsUntil([&] { return fired == "ab"; }));
    // An empty callback starts no timer and gets the none id.
    EXPECT_EQ(timers.start(1s, {}), TimerQueue::TimerId::none);
}

TEST(TimerQueue, ADueTimerFiresFromTheEventLoopNotFromStart)
{
    ManualClock clock;
    TimerQueue timers(clock);
    bool fired = false;
    timers.start(0s, [&] { fired = true; });
    // Already due, yet start() must return before the callback runs.
    EXPECT_FALSE(fired);
    ASSERT_TRUE(processEventsUntil([&] { return fired; }));
}

} // namespace
} // namespace zelvor::common
