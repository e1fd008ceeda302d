#include "api/broadcast_routes.h"

#include "api/json_body.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/stream_metadata.h"
#include "common/outside_text.h"
#include "streaming/adaptive_bitrate_manager.h"

#include <optional>
#include <utility>

namespace zelvor::api {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterState;

namespace {

const QString kFlagRequired = u"enabled (boolean) is required"_s;
const QString kNotBroadcasting = u"Not currently broadcasting"_s;

ApiResponse message(const QString& text)
{
    return ApiResponse::changed({{u"message"_s, text}});
}

// Each handler makes its refusals before it touches the controller, so a refused request
// changes nothing.

ApiResponse startBroadcast(BroadcasterState& state, const QJsonObject& /*body*/)
{
    if (state.isStreaming()) {
        return ApiResponse::error(409, u"Already broadcasting"_s);
    }
    if (!state.canStartStreaming()) {
        return ApiResponse::error(
            400, u"Cannot start broadcasting — check server configuration and audio source"_s);
    }
    // The answer means the start was made: the destinations connect afterwards, and how that
    // goes shows in the status snapshot ("connectionStatus", "lastError").
    state.startBroadcasting();
    return message(u"Broadcasting started"_s);
}

ApiResponse stopBroadcast(BroadcasterState& state, const QJsonObject& /*body*/)
{
    if (!state.isStreaming()) {
        return ApiResponse::error(409, kNotBroadcasting);
    }
    state.stopBroadcasting();
    return message(u"Broadcasting stopped"_s);
}

ApiResponse setMetadata(BroadcasterState& state, const QJsonObject& body)
{
    // Each text replaces its field only when it is a JSON string (the empty one included);
    // anything else keeps the field, and the artwork address is always kept. The caller is
    // another program: its texts lose their control characters (a line break in a title would
    // end the servers' request line) before they go anywhere.
    broadcast::StreamMetadata metadata = state.currentMetadata();
    for (const auto& [key, field] : {std::pair{u"title"_s, &metadata.title},
                                     std::pair{u"artist"_s, &metadata.artist},
                                     std::pair{u"genre"_s, &metadata.genre}}) {
        if (const std::optional<QString> text = jsonText(body.value(key))) {
            *field = common::cleanOutsideText(*text, text->size());
        }
    }
    state.updateMetadata(metadata);
    return ApiResponse::changed({{u"metadata"_s,
                                  QJsonObject{
                                      {u"title"_s, metadata.title},
                                      {u"artist"_s, metadata.artist},
                                      {u"genre"_s, metadata.genre},
                                  }}});
}

ApiResponse setNormalize(BroadcasterState& state, const QJsonObject& body)
{
    // "enabled" decides when it is a flag; "normalizeLoudness" is the other name it goes by.
    std::optional<bool> enabled = jsonFlag(body.value(u"enabled"_s));
    if (!enabled) {
        enabled = jsonFlag(body.value(u"normalizeLoudness"_s));
    }
    if (!enabled) {
        return ApiResponse::error(400, kFlagRequired);
    }
    state.setNormalizeLoudness(*enabled);
    return ApiResponse::changed({{u"normalizeLoudness"_s, state.normalizeLoudness()}});
}

ApiResponse startPreview(BroadcasterState& state, const QJsonObject& /*body*/)
{
    if (state.isStreaming()) {
        return ApiResponse::error(409, u"Cannot preview while broadcasting"_s);
    }
    if (!state.selectedSource()) {
        return ApiResponse::error(400, u"No audio source selected"_s);
    }
    if (state.isPreviewing()) {
        return ApiResponse::error(409, u"Preview already running"_s);
    }
    state.startPreview();
    const std::optional<model::AudioSource>& source = state.selectedSource();
    return ApiResponse::changed({
        {u"isPreviewing"_s, state.isPreviewing()},
        {u"source"_s, source ? source->name : QString()},
    });
}

ApiResponse stopPreview(BroadcasterState& state, const QJsonObject& /*body*/)
{
    if (!state.isPreviewing()) {
        return ApiResponse::error(409, u"Preview is not running"_s);
    }
    state.stopPreview();
    return ApiResponse::changed({{u"isPreviewing"_s, false}});
}

// Unlike the stop, the reconnection routes answer an idle broadcaster with 400.

ApiResponse retryConnections(BroadcasterState& state, const QJsonObject& /*body*/)
{
    if (!state.isStreaming()) {
        return ApiResponse::error(400, kNotBroadcasting);
    }
    state.retryConnection();
    return message(u"Retrying connections"_s);
}

ApiResponse cancelReconnection(BroadcasterState& state, const QJsonObject& /*body*/)
{
    if (!state.isStreaming()) {
        return ApiResponse::error(400, kNotBroadcasting);
    }
    state.cancelReconnection();
    return message(u"Reconnection cancelled"_s);
}

ApiResponse setAdaptiveBitrate(BroadcasterState& state, const QJsonObject& body)
{
    const std::optional<bool> enabled = jsonFlag(body.value(u"enabled"_s));
    if (!enabled) {
        return ApiResponse::error(400, kFlagRequired);
    }
    // The manager's worker reads the flag too: both accesses take the manager's own lock. The
    // switch starts and stops nothing by itself.
    streaming::AdaptiveBitrateManager& manager = state.adaptiveBitrateManager();
    manager.setEnabled(*enabled);
    QJsonObject answer{{u"adaptiveBitrate"_s, manager.isEnabled()}};
    if (state.isStreaming()) {
        answer.insert(u"warning"_s,
                      u"Starting a broadcast currently forces adaptive bitrate off until the "
                      "setting is changed again."_s);
    }
    return ApiResponse::changed(answer);
}

} // namespace

std::vector<Route> broadcastRoutes()
{
    return {
        {"POST"_L1, "/broadcast/start"_L1, BodyRule::notRead, &startBroadcast},
        {"POST"_L1, "/broadcast/stop"_L1, BodyRule::notRead, &stopBroadcast},
        {"POST"_L1, "/metadata"_L1, BodyRule::required, &setMetadata},
        {"POST"_L1, "/normalize"_L1, BodyRule::required, &setNormalize},
        {"POST"_L1, "/preview/start"_L1, BodyRule::notRead, &startPreview},
        {"POST"_L1, "/preview/stop"_L1, BodyRule::notRead, &stopPreview},
        {"POST"_L1, "/reconnect/retry"_L1, BodyRule::notRead, &retryConnections},
        {"POST"_L1, "/reconnect/cancel"_L1, BodyRule::notRead, &cancelReconnection},
        {"POST"_L1, "/adaptive-bitrate"_L1, BodyRule::required, &setAdaptiveBitrate},
    };
}

} // namespace zelvor::api
