// The controller's operations around a broadcast: the local recording, the preview and the armed
// schedule. Time is the rig's manual clock (steady and wall time move together); broadcasts go
// to a local scripted server that accepts every source.

#include "broadcast/broadcaster_state.h"
#include "broadcast/testing/controller_rig.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/scripted_tcp_server.h"
#include "support/tone_amplitude.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zelvor::broadcast {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using model::ScheduledBroadcast;
using model::ServerDestination;
using test::ScriptedTcpServer;
using testing::Rig;

// Limit for the one wait in these tests that depends on audio passing through the event loop; the
// other tests count seconds of the manual clock instead.
constexpr auto kDeadline = 20s;

// The server and the rig last for a whole test, while table tests replace the controller for each
// row, so no schedule, error or running broadcast carries over. The controller is declared last
// and therefore destroyed first, while the rig and the server still exist.
class RecordingScheduleTest : public ::testing::Test
{
protected:
    RecordingScheduleTest()
    {
        server.setDefaultScript(ScriptedTcpServer::Script::answer("HTTP/1.0 200 OK\r\n\r\n"));
        EXPECT_TRUE(server.listen());
        remake();
    }

    /// A new controller with one enabled Opus destination on the local server.
    void remake(std::optional<std::uint64_t> freeBytes = std::nullopt)
    {
        // The old controller goes before the new one is built. Assigning over it would construct
        // the new one first, and for a moment two controllers would share the rig's clock and
        // sound server.
        state.reset();
        BroadcasterDependencies d = rig.dependencies(true);
        if (freeBytes) {
            // The number is captured by value because the function outlives this call. It gives
            // the same answer for whatever folder is asked about, so a test can pretend the disk
            // is full or empty.
            d.recordingsFreeSpace = [bytes = *freeBytes](const QString&) {
                return std::optional<std::uint64_t>(bytes);
            };
        }
        state = std::make_unique<BroadcasterState>(std::move(d));
        model::StreamConfig config;
        config.serverURL = u"127.0.0.1"_s;
        config.port = server.port();
        config.streamKey = u"hackme"_s;
        state->setDestinations(
            {std::make_shared<ServerDestination>(QUuid::createUuid(), config, u"Local"_s, true)});
    }

    /// Moves the manual clock a second at a time, letting the timers run.
    void advanceSeconds(int seconds)
    {
        // Events are processed after each step, so timers see each second in turn. A single jump
        // would show them only the final time, and the tests that count seconds could not tell
        // when something happened.
        for (int i = 0; i < seconds; ++i) {
            rig.clock.advance(1s);
            test::processPendingEvents();
        }
    }

    /// Seconds (one at a time, at most `limit`) until a broadcast runs; nothing if none did.
    std::optional<int> secondsUntilLive(int limit)
    {
        // The first look comes after one second has passed, so 1 is the smallest answer, also for
        // a broadcast that was already running; callers therefore stop any earlier one first. The
        // clock stays at the second returned, or has moved the full limit when nothing is
        // returned.
        for (int second = 1; second <= limit; ++second) {
            advanceSeconds(1);
            if (state->isStreaming()) {
                return second;
            }
        }
        return std::nullopt;
    }

    QDateTime now() const { return rig.clock.wallNow(); }

    /// The playback streams open on the sound server (a preview's).
    int playbackStreams() const
    {
        // The backend lists record and playback streams together, so a capture's record streams
        // have to be left out of the count.
        int count = 0;
        for (const auto& stream : rig.backend->openStreams()) {
            count += stream.isRecord ? 0 : 1;
        }
        return count;
    }

    ScriptedTcpServer server;
    Rig rig;
    std::unique_ptr<BroadcasterState> state;
};

// ---- Schedule ----------------------------------------------------------------------------------

