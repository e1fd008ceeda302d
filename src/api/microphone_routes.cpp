#include "api/microphone_routes.h"

#include "api/api_json.h"
#include "api/json_body.h"
#include "audio/microphone_manager.h"
#include "broadcast/broadcaster_state.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <optional>
#include <utility>

namespace zelvor::api {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterState;

namespace {

/// A gain or amount as the mixer takes it: within 0...1, in single precision.
float unitLevel(double value)
{
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

/// The first member that gives a value: `primary`, else `fallback`.
template <typename T>
std::optional<T> eitherMember(const QJsonObject& body,
                              std::optional<T> (*read)(const QJsonValue&),
                              const QString& primary,
                              const QString& fallback)
{
    if (std::optional<T> value = read(body.value(primary))) {
        return value;
    }
    return read(body.value(fallback));
}

QJsonObject micPayload(const BroadcasterState& state)
{
    QJsonArray devices;
    for (const audio::InputDevice& device : state.availableMicDevices()) {
        devices.append(QJsonObject{
            {u"id"_s, qint64(device.id)}, {u"name"_s, device.name}, {u"uid"_s, device.uid}});
    }
    return {
        {u"enabled"_s, state.micEnabled()},
        {u"muted"_s, state.micMuted()},
        {u"gain"_s, double(state.micGain())},
        {u"deviceUID"_s, textOrNull(state.selectedMicDeviceUID())},
        {u"devices"_s, devices},
    };
}

QJsonObject mixerPayload(const BroadcasterState& state)
{
    return {
        {u"systemGain"_s, double(state.systemGain())},
        {u"micGain"_s, double(state.micGain())},
        {u"micEnabled"_s, state.micEnabled()},
        {u"micMuted"_s, state.micMuted()},
        {u"duckingEnabled"_s, state.duckingEnabled()},
        {u"duckAmount"_s, double(state.duckAmount())},
    };
}

/// What a request asks of the input device.
struct DeviceChoice
{
    enum class Kind
    {
        unchanged,     ///< no device named, or a value that is neither text nor null
        systemDefault, ///< null, blank or "default"
        device,        ///< the input device with this uid, which exists
        unknown,       ///< a uid no input device has
    };
    Kind kind = Kind::unchanged;
    QString uid;
};

/// Reads "deviceUID" (when the key is there, whatever its value) or else "device". Naming a
/// device reads the input devices anew first, so that one plugged in a moment ago is found and
/// the device list the caller gets back is current.
DeviceChoice resolveDevice(BroadcasterState& state, const QJsonObject& body)
{
    const QString key = body.contains(u"deviceUID"_s) ? u"deviceUID"_s : u"device"_s;
    if (!body.contains(key)) {
        return {};
    }
    const QJsonValue value = body.value(key);
    if (value.isNull()) {
        return {DeviceChoice::Kind::systemDefault, {}};
    }
    if (!value.isString()) {
        return {};
    }
    const QString uid = value.toString().trimmed();
    if (uid.isEmpty() || uid.compare(u"default"_s, Qt::CaseInsensitive) == 0) {
        return {DeviceChoice::Kind::systemDefault, {}};
    }
    state.refreshMicDevices();
    const QList<audio::InputDevice>& devices = state.availableMicDevices();
    const bool exists = std::any_of(
        devices.begin(), devices.end(), [&](const auto& device) { return device.uid == uid; });
    return {exists ? DeviceChoice::Kind::device : DeviceChoice::Kind::unknown, uid};
}

ApiResponse getMic(BroadcasterState& state, const QJsonObject& /*body*/)
{
    return ApiResponse::ok(micPayload(state));
}

// Members are applied in the order switch, mute, gain, device, each assigned even when it
// equals the current value. A device that does not exist is refused before anything is applied:
// a caller told "not found" must not find the microphone switched on behind its back.
ApiResponse setMic(BroadcasterState& state, const QJsonObject& body)
{
    const DeviceChoice device = resolveDevice(state, body);
    if (device.kind == DeviceChoice::Kind::unknown) {
        return ApiResponse::error(404, u"Microphone device not found"_s);
    }

    if (const auto enabled = eitherMember(body, &jsonFlag, u"enabled"_s, u"micEnabled"_s)) {
        state.setMicEnabled(*enabled);
    }
    if (const auto muted = eitherMember(body, &jsonFlag, u"muted"_s, u"micMuted"_s)) {
        state.setMicMuted(*muted);
    }
    if (const auto gain = eitherMember(body, &jsonDouble, u"gain"_s, u"micGain"_s)) {
        state.setMicGain(unitLevel(*gain));
    }
    switch (device.kind) {
    case DeviceChoice::Kind::systemDefault:
        state.setSelectedMicDeviceUID(std::nullopt);
        break;
    case DeviceChoice::Kind::device:
        state.setSelectedMicDeviceUID(device.uid);
        break;
    case DeviceChoice::Kind::unchanged:
    case DeviceChoice::Kind::unknown:
        break;
    }

    QJsonObject answer = micPayload(state);
    if (state.isStreaming()) {
        // The running capture keeps the device it opened.
        answer.insert(u"warning"_s, u"Input device changes apply the next time capture starts."_s);
    }
    return ApiResponse::changed(std::move(answer));
}

ApiResponse getMixer(BroadcasterState& state, const QJsonObject& /*body*/)
{
    return ApiResponse::ok(mixerPayload(state));
}

// Never refused: members that are absent or of the wrong type leave their setting alone.
ApiResponse setMixer(BroadcasterState& state, const QJsonObject& body)
{
    if (const auto gain = jsonDouble(body.value(u"systemGain"_s))) {
        state.setSystemGain(unitLevel(*gain));
    }
    if (const auto gain = jsonDouble(body.value(u"micGain"_s))) {
        state.setMicGain(unitLevel(*gain));
    }
    if (const auto ducking = jsonFlag(body.value(u"duckingEnabled"_s))) {
        state.setDuckingEnabled(*ducking);
    }
    if (const auto amount = jsonDouble(body.value(u"duckAmount"_s))) {
        state.setDuckAmount(unitLevel(*amount));
    }
    return ApiResponse::changed(mixerPayload(state));
}

} // namespace

std::vector<Route> microphoneRoutes()
{
    return {
        {"GET"_L1, "/mic"_L1, BodyRule::notRead, &getMic},
        {"POST"_L1, "/mic"_L1, BodyRule::required, &setMic},
        {"GET"_L1, "/mixer"_L1, BodyRule::notRead, &getMixer},
        {"POST"_L1, "/mixer"_L1, BodyRule::required, &setMixer},
    };
}

} // namespace zelvor::api
