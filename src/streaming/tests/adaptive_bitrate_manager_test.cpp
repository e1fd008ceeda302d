// The adaptive bitrate manager on a manual clock: grading, the five-second hold, the bitrate law,
// the sample window, and its sampler on its own thread. Most tests take the samples by hand, as
// the sampler would once a second.

#include "streaming/adaptive_bitrate_manager.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvor::streaming {
namespace {

using namespace std::chrono_literals;
using Tier = QualityTier;

// Records the announced bitrates; the callback may come from the sampler's thread.
struct Announcements
{
    std::mutex mutex;
    std::vector<int> bitrates;

    void attach(AdaptiveBitrateManager& manager)
    {
        manager.setOnBitrateChange([this](int bitrate) {
            const std::scoped_lock lock(mutex);
            bitrates.push_back(bitrate);
        });
    }
    std::vector<int> seen()
    {
        const std::scoped_lock lock(mutex);
        return bitrates;
    }
};

// Starts a measurement as start() does, then stops the sampler, so that the test takes the
// samples by hand, as the sampler would once a second (its own test is further down).
void startByHand(AdaptiveBitrateManager& manager, int configuredBitrate)
{
    manager.start(configuredBitrate);
    manager.stop();
}

// One second of sending at bytesPerSecond, then the sample the sampler would take.
void sendForOneSecond(AdaptiveBitrateManager& manager, test::ManualClock& clock, int bytesPerSecond)
{
    manager.reportBytesSent(bytesPerSecond);
    clock.advance(1s);
    manager.captureThroughputSample();
}

void sendForSeconds(AdaptiveBitrateManager& manager,
                    test::ManualClock& clock,
                    int bytesPerSecond,
                    int seconds)
{
    for (int i = 0; i < seconds; ++i) {
        sendForOneSecond(manager, clock, bytesPerSecond);
    }
}

bool waitUntil(const std::function<bool()>& done)
{
    // Only for work on the sampler's thread; the deadline keeps a broken test from hanging.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(AdaptiveBitrateManager, GradedTiersHaveTheirThresholdsAndMultipliers)
{
    struct Row
    {
        Tier tier;
        double minFraction;
        double multiplier;
    };
    const std::vector<Row> rows{
        {Tier::excellent, 0.9, 1.0},
        {Tier::good, 0.7, 0.75},
        {Tier::fair, 0.4, 0.5},
        {Tier::poor, 0.0, 0.0},
    };
    const QList<Tier> graded = AdaptiveBitrateManager::gradedTiers();
    ASSERT_EQ(static_cast<std::size_t>(graded.size()), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(graded[static_cast<qsizetype>(i)], row.tier) << "order of the graded tiers";
        EXPECT_EQ(AdaptiveBitrateManager::minThroughputFraction(row.tier), row.minFraction);
        EXPECT_EQ(AdaptiveBitrateManager::bitrateMultiplier(row.tier), row.multiplier);
    }
    // The manager never grades into unknown; asked anyway, it has neither share nor multiplier.
    EXPECT_EQ(AdaptiveBitrateManager::minThroughputFraction(Tier::unknown), 0.0);
    EXPECT_EQ(AdaptiveBitrateManager::bitrateMultiplier(Tier::unknown), 0.0);
}

TEST(AdaptiveBitrateManager, AHeldTierCommitsTheScaledBitrateNeverBelowTheFloor)
{
    struct Row
    {
        int configured;
        int bytesPerSecond;
        Tier tier;
        int bitrate;
        std::vector<int> announced;
    };
    const std::vector<Row> rows{
        {128'000, 16'000, Tier::excellent, 128'000, {}},
        {128'000, 12'000, Tier::good, 96'000, {96'000}},
        {128'000, 8'000, Tier::fair, 64'000, {64'000}},
        {128'000, 4'000, Tier::poor, 64'000, {64'000}},
        {128'000, 0, Tier::poor, 64'000, {64'000}},
        {320'000, 40'000, Tier::excellent, 320'000, {}},
        {320'000, 30'000, Tier::good, 240'000, {240'000}},
        {320'000, 20'000, Tier::fair, 160'000, {160'000}},
        {320'000, 10'000, Tier::poor, 64'000, {64'000}},
        // 75 % of 80000 is below the floor.
        {80'000, 7'500, Tier::good, 64'000, {64'000}},
        // The floor itself as the configured rate: a worse tier leaves the bitrate alone.
        {64'000, 4'000, Tier::fair, 64'000, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.configured << " bit/s at " << row.bytesPerSecond << " B/s");
        test::ManualClock clock;
        Announcements announcements;
        AdaptiveBitrateManager manager(clock);
        announcements.attach(manager);
        startByHand(manager, row.configured);

        sendForSeconds(manager, clock, row.bytesPerSecond, 10);
        EXPECT_EQ(manager.currentTier(), row.tier);
        EXPECT_EQ(manager.currentBitrate(), row.bitrate);
        EXPECT_EQ(announcements.seen(), row.announced);
    }
}

