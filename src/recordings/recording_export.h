#pragma once

#include "common/expected.h"

#include <QString>

#include <functional>
#include <stop_token>

namespace zelvor::recordings {

/// What a recording can be exported as.
enum class ExportFormat
{
    /// 16-bit integer PCM WAV at the recording's rate and channel count.
    wav,
    /// AAC-LC in an M4A file, at the recording's rate and channel count.
    m4a,
};

/// "wav" or "m4a".
QString fileExtension(ExportFormat format);

/// The name a save dialog suggests for the export of `filename`: every ".caf" in it becomes
/// "." and the format's extension, matching case ("take.CAF" stays as it is).
QString suggestedExportName(const QString& filename, ExportFormat format);

/// Why an export failed.
struct ExportError
{
    enum class Kind
    {
        /// The destination is the recording itself (the same file under any name): refused
        /// before anything is touched.
        destinationIsSource,
        /// The recording cannot be read as audio.
        unreadableSource,
        /// No M4A encoder or muxer could be set up for the recording.
        noExportSession,
        /// An M4A export of a recording without audio: the file would hold no audio stream,
        /// which players refuse.
        noAudio,
        /// The destination could not be made, or reading or writing failed.
        failed,
        /// Asked to stop before it was complete (the application is quitting).
        cancelled,
    };

    Kind kind = Kind::failed;
    /// The text the user is shown.
    QString description;

    friend bool operator==(const ExportError&, const ExportError&) = default;
};

/// The text of ExportError::Kind::noExportSession.
inline constexpr char kNoExportSessionText[] = "Could not create export session";
/// The text of ExportError::Kind::noAudio.
inline constexpr char kNoAudioText[] =
    "The recording holds no audio, so it cannot be exported as M4A. Export it as WAV instead.";
/// The text of ExportError::Kind::destinationIsSource.
inline constexpr char kDestinationIsSourceText[] =
    "A recording cannot be exported onto itself. Choose another name or folder.";
/// The text of ExportError::Kind::cancelled.
inline constexpr char kExportCancelledText[] = "The export was cancelled.";

/// How far an export has come, from 0 to 1.
using ExportProgress = std::function<void(double fraction)>;

/// Converts the recording at `source` (any sound file libsndfile reads; the recorder writes
/// 32-bit float CAF) into `destination` in `format`, calling `progress` (when set) as the work
/// goes on. WAV samples beyond full scale are clipped, never wrapped.
///
/// The conversion writes a hidden file beside the destination (same folder) and renames it to
/// the destination's name once it is complete, so an existing file at that name is replaced
/// only by a whole export, and a failed export leaves nothing new behind and the old file, if
/// any, as it was. The source is never written: a destination that is the source itself is
/// refused.
///
/// `stop` is looked at before each block of audio (a few thousand frames): once a stop is
/// requested, the export ends there as cancelled, like any failed one, so a long M4A export
/// ends within one block of the request.
///
/// Thread: any; it blocks on the disk for as long as the conversion takes, so not the main
/// thread. `progress` runs on the calling thread.
common::Expected<void, ExportError> exportRecording(const QString& source,
                                                    const QString& destination,
                                                    ExportFormat format,
                                                    const ExportProgress& progress = {},
                                                    const std::stop_token& stop = {});

} // namespace zelvor::recordings
