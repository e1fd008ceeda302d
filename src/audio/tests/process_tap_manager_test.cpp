#include "audio/internal/capture_cycle.h"
#include "audio/internal/capture_slots.h"
#include "audio/internal/silence_episodes.h"
#include "audio/internal/tap_diagnostic.h"
#include "audio/process_tap_manager.h"
#include "audio/testing/fake_audio_backend.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

using testing::FakeAudioBackend;
constexpr int kCycle = ProcessTapManager::kCycleFrames;
// Enough of an application's frames for its jitter buffer to start playing them.
constexpr std::size_t kReserve = internal::CaptureSlot::kReserveFrames;

model::AudioSource application(std::uint32_t clientIndex, const QString& name = u"App"_s)
{
    model::AudioSource source;
    source.id = clientIndex + 1;
    source.name = name;
    source.pid = std::int32_t(1000 + clientIndex);
    return source;
}

std::vector<float> constant(std::size_t frames, float left, float right)
{
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[2 * i] = left;
        samples[2 * i + 1] = right;
    }
    return samples;
}

/// A tap on the in-memory server, with every delivered buffer recorded (copied).
class ProcessTapTest : public ::testing::Test
{
protected:
    ProcessTapTest()
    {
        backend->clientList = {ClientInfo{3, u"Player"_s, {}, u"player"_s, 1003},
                               ClientInfo{4, u"Radio"_s, {}, u"radio"_s, 1004},
                               ClientInfo{9, u"Zelvor Broadcaster"_s, {}, {}, 1009}};
        backend->ownClient = 9;
        listen();
    }

    /// Records every buffer the tap delivers; again after each destroyTap().
    void listen()
    {
        tap.setOnAudioBuffer([this](const common::AudioBuffer& buffer) {
            received.push_back(buffer);
            objects.push_back(&buffer);
        });
    }

    void clock(std::size_t frames, float value = 0.0F)
    {
        const auto stream = backend->recordStream(u"speakers.monitor"_s, std::nullopt);
        ASSERT_TRUE(stream);
        const auto samples = constant(frames, value, value);
        backend->deliver(*stream, samples.data(), frames);
        tap.processPendingCycles();
    }

    void play(std::uint32_t sinkInput, std::size_t frames, float left, float right)
    {
        const auto stream = backend->recordStream(u"speakers.monitor"_s, sinkInput);
        ASSERT_TRUE(stream) << "sink input " << sinkInput << " is not recorded";
        const auto samples = constant(frames, left, right);
        backend->deliver(*stream, samples.data(), frames);
    }

    std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
    ProcessTapManager tap{backend, CycleDriver::caller};
    std::vector<common::AudioBuffer> received;
    std::vector<const common::AudioBuffer*> objects;
};

TEST_F(ProcessTapTest, EachKindOfSourceRecordsWhatItNames)
{
    const std::uint32_t player = backend->addSinkInput(3);
    const std::uint32_t player2 = backend->addSinkInput(3);
    const std::uint32_t radio = backend->addSinkInput(4);
    const std::uint32_t ours = backend->addSinkInput(9);
    const std::uint32_t orphan = backend->addSinkInput(std::nullopt);

    struct Row
    {
        const char* name;
        model::AudioSource source;
        bool excludeOwn;
        std::vector<std::uint32_t> followed; // sink inputs recorded besides the clock
        bool clockIsAudio;
    };
    const std::vector<Row> rows = {
        {"all system audio", model::AudioSource::systemWide(), false, {}, true},
        {"all but our own playback",
         model::AudioSource::systemWide(),
         true,
         {player, player2, radio, orphan},
         false},
        {"one application", application(3), false, {player, player2}, false},
        {"a composite",
         model::AudioSource::composite(u"Both"_s, {application(3), application(4)}),
         false,
         {player, player2, radio},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(tap.createTap(row.source, row.excludeOwn));
        std::vector<std::uint32_t> followed;
        int clocks = 0;
        for (const auto& stream : backend->openStreams()) {
            EXPECT_EQ(stream.record.sourceName, u"speakers.monitor"_s);
            if (stream.record.sinkInput) {
                followed.push_back(*stream.record.sinkInput);
            } else {
                ++clocks;
            }
        }
        std::sort(followed.begin(), followed.end());
        EXPECT_EQ(clocks, 1);
        EXPECT_EQ(followed, row.followed);
        EXPECT_EQ(std::find(followed.begin(), followed.end(), ours), followed.end())
            << "never our own playback";
        tap.destroyTap();
        EXPECT_TRUE(backend->openStreams().empty());
    }
}

TEST_F(ProcessTapTest, FailuresLeaveNothingBehindAndReadAsTheirTexts)
{
    struct Row
    {
        const char* name;
        model::AudioSource source;
        std::function<void(FakeAudioBackend&)> arrange;
        ProcessTapError::Kind kind;
        QString text;
    };
    BackendError refused{7, u"Connection refused"_s};
    const std::vector<Row> rows = {
        {"composite without components",
         model::AudioSource::composite(u"None"_s, {}),
         {},
         ProcessTapError::Kind::tapCreationFailed,
         u"Failed to create process tap (status: 560947818)"_s},
        {"application id 0",
         application(std::uint32_t(-1)),
         {},
         ProcessTapError::Kind::tapCreationFailed,
         u"Failed to create process tap (status: 560947818)"_s},
        {"application gone",
         application(42),
         {},
         ProcessTapError::Kind::missingTapUUID,
         u"Could not read tap UUID"_s},
        {"no output",
         model::AudioSource::systemWide(),
         [](FakeAudioBackend& b) { b.server.defaultSinkMonitor.clear(); },
         ProcessTapError::Kind::noOutputDevice,
         u"No default output device found"_s},
        {"monitor refused for system audio",
         model::AudioSource::systemWide(),
         [refused](FakeAudioBackend& b) {
             b.failRecordOpen = [refused](const RecordStreamRequest&) {
                 return refused;
             };
         },
         ProcessTapError::Kind::tapCreationFailed,
         u"Failed to create process tap (status: 7)"_s},
        {"clock refused for an application",
         application(3),
         [refused](FakeAudioBackend& b) {
             b.failRecordOpen = [refused](const RecordStreamRequest& request) {
                 return request.sinkInput ? std::nullopt : std::optional(refused);
             };
         },
         ProcessTapError::Kind::aggregateDeviceFailed,
         u"Failed to create aggregate device (status: 7)"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto fresh = std::make_shared<FakeAudioBackend>();
        fresh->clientList = backend->clientList;
        fresh->addSinkInput(3);
        if (row.arrange) {
            row.arrange(*fresh);
        }
        ProcessTapManager failing(fresh, CycleDriver::caller);
        const auto result = failing.createTap(row.source);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), row.kind);
        EXPECT_EQ(result.error().description(), row.text);
        EXPECT_FALSE(failing.isActive());
        EXPECT_TRUE(fresh->openStreams().empty());
        EXPECT_EQ(fresh->openedCount(), fresh->closedCount());
    }
}

