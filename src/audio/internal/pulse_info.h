#pragma once

#include "audio/audio_backend.h"

#include <pulse/introspect.h>

namespace zelvor::audio::internal {

/// What the backend hands on of a client the sound server lists: the application's name (its
/// "application.name", else the client's own name), id, program and process id. The texts are
/// written by the other programs themselves, so each is cleaned (common::cleanOutsideText) and
/// capped at kMaxServerTextLength where it enters; a text that is nothing but control
/// characters arrives empty.
///
/// Thread: any (pure).
ClientInfo clientInfoFrom(const pa_client_info& client);

/// What the backend hands on of a source. Its description is a text for people, written by
/// whoever made the device (a driver, a module, any program that adds a virtual device), and is
/// cleaned and capped like a client's texts. Its name is an identifier: it is passed on exactly as
/// the server spells it, because it is handed back to the server to open a stream and compared
/// with a stored choice, and a cleaned name would match neither.
///
/// Thread: any (pure).
SourceInfo sourceInfoFrom(const pa_source_info& source);

} // namespace zelvor::audio::internal
