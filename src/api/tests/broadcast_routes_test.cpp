// The broadcast control routes through the whole request path, each in the controller states
// that decide its answer: what it answers and what it changes. Broadcasts go to a closed local
// port: a start only has to be made, not to connect; the reconnection routes act on connections,
// so theirs go to a local peer that accepts.

#include "api/api_json.h"
#include "api/http_response.h"
#include "api/local_api_router.h"
#include "api/tests/route_test_requests.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/testing/controller_rig.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "support/event_loop.h"
#include "support/scripted_tcp_server.h"

#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace zelvor::api {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using broadcast::BroadcasterState;
using broadcast::StreamMetadata;
using broadcast::testing::Rig;

/// What these routes may change, the stored settings included.
struct Snapshot
{
    bool isStreaming = false;
    bool isPreviewing = false;
    bool normalizeLoudness = false;
    bool adaptiveBitrate = false;
    StreamMetadata metadata;
    // The settings file's raw bytes. No row's change touches this field, so every request in the
    // table has to leave the file exactly as it was, even one that switches a setting.
    QByteArray storedSettings;

    // The defaulted comparison takes in new fields by itself, so each added field is checked in
    // every row at once. PrintTo has to be extended by hand, or a mismatch in the new field won't
    // show in the failure text.
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
    friend void PrintTo(const Snapshot& s, std::ostream* out)
    {
        *out << "streaming " << s.isStreaming << ", previewing " << s.isPreviewing
             << ", normalising " << s.normalizeLoudness << ", adaptive " << s.adaptiveBitrate
             << ", metadata " << s.metadata.title.toStdString() << " / "
             << s.metadata.artist.toStdString() << " / " << s.metadata.genre.toStdString() << " / "
             << s.metadata.artworkURL.toStdString() << ", settings "
             << s.storedSettings.toStdString();
    }
};

/// What each row's controller looks like before its request.
enum Setup : unsigned
{
    // The values are bits to be joined with |. Idle is the absence of them all, so it can't be
    // tested for with &.
    idle = 0,
    live = 1,
    noSource = 2, ///< applied after a start, so a broadcast can run without one
    previewing = 4,
    destinationOff = 8,
};

/// A controller with one destination on a closed local port, the system's audio selected, and
/// known titles; normalisation and adaptive bitrate off.
struct World
{
    // The order matters: destination, source, titles and the adaptive flag are in place before the
    // start, and the source is taken away only after it. The constructor doesn't check that a
    // start or preview succeeded; the table test asserts that itself.
    World(unsigned setup, quint16 closedPort)
    {
        // The bit is inverted here: a clear destinationOff passes true, so an idle setup has a
        // destination that can be broadcast to.
        state->setDestinations({Rig::localDestination(closedPort, (setup & destinationOff) == 0)});
        state->setSelectedSource(model::AudioSource::systemWide());
        // The fourth text, the artwork address, appears in none of the expected answers, though
        // the snapshot carries it along with the titles.
        state->updateMetadata({u"Old"_s, u"Band"_s, u"Rock"_s, u"https://example.org/cover.png"_s});
        // Off from the outset, so that the rows that switch it on have a change to show.
        state->adaptiveBitrateManager().setEnabled(false);
        if ((setup & live) != 0) {
            state->startBroadcasting();
        }
        if ((setup & noSource) != 0) {
            state->setSelectedSource(std::nullopt);
        }
        if ((setup & previewing) != 0) {
            state->startPreview();
        }
    }

    // Syncing first brings pending settings into the file, so that the bytes read are current. A
    // file that can't be opened counts as empty rather than failing.
    Snapshot snapshot()
    {
        EXPECT_TRUE(rig.settings.sync());
        QFile stored(rig.dir.filePath(u"settings.ini"_s));
        // The values are matched to Snapshot's fields by position. Four of them are flags in a
        // row, so two swapped ones would still compile.
        return {state->isStreaming(),
                state->isPreviewing(),
                state->normalizeLoudness(),
                state->adaptiveBitrateManager().isEnabled(),
                state->currentMetadata(),
                stored.open(QIODevice::ReadOnly) ? stored.readAll() : QByteArray()};
    }

    // The rig must be declared before the state: the state's initialiser calls it, and since
    // members are destroyed in reverse order, the state goes while its rig still exists.
    Rig rig;
    std::unique_ptr<BroadcasterState> state = rig.make(true);
};

quint16 closedLocalPort()
{
    // Listening without naming a port lets the system pick a free one. The number is read while
    // the probe still listens, before its destructor closes it.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    return probe.serverPort(); // closed again when the probe goes
}

