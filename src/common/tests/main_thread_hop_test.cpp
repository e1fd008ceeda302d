#include "common/main_thread_hop.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace zelvor::common {
namespace {

// Delivers posted events until done() holds or a generous deadline passes; answers done().
bool processEventsUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::yield();
    }
    return done();
}

TEST(MainThreadHop, APostFromAnotherThreadRunsOnTheMainThread)
{
    MainThreadHop hop;
    const MainThreadHop::Handle handle = hop.handle();
    bool ran = false;
    QThread* ranOn = nullptr;
    std::thread worker([handle, &ran, &ranOn] {
        EXPECT_TRUE(handle.post([&ran, &ranOn] {
            ranOn = QThread::currentThread();
            ran = true;
        }));
    });
    worker.join();
    ASSERT_TRUE(processEventsUntil([&ran] { return ran; }));
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

TEST(MainThreadHop, APostThatArrivesAfterTheHopIsGoneDoesNothing)
{
    bool ran = false;
    auto capture = std::make_shared<int>(0);
    const std::weak_ptr<int> captureAlive = capture;
    {
        auto hop = std::make_unique<MainThreadHop>();
        const MainThreadHop::Handle handle = hop->handle();
        std::thread worker([handle, &ran, capture = std::move(capture)] {
            EXPECT_TRUE(handle.post([&ran, capture] { ran = true; }));
        });
        worker.join();
        hop.reset(); // the owner goes before the main thread gets to the posted function
        // A handle that outlives its hop, and a handle of no hop, still post, to no effect.
        EXPECT_TRUE(handle.post([&ran] { ran = true; }));
        EXPECT_TRUE(MainThreadHop::Handle().post([&ran] { ran = true; }));
    }

    // Posted events are delivered in order, so once this one has run, the ones above have
    // been delivered too.
    MainThreadHop live;
    bool markerRan = false;
    ASSERT_TRUE(live.handle().post([&markerRan] { markerRan = true; }));
    ASSERT_TRUE(processEventsUntil([&markerRan] { return markerRan; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(captureAlive.expired()) << "a function that did not run was not released";
}

} // namespace
} // namespace zelvor::common
