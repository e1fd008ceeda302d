#include "audio/internal/clock_bridge.h"
#include "audio/internal/silence_episodes.h"
#include "audio/tests/pure_tone.h"
#include "common/audio_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Counts the heap allocations the test's own thread makes while it asks for it, by standing in for
// the C library's allocation functions (C++'s operator new and libsoxr both come through here).
// The sanitizers bring allocators of their own, so their builds count nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELVOR_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELVOR_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef ZELVOR_COUNTS_ALLOCATIONS
#define ZELVOR_COUNTS_ALLOCATIONS 1
#endif

namespace {
thread_local bool t_countAllocations = false;
std::atomic<long> g_allocations{0};
} // namespace

#if ZELVOR_COUNTS_ALLOCATIONS
extern "C" {
// The C library's own allocator behind its public names.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

void* malloc(std::size_t size)
{
    if (t_countAllocations) {
        g_allocations.fetch_add(1);
    }
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    if (t_countAllocations) {
        g_allocations.fetch_add(1);
    }
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size)
{
    if (t_countAllocations) {
        g_allocations.fetch_add(1);
    }
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    if (t_countAllocations) {
        g_allocations.fetch_add(1);
    }
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}
int posix_memalign(void** pointer, std::size_t alignment, std::size_t size)
{
    *pointer = memalign(alignment, size);
    return *pointer ? 0 : 12; // ENOMEM
}
}
#endif

namespace zelvor::audio::internal {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kCycle = 512;
constexpr std::size_t kChunk = 480;
constexpr double kTarget = 1440.0;
constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 0.5;

// The microphone samples the tone on its own clock, so per sample it has the same frequency.
testing::PureTone tone()
{
    return testing::PureTone(kToneHz, kAmplitude, kRate);
}

testing::ToneBreakDetector breakDetector()
{
    return testing::ToneBreakDetector(kToneHz, kAmplitude, kRate);
}

/// The microphone (480-frame chunks at 48000 × (1 + ppm) frames per second of its own clock)
/// and the capture cycle (512 frames at exactly 48000 per second) in simulated time.
class TwoClocks
{
public:
    TwoClocks(ClockBridge& bridge, std::size_t channels)
        : m_bridge(bridge), m_channels(channels), m_chunk(kChunk * channels),
          m_output(int(channels), int(kCycle), int(kRate))
    {}

    double ppm = 0.0;
    /// Whether the microphone delivers (false: a stalled stream; its time still passes).
    bool delivering = true;
    /// Called on each chunk before it is written (interleaved stereo).
    std::function<void(std::vector<float>& chunk)> alter;

    struct Cycle
    {
        double seconds; // simulated time of the cycle
        double delay;   // the bridge's delay just before the read
        const common::AudioBuffer& output;
    };

    /// Runs both clocks until `seconds` of simulated time; onCycle sees every cycle.
    void runUntil(double seconds, const std::function<void(const Cycle&)>& onCycle)
    {
        while (true) {
            const double producerAt = m_producerTime;
            const double consumerAt = double(m_cycles) * double(kCycle) / kRate;
            if (std::min(producerAt, consumerAt) >= seconds) {
                return;
            }
            if (producerAt <= consumerAt) {
                fill(m_chunk);
                if (delivering) {
                    if (alter) {
                        alter(m_chunk);
                    }
                    m_bridge.write(m_chunk.data(), kChunk);
                }
                m_producerTime += double(kChunk) / (kRate * (1.0 + ppm * 1e-6));
            } else {
                const double delay = m_bridge.delayFrames();
                m_bridge.read(m_output);
                ++m_cycles;
                onCycle(Cycle{consumerAt, delay, m_output});
            }
        }
    }

    /// The simulated time of the next cycle.
    double seconds() const { return double(m_cycles) * double(kCycle) / kRate; }

    /// Hands over `frames` of the tone at once, as a stream does with a backlog.
    void deliverAtOnce(std::size_t frames)
    {
        std::vector<float> backlog(frames * m_channels);
        fill(backlog);
        m_bridge.write(backlog.data(), frames);
    }

private:
    void fill(std::vector<float>& interleaved)
    {
        for (std::size_t i = 0; i < interleaved.size(); i += m_channels) {
            std::fill_n(interleaved.begin() + std::ptrdiff_t(i), m_channels, m_tone.next());
        }
    }