// Each row gets a fresh World, so no row depends on another. The state before the request, edited
// by the row's change, is what the state afterwards must equal.
TEST(BroadcastRoutes, EachRouteInEachState)
{
    // Answers are compared as exact text. QJsonObject keeps its keys sorted, so the expected texts
    // list them alphabetically, as in "message" before "ok".
    const char* const kEnabledRequired = R"({"error":"enabled (boolean) is required"})";
    const char* const kIdle = R"({"error":"Not currently broadcasting"})";
    const char* const kCannotStart =
        R"({"error":"Cannot start broadcasting — check server configuration and audio source"})";
    struct Row
    {
        const char* name;
        // Held as unsigned rather than Setup, so that joined bits fit without a cast. The row with
        // live | noSource meets two reasons for refusal at once and expects 409, which pins that
        // the running broadcast is checked before the missing source.
        unsigned setup;
        const char* path;
        // Null differs from "{}": the latter does send a body, an empty object.
        const char* body; // nothing after the head when null
        int status;
        const char* answer;
        // A plain function pointer, so the lambdas given here can't capture anything. Each one
        // edits the snapshot taken before the request; whatever it leaves alone must stay
        // unchanged.
        void (*change)(Snapshot&); // what the request changes; nothing when null
    };
    const Row rows[] = {
        {"start",
         idle,
         "/broadcast/start",
         nullptr,
         200,
         R"({"message":"Broadcasting started","ok":true})",
         [](Snapshot& s) {
             s.isStreaming = true;
         }},
        {"start again",
         live,
         "/broadcast/start",
         nullptr,
         409,
         R"({"error":"Already broadcasting"})",
         nullptr},
        {"start without an enabled destination",
         destinationOff,
         "/broadcast/start",
         nullptr,
         400,
         kCannotStart,
         nullptr},
        {"start without a source",
         noSource,
         "/broadcast/start",
         nullptr,
         400,
         kCannotStart,
         nullptr},
        {"stop",
         live,
         "/broadcast/stop",
         nullptr,
         200,
         R"({"message":"Broadcasting stopped","ok":true})",
         [](Snapshot& s) {
             s.isStreaming = false;
         }},
        {"stop while idle", idle, "/broadcast/stop", nullptr, 409, kIdle, nullptr},
        {"retry while idle", idle, "/reconnect/retry", nullptr, 400, kIdle, nullptr},
        {"cancel while idle", idle, "/reconnect/cancel", nullptr, 400, kIdle, nullptr},
        {"retry",
         live,
         "/reconnect/retry",
         nullptr,
         200,
         R"({"message":"Retrying connections","ok":true})",
         nullptr},
        {"cancel",
         live,
         "/reconnect/cancel",
         nullptr,
         200,
         R"({"message":"Reconnection cancelled","ok":true})",
         nullptr},

        {"a title, and an artist that is no text",
         idle,
         "/metadata",
         R"({"title":"New","artist":5})",
         200,
         R"({"metadata":{"artist":"Band","genre":"Rock","title":"New"},"ok":true})",
         [](Snapshot& s) {
             // A number for the artist is ignored rather than refused: "Band" stays and the title
             // in the same request still takes effect.
             s.metadata.title = u"New"_s;
         }},
        {"a title's control characters go and a lone half of a pair is replaced",
         idle,
         "/metadata",
         R"({"title":"Ne\r\nw \ud800!"})",
         200,
         "{\"metadata\":{\"artist\":\"Band\",\"genre\":\"Rock\",\"title\":\"New "
         "\xEF\xBF\xBD!\"},\"ok\":true}",
         [](Snapshot& s) {
             // The raw literal leaves the escapes to the JSON parser. Carriage return and line
             // feed are dropped, which joins "Ne" and "w", and the lone surrogate becomes U+FFFD,
             // the bytes EF BF BD in the expected UTF-8 text.
             s.metadata.title = u"New \uFFFD!"_s;
         }},
        {"an empty genre",
         live,
         "/metadata",
         R"({"genre":""})",
         200,
         R"({"metadata":{"artist":"Band","genre":"","title":"Old"},"ok":true})",
         [](Snapshot& s) {
             // An empty text is a value and clears the genre, while a missing key, as for title
             // and artist here, keeps the old one.
             s.metadata.genre.clear();
         }},
        {"no titles at all",
         idle,
         "/metadata",
         "{}",
         200,
         R"({"metadata":{"artist":"Band","genre":"Rock","title":"Old"},"ok":true})",
         nullptr},

        {"normalising: enabled wins",
         idle,
         "/normalize",
         R"({"enabled":true,"normalizeLoudness":false})",
         200,
         R"({"normalizeLoudness":true,"ok":true})",
         [](Snapshot& s) {
             // Normalisation begins off, so the result tells which name won: had
             // "normalizeLoudness" decided, the flag would have stayed false.
             s.normalizeLoudness = true;
         }},
        {"normalising: a text is no flag, so the other name decides",
         idle,
         "/normalize",
         R"({"enabled":"yes","normalizeLoudness":true})",
         200,
         R"({"normalizeLoudness":true,"ok":true})",
         [](Snapshot& s) {
             // The unusable "enabled" doesn't fail the request as long as the other name holds a
             // flag. With {"enabled":2} further down there is no other name to turn to, hence the
             // 400.
             s.normalizeLoudness = true;
         }},
        {"normalising: 1 is true",
         live,
         "/normalize",
         R"({"enabled":1})",
         200,
         R"({"normalizeLoudness":true,"ok":true})",
         [](Snapshot& s) {
             s.normalizeLoudness = true;
         }},
        {"normalising: 0 is false",
         idle,
         "/normalize",
         R"({"normalizeLoudness":0})",
         200,
         R"({"normalizeLoudness":false,"ok":true})",
         nullptr},
        {"normalising: 2 is no flag",
         idle,
         "/normalize",
         R"({"enabled":2})",
         400,
         kEnabledRequired,
         nullptr},

        {"adaptive bitrate while idle",
         idle,
         "/adaptive-bitrate",
         R"({"enabled":true})",
         200,
         R"({"adaptiveBitrate":true,"ok":true})",
         [](Snapshot& s) {
             s.adaptiveBitrate = true;
         }},
        {"adaptive bitrate while live",
         live,
         "/adaptive-bitrate",
         R"({"enabled":true})",
         200,
         R"({"adaptiveBitrate":true,"ok":true,"warning":"Starting a broadcast currently forces )"
         R"(adaptive bitrate off until the setting is changed again."})",
         [](Snapshot& s) {
             // The warning only accompanies the change: the flag is on right after the request.
             // While idle the same request is answered without it.
             s.adaptiveBitrate = true;
         }},
        {"adaptive bitrate under another name",
         idle,
         "/adaptive-bitrate",
         R"({"isEnabled":true})",
         400,
         kEnabledRequired,
         nullptr},

        {"preview",
         idle,
         "/preview/start",
         nullptr,
         200,
         R"({"isPreviewing":true,"ok":true,"source":"All System Audio"})",
         [](Snapshot& s) {
             // The source name in the answer is that of the system-wide source selected in World.
             s.isPreviewing = true;
         }},
        {"preview while live, without a source",
         live | noSource,
         "/preview/start",
         nullptr,
         409,
         R"({"error":"Cannot preview while broadcasting"})",
         nullptr},
        {"preview without a source",
         noSource,
         "/preview/start",
         nullptr,
         400,
         R"({"error":"No audio source selected"})",
         nullptr},
        {"preview again",
         previewing,
         "/preview/start",
         nullptr,
         409,
         R"({"error":"Preview already running"})",
         nullptr},
        {"stop the preview",
         previewing,
         "/preview/stop",
         nullptr,
         200,
         R"({"isPreviewing":false,"ok":true})",
         [](Snapshot& s) {
             s.isPreviewing = false;
         }},
        {"stop a preview that is not running",
         idle,
         "/preview/stop",
         nullptr,
         409,
         R"({"error":"Preview is not running"})",
         nullptr},
    };

    const quint16 closedPort = closedLocalPort();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        World world(row.setup, closedPort);
        // These two confirm that the constructor reached the state the row asks for; otherwise a
        // refusal could be expected for the wrong reason. A failed ASSERT leaves the whole test,
        // so the rows after it don't run.
        ASSERT_EQ(world.state->isStreaming(), (row.setup & live) != 0);
        ASSERT_EQ(world.state->isPreviewing(), (row.setup & previewing) != 0);
        // Has to be taken before the request, as it is the baseline that the row's change is
        // applied to.
        Snapshot expected = world.snapshot();
        // Without a change the baseline itself is expected, so refused requests are also checked
        // for side effects.
        if (row.change != nullptr) {
            row.change(expected);
        }

        // The _ba suffix makes the first operand a QByteArray; two plain character pointers
        // couldn't be added. The request carries no length header: the body is simply what follows
        // the empty line.
        const QByteArray request =
            "POST "_ba + row.path + " HTTP/1.1\r\n\r\n" + (row.body != nullptr ? row.body : "");
        const ApiResponse answer = LocalAPIRouter().answer(request, world.state.get());

        EXPECT_EQ(answer.status, row.status);
        // A missing body turns into an empty text, which equals no row's answer and so fails.
        EXPECT_EQ(answer.body ? jsonBytes(*answer.body).value_or("(not writable)").toStdString()
                              : std::string(),
                  row.answer);
        EXPECT_EQ(world.snapshot(), expected);
    }
}

