#include "model/scheduled_broadcast.h"

#include <gtest/gtest.h>

namespace zelvor::model {
namespace {

TEST(ScheduledBroadcast, AStartTimeAloneIsArmedOnceWithoutDuration)
{
    const QDateTime start(QDate(2026, 12, 24), QTime(20, 0), Qt::LocalTime);
    const ScheduledBroadcast schedule(start);
    EXPECT_EQ(schedule.startTime, start);
    EXPECT_TRUE(schedule.isArmed);
    EXPECT_FALSE(schedule.isRecurring);
    EXPECT_FALSE(schedule.duration.has_value());

    // A zero duration is a duration, not the absence of one.
    const ScheduledBroadcast zero(start, 0.0);
    ASSERT_TRUE(zero.duration.has_value());
    EXPECT_EQ(*zero.duration, 0.0);
    EXPECT_NE(zero, schedule);
}

} // namespace
} // namespace zelvor::model
