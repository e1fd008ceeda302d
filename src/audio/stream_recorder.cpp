#include "audio/stream_recorder.h"

#include "audio/caf_recording_file.h"
#include "common/logging.h"
#include "common/realtime/audio_hand_off.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

ZELVOR_LOGGING_CATEGORY(lcStreamRecorder, "StreamRecorder")

namespace zelvor::audio {

namespace {

// How many "_2", "_3" ... names a start tries before it gives up on a start second.
constexpr int kMaximumNameSuffix = 9999;

// The queue holds kQueueSeconds of 48000 Hz stereo. Buffers of a few hundred frames are
// typical; the description queue allows buffers down to 64 frames to fill the sample storage.
constexpr std::size_t kQueueSamples =
    static_cast<std::size_t>(StreamRecorder::kQueueSeconds * 48000 * 2);
constexpr std::size_t kQueueBuffers = kQueueSamples / (std::size_t{64} * 2);

// Each buffer travels with the generation of the recording it was queued for.
using HandOff = common::AudioHandOff<std::uint64_t>;

QString recordingsFolderInMusic()
{
    QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (music.isEmpty()) {
        music = QDir::home().filePath(QStringLiteral("Music"));
    }
    return QDir(music).filePath(QStringLiteral("ZelvorBroadcaster"));
}

// The file's size as the file system reports it; 0 when it cannot be read.
std::uint64_t fileSizeOnDisk(const QByteArray& encodedPath)
{
    struct stat info = {};
    if (::stat(encodedPath.constData(), &info) != 0 || info.st_size < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

} // namespace

/// What the main thread, the producer and the writer thread share. The writer holds it too, so
/// that it outlives a recorder whose destructor could not wait for a stalled disk.
struct StreamRecorder::Shared
{
    /// A file opened by a start, handed to the writer with what it needs to fill it.
    struct OpenedFile
    {
        std::uint64_t generation = 0;
        std::unique_ptr<RecordingFile> file; // empty once closed
        RecordingFormat format;
        // The path in the file system's encoding: text of the writer's own, shared with no
        // string of the main thread.
        QByteArray encodedPath;
    };

    Shared(QString folder, FreeSpaceQuery query)
        : recordingsDirectory(std::move(folder)), freeSpace(std::move(query))
    {}

    bool hasEnoughSpace(std::uint64_t minimumBytes) const
    {
        const std::optional<std::uint64_t> available = freeSpace(recordingsDirectory);
        return !available || *available >= minimumBytes;
    }

    /// Ends the running recording when it is `ended`: no further buffer is queued for it, and
    /// the writer closes its file once it has written what is queued. Needs mutex.
    bool endRecording(std::uint64_t ended)
    {
        if (!isRecording || generation != ended) {
            return false;
        }
        isRecording = false;
        acceptingGeneration.store(0, std::memory_order_relaxed);
        finishThrough = ended;
        return true;
    }

    const QString recordingsDirectory;
    const FreeSpaceQuery freeSpace;

    // Its samples come into memory with the first recording (see startRecording()).
    HandOff handOff{kQueueSamples, kQueueBuffers, common::kDeferredStorage};
    // The recording writeBuffer() queues buffers for; 0 while none runs. Stored under the mutex,
    // loaded by the producer without it.
    std::atomic<std::uint64_t> acceptingGeneration{0};
    // Frames of the latest recording the queue refused; reset by a start, under the mutex.
    std::atomic<std::uint64_t> droppedFrames{0};

    mutable std::mutex mutex;
    std::condition_variable changed; // a file closed, the writer ended, or the clock moved
    // Guarded by mutex:
    bool isRecording = false;
    double recordingDuration = 0.0;
    std::uint64_t recordingFileSize = 0;
    std::optional<QUrl> currentFileURL;
    std::uint64_t generation = 0;        // counts starts; the figures belong to that recording
    std::uint64_t finishThrough = 0;     // recordings up to this generation have ended
    std::uint64_t closedThrough = 0;     // and up to this one their files are closed
    std::vector<OpenedFile> openedFiles; // opened by a start, not yet taken by the writer
    // Every file a start opened and the writer has not closed yet, by generation.
    std::vector<std::pair<std::uint64_t, QUrl>> unclosedFiles;
    bool quitting = false; // the recorder is going; the writer ends when done
    bool writerEnded = false;
    std::function<void()> onLowDiskSpace;
    std::function<void()> onAudioDropped;
    std::function<void()> onFileClosed;
};

/// The writer thread: takes buffers from the queue and writes each into the file of the
/// recording it was queued for. Generations only grow along the queue, so a buffer of a newer
/// recording means that every older one has been written out.
class StreamRecorder::Writer final
{
public:
    explicit Writer(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    void run();

private:
    using OpenedFile = Shared::OpenedFile;

    void handle(std::uint64_t generation);
    common::Expected<void, QString> writeToCurrent();
    /// Closes the current file and takes the one of generation (none when it is closed
    /// already); files of the recordings in between, which never got a buffer, are closed.
    void switchTo(std::uint64_t generation);
    /// Closes the files of every recording up to finishThrough.
    void closeEnded(std::uint64_t finishThrough);
    /// The files a start handed over of generations up to lastGeneration, taken from the list.
    std::vector<OpenedFile> takeOpenedThrough(std::uint64_t lastGeneration);
    void close(OpenedFile& opened);
    void reportDroppedAudio();

    const std::shared_ptr<Shared> m_shared;
    common::AudioBuffer m_buffer;
    OpenedFile m_current; // the recording the writer is on; its file empty once closed
    std::uint64_t m_totalFramesWritten = 0;
    std::uint64_t m_framesSinceLastDiskCheck = 0;
    std::uint64_t m_reportedDropsOf = 0; // the last recording whose loss was reported
};

void StreamRecorder::Writer::run()
{
    pthread_setname_np(pthread_self(), "zelvor-record");
    Shared& shared = *m_shared;
    for (;;) {
        shared.handOff.waitForWork();
        // Read before the queue is drained: a buffer queued before a stop is in the queue once
        // the stop can be seen, so the drain below writes it before its file is closed.
        std::uint64_t finishThrough = 0;
        bool quitting = false;
        {
            std::lock_guard lock(shared.mutex);
            finishThrough = shared.finishThrough;
            quitting = shared.quitting;
        }
        std::uint64_t generation = 0;
        while (shared.handOff.pop(m_buffer, &generation)) {
            handle(generation);
            reportDroppedAudio();
        }
        reportDroppedAudio();
        closeEnded(finishThrough);
        if (quitting) {
            // The destructor ended the last recording before it asked us to quit, so every file
            // is closed by now.
            {
                std::lock_guard lock(shared.mutex);
                shared.writerEnded = true;
            }
            shared.changed.notify_all();
            return;
        }
    }
}

void StreamRecorder::Writer::handle(std::uint64_t generation)
{
    if (generation != m_current.generation) {
        if (generation < m_current.generation) {
            return; // its recording's file is closed already
        }
        switchTo(generation);
    }
    if (!m_current.file) {
        return; // queued in the instant its recording ended, after the file was closed
    }
    Shared& shared = *m_shared;
    const common::Expected<void, QString> written = writeToCurrent();
    if (!written) {
        qCWarning(
            lcStreamRecorder, "Failed to write audio buffer: %s", qPrintable(written.error()));
    }
    const auto frames = static_cast<std::uint64_t>(m_buffer.frameCount());
    // A dropped buffer adds nothing to the file, but it counts towards the next space check:
    // writes that fail because the disk is full must not keep that check from ever coming round.
    m_framesSinceLastDiskCheck += frames;
    if (written) {
        m_totalFramesWritten += frames;
    }
    const std::uint64_t size = written ? m_current.file->size() : 0;

    bool checkSpace = false;
    if (m_framesSinceLastDiskCheck >= kDiskCheckInterval) {
        m_framesSinceLastDiskCheck = 0;
        // Only while the recording runs: the rest of a stopped one is written out regardless.
        std::lock_guard lock(shared.mutex);
        checkSpace = shared.isRecording && shared.generation == generation;
    }
    const bool spaceLow = checkSpace && !shared.hasEnoughSpace(kRunningFreeBytes);

    bool stopped = false;
    std::function<void()> onLowDiskSpace;
    {
        std::lock_guard lock(shared.mutex);
        // A recording started since keeps its own figures.
        if (written && generation == shared.generation) {
            const double rate = m_current.format.sampleRate;
            shared.recordingDuration =
                rate > 0.0 ? static_cast<double>(m_totalFramesWritten) / rate : 0.0;
            shared.recordingFileSize = size;
        }
        // Only the recording whose space ran low stops, and only when the user has not
        // stopped it meanwhile.
        stopped = spaceLow && shared.endRecording(generation);
        if (stopped) {
            onLowDiskSpace = shared.onLowDiskSpace;
        }
    }
    if (!spaceLow) {
        return;
    }
    qCCritical(lcStreamRecorder, "Low disk space during recording — stopping");
    if (!stopped) {
        return;
    }
    // What is still queued for it stays out of the file: the recording ends here.
    close(m_current);
    if (onLowDiskSpace) {
        onLowDiskSpace();
    }
}

common::Expected<void, QString> StreamRecorder::Writer::writeToCurrent()
{
    const RecordingFormat& format = m_current.format;
    if (m_buffer.channelCount() != format.channelCount ||
        m_buffer.sampleRate() != format.sampleRate) {
        return common::Unexpected(
            QStringLiteral("the buffer has %1 channels at %2 Hz, the recording %3 at %4 Hz")
                .arg(m_buffer.channelCount())
                .arg(m_buffer.sampleRate())
                .arg(format.channelCount)
                .arg(format.sampleRate));
    }
    return m_current.file->write(m_buffer);
}

void StreamRecorder::Writer::switchTo(std::uint64_t generation)
{
    close(m_current);
    std::vector<OpenedFile> opened = takeOpenedThrough(generation);
    m_current = OpenedFile{generation, nullptr, {}, {}};
    for (OpenedFile& file : opened) {
        if (file.generation == generation) {
            m_current = std::move(file);
        } else {
            close(file);
        }
    }
    m_totalFramesWritten = 0;
    m_framesSinceLastDiskCheck = 0;
}

void StreamRecorder::Writer::closeEnded(std::uint64_t finishThrough)
{
    if (m_current.generation <= finishThrough) {
        close(m_current);
    }
    std::vector<OpenedFile> ended = takeOpenedThrough(finishThrough);
    for (OpenedFile& file : ended) {
        close(file);
    }
}

std::vector<StreamRecorder::Shared::OpenedFile>
StreamRecorder::Writer::takeOpenedThrough(std::uint64_t lastGeneration)
{
    std::vector<OpenedFile> taken;
    std::lock_guard lock(m_shared->mutex);
    std::vector<OpenedFile>& opened = m_shared->openedFiles;
    // In the order of their starts, since starts append.
    const auto end = std::find_if(opened.begin(), opened.end(), [&](const OpenedFile& file) {
        return file.generation > lastGeneration;
    });
    taken.assign(std::make_move_iterator(opened.begin()), std::make_move_iterator(end));
    opened.erase(opened.begin(), end);
    return taken;
}

void StreamRecorder::Writer::close(OpenedFile& opened)
{
    if (!opened.file) {
        return;
    }
    opened.file.reset(); // closes it
    const std::uint64_t size = fileSizeOnDisk(opened.encodedPath);
    std::uint64_t dropped = 0;
    std::function<void()> onClosed;
    {
        std::lock_guard lock(m_shared->mutex);
        if (opened.generation == m_shared->generation) {
            m_shared->recordingFileSize = size;
            dropped = m_shared->droppedFrames.load(std::memory_order_relaxed);
        }
        m_shared->closedThrough = std::max(m_shared->closedThrough, opened.generation);
        std::erase_if(m_shared->unclosedFiles,
                      [&opened](const auto& file) { return file.first == opened.generation; });
        onClosed = m_shared->onFileClosed;
    }
    m_shared->changed.notify_all();
    if (onClosed) {
        onClosed();
    }
    const QString name = QFileInfo(QFile::decodeName(opened.encodedPath)).fileName();
    qCInfo(lcStreamRecorder,
           "Recording stopped: %s (%llu bytes)",
           qPrintable(name),
           static_cast<unsigned long long>(size));
    if (dropped > 0) {
        qCWarning(lcStreamRecorder,
                  "Recording %s lost %llu frames to a disk that fell behind",
                  qPrintable(name),
                  static_cast<unsigned long long>(dropped));
    }
}

void StreamRecorder::Writer::reportDroppedAudio()
{
    Shared& shared = *m_shared;
    if (shared.droppedFrames.load(std::memory_order_relaxed) == 0) {
        return;
    }
    std::function<void()> callback;
    std::uint64_t dropped = 0;
    QString name;
    {
        // A start resets the count under the lock, so count and recording agree here.
        std::lock_guard lock(shared.mutex);
        dropped = shared.droppedFrames.load(std::memory_order_relaxed);
        if (dropped == 0 || m_reportedDropsOf == shared.generation) {
            return;
        }
        m_reportedDropsOf = shared.generation;
        callback = shared.onAudioDropped;
        name = shared.currentFileURL ? shared.currentFileURL->fileName() : QString();
    }
    qCWarning(lcStreamRecorder,
              "Recording %s is losing audio: the disk fell more than %.0f s behind (%llu frames)",
              qPrintable(name),
              kQueueSeconds,
              static_cast<unsigned long long>(dropped));
    if (callback) {
        callback();
    }
}

StreamRecorder::StreamRecorder()
    : m_recordingsDirectory(recordingsFolderInMusic()),
      m_ownClock(std::make_unique<common::SystemClock>()), m_clock(*m_ownClock),
      m_openFile(&CafRecordingFile::create),
      m_shared(std::make_shared<Shared>(m_recordingsDirectory, FreeSpaceQuery(fileSystemFreeSpace)))
{
    startWriter();
}

StreamRecorder::StreamRecorder(QString recordingsDirectory,
                               FreeSpaceQuery freeSpace,
                               common::Clock& clock,
                               RecordingFile::Opener openFile)
    : m_recordingsDirectory(std::move(recordingsDirectory)), m_clock(clock),
      m_openFile(openFile ? std::move(openFile) : RecordingFile::Opener(&CafRecordingFile::create)),
      m_shared(std::make_shared<Shared>(m_recordingsDirectory,
                                        freeSpace ? std::move(freeSpace)
                                                  : FreeSpaceQuery(fileSystemFreeSpace)))
{
    startWriter();
}

void StreamRecorder::startWriter()
{
    m_writerThread = std::thread([writer = Writer(m_shared)]() mutable { writer.run(); });
    m_clock.addObserver(this);
}

StreamRecorder::~StreamRecorder()
{
    // Destroyed outside the lock: their captures may do anything when they go.
    std::function<void()> onLowDiskSpace;
    std::function<void()> onAudioDropped;
    std::function<void()> onFileClosed;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->endRecording(m_shared->generation);
        m_shared->quitting = true;
        // Our owner goes with us: a writer left behind calls no one.
        onLowDiskSpace = std::exchange(m_shared->onLowDiskSpace, nullptr);
        onAudioDropped = std::exchange(m_shared->onAudioDropped, nullptr);
        onFileClosed = std::exchange(m_shared->onFileClosed, nullptr);
    }
    m_shared->handOff.wake();
    if (waitAtMostStopWait([this] { return m_shared->writerEnded; })) {
        m_writerThread.join();
    } else {
        qCWarning(lcStreamRecorder,
                  "The disk is not keeping up: the last recording is finished in the background");
        m_writerThread.detach();
    }
    m_clock.removeObserver(this);
}

void StreamRecorder::clockAdvanced()
{
    {
        // Taking the lock orders this wake-up after a waiter that has just read the time and is
        // about to sleep: it is asleep (and so woken) by the time the lock is ours.
        std::lock_guard lock(m_shared->mutex);
    }
    m_shared->changed.notify_all();
}

bool StreamRecorder::waitAtMostStopWait(const std::function<bool()>& done)
{
    const auto deadline = m_clock.steadyNow() + kStopWait;
    std::unique_lock lock(m_shared->mutex);
    for (;;) {
        if (done()) {
            return true;
        }
        const auto now = m_clock.steadyNow();
        if (now >= deadline) {
            return false;
        }
        // Real time for a system clock; a manual clock also wakes us through clockAdvanced().
        m_shared->changed.wait_for(lock, deadline - now);
    }
}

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

bool StreamRecorder::startRecording(const RecordingFormat& format)
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->isRecording) {
            qCCritical(lcStreamRecorder, "Recording already in progress");
            return false;
        }
    }

