/*
 * Checks how a job pool ends: the running job is asked to stop through its token, queued jobs are
 * dropped, and a stopped pool takes no more. The flags the jobs write are declared before the
 * pool, so they outlive it.
 */
#include "common/job_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace zelvor::common {
namespace {

using namespace std::chrono_literals;

TEST(JobPool, ItsEndStopsTheRunningJobAndDropsTheQueuedOnes)
{
    std::mutex mutex;
    std::condition_variable_any changed;
    bool started = false;
    bool sawStop = false;
    bool queuedRan = false;
    {
        // With one job at a time, the second stays queued behind the first, which returns only on
        // a stop request.
        JobPool pool(1);
        ASSERT_TRUE(pool.start([&](const std::stop_token& stop) {
            std::unique_lock lock(mutex);
            started = true;
            changed.notify_all();
            // Works until it is asked to stop, as a long export would.
            changed.wait(lock, stop, [] { return false; });
            sawStop = stop.stop_requested();
        }));
        ASSERT_TRUE(pool.start([&](const std::stop_token& /*stop*/) { queuedRan = true; }));
        // Declared after the pool, so it is released before the pool's destructor runs; the job
        // needs this mutex to return from its wait.
        std::unique_lock lock(mutex);
        // The bound only keeps a broken test from hanging.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return started; }));
    }
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(queuedRan) << "a job not yet started when the pool ends never runs";
}

TEST(JobPool, AStoppedPoolRefusesJobs)
{
    JobPool pool;
    pool.stop();
    bool ran = false;
    EXPECT_FALSE(pool.start([&](const std::stop_token& /*stop*/) { ran = true; }));
    EXPECT_FALSE(pool.start({}));
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace zelvor::common