TEST_F(ProcessTapTest, SystemAudioComesOutSampleForSampleInFixedBuffers)
{
    ASSERT_TRUE(tap.createTap(model::AudioSource::systemWide()));
    const auto stream = backend->recordStream(u"speakers.monitor"_s);
    ASSERT_TRUE(stream);
    // 5000 frames in one delivery (more than one cycle can hold), then 120 more: every frame
    // comes out once, in order, in 512-frame buffers; the rest waits for the next delivery.
    std::vector<float> ramp(std::size_t{5120} * 2);
    for (std::size_t i = 0; i < 5120; ++i) {
        ramp[2 * i] = float(i);
        ramp[2 * i + 1] = -float(i);
    }
    backend->deliver(*stream, ramp.data(), 5000);
    EXPECT_EQ(tap.processPendingCycles(), 9u);
    backend->deliver(*stream, ramp.data() + 10000, 120);
    EXPECT_EQ(tap.processPendingCycles(), 1u);

    ASSERT_EQ(received.size(), 10u);
    for (std::size_t cycle = 0; cycle < received.size(); ++cycle) {
        const auto& buffer = received[cycle];
        ASSERT_EQ(buffer.frameCount(), kCycle);
        ASSERT_EQ(buffer.channelCount(), 2);
        EXPECT_EQ(buffer.sampleRate(), 48000);
        for (int i = 0; i < kCycle; ++i) {
            const float expected = float(cycle * kCycle + std::size_t(i));
            ASSERT_EQ(buffer.channel(0)[std::size_t(i)], expected);
            ASSERT_EQ(buffer.channel(1)[std::size_t(i)], -expected);
        }
    }
    // Two buffers in turn: the one of cycle 3 is the one of cycle 1.
    EXPECT_EQ(objects[2], objects[0]);
    EXPECT_EQ(objects[3], objects[1]);
    EXPECT_NE(objects[0], objects[1]);
}

// Cycles that fell more than their second of room behind the output: what did not fit is thrown
// away, counted and told as one stretch once a second of cycles has thrown no more away; nothing
// is repeated. Capturing an application, the output's monitor only gives the beat: what it
// drops is no audio, neither counted nor told.
TEST_F(ProcessTapTest, TheMonitorsFramesThatFindNoRoomCountOnlyWhereTheyAreTheAudio)
{
    struct Row
    {
        const char* name;
        model::AudioSource source;
        std::uint64_t dropped;
    };
    backend->addSinkInput(3);
    const std::uint64_t over = 61440 - 48000; // 30 deliveries into room for 48000
    for (const Row& row : {Row{"all system audio", model::AudioSource::systemWide(), over},
                           Row{"an application", application(3), 0}}) {
        SCOPED_TRACE(row.name);
        ProcessTapManager fresh(backend, CycleDriver::caller);
        ASSERT_TRUE(fresh.createTap(row.source));
        const auto stream = backend->recordStream(u"speakers.monitor"_s, std::nullopt);
        ASSERT_TRUE(stream);
        const std::vector<float> audio = constant(std::size_t{2048}, 0.5F, 0.5F);
        for (int delivery = 0; delivery < 30; ++delivery) {
            backend->deliver(*stream, audio.data(), 2048);
        }
        EXPECT_EQ(fresh.droppedFrames(), row.dropped);
        EXPECT_EQ(fresh.processPendingCycles(), 48000u / kCycle);
        EXPECT_TRUE(fresh.takeSilenceEpisodes().episodes.empty()) << "told before it was over";
        // A second more, as it comes: the stretch is over.
        for (int delivery = 0; delivery < 24; ++delivery) {
            backend->deliver(*stream, audio.data(), 2048);
            fresh.processPendingCycles();
        }
        const SilenceEpisodeReport report = fresh.takeSilenceEpisodes();
        if (row.dropped > 0) {
            ASSERT_EQ(report.episodes.size(), 1u);
            EXPECT_EQ(report.episodes[0].cause, SilenceEpisode::Cause::dropped);
            EXPECT_EQ(report.episodes[0].frames, row.dropped);
        } else {
            EXPECT_TRUE(report.episodes.empty());
        }
        fresh.destroyTap();
        EXPECT_TRUE(fresh.takeSilenceEpisodes().episodes.empty());
        EXPECT_EQ(fresh.droppedFrames(), row.dropped);
        EXPECT_EQ(fresh.starvedFrames(), 0u);
    }
}

