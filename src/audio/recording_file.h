#pragma once

#include "common/audio_buffer.h"
#include "common/expected.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace zelvor::audio {

/// The sample layout a recording is opened with. The application records the processed
/// broadcast at 48000 Hz stereo whatever the stream's rate.
struct RecordingFormat
{
    int sampleRate = 48000;
    int channelCount = 2;
};

/// Why a recording file could not be made.
struct RecordingFileError
{
    enum class Kind
    {
        nameTaken, ///< a file of that name exists; it is left alone
        failed,    ///< anything else; nothing is left behind
    };
    Kind kind = Kind::failed;
    QString description;
};

/// One sound file a recording is written into, open for appending; closed when destroyed. The
/// recorder reaches the disk only through this interface, so that a test can hold writes up as
/// a stalled disk does.
///
/// Thread: opened on the main thread (a recording's start); written, measured and destroyed on
/// the recorder's writer thread. One thread at a time.
class RecordingFile
{
public:
    /// Makes the file at path for the format, never opening one that exists (nameTaken then).
    using Opener =
        std::function<common::Expected<std::unique_ptr<RecordingFile>, RecordingFileError>(
            const QString& path, const RecordingFormat&)>;

    virtual ~RecordingFile() = default;

    /// Appends the buffer, which is in the file's format; the reason when it could not. After a
    /// failed write the file takes nothing more, so what it holds stays intact.
    virtual common::Expected<void, QString> write(const common::AudioBuffer& buffer) = 0;

    /// The file's size as the file system reports it; 0 when it cannot be read.
    virtual std::uint64_t size() const = 0;

protected:
    RecordingFile() = default;
    RecordingFile(const RecordingFile&) = default;
    RecordingFile& operator=(const RecordingFile&) = default;
};

} // namespace zelvor::audio