    ClockBridge& m_bridge;
    const std::size_t m_channels;
    testing::PureTone m_tone = tone();
    std::vector<float> m_chunk;
    common::AudioBuffer m_output;
    double m_producerTime = 0.0;
    std::uint64_t m_cycles = 0;
};

ClockBridge::Settings mono()
{
    ClockBridge::Settings settings;
    settings.channels = 1;
    return settings;
}

// A microphone whose clock runs off the output's, for ten minutes (one channel: the resampler
// treats each the same; on the same clock, where the ratio wavers around 1, two minutes): no
// frame is missing, repeated or dropped, the tone runs on without a break once its onset has
// passed, and after the first minute the delay stays at its target (its average over one pattern
// of 16 chunks against 15 cycles within a millisecond; every single cycle within that and the
// ±240 frames that chunks of 480 against cycles of 512 make), with the ratio at the drift.
struct DriftCase
{
    const char* name;
    double ppm;
    double seconds;
};

std::ostream& operator<<(std::ostream& out, const DriftCase& row)
{
    return out << row.name;
}

class ClockBridgeDrift : public ::testing::TestWithParam<DriftCase>
{};

TEST_P(ClockBridgeDrift, AMicrophoneOnAnotherClockNeverBreaksAndKeepsItsDelay)
{
    const DriftCase& test = GetParam();
    const double ppm = test.ppm;
    ClockBridge bridge(mono());
    TwoClocks clocks(bridge, 1);
    clocks.ppm = ppm;
    testing::ToneBreakDetector breaks = breakDetector();
    std::deque<double> pattern;
    double averageError = 0.0;
    double cycleError = 0.0;
    bool started = false;
    double startedAt = 0.0;
    double ratioSum = 0.0;
    std::uint64_t ratioCount = 0;
    clocks.runUntil(test.seconds, [&](const TwoClocks::Cycle& cycle) {
        breaks.feed(cycle.output.channel(0), bridge.ratio());
        if (!started && cycle.output.channel(0)[kCycle - 1] != 0.0F) {
            started = true;
            startedAt = cycle.seconds;
        }
        if (started && cycle.seconds >= startedAt + 1.0 && cycle.seconds < startedAt + 1.1) {
            breaks.arm(); // past the tone's onset
        }
        if (cycle.seconds < 60.0) {
            return;
        }
        pattern.push_back(cycle.delay);
        if (pattern.size() > 15) {
            pattern.pop_front();
        }
        if (pattern.size() == 15) {
            double sum = 0.0;
            for (const double delay : pattern) {
                sum += delay;
            }
            averageError = std::max(averageError, std::abs(sum / 15.0 - kTarget));
        }
        cycleError = std::max(cycleError, std::abs(cycle.delay - kTarget));
        if (cycle.seconds >= test.seconds - 60.0) {
            ratioSum += bridge.ratio();
            ++ratioCount;
        }
    });
    ASSERT_TRUE(started);
    EXPECT_LT(startedAt, 0.05);
    EXPECT_EQ(bridge.underrunFrames(), 0u);
    EXPECT_EQ(bridge.droppedFrames(), 0u);
    EXPECT_LT(breaks.largestError(), 1e-3);
    EXPECT_LT(averageError, 48.0);
    EXPECT_LT(cycleError, double(kChunk) / 2.0 + 48.0);
    // The ratio has followed the drift: over the last minute, on average, within 20 ppm (on
    // the same clock, each time it crosses 1 the resampler changes its filter, and its delay
    // a little with it, which the loop then evens out).
    EXPECT_NEAR(ratioSum / double(ratioCount), 1.0 + ppm * 1e-6, 20e-6);
}

// One row a test, each a long simulation of its own.
INSTANTIATE_TEST_SUITE_P(Drifts,
                         ClockBridgeDrift,
                         ::testing::Values(DriftCase{"Plus100ppm", 100.0, 600.0},
                                           DriftCase{"Minus100ppm", -100.0, 600.0},
                                           DriftCase{"Plus1000ppm", 1000.0, 600.0},
                                           DriftCase{"Minus1000ppm", -1000.0, 600.0},
                                           DriftCase{"SameClock", 0.0, 120.0}),
                         [](const auto& row) { return std::string(row.param.name); });

// NaN and infinite samples from the device: silence in their place, every output sample finite,
// and the tone clean again as soon as they have passed.
TEST(ClockBridgeTest, NonFiniteSamplesBecomeSilenceAndLeaveNoTrace)
{
    ClockBridge bridge(ClockBridge::Settings{});
    TwoClocks clocks(bridge, 2);
    int chunks = 0;
    clocks.alter = [&chunks](std::vector<float>& chunk) {
        if (++chunks == 200) {
            chunk[10] = std::numeric_limits<float>::quiet_NaN();
            chunk[11] = std::numeric_limits<float>::infinity();
            chunk[500] = -std::numeric_limits<float>::infinity();
            chunk[701] = std::numeric_limits<float>::signaling_NaN();
        }
    };
    testing::ToneBreakDetector breaks = breakDetector();
    bool allFinite = true;
    float loudest = 0.0F;
    clocks.runUntil(4.0, [&](const TwoClocks::Cycle& cycle) {
        for (int c = 0; c < 2; ++c) {
            for (const float sample : cycle.output.channel(c)) {
                allFinite = allFinite && std::isfinite(sample);
                loudest = std::max(loudest, std::abs(sample));
            }
        }
        if (cycle.seconds >= 3.0 && cycle.seconds < 3.02) {
            breaks.arm(); // the bad samples left the output at about 2 s
        }
        breaks.feed(cycle.output.channel(1), bridge.ratio());
    });
    EXPECT_GE(chunks, 200);
    EXPECT_TRUE(allFinite);
    EXPECT_LT(loudest, 2.0 * kAmplitude); // a silenced sample is a dent of at most the amplitude
    EXPECT_LT(breaks.largestError(), 1e-3);
}

// The microphone stalls for a second: silence (counted as underrun) once what was waiting is
// used up; when it comes back, silence again until the reserve is rebuilt, then the tone without
// a break. A backlog handed over at once on its return is cut to the target, oldest first,
// instead of becoming lasting delay; nothing comes out louder than the tone.
TEST(ClockBridgeTest, AStalledMicrophonePrimesAgainWithoutABurst)
{
    for (const std::size_t backlog : {std::size_t{0}, std::size_t{4800}}) {
        SCOPED_TRACE(::testing::Message() << "backlog of " << backlog << " frames");
        ClockBridge bridge(ClockBridge::Settings{});
        TwoClocks clocks(bridge, 2);
        clocks.ppm = -300.0;
        clocks.runUntil(5.0, [](const TwoClocks::Cycle&) {});
        EXPECT_EQ(bridge.underrunFrames(), 0u);

        clocks.delivering = false;
        bool silentAtTheEnd = true;
        clocks.runUntil(6.0, [&](const TwoClocks::Cycle& cycle) {
            if (cycle.seconds > 5.1) {
                for (const float sample : cycle.output.channel(0)) {
                    silentAtTheEnd = silentAtTheEnd && sample == 0.0F;
                }
            }
        });
        EXPECT_TRUE(silentAtTheEnd);
        const std::uint64_t underrun = bridge.underrunFrames();
        EXPECT_GT(underrun, 0.9 * kRate);

        if (backlog > 0) {
            clocks.deliverAtOnce(backlog);
        }
        clocks.delivering = true;
        testing::ToneBreakDetector breaks = breakDetector();
        float loudest = 0.0F;
        double resumedAt = 0.0;
        double delayWhenResumed = 0.0;
        clocks.runUntil(8.0, [&](const TwoClocks::Cycle& cycle) {
            for (const float sample : cycle.output.channel(0)) {
                loudest = std::max(loudest, std::abs(sample));
            }
            if (resumedAt == 0.0 && cycle.output.channel(0)[kCycle - 1] != 0.0F) {
                resumedAt = cycle.seconds;
                delayWhenResumed = bridge.delayFrames();
            }
            if (resumedAt > 0.0 && cycle.seconds >= resumedAt + 0.2 &&
                cycle.seconds < resumedAt + 0.22) {
                breaks.arm();
            }
            breaks.feed(cycle.output.channel(0), bridge.ratio());
        });
        ASSERT_GT(resumedAt, 6.0);
        EXPECT_LT(resumedAt, 6.05);
        EXPECT_NEAR(delayWhenResumed, kTarget - double(kCycle), double(kChunk));
        EXPECT_LT(loudest, 1.01 * kAmplitude);
        EXPECT_LT(breaks.largestError(), 1e-3);
        EXPECT_LT(bridge.underrunFrames() - underrun, 3 * kCycle);
        if (backlog > 0) {
            EXPECT_GT(bridge.droppedFrames(), backlog - std::size_t(kTarget));
        } else {
            EXPECT_EQ(bridge.droppedFrames(), 0u);
        }
    }
}

// A microphone whose deliveries now and then come 60 ms late (a loaded machine), against a target
// of 30 ms: with a fixed target every late delivery breaks the audio; a target that doubles after
// each run-dry stops breaking once it covers the lateness, and clear() starts over from the first.
TEST(ClockBridgeTest, LateDeliveriesGrowTheTargetUntilTheyNoLongerBreak)
{
    struct Row
    {
        const char* name;
        std::size_t maxTarget;
        bool breaksAtTheEnd;
    };
    for (const Row& row :
         {Row{"fixed", 0, true}, Row{"growing", 8 * std::size_t(kTarget), false}}) {
        SCOPED_TRACE(row.name);
        ClockBridge::Settings settings = mono();
        settings.maxTargetFrames = row.maxTarget;
        ClockBridge bridge(settings);
        TwoClocks clocks(bridge, 1);
        clocks.runUntil(2.0, [](const TwoClocks::Cycle&) {});
        ASSERT_EQ(bridge.underrunFrames(), 0u);

        constexpr std::size_t kLateChunks = 6; // 60 ms
        std::vector<std::uint64_t> underrunPerLateness;
        for (int late = 0; late < 6; ++late) {
            const std::uint64_t before = bridge.underrunFrames();
            clocks.delivering = false;
            clocks.runUntil(clocks.seconds() + double(kLateChunks * kChunk) / kRate,
                            [](const TwoClocks::Cycle&) {});
            clocks.delivering = true;
            clocks.deliverAtOnce(kLateChunks * kChunk);
            clocks.runUntil(clocks.seconds() + 1.0, [](const TwoClocks::Cycle&) {});
            underrunPerLateness.push_back(bridge.underrunFrames() - before);
        }
        EXPECT_GT(underrunPerLateness.front(), 0u);
        EXPECT_EQ(underrunPerLateness.back() > 0, row.breaksAtTheEnd);
        EXPECT_EQ(underrunPerLateness[4] > 0, row.breaksAtTheEnd);
        EXPECT_LE(bridge.targetFrames(), double(std::max(row.maxTarget, std::size_t(kTarget))));
        EXPECT_EQ(bridge.droppedFrames(), 0u);

        bridge.clear();
        EXPECT_EQ(bridge.targetFrames(), kTarget);
    }
}

// The silence a run-dry puts into the microphone's track stands in for its voice: it counts as
// starved, frame for frame, and is told as one episode once the voice plays again, as far as the
// microphone goes on delivering. When the late voice then comes at once, the backlog thrown away
// is the voice of those same moments: nothing more counts. One that delivers nothing for longer
// than the largest reserve has stopped (unplugged, paused), and its silence counts for nothing,
// also when it comes back later.
TEST(ClockBridgeTest, TheSilenceOfARunDryCountsAsStarvedWhileTheMicrophoneGoesOn)
{
    struct Row
    {
        const char* name;
        double stallSeconds;
        bool comesBack;
        bool lateAudioAtOnce; // what it did not deliver comes when it comes back
        bool counts;
    };
    for (const Row& row : {Row{"late by 150 ms", 0.15, true, false, true},
                           Row{"stalled for 0.3 s", 0.3, true, false, true},
                           Row{"stalled for 0.3 s, then all at once", 0.3, true, true, true},
                           Row{"stalled for 0.8 s", 0.8, true, false, false},
                           Row{"stopped", 0.8, false, false, false}}) {
        SCOPED_TRACE(row.name);
        ClockBridge::Settings settings = mono();
        settings.targetFrames = 4096;
        settings.maxTargetFrames = 24000;
        ClockBridge bridge(settings);
        SilenceEpisodes episodes;
        bridge.reportEpisodesTo(&episodes);
        TwoClocks clocks(bridge, 1);
        clocks.runUntil(2.0, [](const TwoClocks::Cycle&) {});
        ASSERT_EQ(bridge.underrunFrames(), 0u);
        ASSERT_TRUE(episodes.take().episodes.empty());

        clocks.delivering = false;
        clocks.runUntil(clocks.seconds() + row.stallSeconds, [](const TwoClocks::Cycle&) {});
        clocks.delivering = row.comesBack;
        if (row.lateAudioAtOnce) {
            clocks.deliverAtOnce(std::size_t(row.stallSeconds * kRate));
        }
        clocks.runUntil(clocks.seconds() + 1.0, [](const TwoClocks::Cycle&) {});

        const std::uint64_t silence = bridge.underrunFrames();
        EXPECT_GT(silence, std::uint64_t(row.stallSeconds * kRate) / 2);
        std::vector<std::uint64_t> ranDry;
        for (const SilenceEpisode& episode : episodes.take().episodes) {
            if (episode.cause == SilenceEpisode::Cause::ranDry) {
                ranDry.push_back(episode.frames);
            }
            EXPECT_NE(episode.cause, SilenceEpisode::Cause::dropped);
        }
        EXPECT_EQ(bridge.droppedFrames(), 0u);
        if (row.counts) {
            EXPECT_EQ(bridge.starvedFrames(), silence);
            EXPECT_EQ(ranDry, std::vector<std::uint64_t>{silence});
        } else {
            EXPECT_EQ(bridge.starvedFrames(), 0u);
            EXPECT_TRUE(ranDry.empty());
        }
    }
}

// clear() (the microphone switched off): what was waiting and what the resampler held are gone;
// silence until new frames have built the reserve, and then only the new frames.
TEST(ClockBridgeTest, ClearingForgetsWhatWasWaitingAndHeld)
{
    ClockBridge bridge(ClockBridge::Settings{});
    common::AudioBuffer out(2, int(kCycle), int(kRate));
    testing::PureTone loud = tone();
    std::vector<float> frames(kCycle * 2);
    for (int cycle = 0; cycle < 100; ++cycle) {
        for (std::size_t i = 0; i < kCycle; ++i) {
            frames[2 * i] = frames[2 * i + 1] = loud.next();
        }
        bridge.write(frames.data(), kCycle);
        bridge.read(out);
    }
    ASSERT_GT(std::abs(out.channel(0)[100]), 0.0F);

    bridge.clear();
    for (int cycle = 0; cycle < 10; ++cycle) {
        bridge.read(out);
        for (int c = 0; c < 2; ++c) {
            for (const float sample : out.channel(c)) {
                ASSERT_EQ(sample, 0.0F) << "cycle " << cycle;
            }
        }
    }
    std::fill(frames.begin(), frames.end(), 0.1F);
    float lowest = 1.0F;
    float highest = -1.0F;
    for (int cycle = 0; cycle < 30; ++cycle) {
        bridge.write(frames.data(), kCycle);
        bridge.read(out);
        for (int c = 0; c < 2; ++c) {
            for (const float sample : out.channel(c)) {
                lowest = std::min(lowest, sample);
                highest = std::max(highest, sample);
            }
        }
    }
    EXPECT_NEAR(out.channel(0)[kCycle - 1], 0.1F, 1e-4F);
    // The tone (±0.5) is gone; the new level rings at its onset.
    EXPECT_GT(lowest, -0.05F);
    EXPECT_LT(highest, 0.15F);
    EXPECT_EQ(bridge.underrunFrames(), 0u);
    EXPECT_EQ(bridge.droppedFrames(), 0u);
}

// After construction, neither side allocates whatever happens: drift either way and beyond the
// ratio's bounds, a gap, bad samples, a run-dry, a backlog, an overfull buffer, clear().
TEST(ClockBridgeTest, NeitherSideAllocatesAfterConstruction)
{
    if (!ZELVOR_COUNTS_ALLOCATIONS) {
        GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
    }
    ClockBridge::Settings settings;
    settings.capacityFrames = 8000;
    settings.highWaterFrames = 2400;
    ClockBridge bridge(settings);
    SilenceEpisodes episodes;
    bridge.reportEpisodesTo(&episodes);
    TwoClocks clocks(bridge, 2);
    int chunks = 0;
    clocks.alter = [&chunks](std::vector<float>& chunk) {
        if (++chunks % 500 == 0) {
            chunk[7] = std::numeric_limits<float>::quiet_NaN();
        }
    };
    const std::function<void(const TwoClocks::Cycle&)> nothing = [](const TwoClocks::Cycle&) {
    };
    constexpr std::size_t kBacklog = 20000;
    std::vector<float> backlog(kBacklog * 2, 0.25F);

    t_countAllocations = true;
    g_allocations = 0;
    for (const double ppm : {3000.0, -3000.0, 9000.0, -9000.0, 0.0}) {
        clocks.ppm = ppm;
        clocks.runUntil(clocks.seconds() + 20.0, nothing);
    }
    bridge.write(nullptr, kChunk);
    clocks.delivering = false;
    clocks.runUntil(clocks.seconds() + 1.0, nothing);
    bridge.write(backlog.data(), kBacklog);
    clocks.delivering = true;
    clocks.runUntil(clocks.seconds() + 5.0, nothing);
    bridge.clear();
    clocks.runUntil(clocks.seconds() + 5.0, nothing);
    t_countAllocations = false;

    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_GT(bridge.underrunFrames(), 0u);
    EXPECT_GT(bridge.droppedFrames(), kBacklog - settings.capacityFrames);
    EXPECT_FALSE(episodes.take().episodes.empty());
}

// The microphone's stream writes on its own thread while the cycles read on another, each
// running ahead as far as its data lets it (the cycles never ahead of the microphone's time, the
// microphone at most 20 ms ahead of theirs): the tone arrives whole, nothing dropped or missing.
TEST(ClockBridgeConcurrency, TheStreamAndTheCyclesOnTheirOwnThreads)
{
    ClockBridge bridge(ClockBridge::Settings{});
    std::atomic<std::uint64_t> chunksWritten{0};
    std::atomic<std::uint64_t> cyclesRead{0};
    std::atomic<bool> finished{false};
    std::thread microphone([&] {
        testing::PureTone source = tone();
        std::vector<float> chunk(kChunk * 2);
        for (std::uint64_t k = 0; !finished.load(); ++k) {
            while (k * kChunk > cyclesRead.load() * kCycle + 960 && !finished.load()) {
                std::this_thread::yield();
            }
            for (std::size_t i = 0; i < kChunk; ++i) {
                chunk[2 * i] = chunk[2 * i + 1] = source.next();
            }
            bridge.write(chunk.data(), kChunk);
            chunksWritten.store(k + 1);
        }
    });

    common::AudioBuffer out(2, int(kCycle), int(kRate));
    testing::ToneBreakDetector breaks = breakDetector();
    std::uint64_t onset = 0;
    for (std::uint64_t m = 0; m < 1000; ++m) {
        while ((m + 1) * kCycle > chunksWritten.load() * kChunk) {
            std::this_thread::yield();
        }
        bridge.read(out);
        if (onset == 0 && out.channel(0)[kCycle - 1] != 0.0F) {
            onset = m;
        }
        if (onset > 0 && m == onset + 20) {
            breaks.arm();
        }
        breaks.feed(out.channel(1), bridge.ratio());
        cyclesRead.store(m + 1);
    }
    finished.store(true);
    microphone.join();

    EXPECT_GT(onset, 0u);
    EXPECT_LT(onset, 5u);
    EXPECT_LT(breaks.largestError(), 1e-3);
    EXPECT_EQ(bridge.underrunFrames(), 0u);
    EXPECT_EQ(bridge.droppedFrames(), 0u);
}

} // namespace
} // namespace zelvor::audio::internal
