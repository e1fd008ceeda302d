#include "api/destination_routes.h"

#include "api/api_json.h"
#include "api/json_body.h"
#include "broadcast/broadcaster_state.h"
#include "common/expected.h"
#include "common/outside_text.h"
#include "model/server_address.h"
#include "model/server_destination.h"
#include "model/stream_config.h"

#include <QJsonArray>
#include <QUuid>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

namespace zelvor::api {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterState;
using common::Expected;
using common::Unexpected;
using model::ServerDestination;
using model::StreamConfig;
using ContentType = StreamConfig::ContentType;
using DestinationPtr = std::shared_ptr<ServerDestination>;

namespace {

// Stream keys never travel through this API, in either direction: the caller is any program on
// this computer, and a key belongs in the settings window and the keyring only.
const QString kCredentialsRefusedOnAdd =
    u"Stream keys and Icecast passwords cannot be written via the local API. Add the "
    u"destination without credentials, then set the password in Settings, or use an API-backed "
    u"destination."_s;
const QString kCredentialsRefusedOnUpdate =
    u"Stream keys and Icecast passwords cannot be written via the local API."_s;
const QString kNoCredentialsWarning =
    u"Credentials are not stored via this API. Set a stream key in Settings unless this "
    u"destination is API-backed."_s;
const QString kPortRefused = u"port must be 1\u201365535"_s;
// A key goes only to the server it was entered for: a caller that points a destination elsewhere
// would otherwise read the key from the source request's Authorization header.
const QString kKeyRemovedWarning = u"The stream key was removed because the server changed; "
                                   u"enter it again in the application."_s;
const QString kNotFound = u"Destination not found"_s;
// The hosted service hands its stream keys to the server a hosted destination names: only the
// application's own settings may change where that is.
const QString kHostedServerRefused =
    u"The server, port, TLS setting and API address of a hosted destination cannot be changed "
    u"via the local API. Change them in the application's settings."_s;
const QString kHostedKeysElsewhereRefused =
    u"A destination that uses the hosted service's API must stream to the hosted service's own "
    u"server. Set up such a destination in the application's settings."_s;

constexpr std::uint16_t kDefaultPort = 8080;
constexpr std::int64_t kDefaultBitrate = 128000;
constexpr std::int64_t kLowestBitrate = 64000;
constexpr std::int64_t kHighestBitrate = 320000;
/// Bitrates up to this are taken as kilobits per second.
constexpr std::int64_t kHighestKilobitRate = 320;

QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

/// Exactly the 8-4-4-4-12 form of hexadecimal digits, in either case, and nothing around it.
bool isUuidText(const QString& text)
{
    if (text.size() != 36) {
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool isHyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        const bool isHexDigit =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (isHyphenPlace ? c != u'-' : !isHexDigit) {
            return false;
        }
    }
    return true;
}

bool namesCredentials(const QJsonObject& body)
{
    return body.contains(u"streamKey"_s) || body.contains(u"password"_s);
}

/// A text member as the caller wrote it, without control characters: every text of this API is
/// stored, shown, logged and sent on (a line break in a user name or mountpoint would end a line
/// of the servers' requests), so none keeps one. Nothing when the member is not a text.
std::optional<QString> cleanText(const QJsonObject& body, const QString& key)
{
    const std::optional<QString> text = jsonText(body.value(key));
    if (!text) {
        return std::nullopt;
    }
    return common::cleanOutsideText(*text, text->size());
}

/// A text member trimmed of white space at both ends.
std::optional<QString> trimmedText(const QJsonObject& body, const QString& key)
{
    const std::optional<QString> text = cleanText(body, key);
    if (!text) {
        return std::nullopt;
    }
    return text->trimmed();
}

/// A name from the caller: trimmed, without control characters (it is shown and logged), when
/// something is left of it.
std::optional<QString> nameText(const QJsonObject& body, const QString& key)
{
    std::optional<QString> name = trimmedText(body, key);
    if (name && name->isEmpty()) {
        return std::nullopt;
    }
    return name;
}

/// The "serverURL" member when it is a text with something in it besides white space: trimmed
/// as the application's settings trim it, and refused unless a host name or an IP address, with
/// the reason the settings give (a control character in it is refused, not dropped: the caller
/// named some other server).
Expected<std::optional<QString>, ApiResponse> readServer(const QJsonObject& body)
{
    std::optional<QString> text = jsonText(body.value(u"serverURL"_s));
    if (text) {
        *text = model::trimmedServerAddress(*text);
    }
    if (!text || text->isEmpty()) {
        return std::optional<QString>();
    }
    if (std::optional<QString> reason = model::serverAddressReason(*text)) {
        return Unexpected(ApiResponse::error(400, *reason));
    }
    return std::optional<QString>(*text);
}

/// A text member as written but for its control characters, when something is left of it.
std::optional<QString> nonEmptyText(const QJsonObject& body, const QString& key)
{
    std::optional<QString> text = cleanText(body, key);
    if (text && text->isEmpty()) {
        return std::nullopt;
    }
    return text;
}

bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

/// A mountpoint as the caller wrote it, without its control characters and the spaces around
/// it, starting with "/"; "/live" when nothing is left.
QString mountpointFrom(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin))) {
        ++begin;
    }
    while (end > begin && isSpaceOrTab(text.at(end - 1))) {
        --end;
    }
    QString mountpoint = text.mid(begin, end - begin);
    if (mountpoint.isEmpty()) {
        return u"/live"_s;
    }
    if (!mountpoint.startsWith(u'/')) {
        mountpoint.prepend(u'/');
    }
    return mountpoint;
}

