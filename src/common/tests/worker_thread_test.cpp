#include "common/worker_thread.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelvor::common {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;
using TaskId = WorkerThread::TaskId;

// Generous: a bound on waiting for another thread, not a timing expectation.
constexpr auto kDeadline = 30s;

// Posts a marker and waits for it: every task queued before it has run by then (FIFO), and
// everything those tasks wrote is visible to the caller.
[[nodiscard]] bool runQueued(WorkerThread& worker)
{
    auto marker = std::make_shared<std::promise<void>>();
    std::future<void> ran = marker->get_future();
    if (!worker.post([marker] { marker->set_value(); })) {
        return false;
    }
    return ran.wait_for(kDeadline) == std::future_status::ready;
}

TEST(WorkerThread, RunsPostedTasksInPostingOrder)
{
    ManualClock clock;
    WorkerThread worker("fifo", clock);
    std::vector<int> order; // touched only by tasks until runQueued() returns
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(worker.post([&order, i] { order.push_back(i); }));
    }
    ASSERT_TRUE(runQueued(worker));
    std::vector<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

TEST(WorkerThread, ATaskRunsOnTheWorkersOwnNamedThread)
{
    ManualClock clock;
    WorkerThread worker("zelvor-encoding-pipeline", clock);
    bool onWorker = false;
    std::array<char, 32> name{};
    ASSERT_TRUE(worker.post([&] {
        onWorker = worker.isCurrentThread();
        pthread_getname_np(pthread_self(), name.data(), name.size());
    }));
    ASSERT_TRUE(runQueued(worker));
    EXPECT_TRUE(onWorker);
    EXPECT_FALSE(worker.isCurrentThread());
    // Linux keeps 15 characters; a longer name would leave the thread unnamed.
    EXPECT_STREQ(name.data(), "zelvor-encoding");
}

TEST(WorkerThread, DelayedTasksRunOnlyOnceTheClockPassesTheirDueTimeAndInDueOrder)
{
    ManualClock clock;
    WorkerThread worker("delayed", clock);
    std::vector<std::string> ran;
    auto record = [&ran](std::string label) {
        return [&ran, label = std::move(label)] {
            ran.push_back(label);
        };
    };

    const TaskId late = worker.postDelayed(30ms, record("30ms"));
    worker.postDelayed(10ms, record("10ms"));
    const TaskId cancelled = worker.postDelayed(15ms, record("15ms cancelled"));
    worker.postDelayed(20ms, record("20ms"));
    worker.postDelayed(10ms, record("10ms second"));
    worker.postDelayed(1h, record("1h"));
    ASSERT_NE(late, TaskId::none);
    ASSERT_NE(late, cancelled);

    ASSERT_TRUE(runQueued(worker));
    EXPECT_TRUE(ran.empty());

    EXPECT_TRUE(worker.cancel(cancelled));
    EXPECT_FALSE(worker.cancel(cancelled)); // gone already
    EXPECT_FALSE(worker.cancel(TaskId::none));

    clock.advance(9ms);
    ASSERT_TRUE(runQueued(worker));
    EXPECT_TRUE(ran.empty());

    clock.advance(1ms); // exactly due
    ASSERT_TRUE(runQueued(worker));
    EXPECT_EQ(ran, (std::vector<std::string>{"10ms", "10ms second"}));

    clock.advance(25ms);
    ASSERT_TRUE(runQueued(worker));
    EXPECT_EQ(ran, (std::vector<std::string>{"10ms", "10ms second", "20ms", "30ms"}));
    EXPECT_FALSE(worker.cancel(late)); // it has run
}

TEST(WorkerThread, ATaskThatIsDueButStillQueuedCanBeCancelled)
{
    ManualClock clock;
    WorkerThread worker("cancel-due", clock);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(worker.post([released] { released.wait_for(kDeadline); }));
    bool ran = false;
    const TaskId id = worker.postDelayed(5ms, [&ran] { ran = true; });
    clock.advance(5ms); // due, but queued behind the task that holds the worker
    EXPECT_TRUE(worker.cancel(id));
    release.set_value();
    ASSERT_TRUE(runQueued(worker));
    EXPECT_FALSE(ran);
}

TEST(WorkerThread, AWaitingWorkerWakesWhenTheClockJumps)
{
    // Nothing is posted after the jump, so only the clock's report can wake the worker.
    ManualClock clock;
    WorkerThread worker("jump", clock);
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    worker.postDelayed(1h, [&ran] { ran.set_value(); });
    ASSERT_TRUE(runQueued(worker)); // the worker is now waiting for the delayed task
    clock.advance(1h);
    EXPECT_EQ(done.wait_for(kDeadline), std::future_status::ready);
}

