/*
 * Turns the broadcaster's current state into the JSON answers of three GET routes. statusRoutes()
 * hands out the table that ties each path to a handler; a handler reads the state through its
 * getters, builds one object and returns it as an ok response. No handler looks at its request
 * body or refuses when nothing is being broadcast. Levels and durations go through the number
 * helpers first, which stand outside the unnamed namespace because the header declares them. The
 * handlers themselves can be reached from elsewhere only through the table, so a new one needs an
 * entry there.
 */
#include "api/status_routes.h"

#include "api/api_json.h"
#include "audio/now_playing_info.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/stream_metadata.h"
#include "model/stream_config.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "streaming/network_monitor.h"
#include "streaming/quality_tier.h"
#include "streaming/stream_health_model.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelvor::api {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterState;

double sentLevel(float dbfs)
{
    // Widening to double is exact, so a 32-bit -12.3 goes out as about -12.3000002. Plus infinity
    // would pass the comparison with the floor; only the finiteness test catches it.
    const auto level = static_cast<double>(dbfs);
    // Written so that not-a-number fails the comparison and falls to the floor as well.
    return std::isfinite(level) && level >= kSentLevelFloor ? level : kSentLevelFloor;
}

double sentLoudness(float lufs)
{
    // The check comes after the arithmetic because times ten can overflow: a finite reading above
    // about 3.4e37 becomes infinite here and is replaced too. The division is also done in 32
    // bits, so -14.2 widens to about -14.1999998.
    const float rounded = std::round(lufs * 10.0F) / 10.0F;
    return std::isfinite(rounded) ? static_cast<double>(rounded) : kUnmeasuredLoudness;
}

qint64 wholeSeconds(double seconds)
{
    // This has to come first: not-a-number would slip past both range checks into an undefined
    // cast, and an infinity would be held at an end of the range instead of giving 0.
    if (!std::isfinite(seconds)) {
        return 0;
    }
    // 2^63 itself does not fit; converting it (or anything beyond) would be undefined.
    if (seconds >= 0x1p63) {
        return std::numeric_limits<qint64>::max();
    }
    // Unlike the upper end, -2^63 itself fits, so including it here gives the same result as the
    // cast would.
    if (seconds <= -0x1p63) {
        return std::numeric_limits<qint64>::min();
    }
    // Only values strictly between the two ends get here, so the cast is defined: 59.9 gives 59
    // and -0.5 gives 0.
    return static_cast<qint64>(seconds);
}

QList<int> recentBitrates(const QList<int>& history)
{
    // With 45 samples the copy starts at index 15 and holds 30; with 12 the signed difference is
    // -18, which is raised to 0, so the whole list is kept.
    return history.mid(std::max<qsizetype>(0, history.size() - kSentBitrateSamples));
}

QJsonObject levelsJSON(const audio::LevelMeter::Levels& levels)
{
    return {
        {u"left"_s, sentLevel(levels.leftRMS)},
        {u"right"_s, sentLevel(levels.rightRMS)},
        {u"peakLeft"_s, sentLevel(levels.peakLeft)},
        {u"peakRight"_s, sentLevel(levels.peakRight)},
    };
}

QJsonObject loudnessJSON(const audio::LoudnessMeter::Readings& readings)
{
    return {
        {u"momentary"_s, sentLoudness(readings.momentary)},
        {u"shortTerm"_s, sentLoudness(readings.shortTerm)},
        {u"integrated"_s, sentLoudness(readings.integrated)},
        {u"range"_s, static_cast<double>(readings.loudnessRange)},
    };
}

