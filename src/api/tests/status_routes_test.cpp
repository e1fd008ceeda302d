// GET /status, /health and /now-playing through the whole request path, and the rules by which
// the snapshots carry the model's figures.

#include "api/api_json.h"
#include "api/http_response.h"
#include "api/local_api_router.h"
#include "api/status_routes.h"
#include "audio/now_playing_monitor.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/testing/controller_rig.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string>

namespace zelvor::api {
namespace {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterState;
using broadcast::testing::Rig;
using model::ServerDestination;

// NaN compares unequal to everything, itself included, so a figure that slipped through as NaN
// would fail the equality checks below.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Hands the router a bare request, a request line and the blank line that ends the headers, so
// parsing, route choice and handler all run without a socket. The path goes in as given and must
// already be in the form a request line takes.
ApiResponse get(BroadcasterState& state, const QByteArray& path)
{
    return LocalAPIRouter().answer(QByteArray("GET " + path + " HTTP/1.1\r\n\r\n"), &state);
}

/// The JSON text as callers read it.
std::string text(const QJsonObject& object)
{
    // QJsonObject keeps its keys sorted, which is why the expected texts list them alphabetically,
    // whatever order the handler inserted them in. An object that cannot be written gives a text
    // that matches no expectation.
    return jsonBytes(object).value_or("(not writable)").toStdString();
}

// A response without a body reads as an empty text, so a comparison fails with a readable
// difference instead of dereferencing an empty optional.
std::string text(const ApiResponse& response)
{
    return response.body ? text(*response.body) : std::string();
}

TEST(StatusValues, FiguresAreClampedRoundedAndTruncatedAsSent)
{
    struct Row
    {
        const char* name;
        // A double holds every 32-bit float exactly, so the rows are compared for plain equality,
        // without a tolerance.
        double sent;
        // Where the exact 32-bit value matters, the expectation is widened from a float too: -6.1F
        // becomes about -6.0999999, which is not the double -6.1.
        double expected;
    };
    // Loudness is rounded by way of tenths: -23.45 becomes -234.5, then -235, sent as -23.5, while
    // -16.04 becomes -160.4, then -160, sent as -16. Infinity is not treated as a very loud level:
    // it falls to the floor of -160, although a finite 3.0 passes unchanged.
    const Row rows[] = {
        {"a level below the floor", sentLevel(-200.0F), -160.0},
        {"a level above full scale has no ceiling", sentLevel(3.0F), 3.0},
        {"a level that is not a number", sentLevel(kNaN), -160.0},
        {"an infinite level", sentLevel(kInfinity), -160.0},
        {"a level is its exact 32-bit value", sentLevel(-6.1F), static_cast<double>(-6.1F)},
        {"loudness halfway rounds away from zero", sentLoudness(-23.45F), -23.5},
        {"loudness to one decimal", sentLoudness(-16.04F), -16.0},
        // The 32-bit -14.15 is -14.1499996: 64-bit arithmetic would give -14.1, while in 32 bits
        // times ten is exactly -141.5, which rounds away from zero; the 32-bit -14.2 goes as is.
        {"loudness rounds in 32-bit arithmetic",
         sentLoudness(-14.15F),
         static_cast<double>(-14.2F)},
        {"loudness not yet measured", sentLoudness(-kInfinity), -999.0},
        {"loudness that is not a number", sentLoudness(kNaN), -999.0},
        {"a duration is truncated", static_cast<double>(wholeSeconds(59.9)), 59.0},
        {"a duration that is not finite", static_cast<double>(wholeSeconds(kNaN)), 0.0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.sent, row.expected) << row.name;
    }

    // The range goes as stored, while the loudness figures beside it are rounded.
    EXPECT_EQ(text(loudnessJSON({-23.45F, -16.04F, -kInfinity, 7.25F})),
              R"({"integrated":-999,"momentary":-23.5,"range":7.25,"shortTerm":-16})");
    // The second value is the right level and the fourth the right peak; the text shows them in
    // key order instead. Both -200 and NaN go out as -160.
    EXPECT_EQ(text(levelsJSON({-200.0F, 3.0F, kNaN, -6.0F})),
              R"({"left":-160,"peakLeft":-160,"peakRight":-6,"right":3})");

    // The history holds 1 to 45, so the newest 30 are 16 to 45, which is what mid(15) leaves. A
    // history shorter than 30 comes back whole, without padding.
    QList<int> history(45);
    std::iota(history.begin(), history.end(), 1);
    EXPECT_EQ(recentBitrates(history), history.mid(15)) << "the newest 30, oldest first";
    EXPECT_EQ(recentBitrates(history.first(10)), history.first(10));
}

TEST(StatusRoutes, AFreshControllerIsAtRest)
{
    Rig rig;
    const std::unique_ptr<BroadcasterState> state = rig.make(true);

    const ApiResponse status = get(*state, "/status");
    EXPECT_EQ(status.status, 200);
    // The whole body is compared, so an added, renamed or missing key fails here. The duck amount
    // is the 32-bit 0.3 widened to a double. The codec's line needs the x delimiter because the )"
    // in "Opus (Ogg)" would end a plain raw string.
    EXPECT_EQ(text(status),
              R"({"adaptiveBitrate":true,"bitrate":128000,"canStartStreaming":false,)"
              R"x("codec":"Opus (Ogg)","connectedDuration":0,"connectionStatus":"disconnected",)x"
              R"("duckAmount":0.30000001192092896,"duckingEnabled":false,"duration":0,)"
              R"("isPreviewing":false,"isRecording":false,"isStreaming":false,"lastError":null,)"
              R"("levels":{"left":-160,"peakLeft":-160,"peakRight":-160,"right":-160},)"
              R"("listeners":0,)"
              R"("loudness":{"integrated":-999,"momentary":-999,"range":0,"shortTerm":-999},)"
              R"("metadata":{"artist":"","genre":"","title":""},"micEnabled":false,)"
              R"("micGain":1,"micMuted":false,"normalizeLoudness":false,)"
              R"("nowPlaying":{"album":"","artist":"","title":""},"scheduleArmed":false,)"
              R"("selectedSource":"All System Audio","selectedSourceDetail":{"componentPIDs":[],)"
              R"("id":0,"isComposite":false,"isFileSource":false,"isSystemWide":true,)"
              R"("isZelvorApp":false,"name":"All System Audio"},"silenceDetected":false,)"
              R"("silenceDuration":0,)"
              R"("systemGain":1})");

    const ApiResponse health = get(*state, "/health");
    EXPECT_EQ(health.status, 200);
    // The slash in the upload speed is expected in its escaped form, and the raw string keeps that
    // backslash. With no warning the key stays, holding null.
    EXPECT_EQ(text(health),
              R"({"bitrateHistory":[],"bufferFill":0,"currentBitrate":0,"droppedFrames":0,)"
              R"("healthWarning":null,"isStreaming":false,"networkConnected":true,)"
              R"("networkType":"Unknown","quality":"Unknown","silenceDetected":false,)"
              R"("silenceDuration":0,"targetBitrate":128000,"uploadBytesPerSecond":0,)"
              R"("uploadSpeed":"0 B\/s","uptime":"00:00"})");
}

TEST(StatusRoutes, SourceCodecAndScheduleFollowTheModel)
{
    // Both codec and bitrate differ from the Opus at 128000 that the other rows expect, so neither
    // figure can match by falling back to the default.
    model::StreamConfig mp3;
    mp3.contentType = model::StreamConfig::ContentType::mp3;
    mp3.bitrate = 192000;
    struct Row
    {
        const char* name;
        std::optional<model::AudioSource> source;
        bool firstDestinationIsDisabledMP3;
        bool schedule;
        QString sourceName;
        QString codec;
        qint64 bitrate;
    };
    const Row rows[] = {
        {"nothing chosen", std::nullopt, false, false, u"None"_s, u"Opus (Ogg)"_s, 128000},
        {"a source, and the first destination's codec even when it is off",
         model::AudioSource::systemWide(),
         true,
         false,
         u"All System Audio"_s,
         u"MP3"_s,
         192000},
        // Held but not armed: the schedule counts all the same.
        {"a schedule", std::nullopt, false, true, u"None"_s, u"Opus (Ogg)"_s, 128000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own rig and controller, so no source, destination or schedule carries
        // over from the row before.
        Rig rig;
        const std::unique_ptr<BroadcasterState> state = rig.make(true);
        state->setSelectedSource(row.source);
        // With the list empty, the status still names a codec and bitrate: Opus at 128000.
        state->setDestinations({});
        if (row.firstDestinationIsDisabledMP3) {
            state->setDestinations(
                {std::make_shared<ServerDestination>(QUuid::createUuid(), mp3, u"Off"_s, false)});
        }
        if (row.schedule) {
            // The start is an hour ahead on the rig's clock, which the test controls, not on the
            // machine's.
            state->armSchedule(model::ScheduledBroadcast(
                rig.clock.wallNow().addSecs(3600), std::nullopt, false, false));
        }

        const QJsonObject status = *get(*state, "/status").body;
        EXPECT_EQ(status.value(u"selectedSource"_s).toString(), row.sourceName);
        // A missing key reads as Undefined, which is not equal to null. Without a source the key
        // must therefore be absent, unlike lastError, which stays in the answer as null.
        EXPECT_EQ(status.value(u"selectedSourceDetail"_s),
                  row.source ? QJsonValue(sourceJSON(*row.source))
                             : QJsonValue(QJsonValue::Undefined))
            << "the detail is there exactly when a source is";
        EXPECT_EQ(status.value(u"codec"_s).toString(), row.codec);
        EXPECT_EQ(status.value(u"bitrate"_s).toInteger(), row.bitrate);
        EXPECT_EQ(status.value(u"scheduleArmed"_s).toBool(), row.schedule);
    }
}

TEST(StatusRoutes, NowPlayingWithoutATitleIsEmpty)
{
    Rig rig;
    const std::unique_ptr<BroadcasterState> state = rig.make();
    // The broadcast's own title is set while the player's is left out, which shows that isEmpty
    // follows the player's title alone. The artwork address does not appear in the expected
    // answer.
    broadcast::StreamMetadata metadata;
    metadata.title = u"On Air"_s;
    metadata.artworkURL = u"https://example.org/cover.png"_s;
    state->updateMetadata(metadata);
    *rig.playing = QVariantMap{{u"artist"_s, u"Band"_s}, {u"album"_s, u"Record"_s}};
    state->nowPlayingMonitor().start();
    // Time moves only as the condition is tried: each try advances the rig's clock by one poll
    // interval, then looks for the artist. Should it never arrive, the test ends here, as the
    // answer below would mean nothing.
    ASSERT_TRUE(test::processEventsUntil([&] {
        rig.clock.advance(audio::NowPlayingMonitor::kPollInterval);
        return state->nowPlayingInfo().artist == u"Band"_s;
    }));
    // Polling ends before the request, so the answer is built from the figures just waited for.
    state->nowPlayingMonitor().stop();

    const ApiResponse answer = get(*state, "/now-playing");
    EXPECT_EQ(answer.status, 200);
    // Artist and album are still sent when isEmpty is true; the missing title goes out as an empty
    // text.
    EXPECT_EQ(text(answer),
              R"({"album":"Record","artist":"Band","isEmpty":true,)"
              R"("metadata":{"artist":"","genre":"","title":"On Air"},"title":""})");
}

} // namespace
} // namespace zelvor::api