/// The "mountpoint" member, when it is a text.
std::optional<QString> readMountpoint(const QJsonObject& body)
{
    const std::optional<QString> text = cleanText(body, u"mountpoint"_s);
    if (!text) {
        return std::nullopt;
    }
    return mountpointFrom(*text);
}

/// The "port" member: nothing when it is absent or not a number; a number, truncated toward
/// zero, must be a TCP port, else the request is refused.
Expected<std::optional<std::uint16_t>, ApiResponse> readPort(const QJsonObject& body)
{
    const std::optional<double> number = jsonDouble(body.value(u"port"_s));
    if (!number) {
        return std::optional<std::uint16_t>();
    }
    const double whole = std::trunc(*number);
    if (!std::isfinite(whole) || whole < 1.0 || whole > 65535.0) {
        return Unexpected(ApiResponse::error(400, kPortRefused));
    }
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(whole));
}

/// A codec named by any text that mentions it: its display name, its MIME type or a plain
/// "opus", "ogg", "mp3", "mpeg" or "aac", in any letter case.
std::optional<ContentType> parseCodec(const QJsonValue& value)
{
    const std::optional<QString> text = jsonText(value);
    if (!text) {
        return std::nullopt;
    }
    const QString lower = text->toLower();
    if (lower.contains(u"opus"_s) || lower.contains(u"ogg"_s)) {
        return ContentType::opus;
    }
    if (lower.contains(u"mp3"_s) || lower.contains(u"mpeg"_s)) {
        return ContentType::mp3;
    }
    if (lower.contains(u"aac"_s)) {
        return ContentType::aac;
    }
    return std::nullopt;
}

/// A bitrate in bits per second from a number truncated toward zero: up to 320 it counts as
/// kilobits per second. Only 64000 to 320000 bit/s is a bitrate.
std::optional<std::int64_t> parseBitrate(const QJsonValue& value)
{
    const std::optional<double> number = jsonDouble(value);
    if (!number) {
        return std::nullopt;
    }
    const double whole = std::trunc(*number);
    // Far beyond any bitrate either way; the bound keeps the conversion and the product in range.
    if (!std::isfinite(whole) || std::fabs(whole) > 1e15) {
        return std::nullopt;
    }
    auto bitrate = static_cast<std::int64_t>(whole);
    if (bitrate <= kHighestKilobitRate) {
        bitrate *= 1000;
    }
    if (bitrate < kLowestBitrate || bitrate > kHighestBitrate) {
        return std::nullopt;
    }
    return bitrate;
}