namespace {

// Shared by the status and now-playing answers, so a field added here appears in both.
QJsonObject metadataJSON(const broadcast::StreamMetadata& metadata)
{
    // The artwork address stays private to the servers it is announced to.
    return {
        {u"title"_s, metadata.title},
        {u"artist"_s, metadata.artist},
        {u"genre"_s, metadata.genre},
    };
}

ApiResponse status(BroadcasterState& state, const QJsonObject& /*body*/)
{
    // The configuration is held by value, while the two below are bound by reference and read
    // until the return, so nothing in between should change the state.
    const model::StreamConfig config = state.streamConfig();
    const audio::NowPlayingInfo& playing = state.nowPlayingInfo();
    const std::optional<model::AudioSource>& source = state.selectedSource();
    QJsonObject json{
        {u"isStreaming"_s, state.isStreaming()},
        {u"canStartStreaming"_s, state.canStartStreaming()},
        {u"connectionStatus"_s, connectionStatusString(state.connectionStatus())},
        {u"listeners"_s, state.listenerCount()},
        {u"duration"_s, wholeSeconds(state.streamDuration())},
        {u"connectedDuration"_s, wholeSeconds(state.connectedDuration())},
        {u"selectedSource"_s, source ? source->name : u"None"_s},
        {u"codec"_s, model::displayName(config.contentType)},
        {u"bitrate"_s, static_cast<qint64>(config.bitrate)},
        {u"micEnabled"_s, state.micEnabled()},
        {u"micMuted"_s, state.micMuted()},
        {u"micGain"_s, static_cast<double>(state.micGain())},
        {u"systemGain"_s, static_cast<double>(state.systemGain())},
        {u"duckingEnabled"_s, state.duckingEnabled()},
        {u"duckAmount"_s, static_cast<double>(state.duckAmount())},
        {u"isRecording"_s, state.isRecording()},
        {u"isPreviewing"_s, state.isPreviewing()},
        {u"normalizeLoudness"_s, state.normalizeLoudness()},
        // The manager's worker shares this flag; the read takes the manager's own lock.
        {u"adaptiveBitrate"_s, state.adaptiveBitrateManager().isEnabled()},
        // A schedule that is present counts, whatever its own armed flag says.
        {u"scheduleArmed"_s, state.scheduledBroadcast().has_value()},
        {u"levels"_s,
         levelsJSON({state.leftLevel(), state.rightLevel(), state.peakLeft(), state.peakRight()})},
        {u"loudness"_s,
         loudnessJSON({state.momentaryLUFS(),
                       state.shortTermLUFS(),
                       state.integratedLUFS(),
                       state.loudnessRange()})},
        {u"metadata"_s, metadataJSON(state.currentMetadata())},
        {u"nowPlaying"_s,
         QJsonObject{
             {u"title"_s, playing.title},
             {u"artist"_s, playing.artist},
             {u"album"_s, playing.album},
         }},
        {u"silenceDetected"_s, state.isSilenceDetected()},
        {u"silenceDuration"_s, wholeSeconds(state.silenceDurationSeconds())},
        {u"lastError"_s, textOrNull(state.lastError())},
    };
    // The detail key is absent without a selection. Since "selectedSource" then reads "None",
    // which a source could also be named, the presence of this key is the reliable sign.
    if (source) {
        json.insert(u"selectedSourceDetail"_s, sourceJSON(*source));
    }
    return ApiResponse::ok(json);
}

ApiResponse health(BroadcasterState& state, const QJsonObject& /*body*/)
{
    const streaming::StreamHealthModel& model = state.streamHealthModel();
    QJsonArray history;
    // recentBitrates() returns a list of its own, which the loop keeps alive. A view into the
    // history instead could outlive a temporary argument.
    for (const int bitrate : recentBitrates(model.bitrateHistory())) {
        history.append(bitrate);
    }
    return ApiResponse::ok({
        {u"isStreaming"_s, state.isStreaming()},
        {u"quality"_s, streaming::rawValue(model.qualityTier())},
        {u"currentBitrate"_s, model.currentBitrate()},
        {u"targetBitrate"_s, model.targetBitrate()},
        {u"uploadSpeed"_s, model.formattedUploadSpeed()},
        {u"uploadBytesPerSecond"_s, model.uploadBytesPerSecond()},
        {u"bufferFill"_s, model.bufferFillPercent()},
        {u"droppedFrames"_s, model.droppedFrames()},
        {u"networkType"_s, model.networkType()},
        {u"uptime"_s, model.formattedUptime()},
        {u"bitrateHistory"_s, history},
        {u"networkConnected"_s, state.networkMonitor().isConnected()},
        {u"silenceDetected"_s, state.isSilenceDetected()},
        {u"silenceDuration"_s, wholeSeconds(state.silenceDurationSeconds())},
        {u"healthWarning"_s, textOrNull(state.healthWarningMessage())},
    });
}

ApiResponse nowPlaying(BroadcasterState& state, const QJsonObject& /*body*/)
{
    // The titles at the top level come from this record and those under "metadata" from the
    // stream's own, so the two can differ within one answer.
    const audio::NowPlayingInfo& playing = state.nowPlayingInfo();
    // The cover image is never sent.
    return ApiResponse::ok({
        {u"title"_s, playing.title},
        {u"artist"_s, playing.artist},
        {u"album"_s, playing.album},
        {u"isEmpty"_s, playing.isEmpty()},
        {u"metadata"_s, metadataJSON(state.currentMetadata())},
    });
}

} // namespace

// notRead matches the handlers' unnamed body parameter; a handler that starts to use its body
// needs another rule here.
std::vector<Route> statusRoutes()
{
    return {
        {"GET"_L1, "/status"_L1, BodyRule::notRead, &status},
        {"GET"_L1, "/health"_L1, BodyRule::notRead, &health},
        {"GET"_L1, "/now-playing"_L1, BodyRule::notRead, &nowPlaying},
    };
}

} // namespace zelvor::api
