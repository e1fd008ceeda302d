#include "common/realtime/spsc_ring_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <numeric>
#include <thread>
#include <vector>

namespace zelvor::common {
namespace {

// One producer-side or consumer-side call and how many items it asks for.
struct Step
{
    enum Kind
    {
        write,
        read,
    } kind;
    std::size_t count;
};

// A fixed series of calls that fills the queue past the brim, reads part of it, refills across
// the end of the storage and drains past empty. Run from every start position, it crosses the
// wrap point with full, partial and empty transfers.
std::vector<Step> edgeSteps(std::size_t capacity)
{
    return {
        {Step::write, capacity + 2}, // more than fits: takes exactly capacity
        {Step::write, 1},            // full: takes nothing
        {Step::read, 2},
        {Step::write, 3}, // only 2 free
        {Step::read, 0},
        {Step::read, capacity + 1}, // more than there is
        {Step::read, 1},            // empty: returns nothing
        {Step::write, capacity},
        {Step::read, capacity},
    };
}

TEST(SpscRingBuffer, TransfersAtTheCapacityEdgeFromEveryStartPosition)
{
    for (const std::size_t capacity : {1u, 3u, 4u, 7u}) {
        for (std::size_t start = 0; start <= capacity; ++start) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", start " << start);
            SpscRingBuffer<int> ring(capacity);
            // Moves both indices to `start` so that the steps cross the wrap point there.
            std::vector<int> scratch(capacity + 2);
            ASSERT_EQ(ring.write(scratch.data(), start), start);
            ASSERT_EQ(ring.read(scratch.data(), start), start);

            // The queue's contents, kept by a deque, the model the ring must match.
            std::deque<int> model;
            int next = 1;
            for (const Step& step : edgeSteps(capacity)) {
                if (step.kind == Step::write) {
                    std::vector<int> items(step.count);
                    std::iota(items.begin(), items.end(), next);
                    const std::size_t expected = std::min(step.count, capacity - model.size());
                    ASSERT_EQ(ring.writeAvailable(), capacity - model.size());
                    ASSERT_EQ(ring.write(items.data(), items.size()), expected);
                    model.insert(model.end(),
                                 items.begin(),
                                 items.begin() + static_cast<std::ptrdiff_t>(expected));
                    next += static_cast<int>(expected);
                } else {
                    std::vector<int> items(step.count, -1);
                    const std::size_t expected = std::min(step.count, model.size());
                    ASSERT_EQ(ring.readAvailable(), model.size());
                    ASSERT_EQ(ring.read(items.data(), items.size()), expected);
                    for (std::size_t i = 0; i < expected; ++i) {
                        ASSERT_EQ(items[i], model.front()) << "item " << i;
                        model.pop_front();
                    }
                    // Slots beyond what was read are left alone.
                    for (std::size_t i = expected; i < items.size(); ++i) {
                        ASSERT_EQ(items[i], -1);
                    }
                }
            }
            EXPECT_EQ(ring.readAvailable(), 0u);
            EXPECT_EQ(ring.writeAvailable(), capacity);
        }
    }
}

// A queue whose storage was deferred, brought into memory while it holds items across the end of
// its storage: what it holds stays as it was, and it goes on as before. Its storage spans pages
// and starts inside one, as a block from the heap does.
TEST(SpscRingBuffer, PrefaultKeepsWhatADeferredQueueHolds)
{
    constexpr std::size_t kCapacity = 5000;
    constexpr std::size_t kHeld = 20;
    SpscRingBuffer<int> ring(kCapacity, kDeferredStorage);
    std::vector<int> items(kCapacity);
    std::iota(items.begin(), items.end(), 1);
    std::vector<int> out(kCapacity);
    // Both indices just before the end of the storage, then items across it.
    ASSERT_EQ(ring.write(items.data(), kCapacity - kHeld / 2), kCapacity - kHeld / 2);
    ASSERT_EQ(ring.read(out.data(), kCapacity - kHeld / 2), kCapacity - kHeld / 2);
    ASSERT_EQ(ring.write(items.data(), kHeld), kHeld);

    const auto prefaulted = ring.prefault();

    ASSERT_TRUE(prefaulted) << prefaulted.error().message();
    ASSERT_EQ(ring.write(items.data() + kHeld, kCapacity - kHeld), kCapacity - kHeld);
    ASSERT_EQ(ring.read(out.data(), kCapacity), kCapacity);
    EXPECT_EQ(out, items);
}

TEST(SpscRingBufferConcurrency, EveryValueArrivesOnceAndInOrder)
{
    constexpr std::uint64_t kValues = 2'000'000;
    // An odd capacity, and chunk sizes on both sides that are unrelated to it and to each other,
    // including ones larger than the whole queue.
    SpscRingBuffer<std::uint64_t> ring(1021);
    constexpr std::array<std::size_t, 7> kWriteChunks{1, 7, 64, 333, 1020, 1021, 1500};
    constexpr std::array<std::size_t, 5> kReadChunks{5, 128, 1021, 3, 700};
    // Bounds the spinning if values were lost; not a timing assertion.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);

    std::thread producer([&] {
        std::vector<std::uint64_t> chunk(kWriteChunks.back());
        std::uint64_t next = 0;
        for (std::size_t round = 0; next < kValues; ++round) {
            const std::size_t size =
                std::min<std::uint64_t>(kWriteChunks[round % kWriteChunks.size()], kValues - next);
            std::iota(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(size), next);
            std::size_t written = 0;
            while (written < size && std::chrono::steady_clock::now() < deadline) {
                const std::size_t n = ring.write(chunk.data() + written, size - written);
                written += n;
                if (n == 0) {
                    std::this_thread::yield();
                }
            }
            if (written < size) {
                return;
            }
            next += size;
        }
    });

    std::vector<std::uint64_t> chunk(1021); // the largest read chunk
    std::uint64_t expected = 0;
    std::uint64_t mismatches = 0;
    std::uint64_t firstMismatch = 0;
    for (std::size_t round = 0; expected < kValues; ++round) {
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        const std::size_t n = ring.read(chunk.data(), kReadChunks[round % kReadChunks.size()]);
        if (n == 0) {
            std::this_thread::yield();
        }
        for (std::size_t i = 0; i < n; ++i, ++expected) {
            if (chunk[i] != expected && mismatches++ == 0) {
                firstMismatch = expected;
            }
        }
    }
    producer.join();

    EXPECT_EQ(expected, kValues) << "values went missing";
    EXPECT_EQ(mismatches, 0u) << "first wrong value at position " << firstMismatch;
    EXPECT_EQ(ring.readAvailable(), 0u) << "more values than were written";
}

} // namespace
} // namespace zelvor::common