/// The new switch of a destination: "enabled", else "isEnabled".
std::optional<bool> readEnabled(const QJsonObject& body)
{
    if (const std::optional<bool> enabled = jsonFlag(body.value(u"enabled"_s))) {
        return enabled;
    }
    return jsonFlag(body.value(u"isEnabled"_s));
}

/// The destination a request names: by "id" when that is a UUID text (and then only by it),
/// otherwise by a "name" that exactly one destination bears, ignoring letter case.
DestinationPtr findDestination(const BroadcasterState& state, const QJsonObject& body)
{
    const std::optional<QString> id = jsonText(body.value(u"id"_s));
    if (id && isUuidText(*id)) {
        const QUuid uuid = QUuid::fromString(*id);
        for (const DestinationPtr& destination : state.destinations()) {
            if (destination->id() == uuid) {
                return destination;
            }
        }
        return nullptr;
    }
    // Cleaned as the names it is compared with were.
    const std::optional<QString> name = nameText(body, u"name"_s);
    if (!name) {
        return nullptr;
    }
    DestinationPtr found;
    for (const DestinationPtr& destination : state.destinations()) {
        if (destination->name().compare(*name, Qt::CaseInsensitive) != 0) {
            continue;
        }
        if (found) {
            return nullptr; // the name is ambiguous
        }
        found = destination;
    }
    return found;
}

/// One destination as callers see it. Whether it has credentials is told; the key never is.
QJsonObject destinationJSON(const ServerDestination& destination)
{
    const StreamConfig& config = destination.config();
    QJsonObject json{
        {u"id"_s, idText(destination.id())},
        {u"name"_s, destination.name()},
        {u"isEnabled"_s, destination.isEnabled()},
        {u"connectionStatus"_s, connectionStatusString(destination.connectionStatus())},
        {u"listeners"_s, destination.listenerCount},
        {u"server"_s, config.serverURL},
        {u"port"_s, int(config.port)},
        {u"mountpoint"_s, config.mountpoint},
        {u"username"_s, config.username},
        {u"codec"_s, model::displayName(config.contentType)},
        {u"bitrate"_s, qint64(config.bitrate)},
        {u"useTLS"_s, config.useTLS},
        {u"apiBaseURL"_s, config.apiBaseURL},
        {u"isAPIBacked"_s, destination.isAPIBacked()},
        {u"hasCredentials"_s, !config.apiBaseURL.isEmpty() || !config.streamKey.isEmpty()},
    };
    if (destination.lastErrorMessage) {
        json.insert(u"lastError"_s, *destination.lastErrorMessage);
    }
    return json;
}

QJsonObject destinationsPayload(const BroadcasterState& state)
{
    QJsonArray destinations;
    for (const DestinationPtr& destination : state.destinations()) {
        destinations.append(destinationJSON(*destination));
    }
    return {
        {u"destinations"_s, destinations},
        {u"activeCount"_s, int(state.activeDestinations().size())},
        {u"totalCount"_s, int(state.destinations().size())},
    };
}

/// Adds a warning to an answer, after any it already carries.
void addWarning(ApiResponse& answer, const QString& warning)
{
    const QString earlier = answer.body->value(u"warning"_s).toString();
    answer.body->insert(u"warning"_s, earlier.isEmpty() ? warning : earlier + u' ' + warning);
}

/// The answer after a change: when storing it failed in part, it says so, since some of the
/// change then lasts only until the application quits.
ApiResponse changedAnswer(QJsonObject payload, const BroadcasterState::StoreOutcome& stored)
{
    ApiResponse answer = ApiResponse::changed(std::move(payload));
    if (stored) {
        addWarning(answer, stored->description());
    }
    return answer;
}

