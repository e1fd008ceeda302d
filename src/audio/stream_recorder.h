#pragma once

#include "common/audio_buffer.h"
#include "common/clock.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zelvor::audio {

/// The sample layout a recording is opened with. The application records the processed
/// broadcast at 48000 Hz stereo whatever the stream's rate.
struct RecordingFormat
{
    int sampleRate = 48000;
    int channelCount = 2;
};

/// Writes the processed broadcast to a local file while a recording runs: one CAF file of 32-bit
/// float PCM per recording, named "Recording_<local start time as yyyy-MM-dd_HH-mm-ss>.caf", in
/// the folder "ZelvorBroadcaster" inside the user's Music folder.
///
/// A recording never replaces an existing file: when the name is taken (a stop and a new start
/// in the same second) the new file gets "_2", "_3", ... before ".caf". The file's header is
/// brought up to date with every write, so a crash leaves a playable file.
///
/// Free space is checked before a start (at least 500,000,000 bytes) and every 48000 frames
/// during a recording (at least 100,000,000 bytes); when space runs low the recorder stops itself
/// and calls onLowDiskSpace().
///
/// Thread: startRecording(), stopRecording(), the getters, the display strings and the callback's
/// setter on the main thread; writeBuffer() on the primary pipeline's encoding worker, which
/// also runs a self-stop and onLowDiskSpace(). The lock is held only to read or change the
/// recorder's fields, never during file I/O: the writer takes its own reference to the open file
/// under the lock and writes outside it, so the file closes when the last write in flight has
/// finished.
class StreamRecorder final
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

    /// Records into "ZelvorBroadcaster" inside the user's Music folder, with the file system's
    /// free-space figure and the system clock.
    StreamRecorder();
    /// Records into recordingsDirectory, asking freeSpace for the free bytes (the file system's
    /// figure when empty) and clock for the local start time. The clock outlives the recorder.
    StreamRecorder(QString recordingsDirectory,
                   FreeSpaceQuery freeSpace,
                   const common::Clock& clock);
    ~StreamRecorder();

    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;

    /// Creates the folder when missing and opens a new file: true when recording has begun.
    /// False, logged, and nothing changed, while a recording runs, with too little space, or
    /// when the folder or the file cannot be made.
    bool startRecording(const RecordingFormat& format = {});

    /// Appends the buffer to the open file while recording; ignored otherwise and for a buffer
    /// of no frames. A buffer whose layout (channels, rate) differs from the recording's, or a
    /// write that fails, is logged and dropped; the recording goes on. After a failed write the
    /// file takes no more buffers, so what it holds stays intact; dropped buffers still count
    /// towards the next space check, which stops a recording whose disk is full.
    ///
    /// Blocks its caller for the file write, the file size query and, once every
    /// kDiskCheckInterval frames, the free-space query; the recorder's lock only for moments.
    void writeBuffer(const common::AudioBuffer& buffer);

    /// Ends the recording and answers the file that was being written; nothing when no
    /// recording ran. currentFileURL(), recordingDuration() and recordingFileSize() keep
    /// describing the finished file until the next start.
    std::optional<QUrl> stopRecording();

    bool isRecording() const;
    /// Seconds of audio written to the current (or last) file.
    double recordingDuration() const;
    /// The current (or last) file's size in bytes, as the file system reports it.
    std::uint64_t recordingFileSize() const;
    /// The file being written, or after a stop the file last written.
    std::optional<QUrl> currentFileURL() const;

    /// "5:07" below an hour, "1:02:03" from an hour on (whole seconds, truncated).
    QString durationDisplayString() const;
    /// "1023 B", "1.0 KB", "1.5 MB", "1.00 GB" (binary multiples).
    QString fileSizeDisplayString() const;

    /// Called on the encoding worker after the recorder has stopped itself for lack of space.
    void setOnLowDiskSpace(std::function<void()> callback);
    std::function<void()> onLowDiskSpace() const;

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
    class RecordingFile;

    bool hasEnoughSpace(std::uint64_t minimumBytes) const;
    /// Stops the running recording; with a generation, only when it is that recording.
    std::optional<QUrl> stop(std::optional<std::uint64_t> onlyGeneration);

    const QString m_recordingsDirectory;
    const FreeSpaceQuery m_freeSpace;
    std::unique_ptr<common::Clock> m_ownClock; // the system clock, when none was given
    const common::Clock& m_clock;

    mutable std::mutex m_mutex;
    // Guarded by m_mutex:
    bool m_isRecording = false;
    double m_recordingDuration = 0.0;
    std::uint64_t m_recordingFileSize = 0;
    std::optional<QUrl> m_currentFileURL;
    std::shared_ptr<RecordingFile> m_audioFile; // the writer takes its own reference
    std::uint64_t m_generation = 0;             // counts starts; a late write of an older file
                                                // leaves a newer recording's figures alone
    std::uint64_t m_totalFramesWritten = 0;
    std::uint64_t m_framesSinceLastDiskCheck = 0;
    double m_recordingSampleRate = 0.0;
    std::function<void()> m_onLowDiskSpace;
};

} // namespace zelvor::audio