TEST_F(ProcessTapTest, AnApplicationsSilenceOrAbsenceStillGivesBuffersOfSilence)
{
    const std::uint32_t player = backend->addSinkInput(3);
    ASSERT_TRUE(tap.createTap(application(3)));

    // Paused: the application's stream sends nothing, the clock (carrying other sound) runs on.
    clock(std::size_t{kCycle} * 4, 0.9F);
    ASSERT_EQ(received.size(), 4u);
    // Playing: its frames come through, never the other sound on the output.
    play(player, kReserve, 0.25F, -0.25F);
    clock(std::size_t{kCycle} * 4, 0.9F);
    // Gone: the server ends the recording with the stream; what it delivered plays out, then
    // silence again.
    backend->removeSinkInput(player);
    clock(kReserve, 0.9F);
    const std::size_t heard = kReserve / kCycle; // cycles of the player's frames in all

    ASSERT_EQ(received.size(), 4 + heard + 4);
    for (std::size_t cycle = 0; cycle < received.size(); ++cycle) {
        const bool playing = cycle >= 4 && cycle < 4 + heard;
        for (int i = 0; i < kCycle; ++i) {
            ASSERT_EQ(received[cycle].channel(0)[std::size_t(i)], playing ? 0.25F : 0.0F)
                << "cycle " << cycle << " frame " << i;
            ASSERT_EQ(received[cycle].channel(1)[std::size_t(i)], playing ? -0.25F : 0.0F);
        }
    }
    EXPECT_TRUE(tap.isActive());
}

TEST_F(ProcessTapTest, FollowsTheApplicationsNewStreamsAndMovesOnly)
{
    const std::uint32_t first = backend->addSinkInput(3);
    ASSERT_TRUE(tap.createTap(application(3)));
    backend->removeSinkInput(first); // the next track opens a new stream
    const std::uint32_t second = backend->addSinkInput(3);
    const std::uint32_t stranger = backend->addSinkInput(4);
    EXPECT_TRUE(backend->recordStream(u"speakers.monitor"_s, second));
    EXPECT_FALSE(backend->recordStream(u"speakers.monitor"_s, stranger));

    // Moved to another output: recorded there, and only there.
    backend->moveSinkInput(second, 1, u"headphones.monitor"_s);
    EXPECT_TRUE(backend->recordStream(u"headphones.monitor"_s, second));
    EXPECT_FALSE(backend->recordStream(u"speakers.monitor"_s, second));

    const auto moved = backend->recordStream(u"headphones.monitor"_s, second);
    const auto samples = constant(kReserve, 0.5F, 0.5F);
    backend->deliver(*moved, samples.data(), kReserve);
    clock(std::size_t{kCycle} * 2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].channel(0)[0], 0.5F);
}

// A stream that ends, or moves to another output, plays out what it had delivered, its reserve
// too, before its slot is let go: listeners hear an application's last sound. The silence after
// an ended stream is no shortfall. A stream moved elsewhere is heard there after that play-out,
// once it holds the reserve the stream had: it had delivered nothing for four cycles before it
// moved, and the silence that leaves before its frames there counts as starved.
TEST_F(ProcessTapTest, AnEndedOrMovedStreamPlaysOutWhatItDelivered)
{
    struct Row
    {
        const char* name;
        bool moves; // to the headphones, where it plays on at 0.5; otherwise it ends
    };
    for (const Row row : {Row{"ends", false}, Row{"moves", true}}) {
        SCOPED_TRACE(row.name);
        const std::uint32_t player = backend->addSinkInput(3);
        ASSERT_TRUE(tap.createTap(application(3)));
        play(player, kReserve, 0.25F, 0.25F);
        clock(std::size_t{kCycle} * 4);
        received.clear();

        if (row.moves) {
            backend->moveSinkInput(player, 1, u"headphones.monitor"_s);
        } else {
            backend->removeSinkInput(player);
        }
        const auto there = backend->recordStream(u"headphones.monitor"_s, player);
        ASSERT_EQ(there.has_value(), row.moves);
        const auto moved = constant(kCycle, 0.5F, 0.5F);
        for (int cycle = 0; cycle < 20; ++cycle) {
            if (there) {
                backend->deliver(*there, moved.data(), kCycle);
            }
            clock(kCycle);
        }

        // What was left after four cycles; the moved stream's reserve fills in its 16th.
        const std::size_t left = (kReserve - std::size_t{kCycle} * 4) / kCycle;
        const std::size_t refilled = kReserve / kCycle - 1;
        const std::uint64_t silence = row.moves ? (refilled - left) * kCycle : 0;
        ASSERT_EQ(received.size(), 20u);
        for (std::size_t cycle = 0; cycle < received.size(); ++cycle) {
            const float expected =
                (cycle < left ? 0.25F : 0.0F) + (row.moves && cycle >= refilled ? 0.5F : 0.0F);
            ASSERT_EQ(received[cycle].channel(0)[0], expected) << "cycle " << cycle;
            ASSERT_EQ(received[cycle].channel(0)[kCycle - 1], expected) << "cycle " << cycle;
        }
        EXPECT_EQ(tap.starvedFrames(), silence);
        const SilenceEpisodeReport report = tap.takeSilenceEpisodes();
        if (silence == 0) {
            EXPECT_TRUE(report.episodes.empty());
        } else {
            ASSERT_EQ(report.episodes.size(), 1u);
            EXPECT_EQ(report.episodes[0].cause, SilenceEpisode::Cause::ranDry);
            EXPECT_EQ(report.episodes[0].frames, silence);
        }
        tap.destroyTap();
        listen();
        received.clear();
        backend->removeSinkInput(player);
    }
}