// When an armed schedule starts its broadcast, what becomes of the schedule, and that a stop
// afterwards stays a stop.
TEST_F(RecordingScheduleTest, AScheduleStartsOnceAtItsTimeAndThenMovesOnOrGoes)
{
    // A negative offset puts the start in the past. The two optionals are independent: a schedule
    // that is not armed never goes live, yet stays where it was with a move of 0 days, while a
    // one-off goes live and is then gone.
    struct Row
    {
        const char* name;
        int startOffsetSeconds;
        bool recurring;
        bool armed;
        std::optional<int> liveAfterSeconds; // none: never within the look
        /// The schedule's start afterwards, in days after its first start; none: it is gone.
        std::optional<int> movedByDays;
    };
    constexpr int kDay = 24 * 3600;
    const Row rows[] = {
        {"one-off, in three seconds", 3, false, true, 3, std::nullopt},
        {"one-off, start already passed", -60, false, true, 1, std::nullopt},
        {"the start time itself counts", 1, false, true, 1, std::nullopt},
        {"not armed: looked at, never started", -60, false, false, std::nullopt, 0},
        {"recurring, in three seconds", 3, true, true, 3, 1},
        // Fires once, then straight to tomorrow: no start again after every stop to catch up.
        {"recurring, three days behind", -3 * kDay - 60, true, true, 1, 4},
        {"recurring, an hour behind", -3600, true, true, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh controller for each row; otherwise the unarmed schedule, which is still there at
        // the end of its row, would be present in the next.
        remake();
        const QDateTime start = now().addSecs(row.startOffsetSeconds);
        int changes = 0;
        QObject::connect(
            state.get(), &BroadcasterState::scheduledBroadcastChanged, [&] { ++changes; });
        state->armSchedule(ScheduledBroadcast(start, std::nullopt, row.recurring, row.armed));
        EXPECT_EQ(changes, 1);
        ASSERT_TRUE(state->scheduledBroadcast());

        // With a start 3 seconds ahead, the looks after seconds 1 and 2 find nothing and the third
        // returns 3. With a start 1 second ahead, the first look falls exactly on the start time
        // and must already count.
        EXPECT_EQ(secondsUntilLive(5), row.liveAfterSeconds);
        if (row.movedByDays) {
            ASSERT_TRUE(state->scheduledBroadcast());
            // Days are added in local time, which keeps the hour of the day across a daylight
            // saving change. For the row three days and a minute behind, 3 days would still be a
            // minute in the past, so 4 is the first move that lands in the future, just under a
            // day ahead.
            EXPECT_EQ(state->scheduledBroadcast()->startTime,
                      start.toLocalTime().addDays(*row.movedByDays))
                << state->scheduledBroadcast()->startTime.toString(Qt::ISODate).toStdString();
            EXPECT_EQ(state->scheduledBroadcast()->isRecurring, row.recurring);
        } else {
            EXPECT_FALSE(state->scheduledBroadcast());
        }

        state->stopBroadcasting();
        // A recurring schedule has moved at least 23 hours ahead by now, so three quiet seconds
        // show that neither it nor a spent one-off starts the broadcast again.
        EXPECT_EQ(secondsUntilLive(3), std::nullopt) << "a stop stays a stop";
    }
}

TEST_F(RecordingScheduleTest, ArmingReplacesTheScheduleAndCancellingRemovesIt)
{
    test::LogCapture logs;
    // The two starts are 2 and 4 seconds ahead. Three quiet seconds pass the first start without a
    // broadcast, and one more second reaches the second start, hence the 1 below.
    state->armSchedule(ScheduledBroadcast(now().addSecs(2)));
    state->armSchedule(ScheduledBroadcast(now().addSecs(4)));
    EXPECT_TRUE(logs.contains(u"Broadcast scheduled for "_s));
    EXPECT_EQ(secondsUntilLive(3), std::nullopt) << "the first schedule is gone";
    EXPECT_EQ(secondsUntilLive(2), 1);
    state->stopBroadcasting();

    state->armSchedule(ScheduledBroadcast(now().addSecs(2)));
    state->cancelSchedule();
    EXPECT_TRUE(logs.contains(u"Scheduled broadcast cancelled"_s));
    EXPECT_FALSE(state->scheduledBroadcast());
    EXPECT_EQ(secondsUntilLive(4), std::nullopt);
}

// A broadcast running at the start time holds the scheduled start back until it ends; the
// scheduled broadcast then follows within a second, with its own timed stop.
TEST_F(RecordingScheduleTest, ABroadcastRunningAtTheStartTimeDelaysTheScheduledOne)
{
    // The manual broadcast is live throughout, so isStreaming() could not tell whether the
    // schedule had replaced it; the generation number can.
    state->startBroadcasting();
    const std::uint64_t manual = state->broadcastGeneration();
    state->armSchedule(ScheduledBroadcast(now().addSecs(2), 5.0));
    advanceSeconds(4);
    EXPECT_EQ(state->broadcastGeneration(), manual) << "nothing new while one runs";
    state->stopBroadcasting();
    // The scheduled start was at second 2, but the broadcast begins at second 5. Its duration of 5
    // seconds counts from that real beginning: it still runs at second 9 and ends at second 10.
    // Counted from the planned start it would have ended at second 7.
    EXPECT_EQ(secondsUntilLive(2), 1);
    EXPECT_NE(state->broadcastGeneration(), manual);
    advanceSeconds(4);
    EXPECT_TRUE(state->isStreaming());
    advanceSeconds(1);
    EXPECT_FALSE(state->isStreaming()) << "the scheduled broadcast's own timed stop";
}

// The timed stop ends the broadcast its schedule started, and no other.
TEST_F(RecordingScheduleTest, ATimedStopStopsOnlyTheBroadcastItsScheduleStarted)
{
    // The second flag stops the scheduled broadcast before its duration is over and starts another
    // by hand, so that the pending timed stop meets a broadcast that is not its own.
    struct Row
    {
        const char* name;
        bool cancelAfterStart;
        bool stopEarlyAndRestartByHand;
        bool liveAfterDuration;
    };
    const Row rows[] = {
        {"the scheduled broadcast stops after its duration", false, false, false},
        {"cancelling the schedule leaves the timed stop", true, false, false},
        {"a broadcast started by hand after an early stop runs on", false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        remake();
        // Made anew for each row, so a stop message logged by an earlier row cannot satisfy or
        // spoil the check at the end of this one.
        test::LogCapture logs;
        state->armSchedule(ScheduledBroadcast(now(), 10.0));
        ASSERT_EQ(secondsUntilLive(1), 1);
        EXPECT_TRUE(logs.contains(u"Scheduled broadcast time reached — starting"_s));
        if (row.cancelAfterStart) {
            // The one-off schedule has already been used up by its start, so cancelling here must
            // not touch the timed stop that belongs to the running broadcast.
            state->cancelSchedule();
        }
        advanceSeconds(3);
        if (row.stopEarlyAndRestartByHand) {
            state->stopBroadcasting();
            advanceSeconds(1);
            state->startBroadcasting();
        }
        // Without a restart this makes 3 + 6 = 9 seconds since the start, and the next second
        // completes the 10. With a restart one second more has passed, so the tenth second falls
        // inside this step and the manual broadcast has to survive it.
        advanceSeconds(6);
        EXPECT_TRUE(state->isStreaming()) << "a second before the duration";
        advanceSeconds(1);
        EXPECT_EQ(state->isStreaming(), row.liveAfterDuration);
        EXPECT_EQ(logs.contains(u"Scheduled broadcast duration reached — stopping"_s),
                  !row.liveAfterDuration);
        state->stopBroadcasting();
    }
}

// ---- Preview -----------------------------------------------------------------------------------

TEST_F(RecordingScheduleTest, APreviewRunsOnlyOutsideABroadcastWithASource)
{
    struct Row
    {
        const char* name;
        bool live;
        bool source;
        bool previewing;
    };
    const Row rows[] = {
        {"idle with a source", false, true, true},
        {"during a broadcast", true, true, false},
        {"without a source", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        remake();
        // The source is cleared explicitly for the last row: a new controller can preview without
        // one being chosen, as the next test does.
        state->setSelectedSource(row.source ? std::optional(model::AudioSource::systemWide())
                                            : std::nullopt);
        if (row.live) {
            state->startBroadcasting();
        }
        // Counted after the broadcast has started, so the differences below come from the preview
        // toggles alone.
        const int before = playbackStreams();
        state->togglePreview();
        EXPECT_EQ(state->isPreviewing(), row.previewing);
        EXPECT_EQ(playbackStreams() - before, row.previewing ? 1 : 0);
        // Where the first toggle was refused, this one is a second attempt to start and must be
        // refused as well, leaving the stream count unchanged.
        state->togglePreview();
        EXPECT_FALSE(state->isPreviewing());
        EXPECT_EQ(playbackStreams(), before) << "the stop closes the player's stream";
        state->stopBroadcasting();
    }
}

TEST_F(RecordingScheduleTest, APreviewThatCannotPlayStillCountsAndTheBroadcastStartEndsIt)
{
    rig.backend->failPlaybackOpen = [](const audio::PlaybackStreamRequest&) {
        return std::optional(audio::BackendError{});
    };
    // Previewing is the controller's own state and does not depend on a stream having opened. A
    // failed player therefore still needs a stop, after which the next start gets a new one.
    state->startPreview();
    EXPECT_TRUE(state->isPreviewing());
    state->stopPreview();
    EXPECT_FALSE(state->isPreviewing());

    // An empty function lets playback streams open again.
    rig.backend->failPlaybackOpen = {};
    state->startPreview();
    EXPECT_TRUE(state->isPreviewing());
    EXPECT_EQ(playbackStreams(), 1) << "a new player for the next preview";
    state->startBroadcasting();
    EXPECT_FALSE(state->isPreviewing());
    EXPECT_EQ(playbackStreams(), 0);
    state->stopBroadcasting();
}

// ---- Recording ---------------------------------------------------------------------------------

TEST_F(RecordingScheduleTest, ARecordingStartsOnlyDuringABroadcastAndOnlyOnce)
{
    // A start outside a broadcast is ignored without an error, whereas a refusal by the recorder
    // during one is reported. The free space is what separates the refused row from the accepted
    // ones.
    struct Row
    {
        const char* name;
        bool live;
        int starts;
        std::uint64_t freeBytes;
        bool recording;
        std::optional<QString> error;
    };
    const Row rows[] = {
        {"outside a broadcast", false, 1, 1'000'000'000'000, false, std::nullopt},
        {"during a broadcast", true, 1, 1'000'000'000'000, true, std::nullopt},
        {"twice during a broadcast", true, 2, 1'000'000'000'000, true, std::nullopt},
        {"refused by the recorder",
         true,
         1,
         1'000'000,
         false,
         u"Failed to start recording. Check disk space and permissions."_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        remake(row.freeBytes);
        test::LogCapture logs;
        if (row.live) {
            state->startBroadcasting();
        }
        for (int i = 0; i < row.starts; ++i) {
            state->startRecording();
        }
        // The controller and its recorder each keep a recording state, and the two must agree
        // after a start, a refusal and a stop.
        EXPECT_EQ(state->isRecording(), row.recording);
        EXPECT_EQ(state->streamRecorder().isRecording(), row.recording);
        EXPECT_EQ(state->lastError(), row.error);
        if (row.error) {
            ASSERT_FALSE(state->errorEvents().isEmpty());
            EXPECT_EQ(state->errorEvents().last().source, u"Recording"_s);
            EXPECT_EQ(state->lastErrorSeverity(), BroadcasterErrorSeverity::error);
        }
        EXPECT_EQ(logs.contains(u"Local recording started"_s), row.recording);

        // Called for rows that never recorded too, where it must log nothing. In the row with two
        // starts, one stop is enough.
        state->stopRecording();
        EXPECT_FALSE(state->isRecording());
        EXPECT_FALSE(state->streamRecorder().isRecording());
        EXPECT_EQ(logs.contains(u"Local recording stopped"_s), row.recording);
        state->stopBroadcasting();
    }
}

// What was broadcast is what the file holds: 48000 Hz stereo, the tone on both channels.
TEST_F(RecordingScheduleTest, ARecordingHoldsTheBroadcastAudio)
{
    state->startBroadcasting();
    state->startRecording();
    ASSERT_TRUE(state->isRecording());
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // A quarter of a second ahead of what is recorded at most: audio fed faster than the
            // capture takes it in would overflow its buffers on a busy machine and leave gaps.
            const double recorded = state->streamRecorder().recordingDuration();
            // The condition feeds the tone itself each time it is evaluated. With 1.0 second
            // recorded, it plays more only while fewer than 1.25 * 48000 = 60000 frames have been
            // played.
            if (double(rig.played) < (recorded + 0.25) * 48000.0) {
                rig.playTone(5);
            }
            return recorded > 1.5;
        },
        kDeadline));
    // Read while the recording still runs but checked only after both stops, so a missing address
    // does not leave the broadcast running.
    const std::optional<QUrl> url = state->streamRecorder().currentFileURL();
    state->stopRecording();
    state->stopBroadcasting();
    ASSERT_TRUE(url);

    // libsndfile expects the format field to be zero when a file is opened for reading; the call
    // fills in the rest.
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(url->toLocalFile()).constData(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) *
                                   static_cast<std::size_t>(info.channels));
    // Counts frames, not single samples, so the result compares directly with info.frames. The
    // file is closed before the checks, which may leave the test early.
    const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    ASSERT_EQ(read, info.frames);
    EXPECT_EQ(info.samplerate, 48000);
    // These two must end the test on failure: the loop below assumes two interleaved channels, and
    // with fewer than 48000 frames its unsigned subtraction would wrap around.
    ASSERT_EQ(info.channels, 2);
    ASSERT_GE(info.frames, 48000);

    // The last second, each channel apart.
    for (std::size_t channel = 0; channel < 2; ++channel) {
        std::vector<float> samples;
        for (auto frame = std::size_t(info.frames) - 48000; frame < std::size_t(info.frames);
             ++frame) {
            // Left and right samples alternate, so the right sample of frame 10 is at index 21.
            // Testing the channels apart catches one that is silent, which a mix of both could
            // hide.
            samples.push_back(interleaved[frame * 2 + channel]);
        }
        EXPECT_NEAR(test::toneAmplitude(samples, 1000.0, 48000.0), 0.3, 0.1)
            << "channel " << channel;
    }
}

} // namespace
} // namespace zelvor::broadcast
