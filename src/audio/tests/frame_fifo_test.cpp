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

    // More than 300 frames waiting: the oldest go, back down to the reserve. The first 30 of
    // them are the late audio of the moments the silence after running dry stood in for, counted
    // once already, as starved.
    fifo.write(numbered(1000, 500).data(), 500);
    EXPECT_EQ(fifo.read(out.data(), 50, false, nullptr), 50u);
    EXPECT_EQ(left(out)[0], 1400.0F);
    EXPECT_EQ(fifo.starvedFrames(), 30u);
    EXPECT_EQ(fifo.droppedFrames(), 400u - 30u);

    // Summing into what is there, and a full FIFO drops (and counts) what does not fit.
    std::vector<float> sum(std::size_t{50} * 2, 1.0F);
    EXPECT_EQ(fifo.read(sum.data(), 50, true, out.data()), 50u);
    EXPECT_EQ(left(sum)[0], 1451.0F);
    EXPECT_EQ(fifo.write(numbered(0, 1200).data(), 1200), 1000u);
    EXPECT_EQ(fifo.droppedFrames(), 600u - 30u);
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
    // Below the grown reserve nothing plays; above it plus the headroom, the oldest go, less the
    // late audio of the 100 frames of silence since it last ran dry, counted as starved.
    fifo.write(numbered(next, 399).data(), 399);
    EXPECT_EQ(fifo.read(out.data(), 50, false, nullptr), 0u);
    fifo.write(numbered(next + 399, 300).data(), 300);
    const std::uint64_t dropped = fifo.droppedFrames();
    EXPECT_EQ(fifo.read(out.data(), 50, false, nullptr), 50u);
    EXPECT_EQ(fifo.droppedFrames() - dropped, 699u - 400u - 100u);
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

// What it throws away is told as one episode per stretch of trouble and per reason: a stretch
// goes on while drops keep coming, and ends once the reads have taken a whole second's worth of
// frames (48000) without a new one, or at clear(). What did not fit (no room) and what was
// trimmed (a source running ahead) are told apart.
TEST(FrameFifoTest, AudioThrownAwayIsToldOncePerStretchAndReason)
{
    struct Row
    {
        const char* name;
        std::size_t capacity;
        std::size_t highWater;
        Cause cause;
        std::uint64_t perBurst; // thrown away by a burst of 110 frames into an empty FIFO
    };
    // No reserve; reads of 50 frames.
    for (const Row& row : {Row{"no room", 100, 100, Cause::dropped, 10},
                           Row{"trimmed", 1000, 100, Cause::ranAhead, 110}}) {
        SCOPED_TRACE(row.name);
        FrameFifo fifo(2, row.capacity, 0, row.highWater);
        SilenceEpisodes episodes;
        fifo.reportEpisodesTo(&episodes);
        std::vector<float> out(std::size_t{50} * 2);
        const auto readFrames = [&](std::size_t frames) {
            for (std::size_t read = 0; read < frames; read += 50) {
                fifo.read(out.data(), 50, false, nullptr);
            }
        };
        const auto burst = [&] {
            fifo.write(numbered(1, 110).data(), 110);
        };

        // Three seconds of mild overload, a burst every half second: one stretch, told only once
        // a whole second of reads has found no more.
        for (int half = 0; half < 6; ++half) {
            burst();
            readFrames(24000);
            ASSERT_TRUE(told(episodes).empty()) << "told in the middle of the stretch";
        }
        // The read that met the last burst found a drop: 50 frames short of a clean second.
        readFrames(48000 - 24000);
        EXPECT_TRUE(told(episodes).empty()) << "told before a clean second";
        readFrames(50);
        EXPECT_EQ(told(episodes), (Told{{row.cause, 6 * row.perBurst}}));
        EXPECT_EQ(fifo.droppedFrames(), 6 * row.perBurst);
        readFrames(96000);
        EXPECT_TRUE(told(episodes).empty());

        // clear() ends the stretch under way at once.
        burst();
        readFrames(100);
        fifo.clear();
        EXPECT_EQ(told(episodes), (Told{{row.cause, row.perBurst}}));
    }
}