// A stream's frames, marked: the left channel holds the stream's flag (1, 2, 4: a sum shows two
// streams at once), the right one the frame's number in that stream, from 1.
struct MarkedStream
{
    std::uint32_t sinkInput = 0;
    QString monitor;
    float flag = 0.0F;
    std::size_t delivered = 0;
};

/// A stretch of the capture: one stream's frames in a row, or silence (flag 0).
struct Stretch
{
    float flag = 0.0F;
    std::size_t firstNumber = 0; ///< of the stream's frames
    std::size_t frames = 0;
};

/// The stretches of the left and right channels of buffers, a stream's frames in their order.
::testing::AssertionResult stretchesOf(const std::vector<common::AudioBuffer>& buffers,
                                       std::vector<Stretch>& stretches)
{
    std::size_t at = 0;
    for (const auto& buffer : buffers) {
        for (std::size_t i = 0; i < std::size_t(buffer.frameCount()); ++i, ++at) {
            const float flag = buffer.channel(0)[i];
            const auto number = std::size_t(buffer.channel(1)[i]);
            if (flag != 0.0F && flag != 1.0F && flag != 2.0F && flag != 4.0F) {
                return ::testing::AssertionFailure() << "two streams at once at frame " << at;
            }
            if (!stretches.empty() && stretches.back().flag == flag &&
                (flag == 0.0F ||
                 number == stretches.back().firstNumber + stretches.back().frames)) {
                ++stretches.back().frames;
                continue;
            }
            if (!stretches.empty() && stretches.back().flag == flag) {
                return ::testing::AssertionFailure()
                       << "stream " << flag << " skips from frame "
                       << stretches.back().firstNumber + stretches.back().frames - 1 << " to "
                       << number << " at frame " << at;
            }
            stretches.push_back(Stretch{flag, number, 1});
        }
    }
    return ::testing::AssertionSuccess();
}

/// Whether the left channel ever holds the sum of the flags of streams a and b.
bool heardTogether(const std::vector<common::AudioBuffer>& buffers, float a, float b)
{
    return std::any_of(buffers.begin(), buffers.end(), [a, b](const common::AudioBuffer& buffer) {
        const auto left = buffer.channel(0);
        return std::find(left.begin(), left.end(), a + b) != left.end();
    });
}

