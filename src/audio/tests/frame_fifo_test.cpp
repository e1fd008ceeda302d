#include "audio/internal/frame_fifo.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zelvor::audio::internal {
namespace {

std::vector<float> numbered(std::size_t first, std::size_t frames)
{
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[2 * i] = samples[2 * i + 1] = float(first + i);
    }
    return samples;
}

// Mono view of what a read gave: the left sample of each frame.
std::vector<float> left(const std::vector<float>& interleaved)
{
    std::vector<float> out;
    for (std::size_t i = 0; i < interleaved.size(); i += 2) {
        out.push_back(interleaved[i]);
    }
    return out;
}

TEST(FrameFifoTest, WaitsForItsReserveAndKeepsTheDelayBounded)
{
    // Room for 1000 frames, 100 frames of reserve, trimmed above 300.
    FrameFifo fifo(2, 1000, 100, 300);
    std::vector<float> out(std::size_t{50} * 2);

    // Below the reserve: silence, nothing taken.
    fifo.write(numbered(1, 80).data(), 80);
    EXPECT_EQ(fifo.read(out.data(), 50, false, nullptr), 0u);
    EXPECT_EQ(left(out), std::vector<float>(50, 0.0F));
    EXPECT_EQ(fifo.availableFrames(), 80u);

    // The reserve reached: frames in order until it runs dry, then silence and a new reserve.
    fifo.write(numbered(81, 40).data(), 40);
    EXPECT_EQ(fifo.read(out.data(), 50, false, nullptr), 50u);
    EXPECT_EQ(left(out)[0], 1.0F);
    EXPECT_EQ(left(out)[49], 50.0F);
    EXPECT_EQ(fifo.read(out.data(), 50, false, nullptr), 50u);
    EXPECT_EQ(fifo.read(out.data(), 50, false, nullptr), 20u);
    EXPECT_EQ(left(out)[19], 120.0F);
    EXPECT_EQ(left(out)[20], 0.0F);
    EXPECT_EQ(fifo.underrunFrames(), 50u + 30u);

    // More than 300 frames waiting: the oldest go, back down to the reserve.
    fifo.write(numbered(1000, 500).data(), 500);
    EXPECT_EQ(fifo.read(out.data(), 50, false, nullptr), 50u);
    EXPECT_EQ(left(out)[0], 1400.0F);
    EXPECT_EQ(fifo.droppedFrames(), 400u);

    // Summing into what is there, and a full FIFO drops (and counts) what does not fit.
    std::vector<float> sum(std::size_t{50} * 2, 1.0F);
    EXPECT_EQ(fifo.read(sum.data(), 50, true, out.data()), 50u);
    EXPECT_EQ(left(sum)[0], 1451.0F);
    EXPECT_EQ(fifo.write(numbered(0, 1200).data(), 1200), 1000u);
    EXPECT_EQ(fifo.droppedFrames(), 600u);
    // A gap in the stream is written as silence.
    fifo.clear();
    fifo.write(nullptr, 150);
    EXPECT_EQ(fifo.read(out.data(), 50, false, nullptr), 50u);
    EXPECT_EQ(left(out), std::vector<float>(50, 0.0F));
}

TEST(FrameFifoTest, EachRunDryDoublesTheReserveUpToItsMostAndTrimsAboveIt)
{
    // A reserve of 100 frames that may grow to 400, trimmed 200 frames above the reserve.
    FrameFifo fifo(2, 2000, 100, 300, 400);
    std::vector<float> out(std::size_t{50} * 2);
    std::size_t next = 1;
    const auto runDry = [&] {
        const std::size_t reserve = fifo.reserveFrames();
        fifo.write(numbered(next, reserve).data(), reserve);
        next += reserve;
        while (fifo.read(out.data(), 50, false, nullptr) == 50) {
        }
    };
    for (const std::size_t grown : {200u, 400u, 400u}) {
        runDry();
        EXPECT_EQ(fifo.reserveFrames(), grown);
    }
    // Below the grown reserve nothing plays; above it plus the headroom, the oldest go.
    fifo.write(numbered(next, 399).data(), 399);
    EXPECT_EQ(fifo.read(out.data(), 50, false, nullptr), 0u);
    fifo.write(numbered(next + 399, 300).data(), 300);
    const std::uint64_t dropped = fifo.droppedFrames();
    EXPECT_EQ(fifo.read(out.data(), 50, false, nullptr), 50u);
    EXPECT_EQ(fifo.droppedFrames() - dropped, 699u - 400u);
    EXPECT_EQ(left(out)[0], float(next + 299));

    fifo.clear();
    EXPECT_EQ(fifo.reserveFrames(), 100u);
}

