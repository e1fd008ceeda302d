#include "audio/stream_recorder.h"

#include "common/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

ZELVOR_LOGGING_CATEGORY(lcStreamRecorder, "StreamRecorder")

namespace zelvor::audio {

namespace {

// How many "_2", "_3" ... names a start tries before it gives up on a start second.
constexpr int kMaximumNameSuffix = 9999;

QString recordingsFolderInMusic()
{
    QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (music.isEmpty()) {
        music = QDir::home().filePath(QStringLiteral("Music"));
    }
    return QDir(music).filePath(QStringLiteral("ZelvorBroadcaster"));
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

/// One open recording file: the descriptor we created it with and libsndfile's writer on it.
/// Closed when the last reference goes, so a write in flight finishes before the close.
class StreamRecorder::RecordingFile final
{
public:
    RecordingFile(int descriptor, SNDFILE* file, int channels, int sampleRate)
        : m_descriptor(descriptor), m_file(file), m_channels(channels), m_sampleRate(sampleRate)
    {}

    ~RecordingFile()
    {
        sf_close(m_file);
        ::close(m_descriptor);
    }

    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    /// Creates path exclusively (an existing file is never opened) and starts a CAF file of
    /// 32-bit float PCM in it. EEXIST in error when the name is taken.
    static std::shared_ptr<RecordingFile>
    create(const QString& path, const RecordingFormat& format, int& error, QString& errorText)
    {
        const QByteArray encodedPath = QFile::encodeName(path);
        const int descriptor =
            ::open(encodedPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (descriptor < 0) {
            error = errno;
            errorText = errnoText(error);
            return nullptr;
        }
        SF_INFO info = {};
        info.samplerate = format.sampleRate;
        info.channels = format.channelCount;
        info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
        SNDFILE* file = nullptr;
        if (format.sampleRate > 0 && format.channelCount > 0) {
            file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
        }
        if (file == nullptr) {
            error = EINVAL;
            errorText = format.sampleRate > 0 && format.channelCount > 0
                            ? QString::fromUtf8(sf_strerror(nullptr))
                            : QStringLiteral("unsupported format (%1 Hz, %2 channels)")
                                  .arg(format.sampleRate)
                                  .arg(format.channelCount);
            ::close(descriptor);
            ::unlink(encodedPath.constData()); // we made it a moment ago; it holds nothing
            return nullptr;
        }
        // Rewrite the header after every write, so that the file is playable up to its last
        // buffer even when the application dies before the stop.
        sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
        return std::make_shared<RecordingFile>(
            descriptor, file, format.channelCount, format.sampleRate);
    }

    /// Appends the buffer; the reason when it could not.
    std::optional<QString> write(const common::AudioBuffer& buffer)
    {
        std::lock_guard lock(m_writeMutex);
        if (buffer.channelCount() != m_channels || buffer.sampleRate() != m_sampleRate) {
            return QStringLiteral("the buffer has %1 channels at %2 Hz, the recording %3 at %4 Hz")
                .arg(buffer.channelCount())
                .arg(buffer.sampleRate())
                .arg(m_channels)
                .arg(m_sampleRate);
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
        if (m_failure) {
            return m_failure;
        }
        const sf_count_t written =
            sf_writef_float(m_file, m_interleaved.data(), static_cast<sf_count_t>(frames));
        if (written != static_cast<sf_count_t>(frames)) {
            // After a failed write libsndfile's idea of the file no longer matches the disk, and
            // further writes would land over audio already recorded. The file keeps what it
            // holds and takes nothing more.
            const QString reason = QString::fromUtf8(sf_strerror(m_file));
            m_failure = reason.isEmpty() ? QStringLiteral("short write") : reason;
            return m_failure;
        }
        return std::nullopt;
    }

    /// The file's size as the file system reports it; 0 when it cannot be read.
    std::uint64_t size() const
    {
        struct stat info = {};
        if (::fstat(m_descriptor, &info) != 0 || info.st_size < 0) {
            return 0;
        }
        return static_cast<std::uint64_t>(info.st_size);
    }

private:
    const int m_descriptor;
    SNDFILE* const m_file;
    const int m_channels;
    const int m_sampleRate;
    std::mutex m_writeMutex;          // one write at a time into libsndfile's state
    std::vector<float> m_interleaved; // under m_writeMutex
    std::optional<QString> m_failure; // the first failed write's reason; under m_writeMutex
};

StreamRecorder::StreamRecorder()
    : m_recordingsDirectory(recordingsFolderInMusic()), m_freeSpace(fileSystemFreeSpace),
      m_ownClock(std::make_unique<common::SystemClock>()), m_clock(*m_ownClock)
{}

StreamRecorder::StreamRecorder(QString recordingsDirectory,
                               FreeSpaceQuery freeSpace,
                               const common::Clock& clock)
    : m_recordingsDirectory(std::move(recordingsDirectory)),
      m_freeSpace(freeSpace ? std::move(freeSpace) : FreeSpaceQuery(fileSystemFreeSpace)),
      m_clock(clock)
{}

StreamRecorder::~StreamRecorder() = default;

// The folder does not exist before the first recording, so the nearest existing folder above it
// stands in: it is on the file system the folder will be made on. (Asking for the missing folder
// itself would fail, and a failed query lets a start pass unchecked.)
std::optional<std::uint64_t> StreamRecorder::fileSystemFreeSpace(const QString& folder)
{
    std::filesystem::path path(QFile::encodeName(folder).toStdString());
    std::error_code error;
    while (!path.empty() && !std::filesystem::exists(path, error)) {
        const std::filesystem::path parent = path.parent_path();
        if (parent == path) {
            break;
        }
        path = parent;
    }
    struct statvfs info = {};
    if (path.empty() || ::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

bool StreamRecorder::hasEnoughSpace(std::uint64_t minimumBytes) const
{
    const std::optional<std::uint64_t> available = m_freeSpace(m_recordingsDirectory);
    return !available || *available >= minimumBytes;
}

bool StreamRecorder::startRecording(const RecordingFormat& format)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_isRecording) {
            qCCritical(lcStreamRecorder, "Recording already in progress");
            return false;
        }
    }

    if (!hasEnoughSpace(kStartFreeBytes)) {
        qCCritical(lcStreamRecorder, "Insufficient disk space to start recording (< 500 MB)");
        return false;
    }

    std::error_code folderError;
    std::filesystem::create_directories(QFile::encodeName(m_recordingsDirectory).toStdString(),
                                        folderError);
    if (folderError) {
        qCCritical(lcStreamRecorder,
                   "Failed to create recordings directory: %s",
                   folderError.message().c_str());
        return false;
    }

    const QString baseName = fileNameFor(m_clock.wallNow().toLocalTime());
    const QString stem = baseName.chopped(4); // without ".caf"
    const QDir folder(m_recordingsDirectory);
    std::shared_ptr<RecordingFile> file;
    QString path;
    QString errorText;
    for (int suffix = 1; suffix <= kMaximumNameSuffix && !file; ++suffix) {
        const QString name =
            suffix == 1 ? baseName : QStringLiteral("%1_%2.caf").arg(stem).arg(suffix);
        path = folder.filePath(name);
        int error = 0;
        file = RecordingFile::create(path, format, error, errorText);
        if (!file && error != EEXIST) {
            break;
        }
    }
    if (!file) {
        qCCritical(lcStreamRecorder, "Failed to create audio file: %s", qPrintable(errorText));
        return false;
    }

    {
        std::lock_guard lock(m_mutex);
        m_audioFile = std::move(file);
        ++m_generation;
        m_totalFramesWritten = 0;
        m_framesSinceLastDiskCheck = 0;
        m_recordingSampleRate = format.sampleRate;
        m_isRecording = true;
        m_recordingDuration = 0.0;
        m_recordingFileSize = 0;
        m_currentFileURL = QUrl::fromLocalFile(path);
    }
    qCInfo(lcStreamRecorder, "Recording started: %s", qPrintable(QFileInfo(path).fileName()));
    return true;
}

void StreamRecorder::writeBuffer(const common::AudioBuffer& buffer)
{
    std::shared_ptr<RecordingFile> file;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_isRecording) {
            return;
        }
        file = m_audioFile;
        generation = m_generation;
    }
    if (!file || buffer.frameCount() <= 0) {
        return;
    }

    const std::optional<QString> failure = file->write(buffer);
    if (failure) {
        qCWarning(lcStreamRecorder, "Failed to write audio buffer: %s", qPrintable(*failure));
    }
    const std::uint64_t size = failure ? 0 : file->size();
    file.reset(); // the file closes here when a stop has let go of it meanwhile

    bool checkSpace = false;
    {
        std::lock_guard lock(m_mutex);
        // A write that began before a stop still counts towards the finished file; one that
        // began before a new start leaves the new recording's figures alone.
        if (generation != m_generation) {
            return;
        }
        const auto frames = static_cast<std::uint64_t>(buffer.frameCount());
        // A dropped buffer adds nothing to the file, but it counts towards the next space
        // check: writes that fail because the disk is full must not keep that check from
        // ever coming round.
        m_framesSinceLastDiskCheck += frames;
        if (!failure) {
            m_totalFramesWritten += frames;
            m_recordingDuration =
                m_recordingSampleRate > 0.0
                    ? static_cast<double>(m_totalFramesWritten) / m_recordingSampleRate
                    : 0.0;
            m_recordingFileSize = size;
        }
        if (m_isRecording && m_framesSinceLastDiskCheck >= kDiskCheckInterval) {
            m_framesSinceLastDiskCheck = 0;
            checkSpace = true;
        }
    }
    if (!checkSpace || hasEnoughSpace(kRunningFreeBytes)) {
        return;
    }

    qCCritical(lcStreamRecorder, "Low disk space during recording — stopping");
    // Only the recording whose space ran low stops, not one the user has started since.
    if (!stop(generation)) {
        return;
    }
    if (const std::function<void()> callback = onLowDiskSpace()) {
        callback();
    }
}

std::optional<QUrl> StreamRecorder::stopRecording()
{
    return stop(std::nullopt);
}

std::optional<QUrl> StreamRecorder::stop(std::optional<std::uint64_t> onlyGeneration)
{
    std::shared_ptr<RecordingFile> file;
    std::optional<QUrl> url;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_isRecording || (onlyGeneration && *onlyGeneration != m_generation)) {
            return std::nullopt;
        }
        m_isRecording = false;
        url = m_currentFileURL;
        file = std::move(m_audioFile);
        generation = m_generation;
    }
    file.reset(); // closes the file unless a write is still in flight, which then closes it