// What the reconnection routes do to the connections: a cancel closes the destination's
// connection and leaves it disconnected, a retry connects it to its server again. The server is a
// local peer that accepts every source.
TEST(BroadcastRoutes, CancelClosesTheConnectionsAndRetryConnectsAgain)
{
    test::ScriptedTcpServer server;
    server.setDefaultScript(test::ScriptedTcpServer::Script::answer("HTTP/1.0 200 OK\r\n\r\n"));
    ASSERT_TRUE(server.listen());
    Rig rig;
    const std::unique_ptr<BroadcasterState> state = rig.make(true);
    // Kept in a local because the test reads the connection's status from this same object after
    // the state has been given it.
    const auto destination = Rig::localDestination(server.port());
    state->setDestinations({destination});
    state->setSelectedSource(model::AudioSource::systemWide());
    state->startBroadcasting();
    // As GET /destinations shows it.
    const auto status = [&] {
        // Reads the status anew on each call, so it can serve as a condition while events are
        // processed.
        return connectionStatusString(destination->connectionStatus()).toStdString();
    };
    // The cancel needs an established connection to close, so the test stops here without one. The
    // 20 seconds are an upper limit, not a pause.
    ASSERT_TRUE(test::processEventsUntil([&] { return status() == "connected"; }, 20s));

    EXPECT_EQ(testing::request(*state, "POST", "/reconnect/cancel").status, 200);
    // Checked with no events processed in between: the status must have changed by the time the
    // route answers.
    EXPECT_EQ(status(), "disconnected");
    // The peer learns of the close only through the event loop, hence the wait. Index 0 is its
    // first connection.
    ASSERT_TRUE(test::processEventsUntil([&] { return !server.isOpen(0); }, 20s))
        << "the connection stayed open";
    // Lets events that are already queued run, so that a reconnection begun by one of them would
    // show in the checks below.
    test::processPendingEvents();
    EXPECT_EQ(status(), "disconnected");
    EXPECT_EQ(server.connectionCount(), 1) << "it connected again by itself";

    EXPECT_EQ(testing::request(*state, "POST", "/reconnect/retry").status, 200);
    // A second connection must have been made and must have ended up connected; either one alone
    // would not show a completed retry.
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return server.connectionCount() == 2 && status() == "connected"; }, 20s))
        << server.connectionCount() << " connection(s)";
    // Neither route ends the broadcast itself: it is still on after its only connection was closed
    // and made again.
    EXPECT_TRUE(state->isStreaming());
}