using Cause = SilenceEpisode::Cause;
using Told = std::vector<std::pair<Cause, std::uint64_t>>;

Told told(SilenceEpisodes& episodes)
{
    Told list;
    for (const SilenceEpisode& episode : episodes.take().episodes) {
        list.emplace_back(episode.cause, episode.frames);
    }
    return list;
}

// What it throws away (what did not fit, what it trimmed) is one episode for the drops found by
// consecutive reads, told by the first read that finds none new, or by clear().
TEST(FrameFifoTest, AudioThrownAwayIsToldOncePerStretch)
{
    // No reserve, room for 300 frames, trimmed above 200.
    FrameFifo fifo(2, 300, 0, 200);
    SilenceEpisodes episodes;
    fifo.reportEpisodesTo(&episodes);
    std::vector<float> out(std::size_t{50} * 2);
    const auto deliver = [&](std::size_t frames) {
        fifo.write(numbered(1, frames).data(), frames);
    };
    deliver(250);
    deliver(100);                              // 50 do not fit
    fifo.read(out.data(), 50, false, nullptr); // trims all 300: it keeps no reserve
    EXPECT_TRUE(told(episodes).empty()) << "told before the stretch was over";
    deliver(30);
    fifo.read(out.data(), 50, false, nullptr);
    fifo.read(out.data(), 50, false, nullptr);
    EXPECT_EQ(told(episodes), (Told{{Cause::dropped, 50 + 300}}));
    EXPECT_EQ(fifo.droppedFrames(), 350u);

    deliver(290);
    deliver(20); // 10 do not fit
    fifo.read(out.data(), 50, false, nullptr);
    fifo.clear();
    EXPECT_EQ(told(episodes), (Told{{Cause::dropped, 10 + 300}}));
}

TEST(FrameFifoTest, SilenceCountsAsStarvedOnlyWhileTheStreamGoesOnDelivering)
{
    // A reserve of 100 frames that may grow to 400; reads of 50 frames.
    std::vector<float> out(std::size_t{50} * 2);
    const auto read = [&](FrameFifo& fifo, int times) {
        for (int i = 0; i < times; ++i) {
            fifo.read(out.data(), 50, false, nullptr);
        }
    };
    const auto deliver = [](FrameFifo& fifo, std::size_t frames) {
        fifo.write(numbered(1, frames).data(), frames);
    };

    // The first reserve filling is no shortfall.
    FrameFifo fifo(2, 1000, 100, 300, 400);
    SilenceEpisodes episodes;
    fifo.reportEpisodesTo(&episodes);
    read(fifo, 3);
    deliver(fifo, 100);
    read(fifo, 2);
    EXPECT_EQ(fifo.starvedFrames(), 0u);

    // Late: it runs dry and delivers again while its grown reserve fills. Every silent frame from
    // there until its frames play again is counted, and the episode once it is over.
    read(fifo, 1);
    deliver(fifo, 10);
    read(fifo, 1);
    EXPECT_EQ(fifo.starvations(), 0u) << "counted before it was over";
    deliver(fifo, 200);
    EXPECT_EQ(fifo.read(out.data(), 50, false, nullptr), 50u);
    EXPECT_EQ(fifo.starvedFrames(), 100u);
    EXPECT_EQ(fifo.starvations(), 1u);
    EXPECT_EQ(told(episodes), (Told{{Cause::ranDry, 100}}));

    // Stopped: once run dry, nothing comes for longer than the largest reserve; resuming later
    // only fills the reserve again.
    read(fifo, 4);
    read(fifo, 20);
    deliver(fifo, 400);
    EXPECT_EQ(fifo.read(out.data(), 50, false, nullptr), 50u);
    EXPECT_EQ(fifo.starvedFrames(), 100u);
    EXPECT_EQ(fifo.starvations(), 1u);
    EXPECT_TRUE(told(episodes).empty());

    // A gap the server reports stands in for audio as well.
    fifo.write(nullptr, 30);
    EXPECT_EQ(fifo.starvedFrames(), 130u);
    EXPECT_EQ(fifo.starvations(), 2u);
    EXPECT_EQ(told(episodes), (Told{{Cause::serverGap, 30}}));
}

} // namespace
} // namespace zelvor::audio::internal
