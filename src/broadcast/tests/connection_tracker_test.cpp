// The overall status of a broadcast, its connected time and the reconnect countdown.

#include "broadcast/internal/connection_tracker.h"

#include <gtest/gtest.h>

namespace zelvor::broadcast::internal {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Status = model::ConnectionStatus;

// Checks how the connections of several destinations become one status, one connected time and a
// countdown in whole seconds. The times are passed in as arguments, so nothing here waits. For the
// status the order of the rules counts: a connected or connecting destination wins over a
// reconnecting one, the first reconnecting one in the list wins over errors, and the error status
// needs all of them to have failed. An empty list counts as disconnected, not as failed.
TEST(OverallStatus, FirstRuleThatApplies)
{
    const Status reconnectingA = Status::reconnecting(2, 10, 2.0);
    const Status reconnectingB = Status::reconnecting(5, 10, 16.0);
    const Status failed = Status::error(u"refused"_s);
    const struct
    {
        const char* name;
        QList<Status> destinations;
        Status expected;
    } cases[] = {
        {"one connected, one reconnecting",
         {reconnectingA, Status::connected()},
         Status::connected()},
        {"connecting before reconnecting",
         {reconnectingA, Status::connecting()},
         Status::connecting()},
        {"the first reconnecting one, copied",
         {failed, reconnectingB, reconnectingA},
         reconnectingB},
        {"all in error",
         {failed, Status::error(u"other"_s)},
         Status::error(u"All servers failed"_s)},
        {"error and disconnected", {failed, Status::disconnected()}, Status::disconnected()},
        {"no destination", {}, Status::disconnected()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(overallStatus(c.destinations), c.expected) << c.name;
    }
    EXPECT_EQ(overallStatus({failed}).displayText(), u"Error: All servers failed"_s);
}

TEST(ConnectedTime, OneIntervalWhileAnyDestinationIsConnected)
{
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    ConnectedTime time;
    time.update(true, t0);      // A connects
    time.update(true, t0 + 5s); // B connects: the interval stays as it is
    EXPECT_DOUBLE_EQ(time.seconds(t0 + 20s), 20.0);
    time.update(false, t0 + 30s); // both gone
    EXPECT_FALSE(time.isOpen());
    EXPECT_DOUBLE_EQ(time.seconds(t0 + 100s), 30.0);
    // A second interval adds to the closed one: 30 s from before and 10 s since t0 + 100 s make
    // 40, and the 70 s gap is not counted.
    time.update(true, t0 + 100s);
    EXPECT_DOUBLE_EQ(time.seconds(t0 + 110s), 40.0);
    time.reset();
    EXPECT_DOUBLE_EQ(time.seconds(t0 + 120s), 0.0);
}

TEST(ReconnectCountdown, RoundsUpAndEndsOnceTheDueTimeHasPassed)
{
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    ReconnectCountdown countdown;
    // Rounded up, 2.3 s shows 3; after one second 1.3 s are left and show 2, after two 0.3 s show
    // 1, and at three the due time has passed.
    EXPECT_EQ(countdown.start(2.3, t0), 3);
    EXPECT_EQ(countdown.tick(t0 + 1s), 2);
    EXPECT_EQ(countdown.tick(t0 + 2s), 1);
    EXPECT_TRUE(countdown.isRunning());
    EXPECT_EQ(countdown.tick(t0 + 3s), 0);
    EXPECT_FALSE(countdown.isRunning());
    EXPECT_EQ(countdown.tick(t0 + 4s), 0);
}

} // namespace
} // namespace zelvor::broadcast::internal