// While the application quits (waiting for the broadcast's bounded end), the API still answers
// what it is asked to read, but nothing starts or changes: a start taken then would be cut by the
// process's end without its own.
TEST(BroadcastRoutes, OnceQuittingOnlyReadingIsAnswered)
{
    using testing::request;
    World world(idle, closedLocalPort());
    // Armed a minute ahead on the rig's clock, so that closing has a schedule to disarm.
    world.state->armSchedule(
        model::ScheduledBroadcast(world.rig.clock.wallNow().addSecs(60), std::nullopt));
    world.state->closeForQuit();
    EXPECT_FALSE(world.state->scheduledBroadcast()) << "the schedule is disarmed for the session";
    // Taken after closing, so that whatever closing itself changed isn't blamed on the requests.
    const Snapshot before = world.snapshot();

    const char* const kQuitting = R"({"error":"Broadcaster is quitting"})";
    // From this idle setup each of these requests would otherwise succeed, as the table test shows
    // for the same routes, so the 503 can only come from quitting.
    const struct
    {
        QByteArray method;
        QByteArray path;
        QByteArray body;
    } changes[] = {
        {"POST", "/broadcast/start", {}},
        {"POST", "/preview/start", {}},
        {"POST", "/metadata", R"({"title":"New"})"},
        {"POST", "/normalize", R"({"enabled":true})"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.path.toStdString());
        const ApiResponse answer = request(*world.state, change.method, change.path, change.body);
        EXPECT_EQ(answer.status, 503);
        // The expected text is normalised first, unlike in the table test, where the literal
        // itself has to match.
        EXPECT_EQ(testing::bodyText(answer), testing::normalizedJSON(kQuitting));
    }
    // One comparison after the loop covers all four requests together.
    EXPECT_EQ(world.snapshot(), before);
    EXPECT_EQ(request(*world.state, "GET", "/status").status, 200);

    // Nor does the controller start one any other way (a key, the button).
    world.state->startBroadcasting();
    // This call bypasses the router, so the refusal has to come from the controller itself.
    EXPECT_FALSE(world.state->isStreaming());
    // Due at the clock's current time, and still not kept: arming is refused after closing, not
    // just undone by it.
    world.state->armSchedule(model::ScheduledBroadcast(world.rig.clock.wallNow(), std::nullopt));
    EXPECT_FALSE(world.state->scheduledBroadcast());
}

} // namespace
} // namespace zelvor::api