// The silence of a gap the server reports is no audio: counted once, as starved, whether it
// fits or not; when it is trimmed later, only the audio among what was trimmed counts as dropped.
TEST(FrameFifoTest, AGapCountsOnceWhereverItsSilenceGoes)
{
    struct Write
    {
        bool gap;
        std::size_t frames;
    };
    struct Row
    {
        const char* name;
        std::vector<Write> writes;
        std::uint64_t starved;
        std::uint64_t dropped;
        bool exact; // otherwise: dropped at most this many, never more
    };
    const auto inTurn = [](int times, std::size_t audio, std::size_t gap) {
        std::vector<Write> writes;
        for (int i = 0; i < times; ++i) {
            writes.push_back({false, audio});
            writes.push_back({true, gap});
        }
        return writes;
    };
    // Room for 9600 frames, a reserve of 1000, trimmed back to it above 2000: the first read
    // trims all but the newest 1000 frames.
    const std::vector<Row> rows = {
        {"into a full buffer", {{false, 9600}, {true, 4800}}, 4800, 8600, true},
        {"trimmed later", {{false, 500}, {true, 4800}, {false, 500}}, 4800, 500, true},
        {"half of it fits, and is trimmed", {{false, 7000}, {true, 4800}}, 4800, 7000, true},
        {"gaps and audio in turn", inTurn(10, 300, 200), 2000, 2400, true},
        {"more gaps waiting than are listed", inTurn(100, 30, 20), 2000, 2400, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FrameFifo fifo(2, 9600, 1000, 2000);
        std::size_t next = 1;
        for (const Write& write : row.writes) {
            fifo.write(write.gap ? nullptr : numbered(next, write.frames).data(), write.frames);
            next += write.frames;
        }
        EXPECT_EQ(fifo.starvedFrames(), row.starved);
        std::vector<float> out(std::size_t{50} * 2);
        fifo.read(out.data(), 50, false, nullptr);
        EXPECT_EQ(fifo.starvedFrames(), row.starved);
        if (row.exact) {
            EXPECT_EQ(fifo.droppedFrames(), row.dropped);
        } else {
            EXPECT_LE(fifo.droppedFrames(), row.dropped);
        }
    }
}

// A stream that has stopped for good: drain() plays what is left, below the reserve too, then
// silence that stands in for nothing.
TEST(FrameFifoTest, DrainingPlaysWhatIsLeftWithoutWaitingForTheReserve)
{
    struct Row
    {
        const char* name;
        std::size_t delivered;
        std::size_t readBefore;           // frames read the usual way before the stream ends
        std::vector<std::size_t> drained; // what each drain of 50 frames gives
        float first;                      // the first frame drained
    };
    // A reserve of 100 frames.
    for (const Row& row : {Row{"still filling its reserve", 80, 50, {50, 30, 0}, 1.0F},
                           Row{"playing", 130, 100, {30, 0}, 101.0F},
                           Row{"nothing left", 100, 100, {0}, 0.0F}}) {
        SCOPED_TRACE(row.name);
        FrameFifo fifo(2, 1000, 100, 300);
        SilenceEpisodes episodes;
        fifo.reportEpisodesTo(&episodes);
        std::vector<float> out(std::size_t{50} * 2);
        fifo.write(numbered(1, row.delivered).data(), row.delivered);
        for (std::size_t read = 0; read < row.readBefore; read += 50) {
            fifo.read(out.data(), 50, false, nullptr);
        }
        const std::uint64_t underrun = fifo.underrunFrames();
        for (std::size_t i = 0; i < row.drained.size(); ++i) {
            EXPECT_EQ(fifo.drain(out.data(), 50, false, nullptr), row.drained[i]);
            if (i == 0) {
                EXPECT_EQ(left(out)[0], row.first);
            }
        }
        EXPECT_EQ(left(out), std::vector<float>(50, 0.0F));
        EXPECT_EQ(fifo.availableFrames(), 0u);
        EXPECT_EQ(fifo.underrunFrames(), underrun);
        fifo.clear();
        EXPECT_EQ(fifo.starvedFrames(), 0u);
        EXPECT_TRUE(told(episodes).empty());
    }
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
