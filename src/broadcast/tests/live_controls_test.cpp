// The controller reaching into a running broadcast: the microphone switch, the mixer's settings
// and loudness normalisation set on the controller while live end up in the running capture and
// the primary pipeline, and a capture that cannot start reaches the user. Broadcasts go to a
// closed local port, where they run, reconnecting, unless a server is needed. Nothing is played, so
// the capture runs no cycle and a microphone fade stays where it starts.

#include "audio/audio_capture_manager.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/testing/controller_rig.h"
#include "encoding/encoding_pipeline.h"
#include "support/event_loop.h"
#include "support/scripted_tcp_server.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace zelvor::broadcast {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using audio::AudioCaptureManager;
using encoding::EncodingPipeline;
using testing::Rig;

const AudioCaptureManager* runningCapture(const BroadcasterState& state)
{
    return state.runningCapture();
}

const EncodingPipeline* primaryPipeline(const BroadcasterState& state)
{
    return state.primaryPipeline();
}

quint16 closedLocalPort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    return probe.serverPort(); // closed again when the probe goes
}

/// A controller broadcasting all system audio to a closed local port.
struct Live
{
    explicit Live(quint16 closedPort)
    {
        state->setDestinations({Rig::localDestination(closedPort)});
        state->setSelectedSource(model::AudioSource::systemWide());
    }

    Rig rig;
    std::unique_ptr<BroadcasterState> state = rig.make(true);
};

TEST(LiveControls, EachSettingReachesTheRunningCaptureOrPipeline)
{
    using S = BroadcasterState;
    using C = AudioCaptureManager;
    using P = EncodingPipeline;
    struct Row
    {
        const char* name;
        void (*beforeStart)(S&); // nothing when null
        void (*whileLive)(S&);
        /// Whether the running broadcast holds the change; false before it.
        bool (*reached)(const C&, const P&);
    };
    const Row rows[] = {
        {"microphone on: started, fading in from silence",
         nullptr,
         [](S& s) { s.setMicEnabled(true); },
         [](const C& c, const P&) {
             return c.isMicRunning() && c.micFadeLevel() == 0.0F && c.micFadeTarget() == 1.0F;
         }},
        {"microphone off: fading out, still running until the fade is over",
         [](S& s) { s.setMicEnabled(true); },
         [](S& s) { s.setMicEnabled(false); },
         [](const C& c, const P&) {
             return c.isMicRunning() && c.micFadeLevel() == 1.0F && c.micFadeTarget() == 0.0F;
         }},
        {"microphone muted",
         nullptr,
         [](S& s) { s.setMicMuted(true); },
         [](const C& c, const P&) {
             return c.micMuted();
         }},
        {"microphone gain",
         nullptr,
         [](S& s) { s.setMicGain(1.5F); },
         [](const C& c, const P&) {
             return c.micGain() == 1.5F;
         }},
        {"system gain",
         nullptr,
         [](S& s) { s.setSystemGain(0.5F); },
         [](const C& c, const P&) {
             return c.systemGain() == 0.5F;
         }},
        {"ducking",
         nullptr,
         [](S& s) { s.setDuckingEnabled(true); },
         [](const C& c, const P&) {
             return c.duckingEnabled();
         }},
        {"duck amount",
         nullptr,
         [](S& s) { s.setDuckAmount(0.6F); },
         [](const C& c, const P&) {
             return c.duckAmount() == 0.6F;
         }},
        {"loudness normalisation",
         nullptr,
         [](S& s) { s.setNormalizeLoudness(true); },
         [](const C&, const P& p) {
             return p.normalizeLoudness();
         }},
    };
    const quint16 closedPort = closedLocalPort();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Live live(closedPort);
        if (row.beforeStart != nullptr) {
            row.beforeStart(*live.state);
        }
        live.state->startBroadcasting();
        const C* capture = runningCapture(*live.state);
        const P* pipeline = primaryPipeline(*live.state);
        ASSERT_TRUE(capture != nullptr && capture->isCapturing());
        ASSERT_NE(pipeline, nullptr);
        ASSERT_FALSE(row.reached(*capture, *pipeline)) << "the start already holds the change";

        row.whileLive(*live.state);
        EXPECT_TRUE(row.reached(*capture, *pipeline));
    }
}

// A microphone switched off stops once its fade is over, unless it is switched on again first.
TEST(LiveControls, AMicrophoneSwitchedOffStopsAfterItsFadeUnlessSwitchedOnAgain)
{
    Live live(closedLocalPort());
    BroadcasterState& state = *live.state;
    state.setMicEnabled(true);
    state.startBroadcasting();
    const AudioCaptureManager* capture = runningCapture(state);
    ASSERT_TRUE(capture != nullptr && capture->isMicRunning());
    const auto advance = [&](std::chrono::milliseconds by) {
        live.rig.clock.advance(by);
        test::processPendingEvents();
    };

    state.setMicEnabled(false);
    advance(BroadcasterState::kMicStopDelay - 1ms);
    EXPECT_TRUE(capture->isMicRunning()) << "stopped before its fade was over";
    advance(1ms);
    EXPECT_FALSE(capture->isMicRunning());

    state.setMicEnabled(true);
    ASSERT_TRUE(capture->isMicRunning());
    state.setMicEnabled(false);
    advance(BroadcasterState::kMicStopDelay / 2);
    state.setMicEnabled(true);
    advance(BroadcasterState::kMicStopDelay);
    EXPECT_TRUE(capture->isMicRunning()) << "the earlier switch-off stopped it";
    EXPECT_EQ(capture->micFadeTarget(), 1.0F);
}

TEST(LiveControls, ACaptureThatCannotStartIsReportedToTheUser)
{
    // A server that accepts the source, so that no connection problem is reported beside it.
    test::ScriptedTcpServer server;
    server.setDefaultScript(test::ScriptedTcpServer::Script::answer("HTTP/1.0 200 OK\r\n\r\n"));
    ASSERT_TRUE(server.listen());
    Live live(server.port());
    live.rig.backend->failRecordOpen = [](const audio::RecordStreamRequest&) {
        return std::optional(audio::BackendError{1, u"No such entity"_s});
    };
    live.state->startBroadcasting();
    ASSERT_TRUE(test::processEventsUntil([&] { return live.state->lastError().has_value(); }, 20s));
    EXPECT_EQ(*live.state->lastError(),
              u"Could not capture audio from \"All System Audio\". Make sure the app is running "
              u"and producing audio, then try again."_s);
    EXPECT_EQ(live.state->lastErrorSeverity(), BroadcasterErrorSeverity::error);
}

} // namespace
} // namespace zelvor::broadcast