    if (!m_shared->hasEnoughSpace(kStartFreeBytes)) {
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

    if (format.sampleRate <= 0 || format.channelCount <= 0 ||
        format.channelCount > HandOff::kMaxChannels) {
        qCCritical(lcStreamRecorder,
                   "Failed to create audio file: unsupported format (%d Hz, %d channels)",
                   format.sampleRate,
                   format.channelCount);
        return false;
    }
    // Before the encoding worker queues the recording's buffers, so that none of its pushes
    // waits for a page of the queue. An earlier recording may still drain the queue meanwhile.
    if (const auto ready = m_shared->handOff.prefault(); !ready) {
        qCWarning(lcStreamRecorder,
                  "The recording queue comes into memory only as it fills: %s",
                  ready.error().message().c_str());
    }
    const QString baseName = fileNameFor(m_clock.wallNow().toLocalTime());
    const QString stem = baseName.chopped(4); // without ".caf"
    const QDir folder(m_recordingsDirectory);
    common::Expected<std::unique_ptr<RecordingFile>, RecordingFileError> file =
        common::Unexpected(RecordingFileError{});
    QString path;
    for (int suffix = 1; suffix <= kMaximumNameSuffix; ++suffix) {
        const QString name =
            suffix == 1 ? baseName : QStringLiteral("%1_%2.caf").arg(stem).arg(suffix);
        path = folder.filePath(name);
        file = m_openFile(path, format);
        if (file || file.error().kind != RecordingFileError::Kind::nameTaken) {
            break;
        }
    }
    if (!file) {
        qCCritical(lcStreamRecorder,
                   "Failed to create audio file: %s",
                   qPrintable(file.error().description));
        return false;
    }

    {
        std::lock_guard lock(m_shared->mutex);
        const std::uint64_t generation = ++m_shared->generation;
        m_shared->openedFiles.push_back(
            {generation, std::move(*file), format, QFile::encodeName(path)});
        m_shared->isRecording = true;
        m_shared->recordingDuration = 0.0;
        m_shared->recordingFileSize = 0;
        m_shared->currentFileURL = QUrl::fromLocalFile(path);
        m_shared->unclosedFiles.emplace_back(generation, *m_shared->currentFileURL);
        m_shared->droppedFrames.store(0, std::memory_order_relaxed);
        // Last: the producer queues buffers for this recording only once its file is handed
        // over, and the release pairs with its acquire load, so the writer finds the file.
        m_shared->acceptingGeneration.store(generation, std::memory_order_release);
    }
    qCInfo(lcStreamRecorder, "Recording started: %s", qPrintable(QFileInfo(path).fileName()));
    return true;
}

void StreamRecorder::writeBuffer(const common::AudioBuffer& buffer)
{
    Shared& shared = *m_shared;
    const std::uint64_t generation = shared.acceptingGeneration.load(std::memory_order_acquire);
    if (generation == 0 || buffer.frameCount() <= 0) {
        return;
    }
    // Refused or not, the writer is woken for it: it reports what the queue refused too.
    m_handedSinceWake.store(true, std::memory_order_relaxed);
    if (!shared.handOff.pushWithoutWaking(buffer, generation)) {
        // A buffer refused in the instant of a stop and a new start may count towards the new
        // recording; the figure stays within a buffer of the truth.
        shared.droppedFrames.fetch_add(static_cast<std::uint64_t>(buffer.frameCount()),
                                       std::memory_order_relaxed);
    }
}

void StreamRecorder::wakeForHandedBuffers()
{
    if (m_handedSinceWake.exchange(false, std::memory_order_relaxed)) {
        m_shared->handOff.wake();
    }
}

std::optional<QUrl> StreamRecorder::stopRecording()
{
    std::optional<QUrl> url;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        generation = m_shared->generation;
        if (!m_shared->endRecording(generation)) {
            return std::nullopt;
        }
        url = m_shared->currentFileURL;
    }
    m_shared->handOff.wake();
    if (!waitAtMostStopWait([&] { return m_shared->closedThrough >= generation; })) {
        qCWarning(lcStreamRecorder,
                  "The disk is not keeping up: %s is closed once its queued audio is written",
                  qPrintable(url ? url->fileName() : QString()));
    }
    return url;
}

