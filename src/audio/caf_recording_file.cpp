#include "audio/caf_recording_file.h"

#include <QFile>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelvor::audio {

common::Expected<std::unique_ptr<RecordingFile>, RecordingFileError>
CafRecordingFile::create(const QString& path, const RecordingFormat& format)
{
    const QByteArray encodedPath = QFile::encodeName(path);
    const int descriptor =
        ::open(encodedPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        const int error = errno;
        return common::Unexpected(RecordingFileError{error == EEXIST
                                                         ? RecordingFileError::Kind::nameTaken
                                                         : RecordingFileError::Kind::failed,
                                                     QString::fromLocal8Bit(std::strerror(error))});
    }
    SF_INFO info = {};
    info.samplerate = format.sampleRate;
    info.channels = format.channelCount;
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        const QString reason = QString::fromUtf8(sf_strerror(nullptr));
        ::close(descriptor);
        ::unlink(encodedPath.constData()); // we made it a moment ago; it holds nothing
        return common::Unexpected(RecordingFileError{RecordingFileError::Kind::failed, reason});
    }
    // Rewrite the header after every write, so that the file is playable up to its last buffer
    // even when the application dies before the stop.
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return std::unique_ptr<RecordingFile>(
        new CafRecordingFile(descriptor, file, format.channelCount));
}

CafRecordingFile::CafRecordingFile(int descriptor, sf_private_tag* file, int channels)
    : m_descriptor(descriptor), m_file(file), m_channels(channels)
{}

CafRecordingFile::~CafRecordingFile()
{
    sf_close(m_file);
    ::close(m_descriptor);
}

common::Expected<void, QString> CafRecordingFile::write(const common::AudioBuffer& buffer)
{
    if (m_failure) {
        return common::Unexpected(*m_failure);
    }
    const auto frames = static_cast<std::size_t>(buffer.frameCount());
    const auto channels = static_cast<std::size_t>(m_channels);
    m_interleaved.resize(frames * channels);
    for (std::size_t c = 0; c < channels; ++c) {
        const std::span<const float> plane = buffer.channel(static_cast<int>(c));
        for (std::size_t i = 0; i < frames; ++i) {
            m_interleaved[i * channels + c] = plane[i];
        }
    }
    const sf_count_t written =
        sf_writef_float(m_file, m_interleaved.data(), static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames)) {
        // After a failed write libsndfile's idea of the file no longer matches the disk, and
        // further writes would land over audio already recorded. The file keeps what it holds
        // and takes nothing more.
        const QString reason = QString::fromUtf8(sf_strerror(m_file));
        m_failure = reason.isEmpty() ? QStringLiteral("short write") : reason;
        return common::Unexpected(*m_failure);
    }
    return {};
}

std::uint64_t CafRecordingFile::size() const
{
    struct stat info = {};
    if (::fstat(m_descriptor, &info) != 0 || info.st_size < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

} // namespace zelvor::audio