// An application's next stream (it moved to another output, or it ended and the application
// opened a new one) plays from where what its last stream delivered has played out: never under
// it, even after that stream's reserve grew, and right after it when nothing was lost between
// them. Audio lost between them leaves silence that counts as starved and is told as a run-dry.
// A new stream announced before the server names its output keeps the recording made at the
// announcement when the output is named: letting it go there would lose what plays meanwhile.
// Another application's stream, or one the application opens while its earlier one still plays,
// is summed as it comes.
TEST_F(ProcessTapTest, AnApplicationsNextStreamPlaysFromWhereItsLastOnesPlayOutEnds)
{
    enum class Seam
    {
        ends,             // the stream ends; the application opens another at once
        endsUnnamed,      // the same, and the server names the new stream's output only later
        reconnects,       // the same, from a new connection of the application's process
        endsToNothing,    // the same, but the other stream never delivers
        moves,            // to the headphones
        movesTwice,       // and again, while its stream there still waits
        otherApplication, // the stream ends; another application starts playing
        alongside,        // the application opens a second stream while the first plays on
    };
    struct Row
    {
        const char* name;
        std::size_t reserve; // the first stream's, grown as it ran dry
        Seam seam;
        std::size_t hole; // frames between the first stream's last delivery and the next's first
    };
    constexpr std::size_t kGrown = 2 * kReserve;
    constexpr std::size_t kLargest = internal::CaptureSlot::kMaxReserveFrames;
    const std::vector<Row> rows = {
        {"ends, reserve grown once", kGrown, Seam::ends, 0},
        {"ends, the next stream's output named only later", kGrown, Seam::endsUnnamed, 0},
        {"ends, largest reserve, a hole", kLargest, Seam::ends, 4096},
        {"ends, and the application connects again", kLargest, Seam::reconnects, 0},
        {"ends, the next stream delivers nothing", kGrown, Seam::endsToNothing, 0},
        {"moves, largest reserve", kLargest, Seam::moves, 0},
        {"moves, reserve grown once, a hole", kGrown, Seam::moves, 3072},
        {"moves again while it waits", kGrown, Seam::movesTwice, 0},
        {"another application starts", kGrown, Seam::otherApplication, 0},
        {"a second stream beside the first", kGrown, Seam::alongside, 0},
    };
    // The first stream holds this much more than its reserve when it ends, so that its play-out
    // ends within a cycle.
    constexpr std::size_t kBeyondReserve = 100;

    const auto deliver = [this](MarkedStream& stream, std::size_t frames) {
        const auto id = backend->recordStream(stream.monitor, stream.sinkInput);
        ASSERT_TRUE(id) << "sink input " << stream.sinkInput << " is not recorded on "
                        << stream.monitor.toStdString();
        std::vector<float> samples(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            samples[2 * i] = stream.flag;
            samples[2 * i + 1] = float(++stream.delivered);
        }
        backend->deliver(*id, samples.data(), frames);
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MarkedStream first{backend->addSinkInput(3), u"speakers.monitor"_s, 1.0F};
        const auto source =
            row.seam == Seam::otherApplication
                ? model::AudioSource::composite(u"Both"_s, {application(3), application(4)})
                : application(3);
        ASSERT_TRUE(tap.createTap(source));
        // Its reserve grows: it plays what it delivered and runs dry, each time.
        for (std::size_t reserve = kReserve; reserve < row.reserve;
             reserve = std::min(2 * reserve, kLargest)) {
            deliver(first, reserve);
            clock(reserve + kCycle);
        }
        deliver(first, row.reserve + kBeyondReserve);
        clock(kCycle);
        for (int cycle = 0; cycle < 3; ++cycle) {
            deliver(first, kCycle);
            clock(kCycle);
        }
        tap.takeSilenceEpisodes();
        const std::uint64_t starvedBefore = tap.starvedFrames();
        received.clear();

        MarkedStream next{first.sinkInput, u"speakers.monitor"_s, 2.0F};
        switch (row.seam) {
        case Seam::ends:
        case Seam::endsToNothing:
            backend->removeSinkInput(first.sinkInput);
            next.sinkInput = backend->addSinkInput(3);
            break;
        case Seam::endsUnnamed:
            // Announced without an output; its recording there is the one that goes on once the
            // output is named (below).
            backend->removeSinkInput(first.sinkInput);
            next.sinkInput = backend->announceSinkInput(3);
            next.monitor.clear();
            break;
        case Seam::reconnects:
            // The player (process 1003) as client 12.
            backend->removeSinkInput(first.sinkInput);
            backend->clientList.push_back(ClientInfo{12, u"Player"_s, {}, u"player"_s, 1003});
            next.sinkInput = backend->addSinkInput(12);
            break;
        case Seam::moves:
        case Seam::movesTwice:
            backend->moveSinkInput(first.sinkInput, 1, u"headphones.monitor"_s);
            next.monitor = u"headphones.monitor"_s;
            break;
        case Seam::otherApplication:
            backend->removeSinkInput(first.sinkInput);
            next.sinkInput = backend->addSinkInput(4);
            break;
        case Seam::alongside:
            next.sinkInput = backend->addSinkInput(3);
            break;
        }
        const std::size_t cycles = (row.reserve + row.hole) / kCycle + 8;
        for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
            if (row.seam == Seam::endsUnnamed && cycle == 2) {
                backend->nameSinkOf(next.sinkInput, 0, u"speakers.monitor"_s);
            }
            if (row.seam == Seam::movesTwice && cycle == 4) {
                backend->moveSinkInput(first.sinkInput, 2, u"earphones.monitor"_s);
                next = MarkedStream{first.sinkInput, u"earphones.monitor"_s, 4.0F};
            }
            if (row.seam == Seam::alongside) {
                deliver(first, kCycle);
            }
            if (cycle >= row.hole / kCycle && row.seam != Seam::endsToNothing) {
                deliver(next, kCycle);
            }
            clock(kCycle);
        }
        ASSERT_EQ(received.size(), cycles);

        if (row.seam == Seam::otherApplication || row.seam == Seam::alongside) {
            EXPECT_TRUE(heardTogether(received, 1.0F, 2.0F));
        } else {
            std::vector<Stretch> stretches;
            ASSERT_TRUE(stretchesOf(received, stretches));
            // The first stream to its last frame, the silence left by the hole, the next stream
            // from its first frame (and the one after its second move from its first); silence
            // after the first stream when the next never delivers.
            std::vector<float> flags(stretches.size());
            std::transform(stretches.begin(),
                           stretches.end(),
                           flags.begin(),
                           [](const Stretch& stretch) { return stretch.flag; });
            std::vector<float> expected = {1.0F};
            if (row.hole > 0 || row.seam == Seam::endsToNothing) {
                expected.push_back(0.0F);
            }
            if (row.seam != Seam::endsToNothing) {
                expected.push_back(2.0F);
            }
            if (row.seam == Seam::movesTwice) {
                expected.push_back(4.0F);
            }
            ASSERT_EQ(flags, expected);
            const Stretch& played = stretches.front();
            EXPECT_EQ(played.firstNumber + played.frames - 1, first.delivered)
                << "the first stream played out to its last frame";
            for (std::size_t i = 1; i < stretches.size(); ++i) {
                if (stretches[i].flag != 0.0F) {
                    EXPECT_EQ(stretches[i].firstNumber, 1u) << "stream " << stretches[i].flag;
                }
            }
            const std::uint64_t starved = tap.starvedFrames() - starvedBefore;
            const SilenceEpisodeReport report = tap.takeSilenceEpisodes();
            if (row.hole == 0) {
                EXPECT_EQ(starved, 0u);
                EXPECT_TRUE(report.episodes.empty());
            } else {
                const std::size_t silence = stretches[1].frames;
                EXPECT_NEAR(double(silence), double(row.hole), double(kCycle));
                EXPECT_EQ(starved, silence);
                ASSERT_EQ(report.episodes.size(), 1u);
                EXPECT_EQ(report.episodes[0].cause, SilenceEpisode::Cause::ranDry);
                EXPECT_EQ(report.episodes[0].frames, silence);
            }
        }
        tap.destroyTap();
        listen();
        received.clear();
        for (const SinkInputInfo& input : backend->sinkInputList()) {
            backend->removeSinkInput(input.index);
        }
    }
}