bool StreamRecorder::isRecording() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->isRecording;
}

double StreamRecorder::recordingDuration() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->recordingDuration;
}

std::uint64_t StreamRecorder::recordingFileSize() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->recordingFileSize;
}

std::optional<QUrl> StreamRecorder::currentFileURL() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->currentFileURL;
}

std::vector<QUrl> StreamRecorder::openFiles() const
{
    std::vector<QUrl> files;
    std::lock_guard lock(m_shared->mutex);
    files.reserve(m_shared->unclosedFiles.size());
    for (const auto& file : m_shared->unclosedFiles) {
        files.push_back(file.second);
    }
    return files;
}

void StreamRecorder::setOnFileClosed(std::function<void()> callback)
{
    std::lock_guard lock(m_shared->mutex);
    std::swap(m_shared->onFileClosed, callback); // the old one goes outside the lock
}

std::uint64_t StreamRecorder::droppedFrames() const
{
    return m_shared->droppedFrames.load(std::memory_order_relaxed);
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
    std::lock_guard lock(m_shared->mutex);
    std::swap(m_shared->onLowDiskSpace, callback); // the old one goes outside the lock
}

std::function<void()> StreamRecorder::onLowDiskSpace() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->onLowDiskSpace;
}

void StreamRecorder::setOnAudioDropped(std::function<void()> callback)
{
    std::lock_guard lock(m_shared->mutex);
    std::swap(m_shared->onAudioDropped, callback);
}

std::function<void()> StreamRecorder::onAudioDropped() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->onAudioDropped;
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