/// The payload after an addition, with "ok" and the id of the destination added.
ApiResponse addedAnswer(const BroadcasterState& state,
                        const ServerDestination& added,
                        const BroadcasterState::StoreOutcome& stored)
{
    QJsonObject payload = destinationsPayload(state);
    payload.insert(u"addedId"_s, idText(added.id()));
    return changedAnswer(std::move(payload), stored);
}

ApiResponse listDestinations(BroadcasterState& state, const QJsonObject& /*body*/)
{
    return ApiResponse::ok(destinationsPayload(state));
}

ApiResponse addDestination(BroadcasterState& state, const QJsonObject& body)
{
    if (namesCredentials(body)) {
        return ApiResponse::error(400, kCredentialsRefusedOnAdd);
    }
    const auto server = readServer(body);
    if (!server) {
        return server.error();
    }
    if (!*server) {
        return ApiResponse::error(400, u"serverURL is required"_s);
    }
    const QString& serverURL = **server;
    const auto port = readPort(body);
    if (!port) {
        return port.error();
    }

    StreamConfig config;
    config.serverURL = serverURL;
    config.port = port->value_or(kDefaultPort);
    config.mountpoint = readMountpoint(body).value_or(u"/live"_s);
    config.username = nonEmptyText(body, u"username"_s).value_or(u"source"_s);
    config.streamKey.clear();
    config.apiBaseURL = trimmedText(body, u"apiBaseURL"_s).value_or(QString());
    config.contentType = parseCodec(body.value(u"codec"_s)).value_or(ContentType::opus);
    config.bitrate = parseBitrate(body.value(u"bitrate"_s)).value_or(kDefaultBitrate);
    config.useTLS = jsonFlag(body.value(u"useTLS"_s)).value_or(false);
    config.keepInMenuBar = true;
    config.normalizeLoudness = false;
    if (state.pointsHostedKeysElsewhere(config)) {
        return ApiResponse::error(409, kHostedKeysElsewhereRefused);
    }
    const QString name = nameText(body, u"name"_s).value_or(serverURL);
    // Only "isEnabled" switches a new destination off; "enabled" is the other routes' word.
    const bool isEnabled = jsonFlag(body.value(u"isEnabled"_s)).value_or(true);

    const auto destination =
        std::make_shared<ServerDestination>(QUuid::createUuid(), config, name, isEnabled);
    // Joins the next broadcast when enabled; a running one is left as it is.
    const BroadcasterState::StoreOutcome stored = state.addDestination(destination);

    ApiResponse answer = addedAnswer(state, *destination, std::nullopt);
    addWarning(answer, kNoCredentialsWarning);
    if (stored) {
        addWarning(answer, stored->description());
    }
    return answer;
}

ApiResponse enableDestination(BroadcasterState& state, const QJsonObject& body)
{
    const std::optional<bool> enabled = readEnabled(body);
    if (!enabled) {
        return ApiResponse::error(400, u"enabled (boolean) is required"_s);
    }
    const DestinationPtr destination = findDestination(state, body);
    if (!destination) {
        return ApiResponse::error(404, kNotFound);
    }
    destination->setEnabled(*enabled);
    const BroadcasterState::StoreOutcome stored = state.saveDestinations();
    return changedAnswer(destinationsPayload(state), stored);
}