// The cycle plays out a closing slot (its stream closed) until it is empty, then frees it: no
// new stream can claim it while a sound of the old one is left.
TEST(CaptureCycleTest, AClosingSlotIsFreeForAnotherStreamOnlyOncePlayedOut)
{
    internal::CaptureSlots slots;
    internal::TapDiagnostic diagnostic;
    internal::SilenceEpisodes episodes;
    internal::CaptureCycle cycle(slots, diagnostic, episodes);
    std::vector<float> heard;
    cycle.prepare(false, [&heard](const common::AudioBuffer& buffer) {
        heard.push_back(buffer.channel(0)[kCycle - 1]);
    });
    internal::CaptureSlot* slot = slots.findFree();
    ASSERT_NE(slot, nullptr);
    const std::size_t delivered = kReserve + 100;
    slot->fifo.write(constant(delivered, 0.5F, 0.5F).data(), delivered);
    slot->state.store(internal::CaptureSlot::active, std::memory_order_release);
    cycle.runCycle(internal::CaptureCycle::Pacing::clockStream);

    slot->state.store(internal::CaptureSlot::closing, std::memory_order_release);
    const std::size_t cycles = (delivered - kCycle + kCycle - 1) / kCycle; // the last one partly
    for (std::size_t i = 0; i < cycles; ++i) {
        EXPECT_NE(slots.findFree(), slot) << "cycle " << i;
        cycle.runCycle(internal::CaptureCycle::Pacing::clockStream);
    }
    EXPECT_EQ(slot->state.load(), internal::CaptureSlot::free);
    EXPECT_EQ(slots.findFree(), slot);
    EXPECT_EQ(slot->fifo.availableFrames(), 0u);
    ASSERT_EQ(heard.size(), 1 + cycles);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 0.5F), std::ptrdiff_t(cycles));
    EXPECT_EQ(heard.back(), 0.0F) << "the last cycle's end: after the last frame";
    cycle.reset();
}

// A slot that another still waits behind is not claimed again, even once free, until the cycle
// has let the waiting one take over: the waiting one would otherwise wait behind a stranger.
TEST(CaptureSlotsTest, ASlotAnotherWaitsBehindIsNotClaimedAgain)
{
    internal::CaptureSlots slots;
    internal::CaptureSlot* earlier = slots.findFree();
    ASSERT_NE(earlier, nullptr);
    earlier->state.store(internal::CaptureSlot::active);
    internal::CaptureSlot* next = slots.findFree();
    ASSERT_NE(next, nullptr);
    next->after.store(earlier);
    next->state.store(internal::CaptureSlot::active);

    earlier->state.store(internal::CaptureSlot::free);
    internal::CaptureSlot* claimed = slots.findFree();
    EXPECT_NE(claimed, earlier);
    EXPECT_NE(claimed, next);
    next->after.store(nullptr);
    EXPECT_EQ(slots.findFree(), earlier);
}

TEST_F(ProcessTapTest, FollowsTheApplicationsProcessIntoANewConnectionButNoOtherProgram)
{
    const std::uint32_t first = backend->addSinkInput(3);
    ASSERT_TRUE(tap.createTap(application(3)));

    // The player (process 1003, program "player") reconnects to the server as client 12; a
    // program that was given a process id the tap follows, or the player's program run again as
    // another process, are strangers.
    backend->removeSinkInput(first);
    backend->clientList = {ClientInfo{12, u"Player"_s, {}, u"player"_s, 1003},
                           ClientInfo{13, u"Impostor"_s, {}, u"other"_s, 1003},
                           ClientInfo{14, u"Player"_s, {}, u"player"_s, 2000},
                           ClientInfo{15, u"No program"_s, {}, {}, 1003}};
    struct Row
    {
        std::uint32_t client;
        bool followed;
    };
    for (const Row row : {Row{12, true}, Row{13, false}, Row{14, false}, Row{15, true}}) {
        SCOPED_TRACE(row.client);
        const std::uint32_t input = backend->addSinkInput(row.client);
        EXPECT_EQ(backend->recordStream(u"speakers.monitor"_s, input).has_value(), row.followed);
    }

    // What the reconnected player plays is heard.
    const std::uint32_t again = backend->addSinkInput(12);
    play(again, kReserve, 0.5F, 0.5F);
    clock(std::size_t{kCycle});
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].channel(0)[0], 0.5F);

    // Started after the reconnection, from a list made before it: found by process and id.
    tap.destroyTap();
    model::AudioSource listedBefore = application(3, u"Player"_s);
    listedBefore.bundleIdentifier = u"player"_s;
    listedBefore.pid = 1003;
    ASSERT_TRUE(tap.createTap(listedBefore));
    EXPECT_TRUE(backend->recordStream(u"speakers.monitor"_s, again));
}