TEST(AdaptiveBitrateManager, ANewTierCommitsAtTheFirstGradingFiveSecondsAfterItWasFirstMeasured)
{
    test::ManualClock clock;
    Announcements announcements;
    AdaptiveBitrateManager manager(clock);
    announcements.attach(manager);
    startByHand(manager, 128'000);

    // 12000 B/s is 75 % of the expected 16000: "Good", first measured one second in.
    for (int second = 1; second <= 5; ++second) {
        sendForOneSecond(manager, clock, 12'000);
        EXPECT_EQ(manager.currentTier(), Tier::excellent) << "after " << second << " s";
    }
    EXPECT_TRUE(announcements.seen().empty());
    sendForOneSecond(manager, clock, 12'000);
    EXPECT_EQ(manager.currentTier(), Tier::good);
    EXPECT_EQ(manager.currentBitrate(), 96'000);
    EXPECT_EQ(manager.qualityPercentage(), 75);
    EXPECT_EQ(announcements.seen(), std::vector<int>{96'000});

    sendForSeconds(manager, clock, 12'000, 10);
    EXPECT_EQ(announcements.seen(), std::vector<int>{96'000}) << "announced once";
}

TEST(AdaptiveBitrateManager, ACandidateReplacedBeforeItsHoldEndsStartsANewHold)
{
    test::ManualClock clock;
    Announcements announcements;
    AdaptiveBitrateManager manager(clock);
    announcements.attach(manager);
    startByHand(manager, 128'000);

    // "Good" from 1 s to 4 s, then the mean falls to 9600 B/s (60 %): "Fair" from 5 s on.
    sendForSeconds(manager, clock, 12'000, 4);
    sendForOneSecond(manager, clock, 0);
    for (int second = 6; second <= 9; ++second) {
        sendForOneSecond(manager, clock, 9'600);
        EXPECT_EQ(manager.currentTier(), Tier::excellent) << "after " << second << " s";
    }
    sendForOneSecond(manager, clock, 9'600);
    EXPECT_EQ(manager.currentTier(), Tier::fair);
    EXPECT_EQ(announcements.seen(), std::vector<int>{64'000});
}

TEST(AdaptiveBitrateManager, FromFairToPoorAtTheFloorChangesTheTierButAnnouncesNothing)
{
    test::ManualClock clock;
    Announcements announcements;
    AdaptiveBitrateManager manager(clock);
    announcements.attach(manager);
    startByHand(manager, 128'000);

    sendForSeconds(manager, clock, 7'000, 6); // 44 %: "Fair" committed at 6 s
    ASSERT_EQ(manager.currentTier(), Tier::fair);
    ASSERT_EQ(announcements.seen(), std::vector<int>{64'000});

    // Silence: the mean drops to 6000 B/s (37.5 %) at 7 s, "Poor" from then on.
    sendForSeconds(manager, clock, 0, 5);
    EXPECT_EQ(manager.currentTier(), Tier::fair);
    sendForOneSecond(manager, clock, 0);
    EXPECT_EQ(manager.currentTier(), Tier::poor);
    EXPECT_EQ(manager.currentBitrate(), 64'000);
    EXPECT_EQ(announcements.seen(), std::vector<int>{64'000});
}

TEST(AdaptiveBitrateManager, WhileDisabledSamplesAreKeptButNothingIsGraded)
{
    test::ManualClock clock;
    Announcements announcements;
    AdaptiveBitrateManager manager(clock);
    announcements.attach(manager);
    startByHand(manager, 128'000);
    manager.setEnabled(false);
    EXPECT_FALSE(manager.isEnabled());

    sendForSeconds(manager, clock, 4'000, 15);
    EXPECT_EQ(manager.throughputSamples().size(), AdaptiveBitrateManager::kMaxSampleCount);
    EXPECT_EQ(manager.currentTier(), Tier::excellent);
    EXPECT_EQ(manager.currentBitrate(), 128'000);
    EXPECT_TRUE(announcements.seen().empty());

    // Switched on again, a tier still needs its full hold.
    manager.setEnabled(true);
    sendForSeconds(manager, clock, 4'000, 5);
    EXPECT_EQ(manager.currentTier(), Tier::excellent);
    sendForOneSecond(manager, clock, 4'000);
    EXPECT_EQ(manager.currentTier(), Tier::poor);
}

TEST(AdaptiveBitrateManager, TheWindowBecomesOneSampleAndOnlyTheNewestTenAreKept)
{
    test::ManualClock clock;
    AdaptiveBitrateManager manager(clock);
    startByHand(manager, 128'000);
    EXPECT_EQ(manager.averageThroughputBps(), 0.0);
    EXPECT_EQ(manager.meanThroughputBytesPerSecond(), 0.0);

    // Bytes of several sends add up; two seconds between samples halve the rate.
    manager.reportBytesSent(3'000);
    manager.reportBytesSent(5'000);
    clock.advance(2s);
    manager.captureThroughputSample();
    EXPECT_EQ(manager.throughputSamples(), std::vector<double>{4'000.0});

    // A sample with no time since the last empties the window and adds nothing.
    manager.reportBytesSent(50'000);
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

TEST(AdaptiveBitrateManager, ANewConfiguredBitrateIsGradedAtOnceOnTheCallersThread)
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
    sendForSeconds(manager, clock, 16'000, 10);
    ASSERT_EQ(manager.currentTier(), Tier::excellent);

    // The same throughput is two thirds of what 192000 bit/s needs: "Fair" becomes the
    // candidate now and is committed by the first grading five seconds later.
    manager.updateConfiguredBitrate(192'000);
    EXPECT_EQ(manager.configuredBitrate(), 192'000);
    EXPECT_EQ(manager.currentTier(), Tier::excellent);
    clock.advance(5s);
    manager.updateConfiguredBitrate(192'000);
    EXPECT_EQ(manager.currentTier(), Tier::fair);
    EXPECT_EQ(manager.currentBitrate(), 96'000);
    EXPECT_EQ(announced, std::vector<int>{96'000});
}

TEST(AdaptiveBitrateManager, StopClearsTheMeasurementAndStartBeginsAfresh)
{
    test::ManualClock clock;
    AdaptiveBitrateManager manager(clock);
    startByHand(manager, 128'000);
    sendForSeconds(manager, clock, 8'000, 6);
    ASSERT_EQ(manager.currentTier(), Tier::fair);
    manager.reportBytesSent(1'000);

    manager.stop();
    EXPECT_FALSE(manager.isSampling());
    EXPECT_TRUE(manager.throughputSamples().empty());
    EXPECT_EQ(manager.currentTier(), Tier::fair) << "the tier stays";
    EXPECT_EQ(manager.currentBitrate(), 64'000) << "the bitrate stays";
    clock.advance(1s);
    manager.captureThroughputSample();
    EXPECT_EQ(manager.throughputSamples(), std::vector<double>{0.0}) << "the window was emptied";

    manager.start(192'000);
    EXPECT_TRUE(manager.isSampling());
    EXPECT_EQ(manager.currentTier(), Tier::excellent);
    EXPECT_EQ(manager.currentBitrate(), 192'000);
    EXPECT_EQ(manager.configuredBitrate(), 192'000);
    EXPECT_TRUE(manager.throughputSamples().empty());
}

TEST(AdaptiveBitrateManager, TheSamplerTakesOneSampleEachSecondUntilStopped)
{
    test::ManualClock clock;
    AdaptiveBitrateManager manager(clock);
    manager.start(128'000);

    manager.reportBytesSent(16'000);
    clock.advance(999ms);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return manager.throughputSamples().size() == 1; }));
    EXPECT_EQ(manager.throughputSamples(), std::vector<double>{16'000.0});

    manager.reportBytesSent(8'000);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return manager.throughputSamples().size() == 2; }));
    EXPECT_EQ(manager.throughputSamples(), (std::vector<double>{16'000.0, 8'000.0}));

    // Once stopped, no tick comes; a sample taken by hand shows that none slipped in before it.
    manager.stop();
    manager.reportBytesSent(4'000);
    clock.advance(3s);
    manager.captureThroughputSample();
    EXPECT_EQ(manager.throughputSamples(), std::vector<double>{4'000.0 / 3.0});
}

// The network threads report bytes while the sampler takes samples on its own thread: every byte
// lands in exactly one sample.
TEST(AdaptiveBitrateManagerConcurrency, EveryReportedByteIsCountedOnce)
{
    test::ManualClock clock;
    AdaptiveBitrateManager manager(clock);
    manager.setEnabled(false);
    manager.start(128'000);

    constexpr int kThreads = 4;
    constexpr int kReportsPerThread = 20'000;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> senders;
    senders.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < kReportsPerThread; ++i) {
                manager.reportBytesSent(1);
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