ApiResponse updateDestination(BroadcasterState& state, const QJsonObject& body)
{
    if (namesCredentials(body)) {
        return ApiResponse::error(400, kCredentialsRefusedOnUpdate);
    }
    const DestinationPtr destination = findDestination(state, body);
    if (!destination) {
        return ApiResponse::error(404, kNotFound);
    }
    // Every refusal comes before the first change, so a refused edit leaves nothing half done.
    const auto server = readServer(body);
    if (!server) {
        return server.error();
    }
    const auto port = readPort(body);
    if (!port) {
        return port.error();
    }

    // A partial edit: a member that is absent, of another type or unreadable keeps its field.
    // A running broadcast keeps what its connections were started with; the edit counts from
    // the next connection the user starts.
    StreamConfig config = destination->config();
    if (*server) {
        config.serverURL = **server;
    }
    if (*port) {
        config.port = **port;
    }
    if (const auto mountpoint = readMountpoint(body)) {
        config.mountpoint = *mountpoint;
    }
    if (const auto username = nonEmptyText(body, u"username"_s)) {
        config.username = *username;
    }
    // Even an empty address is taken: it makes the destination a plain Icecast one.
    if (const auto apiBaseURL = trimmedText(body, u"apiBaseURL"_s)) {
        config.apiBaseURL = *apiBaseURL;
    }
    if (const auto codec = parseCodec(body.value(u"codec"_s))) {
        config.contentType = *codec;
    }
    if (const auto bitrate = parseBitrate(body.value(u"bitrate"_s))) {
        config.bitrate = *bitrate;
    }
    if (const auto useTLS = jsonFlag(body.value(u"useTLS"_s))) {
        config.useTLS = *useTLS;
    }
    const bool serverChanged =
        model::StreamKeyServer::of(config) != model::StreamKeyServer::of(destination->config());
    // Only the hosted service's own API hands out keys this API must not move; any other API
    // address is part of a plain server, and changing it forgets the key as a move does.
    if (serverChanged && state.usesHostedAPI(destination->config())) {
        return ApiResponse::error(409, kHostedServerRefused);
    }
    if (serverChanged && state.pointsHostedKeysElsewhere(config)) {
        return ApiResponse::error(409, kHostedKeysElsewhereRefused);
    }

    // A key goes only to the server it was entered for, also one the keyring has not given
    // back yet; the user is told as well, of the destination under the name they knew.
    const bool keyRemoved = state.reconfigureForOtherProgram(*destination, config);
    if (const auto name = nameText(body, u"name"_s)) {
        destination->setName(*name);
    }
    if (const auto enabled = readEnabled(body)) {
        destination->setEnabled(*enabled);
    }
    const BroadcasterState::StoreOutcome stored = state.saveDestinations();
    ApiResponse answer = changedAnswer(destinationsPayload(state), std::nullopt);
    if (keyRemoved) {
        addWarning(answer, kKeyRemovedWarning);
    }
    if (stored) {
        addWarning(answer, stored->description());
    }
    return answer;
}

ApiResponse removeDestination(BroadcasterState& state, const QJsonObject& body)
{
    if (state.destinations().size() <= 1) {
        return ApiResponse::error(400, u"Cannot remove the last destination"_s);
    }
    const DestinationPtr destination = findDestination(state, body);
    if (!destination) {
        return ApiResponse::error(404, kNotFound);
    }
    // During a broadcast its connection closes at once.
    const BroadcasterState::StoreOutcome stored = state.removeDestination(destination->id());
    return changedAnswer(destinationsPayload(state), stored);
}

ApiResponse addZelvorOnline(BroadcasterState& state, const QJsonObject& /*body*/)
{
    const DestinationPtr destination = state.makeZelvorOnlineDestination();
    const BroadcasterState::StoreOutcome stored = state.addDestination(destination);
    return addedAnswer(state, *destination, stored);
}

} // namespace

std::vector<Route> destinationRoutes()
{
    return {
        {"GET"_L1, "/destinations"_L1, BodyRule::notRead, &listDestinations},
        {"POST"_L1, "/destinations"_L1, BodyRule::required, &addDestination},
        {"POST"_L1, "/destinations/enable"_L1, BodyRule::required, &enableDestination},
        {"POST"_L1, "/destinations/update"_L1, BodyRule::required, &updateDestination},
        {"POST"_L1, "/destinations/remove"_L1, BodyRule::required, &removeDestination},
        {"POST"_L1, "/destinations/zelvor-online"_L1, BodyRule::notRead, &addZelvorOnline},
    };
}

} // namespace zelvor::api
