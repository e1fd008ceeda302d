#pragma once

#include "model/audio_source.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace zelvor::broadcast::internal {

/// The settings key of the stored source choice.
inline constexpr char kSelectedSourceKey[] = "com.zelvor.broadcaster.selectedSource";

/// The sources offered for capture: "All System Audio" first, then the given processes with our
/// own product family's applications first and the rest by name (case-insensitive, in the
/// user's locale).
QList<model::AudioSource> capturableSources(QList<model::AudioSource> processes);

/// How a source choice is stored: "system-wide" for none, the system-wide source, a source
/// without an application id (several applications together, say); "file:" followed by the file
/// URL's encoded form for a file; otherwise the application's id.
QString storedSourceText(const std::optional<model::AudioSource>& source);

/// The source a stored choice stands for among `available`: the file while it exists, else the
/// first listed source with exactly that application id, else the system-wide source.
/// `fileExists` answers for a local path.
model::AudioSource restoredSource(const std::optional<QString>& stored,
                                  const QList<model::AudioSource>& available,
                                  const std::function<bool(const QString& path)>& fileExists);

} // namespace zelvor::broadcast::internal
