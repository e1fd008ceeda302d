#include "recordings/recording_export.h"

#include "common/logging.h"
#include "common/outside_text.h"
#include "recordings/internal/m4a_writer.h"
#include "recordings/internal/sound_file_reader.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zelvor::recordings {

ZELVOR_LOGGING_CATEGORY(lcRecordingExport, "RecordingExport")

using namespace Qt::StringLiterals;

namespace {

/// Frames the WAV conversion copies at a time.
constexpr std::int64_t kWavBlockFrames = 4096;
/// Exported files are readable by everyone, as the recordings are.
constexpr mode_t kExportPermissions = 0644;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

common::Unexpected<ExportError> failure(ExportError::Kind kind, QString description)
{
    return common::Unexpected(ExportError{kind, std::move(description)});
}

/// Enough for any real path; a longer one is cut rather than flooding the alert.
constexpr qsizetype kMaxShownPathLength = 512;

/// A path as the alert names it.
QString shownPath(const QString& path)
{
    return common::cleanOutsideText(path, kMaxShownPathLength);
}

/// The error with the file or folder it concerns named before the system's or the library's
/// words, which say only what went wrong ("No such file or directory").
ExportError naming(ExportError error, const QString& what, const QString& path)
{
    error.description = u"%1 \"%2\": %3"_s.arg(what, shownPath(path), error.description);
    if (!error.description.endsWith(u'.')) {
        error.description += u'.';
    }
    return error;
}

/// Whether both paths name one existing file (through links, too).
bool sameFile(const QByteArray& a, const QByteArray& b)
{
    struct stat first = {};
    struct stat second = {};
    return ::stat(a.constData(), &first) == 0 && ::stat(b.constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

/// A new, empty, hidden file beside the destination that the conversion writes into; removed
/// when this goes unless commit() has moved it to the destination's name. Its name ends in the
/// format's extension, as the M4A muxer expects.
class PartFile final
{
public:
    static common::Expected<PartFile, ExportError> create(const QString& destination,
                                                          const QString& extension)
    {
        const QFileInfo info(destination);
        const QString suffix = u'.' + extension;
        QByteArray pattern = QFile::encodeName(info.absolutePath() + u"/."_s + info.fileName() +
                                               u".XXXXXX"_s + suffix);
        const int descriptor = ::mkostemps(
            pattern.data(), static_cast<int>(QFile::encodeName(suffix).size()), O_CLOEXEC);
        if (descriptor < 0) {
            return failure(ExportError::Kind::failed, systemError(errno));
        }
        ::fchmod(descriptor, kExportPermissions);
        ::close(descriptor);
        return PartFile(std::move(pattern));
    }

    PartFile(PartFile&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    PartFile& operator=(PartFile&&) = delete;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile()
    {
        if (!m_path.isEmpty()) {
            ::unlink(m_path.constData());
        }
    }

    QString path() const { return QFile::decodeName(m_path); }

    /// Puts the finished file in the destination's place, replacing what was there at once.
    common::Expected<void, ExportError> commit(const QString& destination)
    {
        if (::rename(m_path.constData(), QFile::encodeName(destination).constData()) != 0) {
            return failure(ExportError::Kind::failed, systemError(errno));
        }
        m_path.clear();
        return {};
    }

private:
    explicit PartFile(QByteArray path) : m_path(std::move(path)) {}

    QByteArray m_path;
};

common::Unexpected<ExportError> cancelled()
{
    return failure(ExportError::Kind::cancelled, QString::fromLatin1(kExportCancelledText));
}

void report(const ExportProgress& progress, std::int64_t done, std::int64_t total)
{
    if (progress && total > 0) {
        progress(static_cast<double>(done) / static_cast<double>(total));
    }
}

common::Expected<void, ExportError> writeWav(internal::SoundFileReader& source,
                                             const QString& path,
                                             const ExportProgress& progress,
                                             const std::stop_token& stop)
{
    SF_INFO info = {};
    info.samplerate = source.sampleRate();
    info.channels = source.channelCount();
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (file == nullptr) {
        return failure(ExportError::Kind::failed, QString::fromUtf8(sf_strerror(nullptr)));
    }
    // Without it, a float beyond full scale wraps round to the other end of the 16-bit range: a
    // loud click where the recording merely peaked over.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    std::vector<float> block(static_cast<std::size_t>(kWavBlockFrames * source.channelCount()));
    std::int64_t copied = 0;
    common::Expected<void, ExportError> result;
    while (copied < source.frameCount()) {
        if (stop.stop_requested()) {
            result = cancelled();
            break;
        }
        const auto read = source.read(block);
        if (!read) {
            result = failure(ExportError::Kind::failed, read.error());
            break;
        }
        if (*read == 0) {
            break; // the header promised more than the file holds: keep what is there
        }
        const sf_count_t written = sf_writef_float(file, block.data(), *read);
        if (written != *read) {
            result = failure(ExportError::Kind::failed, QString::fromUtf8(sf_strerror(file)));
            break;
        }
        copied += *read;
        report(progress, copied, source.frameCount());
    }
    // Closing writes the header's final sizes: it can fail too.
    if (const int closed = sf_close(file); closed != SF_ERR_NO_ERROR && result) {
        result = failure(ExportError::Kind::failed, QString::fromUtf8(sf_error_number(closed)));
    }
    return result;
}

common::Expected<void, ExportError> writeM4a(internal::SoundFileReader& source,
                                             const QString& path,
                                             const ExportProgress& progress,
                                             const std::stop_token& stop)
{
    auto writer = internal::M4aWriter::create(path, source.sampleRate(), source.channelCount());
    if (!writer) {
        return common::Unexpected(writer.error());
    }
    internal::M4aWriter& m4a = **writer;
    std::vector<float> block(static_cast<std::size_t>(m4a.frameSize()) *
                             static_cast<std::size_t>(source.channelCount()));
    std::int64_t copied = 0;
    while (copied < source.frameCount()) {
        if (stop.stop_requested()) {
            return cancelled();
        }
        const auto read = source.read(block);
        if (!read) {
            return failure(ExportError::Kind::failed, read.error());
        }
        if (*read == 0) {
            break;
        }
        const auto samples = static_cast<std::size_t>(*read * source.channelCount());
        if (auto written = m4a.write(std::span<const float>(block).first(samples)); !written) {
            return failure(ExportError::Kind::failed, written.error());
        }
        copied += *read;
        report(progress, copied, source.frameCount());
    }
    if (copied == 0) {
        // The muxer would write a file without an audio track and call it a success.
        return failure(ExportError::Kind::noAudio, QString::fromLatin1(kNoAudioText));
    }
    if (auto finished = m4a.finish(); !finished) {
        return failure(ExportError::Kind::failed, finished.error());
    }
    return {};
}

} // namespace

QString fileExtension(ExportFormat format)
{
    switch (format) {
    case ExportFormat::wav:
        return u"wav"_s;
    case ExportFormat::m4a:
        return u"m4a"_s;
    }
    return {};
}

QString suggestedExportName(const QString& filename, ExportFormat format)
{
    return QString(filename).replace(u".caf"_s, u'.' + fileExtension(format), Qt::CaseSensitive);
}

common::Expected<void, ExportError> exportRecording(const QString& source,
                                                    const QString& destination,
                                                    ExportFormat format,
                                                    const ExportProgress& progress,
                                                    const std::stop_token& stop)
{
    auto result = [&]() -> common::Expected<void, ExportError> {
        // Replacing the destination would replace the recording itself.
        if (sameFile(QFile::encodeName(source), QFile::encodeName(destination))) {
            return failure(ExportError::Kind::destinationIsSource,
                           QString::fromLatin1(kDestinationIsSourceText));
        }
        auto reader = internal::SoundFileReader::open(source);
        if (!reader) {
            return common::Unexpected(naming({ExportError::Kind::unreadableSource, reader.error()},
                                             u"Could not read"_s,
                                             QFileInfo(source).fileName()));
        }
        auto part = PartFile::create(destination, fileExtension(format));
        if (!part) {
            return common::Unexpected(naming(
                part.error(), u"Could not write in the folder"_s, QFileInfo(destination).path()));
        }
        auto written = format == ExportFormat::wav
                           ? writeWav(**reader, part->path(), progress, stop)
                           : writeM4a(**reader, part->path(), progress, stop);
        if (!written) {
            // The part file goes with `part`.
            if (written.error().kind != ExportError::Kind::failed) {
                return written;
            }
            return common::Unexpected(
                naming(written.error(), u"Could not export to"_s, destination));
        }
        // The last block is written: a stop asked for now would only throw the result away.
        if (auto committed = part->commit(destination); !committed) {
            return common::Unexpected(naming(committed.error(), u"Could not save"_s, destination));
        }
        return {};
    }();
    if (!result && result.error().kind == ExportError::Kind::cancelled) {
        qCInfo(lcRecordingExport,
               "Export of %s as %s cancelled",
               qUtf8Printable(QFileInfo(source).fileName()),
               qUtf8Printable(fileExtension(format)));
    } else if (!result) {
        qCWarning(lcRecordingExport,
                  "Export of %s as %s failed: %s",
                  qUtf8Printable(QFileInfo(source).fileName()),
                  qUtf8Printable(fileExtension(format)),
                  qUtf8Printable(result.error().description));
    }
    return result;
}

} // namespace zelvor::recordings