TEST_F(ProcessTapTest, ALostClockIsToldOnceAndSilentBuffersGoOnAtTheOutputsRate)
{
    test::ManualClock time;
    ProcessTapManager timed(backend, CycleDriver::caller, &time);
    std::vector<BackendError> lost;
    timed.setOnCaptureLost([&lost](const BackendError& error) { lost.push_back(error); });
    std::vector<float> levels;
    timed.setOnAudioBuffer(
        [&levels](const common::AudioBuffer& buffer) { levels.push_back(buffer.channel(0)[7]); });
    ASSERT_TRUE(timed.createTap(model::AudioSource::systemWide()));
    const auto stream = backend->recordStream(u"speakers.monitor"_s);
    ASSERT_TRUE(stream);
    const auto loud = constant(std::size_t{kCycle} * 3, 0.9F, 0.9F);
    backend->deliver(*stream, loud.data(), std::size_t{kCycle} * 3);
    EXPECT_EQ(timed.processPendingCycles(), 3u);

    // The server goes away: told once, whatever follows.
    backend->endStream(*stream, BackendError{6, u"Connection terminated"_s});
    backend->endStream(*stream, BackendError{6, u"Connection terminated"_s});
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].text, u"Connection terminated"_s);

    // From then on the steady clock paces: 93.75 cycles of 512 frames a second, all silent.
    EXPECT_EQ(timed.processPendingCycles(), 0u);
    time.advance(std::chrono::seconds(1));
    EXPECT_EQ(timed.processPendingCycles(), 93u);
    time.advance(std::chrono::seconds(1));
    EXPECT_EQ(timed.processPendingCycles(), 94u);
    ASSERT_EQ(levels.size(), 3u + 93u + 94u);
    EXPECT_EQ(levels[2], 0.9F);
    EXPECT_TRUE(std::all_of(levels.begin() + 3, levels.end(), [](float v) { return v == 0.0F; }));
    // That silence stands in for all system audio: counted as it goes, one stretch at the stop.
    const std::uint64_t silent = std::uint64_t{93 + 94} * kCycle;
    EXPECT_EQ(timed.starvedFrames(), silent);
    EXPECT_TRUE(timed.takeSilenceEpisodes().episodes.empty());

    timed.destroyTap();
    EXPECT_TRUE(backend->openStreams().empty());
    const SilenceEpisodeReport report = timed.takeSilenceEpisodes();
    ASSERT_EQ(report.episodes.size(), 1u);
    EXPECT_EQ(report.episodes[0].cause, SilenceEpisode::Cause::captureLost);
    EXPECT_EQ(report.episodes[0].frames, silent);
}

TEST_F(ProcessTapTest, ACompositeSumsItsApplications)
{
    const std::uint32_t player = backend->addSinkInput(3);
    const std::uint32_t radio = backend->addSinkInput(4);
    ASSERT_TRUE(
        tap.createTap(model::AudioSource::composite(u"Both"_s, {application(3), application(4)})));
    play(player, kReserve, 0.25F, 0.125F);
    play(radio, kReserve, 0.5F, -0.5F);
    clock(std::size_t{kCycle} * 2);
    ASSERT_EQ(received.size(), 2u);
    for (const auto& buffer : received) {
        EXPECT_EQ(buffer.channel(0)[100], 0.75F);
        EXPECT_EQ(buffer.channel(1)[100], -0.375F);
    }
}

TEST_F(ProcessTapTest, TheDiagnosticDescribesTheFirstAudibleBufferOnce)
{
    EXPECT_EQ(tap.tapFormatDiagnostic(), u"not yet captured"_s);
    ASSERT_TRUE(tap.createTap(model::AudioSource::systemWide()));
    clock(kCycle, 0.0F);
    EXPECT_EQ(tap.tapFormatDiagnostic(), u"waiting for signal..."_s);
    clock(kCycle, 1.0F);
    // 1.0f is 0x3f800000, little-endian 0000803f; the first 64 bytes are 16 such samples.
    const QString line = u"bufCount=1 buf0[size=4096,ch=2] fmt[rate=48000.0,ch=2,bpf=8,flags=5,"
                         u"interleaved=true] rawHex="_s +
                         u"0000803f"_s.repeated(16);
    EXPECT_EQ(tap.tapFormatDiagnostic(), line);
    clock(kCycle, 0.5F);
    EXPECT_EQ(tap.tapFormatDiagnostic(), line);
    tap.destroyTap();
    EXPECT_EQ(tap.tapFormatDiagnostic(), line);
    EXPECT_EQ(tap.captureSampleRate(), 48000.0);
    EXPECT_EQ(tap.captureChannelCount(), 2u);
}

