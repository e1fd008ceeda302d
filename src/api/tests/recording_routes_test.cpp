// The recording and schedule routes against a controller on the test rig. Its manual clock reads
// 2024-01-01 12:00:00 UTC, so every start time below lies around then, far from the real time.
// Broadcasts go to a local port where nothing listens: they run, reconnecting.

#include "api/tests/route_test_requests.h"
#include "audio/stream_recorder.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/testing/controller_rig.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace zelvor::api {
namespace {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterDependencies;
using broadcast::BroadcasterState;
using broadcast::testing::Rig;
using testing::bodyText;
using testing::jsonText;
using testing::normalizedJSON;
using testing::request;
using testing::storedSettings;

// Sends whole HTTP requests through the router to a controller and checks both the answer and the
// state the controller holds afterwards. The constructor builds the first controller and the
// tables call remake() at the start of each row, so rows share the rig with its settings store and
// directory but not a controller. Broadcasts, and a recording that must already run, are started
// on the controller directly. A successful change is compared with what a GET reports right after
// it plus ok and message, which ties the two answers together. Refused requests are checked for
// leaving the state alone.
class RecordingRoutesTest : public ::testing::Test
{
protected:
    RecordingRoutesTest() { remake(); }

    /// A new controller with one enabled destination that can start; `freeBytes` on the disk.
    void remake(std::uint64_t freeBytes = 1'000'000'000'000)
    {
        // The old controller has to go before its successor is built on the same rig. Without this
        // line make_unique would construct the new one first and the assignment would destroy the
        // old one after that, leaving two alive at once.
        state.reset();
        BroadcasterDependencies d = rig.dependencies(true);
        // Answers with a fixed number whatever path is asked about, so the outcome does not hang
        // on the real disk. The number is captured by value because the function moves into the
        // controller and is used after remake() has returned.
        d.recordingsFreeSpace = [freeBytes](const QString&) {
            return std::optional<std::uint64_t>(freeBytes);
        };
        state = std::make_unique<BroadcasterState>(std::move(d));
        state->setDestinations({Rig::localDestination(1)}); // nothing listens
        state->setSelectedSource(model::AudioSource::systemWide());
    }

    // The assertion returns from this helper and not from the test that called it, so a test goes
    // on after a failed start, with the failure recorded.
    void startBroadcast()
    {
        state->startBroadcasting();
        ASSERT_TRUE(state->isStreaming());
    }

    /// The recorder's current (or last) file; empty when it has none.
    QString recorderFile() const
    {
        // The recorder keeps naming its file after a stop, and the stop row below relies on that:
        // the path read before the request must equal the one read after it.
        const std::optional<QUrl> url = state->streamRecorder().currentFileURL();
        return url ? url->toLocalFile() : QString();
    }

    QByteArray settingsFile()
    {
        return storedSettings(rig.settings, rig.dir.filePath(u"settings.ini"_s));
    }

