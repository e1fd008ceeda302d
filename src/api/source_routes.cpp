#include "api/source_routes.h"

#include "api/api_json.h"
#include "api/json_body.h"
#include "broadcast/broadcaster_state.h"
#include "model/audio_source.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace zelvor::api {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterState;
using model::AudioSource;

namespace {

const QString kChangeWhileLive = u"Cannot change audio source while broadcasting"_s;

/// The one source of the list that passes `test`; nothing when none or several do.
std::optional<AudioSource> onlyMatch(const QList<AudioSource>& sources,
                                     const std::function<bool(const AudioSource&)>& test)
{
    std::optional<AudioSource> found;
    for (const AudioSource& source : sources) {
        if (!test(source)) {
            continue;
        }
        if (found) {
            return std::nullopt;
        }
        found = source;
    }
    return found;
}

/// The source a request names, looked for in `sources`; it reads and changes nothing else.
/// The members are tried in a fixed order and the first that names a source decides:
/// "systemWide" true; "id" (truncated; 0 is all system audio even when unlisted);
/// "bundleIdentifier" naming exactly one source, or else the selected source when it has it;
/// "name" (trimmed, any letter case) naming exactly one source, or "system" / "all system
/// audio"; "pid" naming exactly one source.
std::optional<AudioSource> resolveSource(const QList<AudioSource>& sources,
                                         const std::optional<AudioSource>& selected,
                                         const QJsonObject& body)
{
    if (jsonFlag(body.value("systemWide"_L1)).value_or(false)) {
        for (const AudioSource& source : sources) {
            if (source.isSystemWide) {
                return source;
            }
        }
        return AudioSource::systemWide();
    }
    if (const std::optional<std::int64_t> id = jsonWholeNumber(body.value("id"_L1))) {
        for (const AudioSource& source : sources) {
            if (std::int64_t{source.id} == *id) {
                return source;
            }
        }
        if (*id == 0) {
            return AudioSource::systemWide();
        }
    }
    if (const std::optional<QString> bundle = jsonText(body.value("bundleIdentifier"_L1));
        bundle && !bundle->isEmpty()) {
        if (auto found = onlyMatch(sources, [&](const AudioSource& source) {
                return source.bundleIdentifier == *bundle;
            })) {
            return found;
        }
        // Two instances of one application: the one already chosen stays chosen.
        if (selected && selected->bundleIdentifier == *bundle) {
            return selected;
        }
    }
    if (const std::optional<QString> name = jsonText(body.value("name"_L1))) {
        const QString wanted = name->trimmed();
        if (!wanted.isEmpty()) {
            if (auto found = onlyMatch(sources, [&](const AudioSource& source) {
                    return source.name.compare(wanted, Qt::CaseInsensitive) == 0;
                })) {
                return found;
            }
            const QString lower = wanted.toLower();
            if (lower == "all system audio"_L1 || lower == "system"_L1) {
                return AudioSource::systemWide();
            }
        }
    }
    if (const std::optional<std::int64_t> pid = jsonWholeNumber(body.value("pid"_L1))) {
        return onlyMatch(sources, [&](const AudioSource& source) {
            return source.pid && std::int64_t{*source.pid} == *pid;
        });
    }
    return std::nullopt;
}

/// The list of sources, the broadcast and preview flags, and the selection (null when none).
QJsonObject sourcesPayload(const BroadcasterState& state)
{
    QJsonArray sources;
    for (const AudioSource& source : state.availableSources()) {
        sources.append(sourceJSON(source));
    }
    const std::optional<AudioSource>& selected = state.selectedSource();
    return {
        {u"sources"_s, sources},
        {u"isStreaming"_s, state.isStreaming()},
        {u"isPreviewing"_s, state.isPreviewing()},
        {u"selected"_s, selected ? QJsonValue(sourceJSON(*selected)) : QJsonValue()},
    };
}

ApiResponse listSources(BroadcasterState& state, const QJsonObject& /*body*/)
{
    return ApiResponse::ok(sourcesPayload(state));
}

ApiResponse refreshSources(BroadcasterState& state, const QJsonObject& /*body*/)
{
    if (state.isStreaming()) {
        return ApiResponse::error(409, u"Cannot refresh audio sources while broadcasting"_s);
    }
    state.refreshAudioSources();
    return ApiResponse::changed(sourcesPayload(state));
}

ApiResponse selectSource(BroadcasterState& state, const QJsonObject& body)
{
    if (state.isStreaming()) {
        return ApiResponse::error(409, kChangeWhileLive);
    }
    std::optional<AudioSource> found =
        resolveSource(state.availableSources(), state.selectedSource(), body);
    if (!found) {
        // The application may have started playing since the list was made: look again at
        // what plays now. The new list replaces the old one only together with the choice, so a
        // refused request leaves the list as it was.
        QList<AudioSource> current = state.listCapturableSources();
        found = resolveSource(current, state.selectedSource(), body);
        if (!found) {
            return ApiResponse::error(404,
                                      u"Audio source not found. Call GET /sources and select by "
                                      "id, name, or bundleIdentifier."_s);
        }
        state.setAvailableSources(std::move(current));
    }
    state.setSelectedSource(std::move(found));
    return ApiResponse::changed(sourcesPayload(state));
}

ApiResponse composeSource(BroadcasterState& state, const QJsonObject& body)
{
    if (state.isStreaming()) {
        return ApiResponse::error(409, kChangeWhileLive);
    }
    const QList<std::int64_t> pids =
        jsonIntArray(body.value("pids"_L1)).value_or(QList<std::int64_t>{});
    if (pids.size() < 2) {
        return ApiResponse::error(400, u"pids must be an array of at least 2 process IDs"_s);
    }
    // Only applications themselves take part. A composite already listed carries its first
    // application's process id; taking it in would nest it in the new one, and every repeat of
    // the same request would then double the name and add one more entry.
    QList<AudioSource> applications;
    QStringList names;
    for (const AudioSource& source : state.availableSources()) {
        const bool isApplication =
            source.pid && !source.isComposite && !source.isSystemWide && !source.isFileSource();
        if (isApplication && pids.contains(std::int64_t{*source.pid})) {
            applications.append(source);
            names.append(source.name);
        }
    }
    if (applications.size() < 2) {
        return ApiResponse::error(400,
                                  u"Need at least 2 matching running apps. Refresh sources and "
                                  "pass their pid values."_s);
    }
    AudioSource composite = AudioSource::composite(names.join(u" + "_s), applications);
    if (!state.availableSources().contains(composite)) {
        QList<AudioSource> sources = state.availableSources();
        sources.append(composite);
        state.setAvailableSources(std::move(sources));
    }
    state.setSelectedSource(std::move(composite));
    return ApiResponse::changed(sourcesPayload(state));
}

} // namespace

std::vector<Route> sourceRoutes()
{
    return {
        {"GET"_L1, "/sources"_L1, BodyRule::notRead, &listSources},
        {"POST"_L1, "/sources/refresh"_L1, BodyRule::notRead, &refreshSources},
        {"POST"_L1, "/source"_L1, BodyRule::required, &selectSource},
        {"POST"_L1, "/source/composite"_L1, BodyRule::required, &composeSource},
    };
}

} // namespace zelvor::api
