#pragma once

#include "audio/recording_file.h"
#include "common/audio_buffer.h"
#include "common/clock.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace zelvor::audio {

/// Writes the processed broadcast to a local file while a recording runs: one CAF file of 32-bit
/// float PCM per recording, named "Recording_<local start time as yyyy-MM-dd_HH-mm-ss>.caf", in
/// the folder "ZelvorBroadcaster" inside the user's Music folder.
///
/// A recording never replaces an existing file: when the name is taken (a stop and a new start
/// in the same second) the new file gets "_2", "_3", ... before ".caf". The file's header is
/// brought up to date with every write, so a crash leaves a playable file.
///
/// The disk never holds up the broadcast. writeBuffer() only copies the buffer into a queue
/// allocated once, at construction, that holds kQueueSeconds of 48000 Hz stereo; the recorder's
/// own writer thread takes the buffers from it and writes them. Queueing a buffer does not wake
/// the writer: its producer hands over a run of buffers, then wakes it once for the run
/// (wakeForHandedBuffers()), so the writer wakes once per run rather than once per buffer. The
/// queue takes its memory only when the first recording starts: most broadcasts record nothing.
/// When the disk stalls longer than the queue lasts, the recording loses whole buffers while the
/// stream goes on: their frames are counted (droppedFrames()), and the writer logs the loss and
/// calls onAudioDropped() once per recording.
///
/// Free space is checked before a start (at least 500,000,000 bytes) and every 48000 frames
/// the writer handles during a recording (at least 100,000,000 bytes); when space runs low the
/// writer stops the recording itself and calls onLowDiskSpace().
///
/// A stop keeps every buffer queued before it: the writer writes them, then closes the file.
/// stopRecording() waits for that, but at most kStopWait, so that a stalled disk cannot hang
/// the main thread; when the wait runs out, the writer still finishes and closes the file on
/// its own, whenever the disk lets it, and the figures follow unless a new recording has begun
/// meanwhile (its buffers queue behind the rest of the old one). Likewise the destructor waits
/// at most kStopWait for the writer to end and otherwise leaves it to finish alone: the writer
/// shares ownership of what it needs (the queue, the open files), and the destructor takes the
/// callbacks away first, so a writer left behind calls no one.
///
/// Thread: construction, destruction, startRecording(), stopRecording(), the getters, the
/// display strings and the callbacks' setters on the main thread; writeBuffer() and
/// wakeForHandedBuffers() on the primary pipeline's encoding worker (one producer at a time):
/// they never block, lock, allocate, log or touch the disk. The writer thread writes the files,
/// asks for free space, stops a recording for lack of space and calls onLowDiskSpace() and
/// onAudioDropped(). The lock the main thread and the writer share is held only to read or change
/// fields, never during I/O.
class StreamRecorder final : private common::Clock::Observer
{
public:
    /// Bytes available to the user on the file system holding the given folder (which may not
    /// exist yet); nothing when the query fails, and then the check passes.
    using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const QString& folder)>;

    /// Frames between two free-space checks during a recording.
    static constexpr std::uint64_t kDiskCheckInterval = 48000;
    /// Free bytes needed to start a recording and to keep it running.
    static constexpr std::uint64_t kStartFreeBytes = 500'000'000;
    static constexpr std::uint64_t kRunningFreeBytes = 100'000'000;
    /// Seconds of 48000 Hz stereo the queue to the writer holds (3.84 MB): a disk may stall this
    /// long before the recording loses audio. Long enough for the stalls a desktop disk shows (a
    /// drive spinning up, the kernel flushing a backlog of dirty pages, a slow USB stick), small
    /// enough to allocate once for the application's lifetime.
    static constexpr double kQueueSeconds = 10.0;
    /// The longest stopRecording() and the destructor wait for the disk. A healthy disk writes
    /// a full queue in a fraction of it.
    static constexpr std::chrono::milliseconds kStopWait{2000};

    /// Records into "ZelvorBroadcaster" inside the user's Music folder, with the file system's
    /// free-space figure, the system clock and CAF files.
    StreamRecorder();
    /// Records into recordingsDirectory, asking freeSpace for the free bytes (the file system's
    /// figure when empty), clock for the local start time and the stop's deadline, and openFile
    /// for the files (CAF files when empty). The clock outlives the recorder.
    StreamRecorder(QString recordingsDirectory,
                   FreeSpaceQuery freeSpace,
                   common::Clock& clock,
                   RecordingFile::Opener openFile = {});
    ~StreamRecorder() override;

    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;

    /// Creates the folder when missing and opens a new file: true when recording has begun.
    /// False, logged, and nothing changed, while a recording runs, with too little space, for a
    /// format the recorder cannot carry, or when the folder or the file cannot be made.
    bool startRecording(const RecordingFormat& format = {});

    /// Queues the buffer for the open file while recording; ignored otherwise and for a buffer
    /// of no frames. A buffer that does not fit in the queue is dropped whole and counted. The
    /// writer takes it once woken (wakeForHandedBuffers(), or a stop).
    ///
    /// On the writer: a buffer whose layout (channels, rate) differs from the recording's, or a
    /// write that fails, is logged and dropped; the recording goes on. After a failed write the
    /// file takes no more buffers, so what it holds stays intact; dropped buffers still count
    /// towards the next space check, which stops a recording whose disk is full.
    void writeBuffer(const common::AudioBuffer& buffer);

    /// Wakes the writer for the buffers queued since the last call; nothing when none was.
    void wakeForHandedBuffers();

    /// Ends the recording and answers the file that was being written; nothing when no
    /// recording ran. Returns once the writer has written what was queued and closed the file,
    /// or after kStopWait (see above). currentFileURL(), recordingDuration() and
    /// recordingFileSize() keep describing the finished file until the next start.
    std::optional<QUrl> stopRecording();

    bool isRecording() const;
    /// Seconds of audio written to the current (or last) file.
    double recordingDuration() const;
    /// The current (or last) file's size in bytes, as the file system reports it.
    std::uint64_t recordingFileSize() const;
    /// The file being written, or after a stop the file last written.
    std::optional<QUrl> currentFileURL() const;
    /// The files the writer has open, oldest first: the running recording's, and a stopped
    /// recording's until the writer has closed it (which may be after stopRecording() returned).
    std::vector<QUrl> openFiles() const;
    /// Frames the current (or last) recording lost because the queue to the writer was full.
    std::uint64_t droppedFrames() const;

    /// "5:07" below an hour, "1:02:03" from an hour on (whole seconds, truncated).
    QString durationDisplayString() const;
    /// "1023 B", "1.0 KB", "1.5 MB", "1.00 GB" (binary multiples).
    QString fileSizeDisplayString() const;

    /// Called on the writer thread after the recorder has stopped itself for lack of space.
    void setOnLowDiskSpace(std::function<void()> callback);
    std::function<void()> onLowDiskSpace() const;
    /// Called on the writer thread, once per recording, when the writer finds that the
    /// recording has lost audio to a full queue: as soon as the disk lets it write again.
    void setOnAudioDropped(std::function<void()> callback);
    std::function<void()> onAudioDropped() const;
    /// Called on the writer thread each time it has closed a recording's file.
    void setOnFileClosed(std::function<void()> callback);

    /// The folder recordings go to (created by the first start).
    QString recordingsDirectory() const { return m_recordingsDirectory; }

    /// The file system's figure of the bytes available to the user where folder is or will be
    /// made (the nearest folder above it that exists stands in); nothing when it cannot be read.
    static std::optional<std::uint64_t> fileSystemFreeSpace(const QString& folder);

    /// The file name for a recording started at the given local time, before any "_2" suffix.
    static QString fileNameFor(const QDateTime& localStartTime);
    /// The display texts of a duration and of a size, as the two operations above give them.
    static QString durationText(double seconds);
    static QString fileSizeText(std::uint64_t bytes);

private:
    struct Shared;
    class Writer;

    void startWriter();
    void clockAdvanced() override;
    /// Waits until done() holds (under the shared lock) or kStopWait has passed on the clock;
    /// whether it holds.
    bool waitAtMostStopWait(const std::function<bool()>& done);

    const QString m_recordingsDirectory;
    std::unique_ptr<common::Clock> m_ownClock; // the system clock, when none was given
    common::Clock& m_clock;
    const RecordingFile::Opener m_openFile;
    // What the writer thread uses, kept alive by it too, so that a writer stalled past the
    // recorder's destruction still finds it.
    const std::shared_ptr<Shared> m_shared;
    // The producer's: a buffer was offered to the queue since the writer was last woken.
    std::atomic<bool> m_handedSinceWake{false};
    std::thread m_writerThread;
};

} // namespace zelvor::audio