    // Declared before the controller so that it is destroyed after it: the controller is built
    // from dependencies the rig hands out and must not outlive them.
    Rig rig;
    std::unique_ptr<BroadcasterState> state;
};

// ---- Recording ---------------------------------------------------------------------------------

TEST_F(RecordingRoutesTest, TheRecordingPayloadBeforeAnyRecording)
{
    const ApiResponse answer = request(*state, "GET", "/recording");
    EXPECT_EQ(answer.status, 200);
    // The whole body is compared as text, so an extra or missing member fails as well as a wrong
    // value. The order of the members here is free, since a JSON object sorts its keys. Without a
    // recording the file is an explicit null and not an empty string.
    EXPECT_EQ(bodyText(answer),
              jsonText({{u"isRecording"_s, false},
                        {u"isStreaming"_s, false},
                        {u"duration"_s, 0},
                        {u"fileSize"_s, 0},
                        {u"directory"_s, rig.dir.filePath(u"recordings"_s)},
                        {u"file"_s, QJsonValue::Null}}));
}

TEST_F(RecordingRoutesTest, StartingAndStoppingARecording)
{
    struct Row
    {
        const char* name;
        bool live;
        bool recording;          // a recording runs before the request
        std::uint64_t freeBytes; // on the recordings' disk
        const char* path;
        int status;
        const char* text; // the error, or the success's message
        bool recordingAfter;
    };
    constexpr std::uint64_t kPlenty = 1'000'000'000'000;
    const Row rows[] = {
        {"start without a broadcast",
         false,
         false,
         kPlenty,
         "/recording/start",
         400,
         "Recording is only available while broadcasting",
         false},
        {"start during a broadcast",
         true,
         false,
         kPlenty,
         "/recording/start",
         200,
         "Recording started",
         true},
        {"start while recording",
         true,
         true,
         kPlenty,
         "/recording/start",
         409,
         "Already recording",
         true},
        {"start with too little disk space",
         true,
         false,
         1'000'000,
         "/recording/start",
         400,
         "Failed to start recording. Check disk space and permissions.",
         false},
        {"stop without a broadcast",
         false,
         false,
         kPlenty,
         "/recording/stop",
         409,
         "Not currently recording",
         false},
        {"stop during a broadcast, not recording",
         true,
         false,
         kPlenty,
         "/recording/stop",
         409,
         "Not currently recording",
         false},
        {"stop while recording",
         true,
         true,
         kPlenty,
         "/recording/stop",
         200,
         "Recording stopped",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        remake(row.freeBytes);
        if (row.live) {
            startBroadcast();
        }
        if (row.recording) {
            // Started on the controller and not by a request, so the row's request is the first
            // one this controller gets. The assertion guards the setup: if no recording ran, the
            // 409 row would test a plain start instead.
            state->startRecording();
            ASSERT_TRUE(state->isRecording());
        }
        // Read after the setup and before the request. For a row with a running recording it is
        // the path being written, otherwise whatever the recorder reports without one, so a
        // refused request can be shown not to have switched files.
        const QString fileBefore = recorderFile();

        const ApiResponse answer = request(*state, "POST", row.path);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(state->isRecording(), row.recordingAfter);
        EXPECT_EQ(state->streamRecorder().isRecording(), row.recordingAfter);
        if (row.status != 200) {
            EXPECT_EQ(bodyText(answer), jsonText({{u"error"_s, QString::fromUtf8(row.text)}}));
            EXPECT_EQ(recorderFile(), fileBefore);
        } else {
            // The payload after the change, with ok and the message. The file is the one being
            // written: the new one after a start, the one that was being written at a stop.
            QJsonObject expected = *request(*state, "GET", "/recording").body;
            // The GET ran after the POST, so the full comparison also demands that duration and
            // fileSize read the same in both.
            expected.insert(u"ok"_s, true);
            expected.insert(u"message"_s, QString::fromUtf8(row.text));
            EXPECT_EQ(bodyText(answer), jsonText(expected));
            // The slash at the end makes this a check for a file inside the directory; a neighbour
            // such as recordings-old/ would not pass.
            EXPECT_TRUE(recorderFile().startsWith(rig.dir.filePath(u"recordings/"_s)));
            EXPECT_EQ(answer.body->value(u"file"_s), recorderFile());
            // Among the successful rows this holds for the stop alone. A start has no running file
            // to keep.
            if (row.recording) {
                EXPECT_EQ(recorderFile(), fileBefore);
            }
            EXPECT_EQ(answer.body->value(u"isStreaming"_s), true);
        }
        state->stopBroadcasting();
    }
}

// ---- Schedule ----------------------------------------------------------------------------------

constexpr const char* kArmed = "Schedule armed. The app must remain running for it to fire.";

// Each row arms from nothing. `schedule` is what GET /schedule shows afterwards.
TEST_F(RecordingRoutesTest, ArmingASchedule)
{
    struct Row
    {
        const char* name;
        const char* body;
        int status;
        const char* schedule; // on success; the error text otherwise
    };
    // The clock's noon is 1704110400 in unix seconds, so 1704114000 is 13:00:00. A start slightly
    // in the past passes: 1704110399.5 is shown as 11:59:59, while 1704110398 is refused. Offsets
    // are converted, so 14:30 at +01:00 becomes 13:30Z, and 23:00 at -05:00 on the last day of
    // 9999 falls on 04:00 in the year 10000 and is refused. Durations are shown in seconds and in
    // whole minutes: 1.5 minutes give 90 seconds and 1 minute, 150 seconds give 2 minutes. The
    // limits of 60 and 86400 seconds equal 1 and 1440 minutes.
    const Row rows[] = {
        // Start times. Fractions are dropped from the answer, which is always in UTC.
        {"ISO text with fractional seconds",
         R"({"startTime":"2024-01-01T13:00:00.250Z"})",
         200,
         R"({"startTime":"2024-01-01T13:00:00Z","isRecurring":false,"isArmed":true,
             "duration":null,"durationMinutes":null})"},
        {"ISO text with an offset",
         R"({"startTime":"2024-01-01T14:30:00+01:00"})",
         200,
         R"({"startTime":"2024-01-01T13:30:00Z","isRecurring":false,"isArmed":true,
             "duration":null,"durationMinutes":null})"},
        {"unix seconds an hour ahead",
         R"({"startTime":1704114000})",
         200,
         R"({"startTime":"2024-01-01T13:00:00Z","isRecurring":false,"isArmed":true,
             "duration":null,"durationMinutes":null})"},
        {"half a second ago",
         R"({"startTime":1704110399.5})",
         200,
         R"({"startTime":"2024-01-01T11:59:59Z","isRecurring":false,"isArmed":true,
             "duration":null,"durationMinutes":null})"},
        {"the last second of year 9999",
         R"({"startTime":"9999-12-31T23:59:59Z"})",
         200,
         R"({"startTime":"9999-12-31T23:59:59Z","isRecurring":false,"isArmed":true,
             "duration":null,"durationMinutes":null})"},
        {"two seconds ago", R"({"startTime":1704110398})", 400, "startTime must be in the future"},
        {"last year",
         R"({"startTime":"2023-06-01T12:00:00Z"})",
         400,
         "startTime must be in the future"},
        {"no start time", "{}", 400, "startTime is required (ISO-8601 or unix seconds)"},
        {"no time zone",
         R"({"startTime":"2024-01-01T13:00:00"})",
         400,
         "startTime is required (ISO-8601 or unix seconds)"},
        {"a space for the T",
         R"({"startTime":"2024-01-01 13:00:00Z"})",
         400,
         "startTime is required (ISO-8601 or unix seconds)"},
        {"the hour 24",
         R"({"startTime":"2024-01-01T24:00:00Z"})",
         400,
         "startTime is required (ISO-8601 or unix seconds)"},
        {"no such day",
         R"({"startTime":"2024-02-30T13:00:00Z"})",
         400,
         "startTime is required (ISO-8601 or unix seconds)"},
        {"a date alone",
         R"({"startTime":"2024-01-02"})",
         400,
         "startTime is required (ISO-8601 or unix seconds)"},
        {"1000000000 is not yet unix seconds",
         R"({"startTime":1000000000})",
         400,
         "startTime is required (ISO-8601 or unix seconds)"},
        {"unix seconds written as text",
         R"({"startTime":"1704114000"})",
         400,
         "startTime is required (ISO-8601 or unix seconds)"},
        {"a flag",
         R"({"startTime":true})",
         400,
         "startTime is required (ISO-8601 or unix seconds)"},
        // Times the answers could not write are no times.
        {"beyond the year 9999 by its offset",
         R"({"startTime":"9999-12-31T23:00:00-05:00"})",
         400,
         "startTime is required (ISO-8601 or unix seconds)"},
        {"seconds beyond any calendar",
         R"({"startTime":1e300})",
         400,
         "startTime is required (ISO-8601 or unix seconds)"},

        // Durations.
        {"1 minute",
         R"({"startTime":1704114000,"durationMinutes":1})",
         200,
         R"({"startTime":"2024-01-01T13:00:00Z","isRecurring":false,"isArmed":true,
             "duration":60,"durationMinutes":1})"},
        {"1440 minutes",
         R"({"startTime":1704114000,"durationMinutes":1440})",
         200,
         R"({"startTime":"2024-01-01T13:00:00Z","isRecurring":false,"isArmed":true,
             "duration":86400,"durationMinutes":1440})"},
        {"1.5 minutes: fractions kept, whole minutes shown",
         R"({"startTime":1704114000,"durationMinutes":1.5})",
         200,
         R"({"startTime":"2024-01-01T13:00:00Z","isRecurring":false,"isArmed":true,
             "duration":90,"durationMinutes":1})"},
        {"minutes before seconds",
         R"({"startTime":1704114000,"durationMinutes":30,"duration":5})",
         200,
         R"({"startTime":"2024-01-01T13:00:00Z","isRecurring":false,"isArmed":true,
             "duration":1800,"durationMinutes":30})"},
        {"seconds when minutes is no number",
         R"({"startTime":1704114000,"durationMinutes":"30","duration":150})",
         200,
         R"({"startTime":"2024-01-01T13:00:00Z","isRecurring":false,"isArmed":true,
             "duration":150,"durationMinutes":2})"},
        {"1441 minutes",
         R"({"startTime":1704114000,"durationMinutes":1441})",
         400,
         "durationMinutes must be 1–1440"},
        {"half a minute",
         R"({"startTime":1704114000,"durationMinutes":0.5})",
         400,
         "durationMinutes must be 1–1440"},
        {"59 seconds",
         R"({"startTime":1704114000,"duration":59})",
         400,
         "duration must be 60–86400 seconds"},
        {"86401 seconds",
         R"({"startTime":1704114000,"duration":86401})",
         400,
         "duration must be 60–86400 seconds"},
        {"the start time is checked before the duration",
         R"({"durationMinutes":0})",
         400,
         "startTime is required (ISO-8601 or unix seconds)"},

        // Recurrence.
        {"recurring",
         R"({"startTime":1704114000,"isRecurring":true})",
         200,
         R"({"startTime":"2024-01-01T13:00:00Z","isRecurring":true,"isArmed":true,
             "duration":null,"durationMinutes":null})"},
        {"recurring as a number",
         R"({"startTime":1704114000,"isRecurring":1})",
         200,
         R"({"startTime":"2024-01-01T13:00:00Z","isRecurring":true,"isArmed":true,
             "duration":null,"durationMinutes":null})"},
        {"recurring of the wrong type",
         R"({"startTime":1704114000,"isRecurring":"yes"})",
         200,
         R"({"startTime":"2024-01-01T13:00:00Z","isRecurring":false,"isArmed":true,
             "duration":null,"durationMinutes":null})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The settings store lives on in the rig, yet a row must find no schedule from an accepted
        // row before it. This relies on a new controller starting without an earlier one's
        // schedule.
        remake();
        // Read after remake(), so whatever the setup writes belongs to the baseline and a later
        // difference can come from the requests alone.
        const QByteArray settingsBefore = settingsFile();

        const ApiResponse answer = request(*state, "POST", "/schedule", row.body);
        EXPECT_EQ(answer.status, row.status);
        const ApiResponse shown = request(*state, "GET", "/schedule");
        if (row.status != 200) {
            // The texts need fromUtf8 because the two about durations hold an en dash, as in
            // 1–1440, which reading them as Latin-1 would garble.
            EXPECT_EQ(bodyText(answer), jsonText({{u"error"_s, QString::fromUtf8(row.schedule)}}));
            EXPECT_FALSE(state->scheduledBroadcast());
            EXPECT_EQ(settingsFile(), settingsBefore);
            continue;
        }
        // Wraps the row's text as the value of "schedule" and brings it into compact form with
        // sorted keys. Without that, the line breaks inside the raw strings would already make it
        // differ from the answer.
        const std::string schedule =
            normalizedJSON((std::string(R"({"schedule":)") + row.schedule + "}").c_str());
        EXPECT_EQ(bodyText(shown), schedule);
        QJsonObject expected = *shown.body;
        expected.insert(u"ok"_s, true);
        expected.insert(u"message"_s, QString::fromUtf8(kArmed));
        EXPECT_EQ(bodyText(answer), jsonText(expected));
    }
}