    const QString path = url ? url->toLocalFile() : QString();
    struct stat info = {};
    const std::uint64_t size =
        ::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_size > 0
            ? static_cast<std::uint64_t>(info.st_size)
            : 0;
    {
        std::lock_guard lock(m_mutex);
        if (generation == m_generation) {
            m_recordingFileSize = size;
        }
    }
    qCInfo(lcStreamRecorder,
           "Recording stopped: %s (%llu bytes)",
           qPrintable(QFileInfo(path).fileName()),
           static_cast<unsigned long long>(size));
    return url;
}

bool StreamRecorder::isRecording() const
{
    std::lock_guard lock(m_mutex);
    return m_isRecording;
}

double StreamRecorder::recordingDuration() const
{
    std::lock_guard lock(m_mutex);
    return m_recordingDuration;
}

std::uint64_t StreamRecorder::recordingFileSize() const
{
    std::lock_guard lock(m_mutex);
    return m_recordingFileSize;
}

std::optional<QUrl> StreamRecorder::currentFileURL() const
{
    std::lock_guard lock(m_mutex);
    return m_currentFileURL;
}

QString StreamRecorder::durationDisplayString() const
{
    return durationText(recordingDuration());
}

QString StreamRecorder::fileSizeDisplayString() const
{
    return fileSizeText(recordingFileSize());
}

