#include "streaming/send_backlog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelvor::streaming {
namespace {

constexpr std::int64_t kChunkFrames = 960; // 20 ms
constexpr std::int64_t kSecond = 48'000;   // frames
constexpr int k128k = 128'000;

/// A stream fed one 20 ms chunk at a time while a link carries a share of it: at each chunk the
/// link has carried its share, then the chunk is offered. Answers, per chunk, whether it was
/// dropped, so that the runs of drops can be read.
struct Feed
{
    std::int64_t chunkBytes = 320; // 128 kbit/s
    double carriedShare = 1.0;     // of the bytes written per chunk
};

std::vector<bool> play(SendBacklog& backlog, const std::vector<Feed>& phases, int chunksEach)
{
    std::vector<bool> dropped;
    double carriedSoFar = 0.0;
    std::int64_t carried = 0;
    for (const Feed& phase : phases) {
        for (int i = 0; i < chunksEach; ++i) {
            carriedSoFar += static_cast<double>(phase.chunkBytes) * phase.carriedShare;
            carried = std::min(static_cast<std::int64_t>(carriedSoFar), backlog.bytesWritten());
            carriedSoFar = static_cast<double>(carried);
            backlog.measure(backlog.bytesWritten() - carried, k128k);
            dropped.push_back(backlog.offer(phase.chunkBytes, kChunkFrames) ==
                              SendBacklog::Verdict::drop);
        }
    }
    return dropped;
}

/// The runs of dropped chunks: how many, and their lengths.
std::vector<int> dropRuns(const std::vector<bool>& dropped)
{
    std::vector<int> runs;
    bool inRun = false;
    for (const bool drop : dropped) {
        if (drop && !inRun) {
            runs.push_back(0);
        }
        if (drop) {
            ++runs.back();
        }
        inRun = drop;
    }
    return runs;
}

// What the link carried and what waits, as measurements find them: chunks leave as the bytes
// before them go, the header is no audio carried, waiting bytes of no chunk (a TLS record's own)
// count as audio at the bitrate being sent, and what has gone stays gone.
TEST(SendBacklog, MeasuresWhatWasCarriedAndTheAudioWaiting)
{
    struct Step
    {
        const char* what;
        std::int64_t offerBytes; // 0: no offer, a measurement
        std::int64_t offerFrames;
        std::int64_t waitingBytes;
        SendBacklog::Progress expected;
    };
    const Step steps[] = {
        {"the header alone", 0, 0, 100, {0, 0}},
        {"a chunk written", 1000, kChunkFrames, 1000, {0, kChunkFrames}},
        {"another", 1000, kChunkFrames, 2000, {0, 2 * kChunkFrames}},
        {"half of the first gone", 0, 0, 1500, {500, 2 * kChunkFrames}},
        {"the first gone", 0, 0, 1000, {500, kChunkFrames}},
        {"a measurement finding more: nothing taken back", 0, 0, 1200, {0, kChunkFrames}},
        {"all gone", 0, 0, 0, {1000, 0}},
        {"TLS bytes beyond the stream's 2100: 16 000 bytes at 128 kbit/s are a second",
         0,
         0,
         2100 + 16'000,
         {0, kSecond}},
    };
    SendBacklog backlog({5 * kSecond, 5 * kSecond / 2});
    backlog.start(100);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.offerBytes > 0) {
            ASSERT_EQ(backlog.offer(step.offerBytes, step.offerFrames),
                      SendBacklog::Verdict::write);
        }
        EXPECT_EQ(backlog.measure(step.waitingBytes, k128k), step.expected);
    }
}

// An overflow costs one run of dropped chunks, down to the low mark: the link that carries 60 %
// of the stream overflows the 5 s cap once, then the drops go on until half the cap is left, and
// the kept audio resumes. A step down (the same audio in fewer bytes, which the link then
// carries) drains what waits: no chunk among kept ones is ever dropped (no stutter). A link
// that carries all never drops. A chunk without audio is never dropped.
TEST(SendBacklog, AnOverflowDropsOneRunDownToTheLowMark)
{
    struct Row
    {
        const char* what;
        std::vector<Feed> phases; // each 15 s (750 chunks)
        std::vector<int> runs;    // the runs of dropped chunks, in chunks
    };
    // At 60 %, 5 s of audio waits after 12.5 s (625 chunks): chunk 626 overflows. The run goes
    // on while the 2.5 s over the low mark drain at 60 %: 2.5 s / 0.6 = 4.17 s, 208 chunks.
    // Then the backlog grows again from the low mark: 2.5 s more after 6.25 s (313 chunks).
    const Row rows[] = {
        {"a link that carries all", {{320, 1.0}, {320, 1.0}}, {}},
        {"a link that carries 60 %: one run per episode", {{320, 0.6}, {320, 0.6}}, {209, 209}},
        {"a step down to half the bytes, which the link carries", {{320, 0.6}, {160, 1.2}}, {209}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SendBacklog backlog({5 * kSecond, 5 * kSecond / 2});
        backlog.start(0);
        const std::vector<bool> dropped = play(backlog, row.phases, 750);
        const std::vector<int> runs = dropRuns(dropped);
        ASSERT_EQ(runs.size(), row.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_NEAR(runs[i], row.runs[i], 3) << "run " << i;
        }
        EXPECT_EQ(backlog.overflows(), static_cast<std::int64_t>(row.runs.size()));
        std::int64_t droppedChunks = 0;
        for (const int run : runs) {
            droppedChunks += run;
        }
        EXPECT_EQ(backlog.droppedFrames(), droppedChunks * kChunkFrames);
        EXPECT_LE(backlog.waitingFrames(), 5 * kSecond);
    }

    SendBacklog backlog({kSecond, kSecond / 2});
    backlog.start(0);
    ASSERT_EQ(backlog.offer(100, 2 * kSecond), SendBacklog::Verdict::drop);
    EXPECT_EQ(backlog.offer(50, 0), SendBacklog::Verdict::write) << "an end-of-stream page";
}

// A stream that ends before its backlog was carried loses that audio: abandon() answers it (the
// client counts it as dropped) and the next stream starts empty.
TEST(SendBacklog, AnEndedStreamAnswersTheAudioItLost)
{
    SendBacklog backlog({5 * kSecond, 5 * kSecond / 2});
    backlog.start(50);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(backlog.offer(320, kChunkFrames), SendBacklog::Verdict::write);
    }
    backlog.measure(std::int64_t{2} * 320, k128k); // two chunks carried
    EXPECT_EQ(backlog.abandon(), 2 * kChunkFrames);
    EXPECT_EQ(backlog.waitingFrames(), 0);
    EXPECT_EQ(backlog.abandon(), 0);
}

} // namespace
} // namespace zelvor::streaming