// The stream callback writes into the slot of the application's stream in use, the cycles run on
// their own thread, and the follower's side (here the test's thread) meanwhile lets that stream's
// slot go and activates the next one's behind it, over and over. No stream's frames ever play
// under another's, and every stream's come out in order, after those of the streams before it.
TEST(CaptureCycleConcurrency, StreamsWaitingBehindEachOtherPlayInTurn)
{
    internal::CaptureSlots slots;
    internal::TapDiagnostic diagnostic;
    internal::SilenceEpisodes episodes;
    internal::CaptureCycle cycle(slots, diagnostic, episodes);
    std::mutex mutex;
    std::vector<float> flags;   // left: the stream's flag, a power of two (a sum is two streams)
    std::vector<float> numbers; // right: stream * kPerStream + the frame's number in it
    cycle.prepare(false, [&](const common::AudioBuffer& buffer) {
        const std::lock_guard lock(mutex);
        flags.insert(flags.end(), buffer.channel(0).begin(), buffer.channel(0).end());
        numbers.insert(numbers.end(), buffer.channel(1).begin(), buffer.channel(1).end());
    });
    const auto received = [&] {
        const std::lock_guard lock(mutex);
        return flags.size();
    };
    // Claims a slot for the next stream, behind `earlier` (none: the first stream).
    const auto claim = [&slots](internal::CaptureSlot* earlier) {
        internal::CaptureSlot* slot = slots.findFree();
        EXPECT_TRUE(slot && slot->fifo.prefault());
        slot->after.store(earlier, std::memory_order_release);
        slot->state.store(internal::CaptureSlot::active, std::memory_order_release);
        return slot;
    };
    struct Playing
    {
        internal::CaptureSlot* slot = nullptr;
        std::size_t stream = 1;
    };
    std::mutex playingMutex;
    Playing playing{claim(nullptr)};

    constexpr std::size_t kStreams = 12;
    constexpr std::size_t kFramesEach = 12000;
    constexpr float kPerStream = 100000.0F;
    constexpr std::size_t kPiece = 331;
    constexpr std::size_t kAhead = 8192; // at most this far ahead of the cycles
    std::atomic<bool> stopped{false};
    std::thread cycles([&] {
        while (!stopped) {
            if (cycle.hasClockCycle()) {
                cycle.runCycle(internal::CaptureCycle::Pacing::clockStream);
            } else {
                std::this_thread::yield();
            }
        }
    });
    // The stream's callback asks for the next stream once it has written a stream's frames, and
    // writes no more into that one's slot.
    std::atomic<std::size_t> due{1};
    std::atomic<bool> finished{false};
    std::thread audio([&] {
        std::vector<float> silence(kPiece * 2, 0.0F);
        std::vector<float> marked(kPiece * 2);
        std::size_t sent = 0;
        const std::size_t total = (kStreams + 4) * kFramesEach;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sent < total && std::chrono::steady_clock::now() < deadline) {
            const std::size_t stream = sent / kFramesEach + 1;
            Playing now;
            {
                const std::lock_guard lock(playingMutex);
                now = playing;
            }
            if (sent > received() + kAhead || (stream <= kStreams && now.stream != stream)) {
                due = stream;
                std::this_thread::yield();
                continue;
            }
            const std::size_t frames = std::min(kPiece, stream * kFramesEach - sent);
            for (std::size_t i = 0; i < frames; ++i) {
                const std::size_t number = sent - (stream - 1) * kFramesEach + i + 1;
                marked[2 * i] = float(1U << (stream % 8));
                marked[2 * i + 1] = float(stream) * kPerStream + float(number);
            }
            if (stream <= kStreams) {
                now.slot->fifo.write(marked.data(), frames);
            }
            cycle.writeClock(silence.data(), frames);
            sent += frames;
        }
        EXPECT_EQ(sent, total) << "stalled";
        finished = true;
    });

    // The follower's side: the stream ends (or moves), and the next waits behind it.
    for (std::size_t stream = 2; stream <= kStreams; ++stream) {
        while (due < stream && !finished) {
            std::this_thread::yield();
        }
        internal::CaptureSlot* earlier = nullptr;
        {
            const std::lock_guard lock(playingMutex);
            earlier = playing.slot;
        }
        earlier->state.store(internal::CaptureSlot::closing, std::memory_order_release);
        internal::CaptureSlot* next = claim(earlier);
        const std::lock_guard lock(playingMutex);
        playing = Playing{next, stream};
    }
    audio.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received() < (kStreams + 4) * kFramesEach / kCycle * kCycle &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    stopped = true;
    cycles.join();
    cycle.reset();

    const std::lock_guard lock(mutex);
    float last = 0.0F;
    std::vector<bool> heard(kStreams + 1, false);
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i] == 0.0F) {
            continue;
        }
        const auto flag = std::uint32_t(flags[i]);
        ASSERT_TRUE(float(flag) == flags[i] && (flag & (flag - 1)) == 0)
            << "two streams at once at frame " << i;
        ASSERT_GT(numbers[i], last) << "out of turn at frame " << i;
        last = numbers[i];
        heard[std::size_t(numbers[i] / kPerStream)] = true;
    }
    for (std::size_t stream = 1; stream <= kStreams; ++stream) {
        EXPECT_TRUE(heard[stream]) << "stream " << stream;
    }
}

TEST(ProcessTapListTest, ListsPlayingApplicationsWithTheirBestName)
{
    FakeAudioBackend backend;
    backend.clientList = {
        ClientInfo{1, u"Music"_s, u"org.example.Music"_s, u"music-bin"_s, 101},
        ClientInfo{2, {}, {}, u"pacat"_s, 102},
        ClientInfo{3, u""_s, u"org.example.Radio"_s, {}, 103},
        ClientInfo{4, u"No pid"_s, {}, {}, std::nullopt},
        ClientInfo{5, {}, {}, {}, 105},
        ClientInfo{6, u"Silent"_s, {}, {}, 106},
        ClientInfo{7, u"Zelvor Broadcaster"_s, u"com.zelvor.broadcaster"_s, {}, 107},
    };
    backend.ownClient = 7;
    for (const std::uint32_t client : {1u, 2u, 3u, 4u, 5u, 7u}) {
        backend.addSinkInput(client);
    }
    backend.addSinkInput(1); // a second stream of the same application

    const QList<model::AudioSource> list = ProcessTapManager::listAudioProcesses(backend);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].id, 2u);
    EXPECT_EQ(list[0].name, u"Music"_s);
    EXPECT_EQ(list[0].bundleIdentifier, u"org.example.Music"_s);
    EXPECT_EQ(list[0].pid, 101);
    EXPECT_FALSE(list[0].isSystemWide);
    EXPECT_EQ(list[1].name, u"pacat"_s);
    EXPECT_EQ(list[1].bundleIdentifier, u"pacat"_s);
    EXPECT_EQ(list[2].name, u"Radio"_s);

    backend.failQueries = BackendError{6, u"Connection terminated"_s};
    EXPECT_TRUE(ProcessTapManager::listAudioProcesses(backend).isEmpty());
}

} // namespace
} // namespace zelvor::audio
