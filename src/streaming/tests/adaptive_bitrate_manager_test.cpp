// The adaptive bitrate manager on a manual clock: grading of the links, the five-second hold,
// the bitrate law, and the groups each following its own worst link. The tests take the
// samples by hand, as the sampler would once a second.

#include "adaptive_bitrate_manager_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace zelvor::streaming {
namespace {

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
    // One link, handed the configured rate, carrying a share of it.
    struct Row
    {
        int configured;
        double share;
        Tier tier;
        int bitrate;
        std::vector<int> announced;
    };
    const std::vector<Row> rows{
        {128'000, 1.0, Tier::excellent, 128'000, {}},
        {128'000, 0.85, Tier::good, 96'000, {96'000}},
        {128'000, 0.75, Tier::good, 96'000, {96'000}},
        {128'000, 0.5, Tier::fair, 64'000, {64'000}},
        {128'000, 0.25, Tier::poor, 64'000, {64'000}},
        {128'000, 0.0, Tier::poor, 64'000, {64'000}},
        {320'000, 0.95, Tier::excellent, 320'000, {}},
        {320'000, 0.75, Tier::good, 240'000, {240'000}},
        {320'000, 0.65, Tier::fair, 160'000, {160'000}},
        {320'000, 0.35, Tier::poor, 64'000, {64'000}},
        // 75 % of 80000 is below the floor, which no tier goes under.
        {80'000, 0.75, Tier::poor, 64'000, {64'000}},
        // The floor itself as the configured rate: a worse tier leaves the bitrate alone.
        {64'000, 0.5, Tier::poor, 64'000, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.configured << " bit/s carried " << row.share);
        MeasuredManager measured(row.configured);
        test::ManualClock& clock = measured.clock;
        Announcements& announcements = measured.announcements;
        AdaptiveBitrateManager& manager = measured.manager;
        const auto link = manager.addLink();

        carryForSeconds(manager, clock, *link, row.configured / 8, row.share, 10);
        EXPECT_EQ(manager.currentTier(), row.tier);
        EXPECT_EQ(manager.currentBitrate(), row.bitrate);
        EXPECT_EQ(announcements.seen(), row.announced);
    }
}

// A variable-rate encoder makes far less than its target in a quiet passage; the link carries all
// of it and is fine, however little that is against the configured bitrate.
TEST_F(StartedManager, AQuietPassageCarriedInFullIsNoReasonToStepDown)
{
    const auto link = manager.addLink();

    // A tenth of the 16000 B/s that 128000 bit/s makes, for 30 s.
    carryForSeconds(manager, clock, *link, 1'600, 1.0, 30);
    EXPECT_EQ(manager.currentTier(), Tier::excellent);
    EXPECT_EQ(manager.currentBitrate(), 128'000);
    EXPECT_TRUE(announcements.seen().empty());
    EXPECT_DOUBLE_EQ(manager.meanThroughputBytesPerSecond(), 1'600.0) << "what was confirmed";

    // Silence the encoder sends nothing for: nothing handed, nothing to carry.
    carryForSeconds(manager, clock, *link, 0, 1.0, 10);
    EXPECT_EQ(manager.currentTier(), Tier::excellent);
    EXPECT_TRUE(announcements.seen().empty());
}

TEST(AdaptiveBitrateManager, ALinkCarryingHalfStepsDownToFairAndClimbsBackOneTierAtATime)
{
    struct Row
    {
        int configured;
        Tier lowered; // the best tier whose bitrate half the configured one carries
        int loweredBitrate;
        int goodBitrate;
    };
    const std::vector<Row> rows{
        {320'000, Tier::fair, 160'000, 240'000},
        {128'000, Tier::fair, 64'000, 96'000},
        // Half of it is below the floor: no tier fits; the climb skips "Fair", which has the
        // floor's bitrate too.
        {100'000, Tier::poor, 64'000, 75'000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.configured << " bit/s");
        MeasuredManager measured(row.configured);
        test::ManualClock& clock = measured.clock;
        Announcements& announcements = measured.announcements;
        AdaptiveBitrateManager& manager = measured.manager;
        const auto link = manager.addLink();

        carryForSeconds(manager, clock, *link, row.configured / 8, 0.5, 5);
        EXPECT_EQ(manager.currentTier(), Tier::excellent) << "within the hold";
        carryForSeconds(manager, clock, *link, row.configured / 8, 0.5, 1);
        EXPECT_EQ(manager.currentTier(), row.lowered);
        EXPECT_EQ(manager.currentBitrate(), row.loweredBitrate);

        // Carrying everything at the lowered bitrate: a climb after each clean half minute.
        carryForSeconds(manager, clock, *link, row.loweredBitrate / 8, 1.0, 30);
        EXPECT_EQ(manager.currentTier(), row.lowered);
        carryForSeconds(manager, clock, *link, row.loweredBitrate / 8, 1.0, 1);
        EXPECT_EQ(manager.currentTier(), Tier::good);
        carryForSeconds(manager, clock, *link, row.goodBitrate / 8, 1.0, 30);
        EXPECT_EQ(manager.currentTier(), Tier::good);
        carryForSeconds(manager, clock, *link, row.goodBitrate / 8, 1.0, 1);
        EXPECT_EQ(manager.currentTier(), Tier::excellent);
        EXPECT_EQ(manager.currentBitrate(), row.configured);
        EXPECT_EQ(announcements.seen(),
                  (std::vector<int>{row.loweredBitrate, row.goodBitrate, row.configured}));
    }
}

// A share measured at a lowered bitrate is evidence about that bitrate: a link that carries all
// of 64000 bit/s but no more than 80000 climbs to 96000 only on trial, falls back, and tries
// again after a hold that doubles with each failure, up to eight minutes; once the link has
// recovered, a climb holds and the next comes after a half minute again.
TEST(AdaptiveBitrateManager, AClimbTheLinkCannotHoldDoublesTheNextHold)
{
    MeasuredManager measured(128'000);
    test::ManualClock& clock = measured.clock;
    AdaptiveBitrateManager& manager = measured.manager;
    const auto link = manager.addLink();
    std::vector<std::pair<int, int>> changes; // second, bitrate
    int capacity = 10'000;                    // bytes per second the link carries
    int second = 0;
    const auto run = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            const int handed = manager.currentBitrate() / 8;
            carry(*link, handed, std::min(1.0, static_cast<double>(capacity) / handed));
            tick(manager, clock);
            ++second;
            if (changes.empty() || changes.back().second != manager.currentBitrate()) {
                changes.emplace_back(second, manager.currentBitrate());
            }
        }
    };
    changes.emplace_back(0, 128'000);

    run(1500);
    // Down to what the link carries at 6 s, then each climb fails five seconds after it came.
    std::vector<int> bitrates;
    std::vector<int> held; // seconds at 64000 before each climb
    for (std::size_t i = 1; i < changes.size(); ++i) {
        bitrates.push_back(changes[i].second);
        if (changes[i].second == 96'000) {
            held.push_back(changes[i].first - changes[i - 1].first);
        }
    }
    EXPECT_EQ(changes.at(1), (std::pair{6, 64'000}));
    EXPECT_EQ(held, (std::vector<int>{31, 61, 121, 241, 481, 481}))
        << "the hold doubles, up to 8 min";
    for (std::size_t i = 0; i < bitrates.size(); ++i) {
        EXPECT_EQ(bitrates[i], i % 2 == 0 ? 64'000 : 96'000) << i;
    }
    for (std::size_t i = 2; i < changes.size(); i += 2) {
        EXPECT_EQ(changes[i + 1].first - changes[i].first, 6) << "a failed climb is seen soon";
    }

    // The link recovers: the next climb holds, and the one after it comes a half minute later.
    capacity = 100'000;
    const std::size_t before = changes.size();
    run(600);
    ASSERT_EQ(changes.size(), before + 2);
    EXPECT_EQ(changes[before].second, 96'000);
    EXPECT_EQ(changes[before + 1].second, 128'000);
    EXPECT_EQ(changes[before + 1].first - changes[before].first, 31);
}

// Bytes that pile up on a connection are trouble before its cap drops any, however small the
// share that waits: a backlog of more than a second that did not shrink. One that drains is not.
TEST(AdaptiveBitrateManager, ABacklogThatKeepsGrowingIsTrouble)
{
    struct Row
    {
        const char* name;
        double share;   // of what the link took, carried in each window
        double backlog; // seconds of audio waiting, as the connection reports it
        std::vector<int> announced;
    };
    const std::vector<Row> rows{
        {"95 % carried, backlog growing past a second", 0.95, 1.5, {192'000}},
        {"95 % carried, backlog still within a second", 0.95, 0.8, {}},
        {"everything carried and more, a backlog draining", 1.2, 3.0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MeasuredManager measured(256'000);
        AdaptiveBitrateManager& manager = measured.manager;
        const auto link = manager.addLink();
        link->reportBacklog(row.backlog);
        carryForSeconds(manager, measured.clock, *link, 32'000, row.share, 6);
        EXPECT_EQ(measured.announcements.seen(), row.announced);
    }
}

TEST(AdaptiveBitrateManager, TheWorstLinkDecides)
{
    struct Row
    {
        std::vector<double> shares; // one link each
        Tier tier;
        int bitrate;
    };
    const std::vector<Row> rows{
        {{}, Tier::excellent, 320'000}, // no link, nothing to judge, though nothing is sent
        {{1.0, 0.6}, Tier::fair, 160'000},
        {{0.6, 1.0}, Tier::fair, 160'000},
        {{0.95, 0.75}, Tier::good, 240'000},
        {{1.0, 1.0, 0.3}, Tier::poor, 64'000},
        {{0.95, 1.0}, Tier::excellent, 320'000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.shares.size() << " links, tier " << qUtf8Printable(rawValue(row.tier)));
        test::ManualClock clock;
        AdaptiveBitrateManager manager(clock);
        startByHand(manager, 320'000);
        std::vector<std::shared_ptr<Link>> links;
        for (std::size_t i = 0; i < row.shares.size(); ++i) {
            links.push_back(manager.addLink());
        }

        for (int second = 0; second < 10; ++second) {
            for (std::size_t i = 0; i < links.size(); ++i) {
                carry(*links[i], 40'000, row.shares[i]);
            }
            tick(manager, clock);
        }
        EXPECT_EQ(manager.currentTier(), row.tier);
        EXPECT_EQ(manager.currentBitrate(), row.bitrate);
    }
}

TEST(AdaptiveBitrateManager, AWindowCountsTheShareCarriedOfWhatTheLinkWasHanded)
{
    struct Window
    {
        int produced;
        int sent;
    };
    struct Row
    {
        const char* name;
        std::vector<Window> windows; // repeated
        Tier tier;
    };
    const std::vector<Row> rows{
        {"handed nothing", {{0, 0}}, Tier::excellent},
        {"a backlog draining, nothing new handed", {{0, 5'000}}, Tier::excellent},
        // Bytes the connection's full backlog dropped are never confirmed.
        {"everything dropped", {{40'000, 0}}, Tier::poor},
        // What is carried late makes up for the windows before it: a stall each other second
        // that is caught up the next costs nothing.
        {"stalls caught up a second later", {{40'000, 0}, {40'000, 80'000}}, Tier::excellent},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::ManualClock clock;
        AdaptiveBitrateManager manager(clock);
        startByHand(manager, 320'000);
        const auto link = manager.addLink();

        for (std::size_t second = 0; second < 12; ++second) {
            const Window& window = row.windows[second % row.windows.size()];
            link->reportProduced(window.produced);
            link->reportCarried(window.sent);
            tick(manager, clock);
        }
        EXPECT_EQ(manager.currentTier(), row.tier);
    }
}

TEST(AdaptiveBitrateManager, ALinkLetGoCountsItsLastBytesAndIsThenForgotten)
{
    MeasuredManager measured(320'000);
    test::ManualClock& clock = measured.clock;
    Announcements& announcements = measured.announcements;
    AdaptiveBitrateManager& manager = measured.manager;
    const auto healthy = manager.addLink();
    auto failing = manager.addLink();
    for (int second = 0; second < 10; ++second) {
        carry(*healthy, 40'000, 1.0);
        carry(*failing, 40'000, 0.0);
        tick(manager, clock);
    }
    ASSERT_EQ(manager.currentTier(), Tier::poor);

    failing->reportCarried(10'000);
    failing.reset();
    carry(*healthy, 40'000, 1.0);
    tick(manager, clock);
    EXPECT_EQ(manager.throughputSamples().back(), 50'000.0);

    // Nothing holds the group down any more: it climbs after a clean half minute.
    carryForSeconds(manager, clock, *healthy, 40'000, 1.0, 29);
    EXPECT_EQ(manager.currentTier(), Tier::poor);
    carryForSeconds(manager, clock, *healthy, 40'000, 1.0, 1);
    EXPECT_EQ(manager.currentTier(), Tier::fair);
    EXPECT_EQ(announcements.seen(), (std::vector<int>{64'000, 160'000}));
}

// Each encoder follows its own destinations: a slow server of one codec lowers only that codec's
// bitrate; and a link closed while a route still holds it (its destination removed) stops
// counting at once.
TEST(AdaptiveBitrateManager, EachGroupFollowsItsOwnWorstLink)
{
    MeasuredManager measured(128'000);
    test::ManualClock& clock = measured.clock;
    AdaptiveBitrateManager& manager = measured.manager;
    Announcements secondaryAnnouncements;
    const auto secondary =
        manager.addGroup(96'000, AdaptiveBitrateManager::Bitrate::adjustable, [&](int bitrate) {
            const std::scoped_lock lock(secondaryAnnouncements.mutex);
            secondaryAnnouncements.bitrates.push_back(bitrate);
        });
    const auto primaryLink = manager.addLink();
    const auto secondaryLink = manager.addLink(secondary);
    const auto removedLink = manager.addLink(); // a primary destination, about to go
    EXPECT_EQ(manager.linkCount(), 2U);
    EXPECT_EQ(manager.linkCount(secondary), 1U);

    for (int second = 0; second < 10; ++second) {
        carry(*primaryLink, 16'000, 1.0);
        carry(*secondaryLink, 12'000, 0.0); // starved
        if (second == 0) {
            removedLink->close();
        }
        carry(*removedLink, 16'000, 0.0); // still handed bytes by a route that holds it
        tick(manager, clock);
    }
    EXPECT_EQ(manager.currentBitrate(), 128'000) << "the healthy primary keeps its bitrate";
    EXPECT_EQ(manager.currentTier(), Tier::excellent);
    EXPECT_EQ(measured.announcements.seen(), std::vector<int>{});
    EXPECT_EQ(manager.currentBitrate(secondary), 64'000);
    EXPECT_EQ(manager.linkCount(), 1U) << "the closed link left at the first sample";
    EXPECT_EQ(manager.linkCount(secondary), 1U);

    // The starved link recovers: its encoder climbs back, a tier at a time, once the windows of
    // the starved seconds have aged out and the link has been clean for the hold.
    carryForSeconds(manager, clock, *secondaryLink, 12'000, 1.0, 75);
    EXPECT_EQ(manager.currentBitrate(secondary), 96'000);
    EXPECT_EQ(secondaryAnnouncements.seen(), (std::vector<int>{64'000, 72'000, 96'000}));

    // A new start forgets the further groups.
    startByHand(manager, 128'000);
    EXPECT_EQ(manager.currentBitrate(secondary), 128'000)
        << "an unknown group reads as the primary";
}

// An encoder that cannot change its bitrate (MP3, AAC) is never stepped: its group, primary or
// further, keeps its bitrate and tier behind a starved link and announces nothing, while an
// adjustable group beside it steps down as ever.
TEST(AdaptiveBitrateManager, AFixedGroupTakesNoSteps)
{
    test::ManualClock clock;
    AdaptiveBitrateManager manager(clock);
    Announcements primary;
    primary.attach(manager);
    manager.setEnabled(true);
    manager.start(128'000, AdaptiveBitrateManager::Bitrate::fixed);
    manager.stop();
    Announcements further;
    const auto fixed =
        manager.addGroup(96'000, AdaptiveBitrateManager::Bitrate::fixed, [&](int bitrate) {
            const std::scoped_lock lock(further.mutex);
            further.bitrates.push_back(bitrate);
        });
    const auto opus = manager.addGroup(128'000, AdaptiveBitrateManager::Bitrate::adjustable, {});
    const auto primaryLink = manager.addLink();
    const auto fixedLink = manager.addLink(fixed);
    const auto opusLink = manager.addLink(opus);
    for (int second = 0; second < 60; ++second) {
        carry(*primaryLink, 16'000, 0.4);
        carry(*fixedLink, 12'000, 0.0);
        carry(*opusLink, 16'000, 0.4);
        tick(manager, clock);
    }
    EXPECT_EQ(manager.currentBitrate(), 128'000);
    EXPECT_EQ(manager.currentTier(), Tier::excellent);
    EXPECT_EQ(manager.qualityPercentage(), 100);
    EXPECT_EQ(primary.seen(), std::vector<int>{});
    EXPECT_EQ(manager.currentBitrate(fixed), 96'000);
    EXPECT_EQ(further.seen(), std::vector<int>{});
    EXPECT_LT(manager.currentBitrate(opus), 128'000);
}

TEST_F(StartedManager, ANewTierCommitsAtTheFirstGradingFiveSecondsAfterItWasFirstMeasured)
{
    const auto link = manager.addLink();

    // 75 % carried: "Good", first measured one second in.
    for (int second = 1; second <= 5; ++second) {
        carryForSeconds(manager, clock, *link, 16'000, 0.75, 1);
        EXPECT_EQ(manager.currentTier(), Tier::excellent) << "after " << second << " s";
    }
    EXPECT_TRUE(announcements.seen().empty());
    carryForSeconds(manager, clock, *link, 16'000, 0.75, 1);
    EXPECT_EQ(manager.currentTier(), Tier::good);
    EXPECT_EQ(manager.currentBitrate(), 96'000);
    EXPECT_EQ(manager.qualityPercentage(), 75);
    EXPECT_EQ(announcements.seen(), std::vector<int>{96'000});

    // The link carries everything at the lowered bitrate.
    carryForSeconds(manager, clock, *link, 12'000, 1.0, 10);
    EXPECT_EQ(announcements.seen(), std::vector<int>{96'000}) << "announced once";
}

TEST_F(StartedManager, TroubleThatClearsBeforeItsHoldEndsStartsANewHold)
{
    const auto link = manager.addLink();

    // 80 % carried from 1 s to 4 s, all of it caught up at 5 s, then nothing from 6 s on.
    carryForSeconds(manager, clock, *link, 16'000, 0.8, 4);
    link->reportProduced(16'000);
    link->reportCarried(16'000 + 4 * 3'200);
    tick(manager, clock);
    for (int second = 6; second <= 10; ++second) {
        carryForSeconds(manager, clock, *link, 16'000, 0.0, 1);
        EXPECT_EQ(manager.currentTier(), Tier::excellent) << "after " << second << " s";
    }
    carryForSeconds(manager, clock, *link, 16'000, 0.0, 1);
    EXPECT_EQ(manager.currentTier(), Tier::poor);
    EXPECT_EQ(announcements.seen(), std::vector<int>{64'000});
}

TEST_F(StartedManager, FromFairToPoorAtTheFloorChangesTheTierButAnnouncesNothing)
{
    const auto link = manager.addLink();

    carryForSeconds(manager, clock, *link, 16'000, 0.5, 6); // "Fair" committed at 6 s
    ASSERT_EQ(manager.currentTier(), Tier::fair);
    ASSERT_EQ(announcements.seen(), std::vector<int>{64'000});

    // Nothing carried at 64000 bit/s from 7 s on: "Poor" five seconds later.
    carryForSeconds(manager, clock, *link, 8'000, 0.0, 5);
    EXPECT_EQ(manager.currentTier(), Tier::fair);
    carryForSeconds(manager, clock, *link, 8'000, 0.0, 1);
    EXPECT_EQ(manager.currentTier(), Tier::poor);
    EXPECT_EQ(manager.currentBitrate(), 64'000);
    EXPECT_EQ(announcements.seen(), std::vector<int>{64'000});
}

TEST_F(StartedManager, WhileDisabledSamplesAreKeptButNothingIsGraded)
{
    const auto link = manager.addLink();
    manager.setEnabled(false);
    EXPECT_FALSE(manager.isEnabled());

    carryForSeconds(manager, clock, *link, 16'000, 0.25, 15);
    EXPECT_EQ(manager.throughputSamples().size(), AdaptiveBitrateManager::kMaxSampleCount);
    EXPECT_EQ(manager.currentTier(), Tier::excellent);
    EXPECT_EQ(manager.currentBitrate(), 128'000);
    EXPECT_TRUE(announcements.seen().empty());

    // Switched on again, a tier still needs its full hold.
    manager.setEnabled(true);
    carryForSeconds(manager, clock, *link, 16'000, 0.25, 5);
    EXPECT_EQ(manager.currentTier(), Tier::excellent);
    carryForSeconds(manager, clock, *link, 16'000, 0.25, 1);
    EXPECT_EQ(manager.currentTier(), Tier::poor);
}

} // namespace
} // namespace zelvor::streaming
