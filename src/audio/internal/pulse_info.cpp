/*
 * Copies what the backend needs from PulseAudio's client and source structures into its own types,
 * passing the texts meant for people through displayText().
 */
#include "audio/internal/pulse_info.h"

#include "common/outside_text.h"

#include <pulse/proplist.h>

namespace zelvor::audio::internal {

namespace {

QString displayText(const char* text)
{
    return common::cleanOutsideText(QString::fromUtf8(text), kMaxServerTextLength);
}

// Nullopt means no list, no such key or a value that is not valid UTF-8; a text that cleaning
// leaves empty still comes back as a value.
std::optional<QString> property(const pa_proplist* list, const char* key)
{
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    if (!value) {
        return std::nullopt;
    }
    return displayText(value);
}

} // namespace

ClientInfo clientInfoFrom(const pa_client_info& client)
{
    ClientInfo info;
    info.index = client.index;
    info.applicationName = property(client.proplist, PA_PROP_APPLICATION_NAME);
    // Only a missing property falls back to the client's own name; one cleaned down to nothing
    // stays empty.
    if (!info.applicationName && client.name) {
        info.applicationName = displayText(client.name);
    }
    info.applicationId = property(client.proplist, PA_PROP_APPLICATION_ID);
    info.processBinary = property(client.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    const char* pid = client.proplist
                          ? pa_proplist_gets(client.proplist, PA_PROP_APPLICATION_PROCESS_ID)
                          : nullptr;
    if (pid) {
        bool ok = false;
        const int value = QString::fromUtf8(pid).toInt(&ok);
        // Text such as "12ab" or a number beyond int fails to parse, and processId keeps its
        // default.
        if (ok) {
            info.processId = value;
        }
    }
    return info;
}

SourceInfo sourceInfoFrom(const pa_source_info& source)
{
    SourceInfo info;
    info.index = source.index;
    info.name = QString::fromUtf8(source.name);
    info.description = displayText(source.description);
    info.channels = source.sample_spec.channels;
    // Compared with PA_INVALID_INDEX because 0 is a valid sink index.
    info.isMonitor = source.monitor_of_sink != PA_INVALID_INDEX;
    return info;
}

} // namespace zelvor::audio::internal