TEST_F(RecordingRoutesTest, AScheduleIsArmedOnlyWhenIdleAndWithoutOne)
{
    const char* later = R"({"startTime":"2024-01-01T13:00:00Z","durationMinutes":5})";
    ASSERT_EQ(request(*state, "POST", "/schedule", later).status, 200);
    const std::string armed = bodyText(request(*state, "GET", "/schedule"));

    // Over an armed schedule, even a valid one with another time: the first stays as it was.
    EXPECT_EQ(bodyText(request(*state, "POST", "/schedule", R"({"startTime":1704121200})")),
              R"({"error":"A schedule is already armed. Cancel it before creating another."})");
    // 1704121200 is 15:00:00, so had the second request replaced the first, the start time shown
    // here would have moved from 13:00.
    EXPECT_EQ(bodyText(request(*state, "GET", "/schedule")), armed);

    // A broadcast refuses first, whatever the body holds.
    startBroadcast();
    // On its own the empty object would fail for its missing startTime, and the valid text for the
    // schedule already armed. Both get the broadcast's refusal instead, which shows that this
    // check comes before the other two.
    for (const char* body : {"{}", later}) {
        const ApiResponse answer = request(*state, "POST", "/schedule", body);
        EXPECT_EQ(answer.status, 409);
        EXPECT_EQ(bodyText(answer), R"({"error":"Stop broadcasting first to schedule"})");
    }
    // Asked while the broadcast still runs: going live by hand neither uses up nor cancels the
    // armed schedule.
    EXPECT_EQ(bodyText(request(*state, "GET", "/schedule")), armed);
    state->stopBroadcasting();
}

TEST_F(RecordingRoutesTest, CancellingASchedule)
{
    EXPECT_EQ(bodyText(request(*state, "GET", "/schedule")), R"({"schedule":null})");
    // Sent without a body and therefore without a Content-Length header; the cancel route needs
    // neither. With nothing armed it answers with a conflict and not with a silent success.
    const ApiResponse none = request(*state, "POST", "/schedule/cancel");
    EXPECT_EQ(none.status, 409);
    EXPECT_EQ(bodyText(none), R"({"error":"No schedule is armed"})");

    ASSERT_EQ(request(*state, "POST", "/schedule", R"({"startTime":1704114000})").status, 200);
    const ApiResponse cancelled = request(*state, "POST", "/schedule/cancel");
    EXPECT_EQ(cancelled.status, 200);
    EXPECT_EQ(bodyText(cancelled),
              normalizedJSON(R"({"ok":true,"message":"Schedule cancelled","schedule":null})"));
    EXPECT_FALSE(state->scheduledBroadcast());
    EXPECT_EQ(bodyText(request(*state, "GET", "/schedule")), R"({"schedule":null})");
}

} // namespace
} // namespace zelvor::api