void StreamRecorder::setOnLowDiskSpace(std::function<void()> callback)
{
    std::lock_guard lock(m_mutex);
    m_onLowDiskSpace = std::move(callback);
}

std::function<void()> StreamRecorder::onLowDiskSpace() const
{
    std::lock_guard lock(m_mutex);
    return m_onLowDiskSpace;
}

QString StreamRecorder::fileNameFor(const QDateTime& localStartTime)
{
    return QStringLiteral("Recording_%1.caf")
        .arg(localStartTime.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
}

QString StreamRecorder::durationText(double seconds)
{
    const long long s = seconds > 0.0 ? static_cast<long long>(std::trunc(seconds)) : 0;
    if (s < 3600) {
        return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    }
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

QString StreamRecorder::fileSizeText(std::uint64_t bytes)
{
    const auto b = static_cast<double>(bytes);
    if (bytes <= 1023) {
        return QStringLiteral("%1 B").arg(bytes);
    }
    if (bytes <= 1048575) {
        return QString::asprintf("%.1f KB", b / 1024.0);
    }
    if (bytes <= 1073741823) {
        return QString::asprintf("%.1f MB", b / 1048576.0);
    }
    return QString::asprintf("%.2f GB", b / 1073741824.0);
}

} // namespace zelvor::audio
