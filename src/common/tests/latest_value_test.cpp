#include "common/realtime/latest_value.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace zelvor::common {
namespace {

TEST(LatestValue, ReadsTheInitialValueUntilAWriteThenAlwaysTheNewest)
{
    LatestValue<int> value(-1);
    EXPECT_EQ(value.read(), -1);

    value.write(1);
    value.write(2);
    EXPECT_EQ(value.read(), 2); // 1 was overwritten, not queued
    EXPECT_EQ(value.read(), 2); // nothing new: the same value again, not an older slot

    value.write(3);
    EXPECT_EQ(value.read(), 3);
    value.write(4);
    value.write(5);
    value.write(6);
    EXPECT_EQ(value.read(), 6);
    EXPECT_EQ(value.read(), 6);
}

// A meter read-out whose fields all derive from n, so that a torn copy shows.
struct Reading
{
    std::int64_t n = 0;
    std::int64_t twice = 0;
    std::int64_t negated = 0;
    std::array<std::uint64_t, 12> spread{};
    std::uint64_t checksum = 0;

    static Reading make(std::int64_t n)
    {
        Reading r{n, 2 * n, -n, {}, 0};
        for (std::size_t i = 0; i < r.spread.size(); ++i) {
            r.spread[i] = static_cast<std::uint64_t>(n) * (i + 3);
        }
        r.checksum = r.sum();
        return r;
    }
    std::uint64_t sum() const
    {
        std::uint64_t s = static_cast<std::uint64_t>(n) ^ static_cast<std::uint64_t>(twice) ^
                          static_cast<std::uint64_t>(negated);
        for (const std::uint64_t v : spread) {
            s = s * 31 + v;
        }
        return s;
    }
    bool consistent() const
    {
        return twice == 2 * n && negated == -n && checksum == sum() &&
               spread.back() == static_cast<std::uint64_t>(n) * (spread.size() + 2);
    }
};

TEST(LatestValueConcurrency, EveryReadIsWholeAndNeverOlderThanTheLast)
{
    constexpr std::int64_t kWrites = 1'000'000;
    LatestValue<Reading> latest;
    std::atomic<bool> writerDone{false};

    std::thread writer([&] {
        for (std::int64_t n = 1; n <= kWrites; ++n) {
            latest.write(Reading::make(n));
        }
        writerDone.store(true, std::memory_order_release);
    });

    // Bounds the loop if the last value never showed up; not a timing assertion.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::int64_t last = 0;
    std::int64_t reads = 0;
    std::int64_t torn = 0;
    std::int64_t backwards = 0;
    bool done = false;
    while (last < kWrites && std::chrono::steady_clock::now() < deadline) {
        // Once the writer is done, this read must see its last value.
        done = writerDone.load(std::memory_order_acquire);
        const Reading r = latest.read();
        ++reads;
        torn += r.consistent() ? 0 : 1;
        backwards += r.n < last ? 1 : 0;
        last = std::max(last, r.n);
        if (done) {
            break;
        }
    }
    writer.join();

    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(backwards, 0) << "of " << reads << " reads";
    EXPECT_EQ(last, kWrites);
}

} // namespace
} // namespace zelvor::common
