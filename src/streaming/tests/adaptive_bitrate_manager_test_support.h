#pragma once

// What the adaptive bitrate manager's tests share: a manager measuring by hand on a manual clock
// with its announcements recorded, and the seconds of sending and carrying it samples.

#include "streaming/adaptive_bitrate_manager.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvor::streaming {

using namespace std::chrono_literals;
using Tier = QualityTier;
using Link = AdaptiveBitrateManager::Link;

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
// samples by hand, as the sampler would once a second (its own test is further down). Since
// stop() forgets the links, tests add theirs afterwards.
inline void startByHand(AdaptiveBitrateManager& manager, int configuredBitrate)
{
    manager.start(configuredBitrate);
    manager.stop();
}

// A manager measuring the configured bitrate by hand (no sampler), its announcements recorded.
struct MeasuredManager
{
    explicit MeasuredManager(int configured = 128'000)
    {
        announcements.attach(manager);
        startByHand(manager, configured);
    }

    test::ManualClock clock;
    Announcements announcements;
    AdaptiveBitrateManager manager{clock};
};

class StartedManager : public ::testing::Test, protected MeasuredManager
{};

// One second of sending at bytesPerSecond, then the sample the sampler would take.
inline void
sendForOneSecond(AdaptiveBitrateManager& manager, test::ManualClock& clock, int bytesPerSecond)
{
    manager.addLink()->reportCarried(bytesPerSecond);
    clock.advance(1s);
    manager.captureThroughputSample();
}

inline void sendForSeconds(AdaptiveBitrateManager& manager,
                           test::ManualClock& clock,
                           int bytesPerSecond,
                           int seconds)
{
    for (int i = 0; i < seconds; ++i) {
        sendForOneSecond(manager, clock, bytesPerSecond);
    }
}

// One second's window of a link: handed bytesPerSecond, of which it confirms the share carried.
inline void carry(Link& link, int bytesPerSecond, double share)
{
    link.reportProduced(bytesPerSecond);
    link.reportCarried(std::llround(bytesPerSecond * share));
}

inline void tick(AdaptiveBitrateManager& manager, test::ManualClock& clock)
{
    clock.advance(1s);
    manager.captureThroughputSample();
}

// Seconds of one link carrying the share of bytesPerSecond, each followed by its sample.
inline void carryForSeconds(AdaptiveBitrateManager& manager,
                            test::ManualClock& clock,
                            Link& link,
                            int bytesPerSecond,
                            double share,
                            int seconds)
{
    for (int i = 0; i < seconds; ++i) {
        carry(link, bytesPerSecond, share);
        tick(manager, clock);
    }
}

inline bool waitUntil(const std::function<bool()>& done)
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

} // namespace zelvor::streaming