TEST(WorkerThread, StopRunsWhatIsQueuedDropsWhatIsNotDueAndRefusesTheRest)
{
    ManualClock clock;
    auto worker = std::make_unique<WorkerThread>("stop", clock);

    // Hold the worker in its first task, so that the rest is still queued when stop() starts.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(worker->post([released] { released.wait_for(kDeadline); }));
    int queuedRan = 0; // touched only by tasks until the worker is stopped
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(worker->post([&queuedRan] { ++queuedRan; }));
    }
    bool dueRan = false;
    ASSERT_NE(worker->postDelayed(0ms, [&dueRan] { dueRan = true; }), TaskId::none);
    bool undueRan = false;
    auto undueCapture = std::make_shared<int>(0);
    std::weak_ptr<int> undueCaptureAlive = undueCapture;
    ASSERT_NE(worker->postDelayed(
                  1s, [&undueRan, capture = std::move(undueCapture)] { undueRan = true; }),
              TaskId::none);

    auto stopped = std::async(std::launch::async, [&worker] { return worker->stop(); });
    // Posts are accepted until stop() has begun; every accepted one must still run.
    int accepted = 10;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (worker->post([&queuedRan] { ++queuedRan; })) {
        ++accepted;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    EXPECT_EQ(worker->postDelayed(0ms, [] {}), TaskId::none);
    release.set_value();
    ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(stopped.get());

    EXPECT_EQ(queuedRan, accepted);
    EXPECT_TRUE(dueRan);
    clock.advance(1h);
    EXPECT_FALSE(undueRan);
    EXPECT_TRUE(undueCaptureAlive.expired()) << "a dropped task was not released";
    EXPECT_FALSE(worker->post([] {}));
    EXPECT_TRUE(worker->stop()); // again: nothing left to do
    worker.reset();
}

TEST(WorkerThread, ATaskThatThrowsOrStopsItsOwnWorkerDoesNotEndIt)
{
    ManualClock clock;
    WorkerThread worker("survivor", clock);
    bool stopResult = true;
    ASSERT_TRUE(worker.post([] { throw std::runtime_error("task failure"); }));
    ASSERT_TRUE(worker.post([] { throw 42; }));
    ASSERT_TRUE(worker.post([&] { stopResult = worker.stop(); }));
    ASSERT_TRUE(runQueued(worker));
    EXPECT_FALSE(stopResult) << "stop() on the worker's own thread must be refused";
    EXPECT_TRUE(runQueued(worker));
}

TEST(WorkerThreadConcurrency, PostsAndCancelsFromManyThreadsEachTaskRunsAtMostOnce)
{
    constexpr int kProducers = 4;
    constexpr int kCancellers = 2;
    constexpr int kPerProducer = 3000;
    ManualClock clock;
    WorkerThread worker("concurrency", clock);

    // Written only by tasks on the worker; read here after runQueued().
    std::vector<std::vector<int>> immediateOrder(kProducers);
    std::vector<int> delayedRuns(std::size_t{kProducers} * kPerProducer, 0);
    // Written by the canceller threads, each index by one of them; read after they are joined.
    std::vector<char> cancelled(std::size_t{kProducers} * kPerProducer, 0);

    // Delayed task ids for the cancellers, in the order they were posted.
    std::mutex poolMutex;
    std::vector<std::pair<TaskId, int>> pool;
    std::atomic<int> producersDone{0};

    std::vector<std::thread> threads;
    threads.reserve(kProducers + kCancellers + 1);
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            std::minstd_rand random(static_cast<unsigned>(p + 1));
            for (int k = 0; k < kPerProducer; ++k) {
                EXPECT_TRUE(
                    worker.post([&immediateOrder, p, k] { immediateOrder[p].push_back(k); }));
                const int index = p * kPerProducer + k;
                const auto delay = std::chrono::milliseconds(random() % 50);
                const TaskId id =
                    worker.postDelayed(delay, [&delayedRuns, index] { ++delayedRuns[index]; });
                EXPECT_NE(id, TaskId::none);
                std::lock_guard lock(poolMutex);
                pool.emplace_back(id, index);
            }
            producersDone.fetch_add(1);
        });
    }
    for (int c = 0; c < kCancellers; ++c) {
        threads.emplace_back([&, c] {
            // Canceller c tries entries c, c + 4, c + 8...: half of all delayed tasks.
            std::size_t next = static_cast<std::size_t>(c);
            for (;;) {
                const bool producing = producersDone.load() < kProducers;
                std::pair<TaskId, int> entry{TaskId::none, -1};
                {
                    std::lock_guard lock(poolMutex);
                    if (next < pool.size()) {
                        entry = pool[next];
                    }
                }
                if (entry.second < 0) {
                    if (!producing) {
                        break;
                    }
                    std::this_thread::yield();
                    continue;
                }
                next += std::size_t{kCancellers} * 2;
                cancelled[static_cast<std::size_t>(entry.second)] =
                    worker.cancel(entry.first) ? 1 : 0;
            }
        });
    }
    // Moves the clock under the others' feet, so that cancels race with tasks coming due.
    threads.emplace_back([&] {
        for (int step = 0; step < 60; ++step) {
            clock.advance(1ms);
            std::this_thread::yield();
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }

    clock.advance(1h);
    ASSERT_TRUE(runQueued(worker));

    for (int p = 0; p < kProducers; ++p) {
        std::vector<int> expected(kPerProducer);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(immediateOrder[p], expected) << "producer " << p;
    }
    int ranCount = 0;
    int cancelledCount = 0;
    for (std::size_t i = 0; i < delayedRuns.size(); ++i) {
        ASSERT_EQ(delayedRuns[i] + cancelled[i], 1) << "delayed task " << i;
        ranCount += delayedRuns[i];
        cancelledCount += cancelled[i];
    }
    EXPECT_GT(cancelledCount, 0);
    EXPECT_GT(ranCount, 0);
}

} // namespace
} // namespace zelvor::common
