/*
 * Checks the ring buffer's byte cap, first on one thread, then with a writer racing a clearer. The
 * single-threaded tests fill buffers to exact sizes and compare the byte count with what
 * drainAll() hands back, which also leaves the buffer empty. The threaded test can't predict which
 * chunks survive, so it checks only bounds.
 */
#include "streaming/audio_ring_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zelvor::streaming {
namespace {

QByteArray chunkOf(qsizetype size, char fill = 'x')
{
    return QByteArray(size, fill);
}

TEST(AudioRingBuffer, KeepsAtMostTheCapDroppingTheOldestWholeChunks)
{
    AudioRingBuffer buffer;
    EXPECT_EQ(buffer.maxBytes(), 2'000'000u);

    buffer.write(QByteArray());
    EXPECT_TRUE(buffer.isEmpty());

    buffer.write(chunkOf(900'000, 'a'));
    buffer.write(chunkOf(900'000, 'b'));
    buffer.write(chunkOf(200'000, 'c'));
    EXPECT_EQ(buffer.byteCount(), 2'000'000u) << "exactly the cap stays";

    // One byte over the cap costs the whole oldest chunk: 2,000,001 - 900,000 = 1,100,001.
    buffer.write(chunkOf(1, 'd'));
    EXPECT_EQ(buffer.byteCount(), 1'100'001u);
    const std::vector<QByteArray> kept = buffer.drainAll();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], chunkOf(900'000, 'b'));
    EXPECT_EQ(kept[1], chunkOf(200'000, 'c'));
    EXPECT_EQ(kept[2], chunkOf(1, 'd'));
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(buffer.byteCount(), 0u);
    EXPECT_TRUE(buffer.drainAll().empty());
}

TEST(AudioRingBuffer, AChunkLargerThanTheCapEmptiesTheBuffer)
{
    AudioRingBuffer buffer;
    buffer.write(chunkOf(10));
    // The earlier 10 bytes go too, not just the chunk that can't fit.
    buffer.write(chunkOf(2'000'001));
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(buffer.byteCount(), 0u);

    AudioRingBuffer small(100);
    small.write(chunkOf(60));
    small.write(chunkOf(40));
    small.clear();
    EXPECT_EQ(small.byteCount(), 0u);
    EXPECT_TRUE(small.isEmpty());
}

// The encoding worker writes while the main thread clears when the destination connects.
TEST(AudioRingBufferConcurrency, WriterAndClearerKeepTheCountTrue)
{
    AudioRingBuffer buffer(10'000);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; i < 200'000; ++i) {
            // Sizes run from 1 to 700 bytes, never zero, so an empty chunk drained below would
            // mean corruption.
            buffer.write(chunkOf(1 + i % 700));
        }
        writing = false;
    });
    std::size_t clears = 0;
    while (writing) {
        // Read while a write may be under way, so the cap must hold at every visible moment.
        EXPECT_LE(buffer.byteCount(), 10'000u);
        buffer.clear();
        ++clears;
    }
    // After the join nothing else touches the buffer, so the drain sees its final content.
    writer.join();

    std::size_t sum = 0;
    for (const QByteArray& chunk : buffer.drainAll()) {
        EXPECT_FALSE(chunk.isEmpty());
        sum += static_cast<std::size_t>(chunk.size());
    }
    EXPECT_LE(sum, 10'000u);
    EXPECT_GT(clears, 0u);
}

} // namespace
} // namespace zelvor::streaming
