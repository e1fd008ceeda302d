/*
 * Joins the sound server's clients with its playback streams to list the applications whose audio
 * can be captured. The client list and the stream list are fetched in turn and matched by client
 * index, and each client that passes the filters becomes one source. Names and identifiers come
 * from fallback chains that treat an empty string like a missing one. Nothing is kept between
 * calls, so each call gives a fresh snapshot.
 */
#include "audio/internal/process_list.h"

#include "common/logging.h"

#include <QByteArray>
#include <QStringList>

#include <set>

ZELVOR_LOGGING_CATEGORY(lcProcessList, "ProcessTap")

namespace zelvor::audio::internal {

namespace {

std::optional<QString> nonEmpty(const std::optional<QString>& text)
{
    if (text && !text->isEmpty()) {
        return text;
    }
    return std::nullopt;
}

QByteArray text(const std::optional<QString>& value)
{
    return value ? value->toUtf8() : QByteArrayLiteral("nil");
}

} // namespace

// Tries the application name, then the binary, then the last non-empty part of the id:
// "org.example.Player" gives "Player", and an id of dots alone gives no name.
std::optional<QString> resolveProcessName(const ClientInfo& client)
{
    if (auto name = nonEmpty(client.applicationName)) {
        return name;
    }
    if (auto binary = nonEmpty(client.processBinary)) {
        return binary;
    }
    if (auto id = nonEmpty(client.applicationId)) {
        const QStringList parts = id->split(u'.', Qt::SkipEmptyParts);
        if (!parts.isEmpty()) {
            return parts.last();
        }
    }
    return std::nullopt;
}

// Prefers the id over the binary, the reverse of resolveProcessName(), and never falls back to the
// display name.
std::optional<QString> applicationIdentifier(const ClientInfo& client)
{
    return nonEmpty(client.applicationId) ? client.applicationId : nonEmpty(client.processBinary);
}

QList<model::AudioSource> listCapturableApplications(AudioBackend& backend)
{
    const auto clients = backend.clients();
    if (!clients) {
        qCWarning(lcProcessList,
                  "Process list query failed: status=%d, dataSize=%u",
                  clients.error().status,
                  0u);
        // A failed query looks to the caller like an empty list; only the log tells them apart.
        return {};
    }
    const auto inputs = backend.sinkInputs();
    if (!inputs) {
        qCWarning(lcProcessList, "Process list fetch failed: status=%d", inputs.error().status);
        return {};
    }
    // Only applications with a playback stream can be heard, and never ourselves.
    std::set<std::uint32_t> playing;
    // Streams without a client are skipped, and the set merges several streams of one client.
    for (const SinkInputInfo& input : *inputs) {
        if (input.clientIndex) {
            playing.insert(*input.clientIndex);
        }
    }
    const std::optional<std::uint32_t> own = backend.ownClientIndex();
    qCInfo(lcProcessList, "Sound server reports %ld playing client(s)", long(playing.size()));

    QList<model::AudioSource> sources;
    for (const ClientInfo& client : *clients) {
        // Index + 1 must be neither 0 (all system audio) nor the id of file sources.
        if (!playing.contains(client.index) || (own && client.index == *own) ||
            client.index >= model::AudioSource::kFileSourceId - 1) {
            continue;
        }
        const std::optional<QString> bundle = applicationIdentifier(client);
        const std::optional<QString> name = resolveProcessName(client);
        // Logged before the next check, so clients dropped for want of a process id or name still
        // show here.
        qCInfo(lcProcessList,
               "  Process %u: name=%s, pid=%s, bundle=%s",
               client.index + 1,
               text(name).constData(),
               client.processId ? QByteArray::number(*client.processId).constData() : "nil",
               text(bundle).constData());
        if (!client.processId || !name) {
            continue;
        }
        model::AudioSource source;
        source.id = client.index + 1;
        source.name = *name;
        source.bundleIdentifier = bundle;
        source.isSystemWide = false;
        source.pid = client.processId;
        sources.append(source);
    }
    qCInfo(lcProcessList, "Returning %ld audio source(s)", long(sources.size()));
    return sources;
}

} // namespace zelvor::audio::internal
