/*
 * Checks that the system clock's wall time is UTC and that the hand-driven clock used by other
 * tests keeps its two times apart. Advancing moves steady and wall time together and calls the
 * observers; setting the wall time moves that one alone.
 */
#include "common/clock.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zelvor::common {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;

TEST(SystemClock, WallTimeIsInUtc)
{
    SystemClock clock;
    EXPECT_EQ(clock.wallNow().timeSpec(), Qt::UTC);
}

class CountingObserver final : public Clock::Observer
{
public:
    void clockAdvanced() override { ++calls; }
    int calls = 0;
};

TEST(ManualClock, AdvanceMovesBothTimesAndTellsObserversSetWallTimeOnlyTheWall)
{
    ManualClock clock;
    CountingObserver observer;
    clock.addObserver(&observer);
    const auto steadyStart = clock.steadyNow();
    EXPECT_EQ(clock.wallNow(), ManualClock::initialWallTime());

    // Steps shorter than the wall clock's millisecond still add up.
    for (int i = 0; i < 4; ++i) {
        clock.advance(250us);
    }
    clock.advance(2s);
    // Four steps of 250 µs make 1 ms, plus 2 s gives 2001 ms; the observer was called once per
    // advance, 4 + 1 = 5.
    EXPECT_EQ(clock.steadyNow() - steadyStart, 2001ms);
    EXPECT_EQ(clock.wallNow(), ManualClock::initialWallTime().addMSecs(2001));
    EXPECT_EQ(observer.calls, 5);

    const QDateTime jump = ManualClock::initialWallTime().addDays(-3);
    clock.setWallTime(jump);
    EXPECT_EQ(clock.wallNow(), jump);
    EXPECT_EQ(clock.steadyNow() - steadyStart, 2001ms);
    clock.advance(1s);
    EXPECT_EQ(clock.wallNow(), jump.addSecs(1));

    clock.removeObserver(&observer);
    clock.advance(1s);
    // Only the 1 s advance before removal adds to the 5; neither setWallTime() nor the last
    // advance does.
    EXPECT_EQ(observer.calls, 6);
}

} // namespace
} // namespace zelvor::common
