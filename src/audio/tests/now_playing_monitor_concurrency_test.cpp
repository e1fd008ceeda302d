#include "audio/now_playing_monitor.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

// Answers a different track at nearly every question, until it is told to hold still.
class AlternatingSource final : public NowPlayingSource
{
public:
    bool isAvailable() const override { return true; }

    QVariantMap nowPlaying() override
    {
        const int n = steady ? 0 : questions.load();
        QVariantMap answer;
        answer.insert(QLatin1String(kTitleKey), u"Track %1"_s.arg(n % 3));
        answer.insert(QLatin1String(kArtworkDataKey), QByteArray(64, static_cast<char>(n)));
        ++questions; // after the answer is made: a test that sees the count sees the answer
        return answer;
    }

    std::atomic<int> questions{0};
    std::atomic<bool> steady{false};
};

// The main thread starts, stops and reads the monitor while its poll thread answers and a third
// thread moves the clock. Reports are delivered only once the main thread has seen a later
// question, which the poll thread asks after posting them, so every report is known to be
// complete when it runs. Each report differs from the one before it, and the last one is what
// the monitor holds.
TEST(NowPlayingMonitorConcurrency, StartsAndStopsWhileItPolls)
{
    test::ManualClock clock;
    auto owned = std::make_unique<AlternatingSource>();
    AlternatingSource* source = owned.get();
    NowPlayingMonitor monitor(std::move(owned), clock);
    std::vector<NowPlayingInfo> reports;
    monitor.setOnNowPlayingChanged([&](const NowPlayingInfo& info) { reports.push_back(info); });

    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) {
            clock.advance(NowPlayingMonitor::kPollInterval);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 300; ++i) {
        if (i % 3 == 0) {
            monitor.stop();
        } else {
            monitor.start();
        }
        (void)monitor.isEnabled();
        (void)monitor.currentInfo();
    }
    done = true;
    ticker.join();

    source->steady = true;
    monitor.start();
    const int asked = source->questions;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (source->questions < asked + 2 && std::chrono::steady_clock::now() < deadline) {
        clock.advance(NowPlayingMonitor::kPollInterval);
        std::this_thread::yield();
    }
    ASSERT_GE(source->questions, asked + 2);
    monitor.stop();
    test::processPendingEvents();

    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_NE(reports[i], reports[i - 1]) << i;
    }
    EXPECT_EQ(reports.back(), monitor.currentInfo());
    EXPECT_EQ(reports.back().title, u"Track 0"_s);
}

} // namespace
} // namespace zelvor::audio
