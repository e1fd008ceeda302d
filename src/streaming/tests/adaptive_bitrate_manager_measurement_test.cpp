// The adaptive bitrate manager's measurement on a manual clock: the sample windows and the
// figures taken from them, a new configured bitrate, stopping and starting again, and its
// sampler on its own thread.

#include "adaptive_bitrate_manager_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace zelvor::streaming {
namespace {

TEST(AdaptiveBitrateManager, TheWindowBecomesOneSampleAndOnlyTheNewestTenAreKept)
{
    test::ManualClock clock;
    AdaptiveBitrateManager manager(clock);
    startByHand(manager, 128'000);
    EXPECT_EQ(manager.averageThroughputBps(), 0.0);
    EXPECT_EQ(manager.meanThroughputBytesPerSecond(), 0.0);

    // Bytes of several sends add up; two seconds between samples halve the rate.
    manager.addLink()->reportCarried(3'000);
    manager.addLink()->reportCarried(5'000);
    clock.advance(2s);
    manager.captureThroughputSample();
    EXPECT_EQ(manager.throughputSamples(), std::vector<double>{4'000.0});

    // A sample with no time since the last empties the window and adds nothing.
    manager.addLink()->reportCarried(50'000);
    manager.captureThroughputSample();
    EXPECT_EQ(manager.throughputSamples(), std::vector<double>{4'000.0});
    clock.advance(1s);
    manager.captureThroughputSample();
    EXPECT_EQ(manager.throughputSamples(), (std::vector<double>{4'000.0, 0.0}));

    for (int i = 1; i <= 11; ++i) {
        sendForOneSecond(manager, clock, 1000 * i);
    }
    std::vector<double> expected;
    for (int i = 2; i <= 11; ++i) {
        expected.push_back(1000.0 * i);
    }
    EXPECT_EQ(manager.throughputSamples(), expected) << "the eleventh pushed out the oldest";

    // A link's confirmed bytes count with those of senders without one; what it was handed
    // does not. A sample with no time since the last empties the links' windows too.
    const auto link = manager.addLink();
    link->reportProduced(9'000);
    link->reportCarried(50'000);
    manager.captureThroughputSample();
    link->reportProduced(9'000);
    link->reportCarried(1'000);
    manager.addLink()->reportCarried(2'000);
    clock.advance(1s);
    manager.captureThroughputSample();
    EXPECT_EQ(manager.throughputSamples().back(), 3'000.0);
}

TEST(AdaptiveBitrateManager, ThroughputAndPercentageFigures)
{
    test::ManualClock clock;
    AdaptiveBitrateManager manager(clock);
    EXPECT_EQ(manager.currentBitrate(), 128'000);
    EXPECT_EQ(manager.qualityPercentage(), 100);
    startByHand(manager, 128'000);
    sendForSeconds(manager, clock, 12'000, 2);
    sendForSeconds(manager, clock, 20'000, 2);
    EXPECT_DOUBLE_EQ(manager.averageThroughputBps(), 128'000.0);
    EXPECT_DOUBLE_EQ(manager.meanThroughputBytesPerSecond(), 16'000.0);

    for (const int configured : {0, -5}) {
        AdaptiveBitrateManager unconfigured(clock, configured);
        EXPECT_EQ(unconfigured.qualityPercentage(), 100) << configured;
    }
    // A configured rate below the current one (raised later) shows at most 100.
    manager.updateConfiguredBitrate(64'000);
    EXPECT_EQ(manager.qualityPercentage(), 100);
}

TEST(AdaptiveBitrateManager, ANewConfiguredBitrateRescalesTheCommittedTierAtOnceOnTheCallersThread)
{
    test::ManualClock clock;
    AdaptiveBitrateManager manager(clock);
    const auto caller = std::this_thread::get_id();
    std::vector<int> announced;
    manager.setOnBitrateChange([&](int bitrate) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        announced.push_back(bitrate);
    });
    startByHand(manager, 128'000);
    const auto link = manager.addLink();
    carryForSeconds(manager, clock, *link, 16'000, 0.75, 6);
    ASSERT_EQ(manager.currentTier(), Tier::good);
    announced.clear();

    // The link is graded as before; only the bitrate the tier scales has changed.
    manager.updateConfiguredBitrate(192'000);
    EXPECT_EQ(manager.configuredBitrate(), 192'000);
    EXPECT_EQ(manager.currentTier(), Tier::good);
    EXPECT_EQ(manager.currentBitrate(), 144'000);
    EXPECT_EQ(announced, std::vector<int>{144'000});
    manager.updateConfiguredBitrate(192'000);
    EXPECT_EQ(announced, std::vector<int>{144'000}) << "announced once";
}

TEST(AdaptiveBitrateManager, StopClearsTheMeasurementAndStartBeginsAfresh)
{
    test::ManualClock clock;
    AdaptiveBitrateManager manager(clock);
    startByHand(manager, 128'000);
    const auto link = manager.addLink();
    carryForSeconds(manager, clock, *link, 16'000, 0.5, 6);
    ASSERT_EQ(manager.currentTier(), Tier::fair);
    manager.addLink()->reportCarried(1'000);
    link->reportCarried(1'000);

    manager.stop();
    EXPECT_FALSE(manager.isSampling());
    EXPECT_TRUE(manager.throughputSamples().empty());
    EXPECT_EQ(manager.currentTier(), Tier::fair) << "the tier stays";
    EXPECT_EQ(manager.currentBitrate(), 64'000) << "the bitrate stays";
    link->reportCarried(4'000);
    clock.advance(1s);
    manager.captureThroughputSample();
    EXPECT_EQ(manager.throughputSamples(), std::vector<double>{0.0})
        << "the window was emptied and the link forgotten";

    manager.start(192'000);
    EXPECT_TRUE(manager.isSampling());
    EXPECT_EQ(manager.currentTier(), Tier::excellent);
    EXPECT_EQ(manager.currentBitrate(), 192'000);
    EXPECT_EQ(manager.configuredBitrate(), 192'000);
    EXPECT_TRUE(manager.throughputSamples().empty());
}

// A link added before a start is graded from the start on, through the sampler (a stop would
// forget it). Each sample's grading runs on the sampler's thread after the sample shows, so the
// rows are chosen to be met whether a grading reads the second of its sample or the next one.
TEST(AdaptiveBitrateManager, StartClearsTheWindowAndTheSharesOfEveryLink)
{
    struct Row
    {
        const char* name;
        int secondsCarryingNothing; // before the start, graded "Poor" after six
        std::int64_t producedUnconfirmed;
        double shareAfterStart;
        Tier tier;
        std::vector<int> announced;
    };
    const std::vector<Row> rows{
        // Kept, ten shares of nothing would hold the mean below 40 % ("Poor") for seven seconds.
        {"old shares", 10, 0, 0.5, Tier::fair, {64'000, 160'000}},
        // Kept, the window would make the first share nearly nothing and the mean "Good" for
        // the five seconds from the fourth on.
        {"old window", 0, 400'000, 1.0, Tier::excellent, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MeasuredManager measured(320'000);
        test::ManualClock& clock = measured.clock;
        Announcements& announcements = measured.announcements;
        AdaptiveBitrateManager& manager = measured.manager;
        const auto link = manager.addLink();
        carryForSeconds(manager, clock, *link, 40'000, 0.0, row.secondsCarryingNothing);
        link->reportProduced(row.producedUnconfirmed);

        manager.start(320'000);
        for (std::size_t second = 1; second <= AdaptiveBitrateManager::kMaxSampleCount; ++second) {
            carry(*link, 40'000, row.shareAfterStart);
            clock.advance(1s);
            ASSERT_TRUE(waitUntil([&] { return manager.throughputSamples().size() == second; }));
        }
        ASSERT_TRUE(waitUntil([&] { return announcements.seen().size() >= row.announced.size(); }));
        manager.stop();
        EXPECT_EQ(manager.currentTier(), row.tier);
        EXPECT_EQ(announcements.seen(), row.announced);
    }
}

TEST(AdaptiveBitrateManager, TheSamplerTakesOneSampleEachSecondUntilStopped)
{
    test::ManualClock clock;
    AdaptiveBitrateManager manager(clock);
    manager.start(128'000);

    manager.addLink()->reportCarried(16'000);
    clock.advance(999ms);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return manager.throughputSamples().size() == 1; }));
    EXPECT_EQ(manager.throughputSamples(), std::vector<double>{16'000.0});

    manager.addLink()->reportCarried(8'000);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return manager.throughputSamples().size() == 2; }));
    EXPECT_EQ(manager.throughputSamples(), (std::vector<double>{16'000.0, 8'000.0}));

    // Once stopped, no tick comes; a sample taken by hand shows that none slipped in before it.
    manager.stop();
    manager.addLink()->reportCarried(4'000);
    clock.advance(3s);
    manager.captureThroughputSample();
    EXPECT_EQ(manager.throughputSamples(), std::vector<double>{4'000.0 / 3.0});
}

// Encoding and network threads add links and report bytes while the sampler takes samples and
// grades on its own thread: every confirmed byte lands in exactly one sample, also the last ones
// of a link let go.
TEST(AdaptiveBitrateManagerConcurrency, EveryReportedByteIsCountedOnce)
{
    test::ManualClock clock;
    AdaptiveBitrateManager manager(clock);
    manager.start(128'000);

    constexpr int kThreads = 4;
    constexpr int kReportsPerThread = 20'000;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> senders;
    senders.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // Each sender has a link, and lets it go when done.
        senders.emplace_back([&] {
            const auto link = manager.addLink();
            for (int i = 0; i < kReportsPerThread; ++i) {
                link->reportProduced(2);
                link->reportCarried(1);
            }
            --running;
        });
    }
    std::size_t ticks = 0;
    while (running > 0 && ticks < AdaptiveBitrateManager::kMaxSampleCount - 1) {
        clock.advance(1s);
        ++ticks;
        ASSERT_TRUE(waitUntil([&] { return manager.throughputSamples().size() == ticks; }));
        (void)manager.averageThroughputBps();
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    clock.advance(1s);
    ++ticks;
    ASSERT_TRUE(waitUntil([&] { return manager.throughputSamples().size() == ticks; }));

    double total = 0;
    for (const double sample : manager.throughputSamples()) {
        total += sample; // each over exactly one second
    }
    EXPECT_EQ(total, double{kThreads} * kReportsPerThread);
}

} // namespace
} // namespace zelvor::streaming
