#include "api/recording_routes.h"

#include "api/json_body.h"
#include "audio/stream_recorder.h"
#include "broadcast/broadcaster_state.h"
#include "model/scheduled_broadcast.h"

#include <QDateTime>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <optional>
#include <utility>

namespace zelvor::api {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterState;

namespace {

// ---- Recording ---------------------------------------------------------------------------------

QJsonValue pathOrNull(const std::optional<QUrl>& url)
{
    return url ? QJsonValue(url->toLocalFile()) : QJsonValue(QJsonValue::Null);
}

QJsonObject recordingPayload(BroadcasterState& state)
{
    // The recorder's figures change on its writer while recording; each getter reads them under
    // the recorder's own lock.
    const audio::StreamRecorder& recorder = state.streamRecorder();
    return {
        {u"isRecording"_s, state.isRecording()},
        {u"isStreaming"_s, state.isStreaming()},
        {u"duration"_s, recorder.recordingDuration()},
        {u"fileSize"_s, qint64(recorder.recordingFileSize())},
        {u"directory"_s, recorder.recordingsDirectory()},
        {u"file"_s, pathOrNull(recorder.currentFileURL())},
    };
}

ApiResponse getRecording(BroadcasterState& state, const QJsonObject& /*body*/)
{
    return ApiResponse::ok(recordingPayload(state));
}

ApiResponse startRecording(BroadcasterState& state, const QJsonObject& /*body*/)
{
    if (!state.isStreaming()) {
        return ApiResponse::error(400, u"Recording is only available while broadcasting"_s);
    }
    if (state.isRecording()) {
        return ApiResponse::error(409, u"Already recording"_s);
    }
    state.startRecording();
    if (!state.isRecording()) {
        // The controller has told the user already; the caller gets the same text.
        return ApiResponse::error(
            400, u"Failed to start recording. Check disk space and permissions."_s);
    }
    QJsonObject answer = recordingPayload(state);
    answer.insert(u"message"_s, u"Recording started"_s);
    return ApiResponse::changed(std::move(answer));
}

ApiResponse stopRecording(BroadcasterState& state, const QJsonObject& /*body*/)
{
    if (!state.isRecording()) {
        return ApiResponse::error(409, u"Not currently recording"_s);
    }
    // The file that was being written when the stop came, whatever the stop leaves behind.
    const std::optional<QUrl> file = state.streamRecorder().currentFileURL();
    state.stopRecording();
    QJsonObject answer = recordingPayload(state);
    answer.insert(u"message"_s, u"Recording stopped"_s);
    if (file) {
        answer.insert(u"file"_s, file->toLocalFile());
    }
    return ApiResponse::changed(std::move(answer));
}

// ---- Schedule ----------------------------------------------------------------------------------

/// The first moment the ISO-8601 text of the answers cannot write (year 10000).
constexpr qint64 kEndOfYear9999Msecs = 253'402'300'800'000;

/// An internet date-time: full date, "T", full time (hours 00 to 23), optional fractional
/// seconds and a zone, "Z" or an offset. Qt's own reader alone would also take a missing zone
/// (as local time), a space for the "T" and the hour 24, none of which a caller can mean here.
const QRegularExpression& internetDateTimePattern()
{
    static const QRegularExpression pattern(
        uR"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T([01][0-9]|2[0-3]):[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})$)"_s);
    return pattern;
}

/// A time the schedule can hold and the answers can write.
std::optional<QDateTime> representable(const QDateTime& time)
{
    if (!time.isValid() || time.toMSecsSinceEpoch() >= kEndOfYear9999Msecs) {
        return std::nullopt;
    }
    return time.toUTC();
}

/// A start time: an internet date-time text (with or without fractional seconds), else a JSON
/// number above 1,000,000,000 taken as seconds since 1970 (fractions kept to the millisecond).
/// A number written as text is not a number. Nothing for anything else, and for a time beyond
/// the year 9999.
std::optional<QDateTime> parseDate(const QJsonValue& value)
{
    if (const std::optional<QString> text = jsonText(value)) {
        if (internetDateTimePattern().match(*text).hasMatch()) {
            if (auto time = representable(QDateTime::fromString(*text, Qt::ISODateWithMs))) {
                return time;
            }
        }
    }
    const std::optional<double> seconds = jsonDouble(value);
    if (!seconds || !(*seconds > 1e9) || *seconds * 1000.0 >= double(kEndOfYear9999Msecs)) {
        return std::nullopt;
    }
    return representable(
        QDateTime::fromMSecsSinceEpoch(qint64(std::llround(*seconds * 1000.0)), Qt::UTC));
}

QJsonObject schedulePayload(const BroadcasterState& state)
{
    const std::optional<model::ScheduledBroadcast>& schedule = state.scheduledBroadcast();
    if (!schedule) {
        return {{u"schedule"_s, QJsonValue::Null}};
    }
    const std::optional<double>& duration = schedule->duration;
    return {{u"schedule"_s,
             QJsonObject{
                 {u"startTime"_s, schedule->startTime.toUTC().toString(Qt::ISODate)},
                 {u"isRecurring"_s, schedule->isRecurring},
                 {u"isArmed"_s, schedule->isArmed},
                 {u"duration"_s, duration ? QJsonValue(*duration) : QJsonValue(QJsonValue::Null)},
                 {u"durationMinutes"_s,
                  duration ? QJsonValue(qint64(std::trunc(*duration / 60.0)))
                           : QJsonValue(QJsonValue::Null)},
             }}};
}

ApiResponse getSchedule(BroadcasterState& state, const QJsonObject& /*body*/)
{
    return ApiResponse::ok(schedulePayload(state));
}

/// How long the scheduled broadcast runs: "durationMinutes" (1 to 1440) when it is a number,
/// else "duration" in seconds (60 to 86400), else until stopped. The refusal's text otherwise.
struct ScheduleDuration
{
    std::optional<double> seconds;
    QString refusal;
};

ScheduleDuration scheduleDuration(const QJsonObject& body)
{
    if (const auto minutes = jsonDouble(body.value(u"durationMinutes"_s))) {
        if (!(*minutes >= 1.0 && *minutes <= 1440.0)) {
            return {std::nullopt, u"durationMinutes must be 1–1440"_s};
        }
        return {*minutes * 60.0, {}};
    }
    if (const auto seconds = jsonDouble(body.value(u"duration"_s))) {
        if (!(*seconds >= 60.0 && *seconds <= 86400.0)) {
            return {std::nullopt, u"duration must be 60–86400 seconds"_s};
        }
        return {*seconds, {}};
    }
    return {};
}

// Every refusal comes before the schedule is touched.
ApiResponse setSchedule(BroadcasterState& state, const QJsonObject& body)
{
    if (state.isStreaming()) {
        return ApiResponse::error(409, u"Stop broadcasting first to schedule"_s);
    }
    if (state.scheduledBroadcast()) {
        return ApiResponse::error(
            409, u"A schedule is already armed. Cancel it before creating another."_s);
    }
    const std::optional<QDateTime> start = parseDate(body.value(u"startTime"_s));
    if (!start) {
        return ApiResponse::error(400, u"startTime is required (ISO-8601 or unix seconds)"_s);
    }
    // A second of slack, for a caller that sends "now".
    if (*start < state.wallNow().addMSecs(-1000)) {
        return ApiResponse::error(400, u"startTime must be in the future"_s);
    }
    const ScheduleDuration duration = scheduleDuration(body);
    if (!duration.refusal.isEmpty()) {
        return ApiResponse::error(400, duration.refusal);
    }
    const bool recurring = jsonFlag(body.value(u"isRecurring"_s)).value_or(false);

    state.armSchedule(model::ScheduledBroadcast(*start, duration.seconds, recurring, true));
    QJsonObject answer = schedulePayload(state);
    answer.insert(u"message"_s, u"Schedule armed. The app must remain running for it to fire."_s);
    return ApiResponse::changed(std::move(answer));
}

ApiResponse cancelSchedule(BroadcasterState& state, const QJsonObject& /*body*/)
{
    if (!state.scheduledBroadcast()) {
        return ApiResponse::error(409, u"No schedule is armed"_s);
    }
    state.cancelSchedule();
    return ApiResponse::changed(
        {{u"message"_s, u"Schedule cancelled"_s}, {u"schedule"_s, QJsonValue::Null}});
}

} // namespace

std::vector<Route> recordingRoutes()
{
    return {
        {"GET"_L1, "/recording"_L1, BodyRule::notRead, &getRecording},
        {"POST"_L1, "/recording/start"_L1, BodyRule::notRead, &startRecording},
        {"POST"_L1, "/recording/stop"_L1, BodyRule::notRead, &stopRecording},
        {"GET"_L1, "/schedule"_L1, BodyRule::notRead, &getSchedule},
        {"POST"_L1, "/schedule"_L1, BodyRule::required, &setSchedule},
        {"POST"_L1, "/schedule/cancel"_L1, BodyRule::notRead, &cancelSchedule},
    };
}

} // namespace zelvor::api
