#pragma once

#include "audio/audio_backend.h"
#include "model/audio_source.h"

#include <QList>
#include <QString>

#include <optional>

namespace zelvor::audio::internal {

/// The first non-empty of the client's own application name, its program, the last part of its
/// application id; nothing when it has none of them.
std::optional<QString> resolveProcessName(const ClientInfo& client);

/// What identifies the application to the user and in the stored selection: its application
/// id, else its program.
std::optional<QString> applicationIdentifier(const ClientInfo& client);

/// The applications that play something now, in the server's order, without the broadcaster
/// itself: id = client index + 1. Failures give an empty list.
///
/// Thread: any but the backend's own threads (it waits for the server).
QList<model::AudioSource> listCapturableApplications(AudioBackend& backend);

} // namespace zelvor::audio::internal
