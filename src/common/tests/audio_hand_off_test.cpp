#include "common/realtime/audio_hand_off.h"
#include "common/realtime/wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace zelvor::common {
namespace {

TEST(AudioHandOff, CarriesBuffersInOrderWithTheirFormatAndTag)
{
    AudioHandOff<int> handOff(4096, 16);
    AudioBuffer stereo(2, 100, 48000);
    stereo.channel(0)[5] = 0.25f;
    stereo.channel(1)[99] = -0.5f;
    AudioBuffer mono(1, 30, 44100);
    mono.channel(0)[0] = 1.0f;
    ASSERT_TRUE(handOff.push(stereo, 7));
    ASSERT_TRUE(handOff.push(mono, -3));

    AudioBuffer out;
    int tag = 0;
    ASSERT_TRUE(handOff.pop(out, &tag));
    EXPECT_EQ(tag, 7);
    EXPECT_EQ(out.channelCount(), 2);
    EXPECT_EQ(out.frameCount(), 100);
    EXPECT_EQ(out.sampleRate(), 48000);
    EXPECT_EQ(out.channel(0)[5], 0.25f);
    EXPECT_EQ(out.channel(1)[99], -0.5f);
    ASSERT_TRUE(handOff.pop(out, &tag));
    EXPECT_EQ(tag, -3);
    EXPECT_EQ(out.channelCount(), 1);
    EXPECT_EQ(out.sampleRate(), 44100);
    EXPECT_EQ(out.channel(0)[0], 1.0f);
    EXPECT_FALSE(handOff.pop(out));
    EXPECT_EQ(handOff.droppedFrames(), 0);
}

TEST(AudioHandOff, RefusesWholeBuffersWhenFullAndCountsTheirFrames)
{
    AudioHandOff<bool> handOff(1100, 16); // room for two buffers of 2 × 256 samples
    const AudioBuffer buffer(2, 256, 48000);
    EXPECT_TRUE(handOff.push(buffer));
    EXPECT_TRUE(handOff.push(buffer));
    EXPECT_FALSE(handOff.push(buffer));
    EXPECT_FALSE(handOff.push(AudioBuffer(9, 1, 48000))); // more channels than carried
    EXPECT_EQ(handOff.droppedFrames(), 257);

    AudioBuffer out;
    ASSERT_TRUE(handOff.pop(out)); // room again: nothing half-written was left behind
    EXPECT_TRUE(handOff.push(buffer));
    EXPECT_TRUE(handOff.pop(out));
    EXPECT_TRUE(handOff.pop(out));
    EXPECT_FALSE(handOff.pop(out));
}

// The sample a producer writes at one frame of one channel of its buffer number `index`: exact in
// a float, and different for every position within a buffer and for neighbouring buffers.
float sampleAt(std::uint64_t index, int channel, int frame)
{
    const auto value =
        static_cast<float>((index % 4096) * 1024 + static_cast<std::uint64_t>(frame));
    return channel == 0 ? value : -value;
}

// The layout of buffer number `index`: sizes unrelated to the storage, mono and stereo.
int framesOf(std::uint64_t index)
{
    return 1 + static_cast<int>((index * 37) % 700);
}
int channelsOf(std::uint64_t index)
{
    return index % 3 == 0 ? 1 : 2;
}

// The producer pushes without ever waiting, so buffers are refused whenever the consumer falls
// behind; the consumer sleeps until signalled. Every buffer that arrives must be whole, in order,
// with its own tag, and what arrives and what was refused must add up to what was pushed.
TEST(AudioHandOffConcurrency, BuffersArriveWholeAndInOrderOrAreCountedAsDropped)
{
    constexpr std::uint64_t kBuffers = 100'000;
    AudioHandOff<std::uint64_t> handOff(4099, 13);
    std::atomic<bool> done{false};
    std::int64_t pushedFrames = 0;

    std::thread producer([&] {
        AudioBuffer buffer;
        for (std::uint64_t index = 1; index <= kBuffers; ++index) {
            buffer = AudioBuffer(channelsOf(index), framesOf(index), 48000);
            for (int c = 0; c < buffer.channelCount(); ++c) {
                for (int i = 0; i < buffer.frameCount(); ++i) {
                    buffer.channel(c)[static_cast<std::size_t>(i)] = sampleAt(index, c, i);
                }
            }
            handOff.push(buffer, index);
            pushedFrames += buffer.frameCount();
        }
        done.store(true, std::memory_order_release);
        handOff.wake();
    });

    AudioBuffer out;
    std::uint64_t tag = 0;
    std::uint64_t previous = 0;
    std::int64_t arrivedFrames = 0;
    std::uint64_t wrong = 0;
    for (bool finished = false; !finished;) {
        handOff.waitForWork();
        // Read before popping: after the producer's last push, one more round drains it all.
        finished = done.load(std::memory_order_acquire);
        while (handOff.pop(out, &tag)) {
            const bool whole = tag > previous && out.frameCount() == framesOf(tag) &&
                               out.channelCount() == channelsOf(tag) && out.sampleRate() == 48000;
            bool intact = whole;
            for (int c = 0; intact && c < out.channelCount(); ++c) {
                for (int i = 0; intact && i < out.frameCount(); ++i) {
                    intact = out.channel(c)[static_cast<std::size_t>(i)] == sampleAt(tag, c, i);
                }
            }
            wrong += intact ? 0 : 1;
            previous = tag;
            arrivedFrames += out.frameCount();
        }
    }
    producer.join();

    EXPECT_EQ(wrong, 0u) << "buffers arrived torn, out of order or with another's tag";
    EXPECT_EQ(arrivedFrames + handOff.droppedFrames(), pushedFrames);
    EXPECT_GT(arrivedFrames, 0);
}

// Two threads hand a turn back and forth, each waking the other and then sleeping: every signal
// lands either while its receiver is awake (folded in, no system call) or asleep (a wake), in
// every interleaving a busy machine produces. One lost wake-up leaves both asleep for good.
TEST(WakeSignalConcurrency, NoSignalIsLostWhetherItsReceiverIsAwakeOrAsleep)
{
    constexpr int kRounds = 50'000;
    WakeSignal toB;
    WakeSignal toA;
    int seenByB = 0;
    std::thread b([&] {
        for (int i = 0; i < kRounds; ++i) {
            toB.wait();
            ++seenByB;
            toA.signal();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        toB.signal();
        toA.wait();
    }
    b.join();
    EXPECT_EQ(seenByB, kRounds);

    // Signals that come before a wait fold into one: the first wait returns at once, and only a
    // new signal lets the next one return.
    WakeSignal folded;
    folded.signal();
    folded.signal();
    folded.wait();
    std::atomic<bool> released{false};
    std::thread late([&] {
        released.store(true);
        folded.signal();
    });
    folded.wait();
    EXPECT_TRUE(released.load());
    late.join();
}

} // namespace
} // namespace zelvor::common
