#include "audio/stream_recorder.h"
#include "audio/testing/recording_file_gate.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

constexpr int kRate = 48000;

// A stereo test signal whose every frame differs from its neighbours and whose channels differ
// from each other: a 997 Hz sine on the left, a 1 kHz-step ramp of odd values on the right.
// Frame numbers continue across buffers, so the file must hold them in order.
common::AudioBuffer signalBuffer(int firstFrame, int frames, int rate = kRate, int channels = 2)
{
    common::AudioBuffer buffer(channels, frames, rate);
    for (int i = 0; i < frames; ++i) {
        const double n = firstFrame + i;
        buffer.channel(0)[static_cast<std::size_t>(i)] =
            static_cast<float>(0.8 * std::sin(2.0 * std::numbers::pi * 997.0 * n / kRate));
        if (channels > 1) {
            buffer.channel(1)[static_cast<std::size_t>(i)] =
                static_cast<float>(std::fmod(n * 0.001953125, 2.0) - 1.0);
        }
    }
    return buffer;
}

struct FileContents
{
    SF_INFO info = {};
    std::vector<float> interleaved;
};

// The file as libsndfile reads it back, or nothing when it cannot be opened.
std::optional<FileContents> readBack(const QString& path)
{
    FileContents contents;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &contents.info);
    if (file == nullptr) {
        return std::nullopt;
    }
    contents.interleaved.resize(static_cast<std::size_t>(contents.info.frames) *
                                static_cast<std::size_t>(contents.info.channels));
    const sf_count_t read = sf_readf_float(file, contents.interleaved.data(), contents.info.frames);
    sf_close(file);
    if (read != contents.info.frames) {
        return std::nullopt;
    }
    return contents;
}

// True when the file holds exactly frames [0, frameCount) of the test signal, bit for bit.
::testing::AssertionResult holdsSignal(const QString& path, int frameCount)
{
    const std::optional<FileContents> contents = readBack(path);
    if (!contents) {
        return ::testing::AssertionFailure() << "libsndfile cannot read " << path.toStdString();
    }
    if (contents->info.samplerate != kRate || contents->info.channels != 2 ||
        contents->info.format != (SF_FORMAT_CAF | SF_FORMAT_FLOAT)) {
        return ::testing::AssertionFailure()
               << "format " << std::hex << contents->info.format << std::dec << " at "
               << contents->info.samplerate << " Hz, " << contents->info.channels << " channels";
    }
    if (contents->info.frames != frameCount) {
        return ::testing::AssertionFailure()
               << contents->info.frames << " frames instead of " << frameCount;
    }
    const common::AudioBuffer expected = signalBuffer(0, frameCount);
    for (int i = 0; i < frameCount; ++i) {
        for (int c = 0; c < 2; ++c) {
            const float want = expected.channel(c)[static_cast<std::size_t>(i)];
            const float got =
                contents
                    ->interleaved[static_cast<std::size_t>(i) * 2 + static_cast<std::size_t>(c)];
            // Bit for bit: the signal holds no NaN, and a stored -0 must come back as -0.
            if (std::bit_cast<std::uint32_t>(want) != std::bit_cast<std::uint32_t>(got)) {
                return ::testing::AssertionFailure() << "frame " << i << " channel " << c << ": "
                                                     << got << " instead of " << want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Waits for something the recorder's writer thread brings about; false when it has not come
// within a deadline far beyond any machine's delay.
bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// The recorder's files go through a gate, open unless a test closes it: a disk that stalls on
// demand.
class StreamRecorderTest : public ::testing::Test
{
protected:
    StreamRecorderTest()
        : folder(temporary.filePath(u"Music/ZelvorBroadcaster"_s)),
          recorder(
              folder,
              [this](const QString& asked) -> std::optional<std::uint64_t> {
                  ++freeSpaceQueries;
                  askedFolder = asked;
                  if (freeSpaceUnknown) {
                      return std::nullopt;
                  }
                  return freeBytes.load();
              },
              clock,
              gate.opener())
    {}

    // Waits until the writer has put `frames` frames into the current file and answers whether
    // it holds exactly those. The writer publishes the duration last for each buffer, after its
    // space check, so everything up to that buffer has been done by then.
    ::testing::AssertionResult writtenThrough(int frames)
    {
        const double seconds = static_cast<double>(frames) / kRate;
        if (!eventually([&] { return recorder.recordingDuration() >= seconds; })) {
            return ::testing::AssertionFailure() << "the writer never got to frame " << frames;
        }
        if (recorder.recordingDuration() != seconds) {
            return ::testing::AssertionFailure()
                   << recorder.recordingDuration() * kRate << " frames instead of " << frames;
        }
        return ::testing::AssertionSuccess();
    }

    // Writes frames [first, first + count * frames) of the test signal in buffers of frames,
    // then wakes the writer for them, as the encoding worker does after each run.
    void writeSignal(int first, int count, int frames)
    {
        for (int b = 0; b < count; ++b) {
            recorder.writeBuffer(signalBuffer(first + b * frames, frames));
        }
        recorder.wakeForHandedBuffers();
    }

    QStringList filesInFolder() const { return QDir(folder).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir temporary;
    QString folder;
    test::ManualClock clock;
    std::atomic<std::uint64_t> freeBytes{600'000'000};
    std::atomic<bool> freeSpaceUnknown{false};
    std::atomic<int> freeSpaceQueries{0};
    QString askedFolder;
    audio::testing::RecordingFileGate gate;
    StreamRecorder recorder;
};

TEST_F(StreamRecorderTest, KnownSignalReadsBackSampleExactAt48000Hz)
{
    ASSERT_TRUE(recorder.startRecording());
    const std::optional<QUrl> url = recorder.currentFileURL();
    ASSERT_TRUE(url.has_value());
    const QString path = url->toLocalFile();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_EQ(QFileInfo(path).fileName(),
              StreamRecorder::fileNameFor(test::ManualClock::initialWallTime().toLocalTime()));

    // Buffers of uneven sizes, as the pipeline hands them on.
    int written = 0;
    for (const int frames : {512, 4096, 333, 1, 2048, 7000}) {
        recorder.writeBuffer(signalBuffer(written, frames));
        written += frames;
    }
    recorder.wakeForHandedBuffers();
    // The header follows the writes: the file plays up to its last buffer before any stop, as
    // after a crash.
    ASSERT_TRUE(writtenThrough(written));
    EXPECT_TRUE(holdsSignal(path, written));
    EXPECT_EQ(recorder.recordingFileSize(), static_cast<std::uint64_t>(QFileInfo(path).size()));

    EXPECT_EQ(recorder.stopRecording(), url);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(holdsSignal(path, written));
    // The figures and the address describe the finished file until the next start.
    EXPECT_EQ(recorder.currentFileURL(), url);
    EXPECT_DOUBLE_EQ(recorder.recordingDuration(), static_cast<double>(written) / kRate);
    EXPECT_EQ(recorder.recordingFileSize(), static_cast<std::uint64_t>(QFileInfo(path).size()));
    EXPECT_GT(recorder.recordingFileSize(), static_cast<std::uint64_t>(written) * 8);

    // Idle: a buffer changes nothing, and a second stop answers nothing.
    recorder.writeBuffer(signalBuffer(written, 512));
    recorder.wakeForHandedBuffers();
    EXPECT_TRUE(holdsSignal(path, written));
    EXPECT_FALSE(recorder.stopRecording().has_value());
}

TEST_F(StreamRecorderTest, FileNameIsTheLocalStartTime)
{
    EXPECT_EQ(StreamRecorder::fileNameFor(QDateTime(QDate(2025, 3, 1), QTime(21, 5, 9))),
              u"Recording_2025-03-01_21-05-09.caf"_s);
}

// A stop and a new start within the same second must not replace the earlier recording.
TEST_F(StreamRecorderTest, RecordingsStartedInTheSameSecondGetTheirOwnFiles)
{
    const QString base =
        StreamRecorder::fileNameFor(test::ManualClock::initialWallTime().toLocalTime()).chopped(4);
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(recorder.startRecording());
        writeSignal(0, 2 + i, 1000);
        const std::optional<QUrl> url = recorder.stopRecording();
        ASSERT_TRUE(url.has_value());
        paths << url->toLocalFile();
    }
    EXPECT_EQ(filesInFolder(),
              (QStringList{base + u".caf"_s, base + u"_2.caf"_s, base + u"_3.caf"_s}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(holdsSignal(paths[i], (2 + i) * 1000)) << paths[i].toStdString();
    }

    // The next second's name is free again.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(recorder.startRecording());
    EXPECT_EQ(QFileInfo(recorder.currentFileURL()->toLocalFile()).fileName(),
              StreamRecorder::fileNameFor(clock.wallNow().toLocalTime()));
}

TEST_F(StreamRecorderTest, SecondStartIsRefusedAndTheFirstRecordingGoesOn)
{
    ASSERT_TRUE(recorder.startRecording());
    const std::optional<QUrl> first = recorder.currentFileURL();
    writeSignal(0, 1, 1000);
    EXPECT_FALSE(recorder.startRecording());
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.currentFileURL(), first);
    writeSignal(1000, 1, 1000);
    EXPECT_EQ(filesInFolder().size(), 1);
    EXPECT_EQ(recorder.stopRecording(), first);
    EXPECT_TRUE(holdsSignal(first->toLocalFile(), 2000));
}

// Free space is counted in decimal megabytes; a query that fails lets the start go ahead.
TEST_F(StreamRecorderTest, StartNeedsFiveHundredMegabytesFree)
{
    struct Case
    {
        const char* name;
        std::uint64_t free;
        bool unknown;
        bool starts;
    };
    const Case cases[] = {
        // Refusals first: they must leave no folder and no file behind.
        {"one byte short", 499'999'999, false, false},
        {"nothing free", 0, false, false},
        {"exactly enough", 500'000'000, false, true},
        {"plenty", 2'000'000'000'000, false, true},
        {"query fails", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freeBytes = c.free;
        freeSpaceUnknown = c.unknown;
        EXPECT_EQ(recorder.startRecording(), c.starts);
        EXPECT_EQ(recorder.isRecording(), c.starts);
        EXPECT_EQ(askedFolder, folder);
        if (c.starts) {
            EXPECT_TRUE(recorder.stopRecording().has_value());
            clock.advance(std::chrono::seconds(1));
        } else {
            EXPECT_FALSE(recorder.currentFileURL().has_value());
            EXPECT_FALSE(QFileInfo::exists(folder)); // refused before the folder is made
        }
    }
}

TEST_F(StreamRecorderTest, StartThatCannotMakeItsFileChangesNothing)
{
    // A plain file where the recordings folder should be.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(recorder.startRecording());
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.currentFileURL().has_value());
    ASSERT_TRUE(QFile::remove(folder));

    // A layout no file can hold leaves no empty file behind.
    EXPECT_FALSE(recorder.startRecording(RecordingFormat{kRate, 0}));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(filesInFolder().isEmpty());

    // A read-only folder.
    if (::geteuid() != 0) { // root writes anyway
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        EXPECT_FALSE(recorder.startRecording());
        EXPECT_FALSE(recorder.currentFileURL().has_value());
        ASSERT_TRUE(
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    EXPECT_TRUE(recorder.startRecording());
}

// The writer is woken for a run of buffers, not for each; a stop wakes it for whatever its
// producer queued since the last wake-up, so the file still ends with the last buffer.
TEST_F(StreamRecorderTest, AStopWritesWhatWasQueuedSinceTheLastWakeUp)
{
    ASSERT_TRUE(recorder.startRecording());
    const QString path = recorder.currentFileURL()->toLocalFile();
    writeSignal(0, 10, 480);
    ASSERT_TRUE(writtenThrough(10 * 480));
    for (int b = 10; b < 20; ++b) {
        recorder.writeBuffer(signalBuffer(b * 480, 480));
    }
    ASSERT_TRUE(recorder.stopRecording().has_value());
    EXPECT_TRUE(holdsSignal(path, 20 * 480));
    EXPECT_DOUBLE_EQ(recorder.recordingDuration(), 20.0 * 480 / kRate);
}

TEST_F(StreamRecorderTest, BuffersThatDoNotFitAreDroppedAndTheRecordingGoesOn)
{
    ASSERT_TRUE(recorder.startRecording());
    const QString path = recorder.currentFileURL()->toLocalFile();
    writeSignal(0, 1, 500);
    ASSERT_TRUE(writtenThrough(500));
    const std::uint64_t size = recorder.recordingFileSize();

    recorder.writeBuffer(common::AudioBuffer(2, 0, kRate)); // no frames
    recorder.writeBuffer(signalBuffer(0, 300, kRate, 1));   // mono
    recorder.writeBuffer(signalBuffer(0, 300, 44100));      // another rate
    // The next buffer that fits follows the first directly: those between added nothing.
    writeSignal(500, 1, 500);
    EXPECT_TRUE(writtenThrough(1000));
    EXPECT_GT(recorder.recordingFileSize(), size);
    recorder.stopRecording();
    EXPECT_TRUE(holdsSignal(path, 1000));
    EXPECT_EQ(recorder.droppedFrames(), 0u);
}

// A stop keeps everything queued before it, even while the disk is stalled; the main thread waits
// only so long for it, and a recording started meanwhile queues behind the rest of the first.
TEST_F(StreamRecorderTest, StopKeepsWhatWasQueuedAndDoesNotWaitOutAStalledDisk)
{
    gate.close();
    ASSERT_TRUE(recorder.startRecording());
    const QString first = recorder.currentFileURL()->toLocalFile();
    writeSignal(0, 300, 480); // 3 s, queued behind the write held at the gate
    ASSERT_TRUE(gate.waitForHeldWrite());

    // The stop gives up waiting once kStopWait has passed on the clock, which moves meanwhile.
    std::atomic<bool> stopped{false};
    std::thread clockHand([&] {
        while (!stopped) {
            clock.advance(std::chrono::milliseconds(100));
            std::this_thread::yield();
        }
    });
    const std::optional<QUrl> url = recorder.stopRecording();
    stopped = true;
    clockHand.join();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toLocalFile(), first);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.openFiles(), std::vector<QUrl>{*url}) << "the writer has not closed it yet";
    recorder.writeBuffer(signalBuffer(300 * 480, 480)); // after the stop: for no file

    ASSERT_TRUE(recorder.startRecording());
    const QString second = recorder.currentFileURL()->toLocalFile();
    EXPECT_NE(second, first);
    EXPECT_EQ(recorder.openFiles(),
              (std::vector<QUrl>{QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
    std::atomic<int> closes{0};
    recorder.setOnFileClosed([&closes] { ++closes; });
    writeSignal(0, 100, 480);
    gate.open();
    // The writer finishes the first file, then writes and closes the second.
    EXPECT_EQ(recorder.stopRecording(), QUrl::fromLocalFile(second));
    EXPECT_TRUE(recorder.openFiles().empty());
    // Told after the close, from the writer's thread.
    EXPECT_TRUE(test::processEventsUntil([&closes] { return closes == 2; }));
    recorder.setOnFileClosed({});
    EXPECT_TRUE(holdsSignal(first, 300 * 480));
    EXPECT_TRUE(holdsSignal(second, 100 * 480));
    // The figures are the second recording's, whatever the first one's rest did meanwhile.
    EXPECT_DOUBLE_EQ(recorder.recordingDuration(), 100.0 * 480 / kRate);
    EXPECT_EQ(recorder.recordingFileSize(), static_cast<std::uint64_t>(QFileInfo(second).size()));
    EXPECT_EQ(recorder.droppedFrames(), 0u);
}

// A stall longer than the queue lasts costs the recording whole buffers: counted, reported once
// per recording when the disk comes back, and the recording goes on.
TEST_F(StreamRecorderTest, AudioBeyondTheQueueIsDroppedCountedAndReportedOncePerRecording)
{
    std::atomic<int> reports{0};
    recorder.setOnAudioDropped([&] { ++reports; });
    constexpr int kFrames = 480;
    constexpr int kQueued = static_cast<int>(StreamRecorder::kQueueSeconds * kRate) / kFrames;
    for (int recording = 1; recording <= 2; ++recording) {
        SCOPED_TRACE(recording);
        gate.close();
        ASSERT_TRUE(recorder.startRecording());
        EXPECT_EQ(recorder.droppedFrames(), 0u);
        const QString path = recorder.currentFileURL()->toLocalFile();
        writeSignal(0, 1, kFrames);
        ASSERT_TRUE(gate.waitForHeldWrite()); // the writer holds the first buffer
        writeSignal(kFrames, kQueued + 50, kFrames);
        EXPECT_EQ(recorder.droppedFrames(), 50u * kFrames);

        gate.open();
        ASSERT_TRUE(writtenThrough((1 + kQueued) * kFrames));
        writeSignal((kQueued + 51) * kFrames, 20, kFrames);
        ASSERT_TRUE(recorder.stopRecording().has_value());
        EXPECT_EQ(reports, recording);
        const int kept = (1 + kQueued + 20) * kFrames;
        EXPECT_DOUBLE_EQ(recorder.recordingDuration(), static_cast<double>(kept) / kRate);
        const std::optional<FileContents> contents = readBack(path);
        ASSERT_TRUE(contents.has_value());
        EXPECT_EQ(contents->info.frames, kept);
        EXPECT_EQ(recorder.droppedFrames(), 50u * kFrames);
    }
}

// With 512-frame buffers the space check follows the 94th buffer (48,128 frames) and then counts
// again from 0; the recorder stops itself at the first check that finds less than 100 MB.
TEST_F(StreamRecorderTest, LowDiskSpaceStopsTheRecordingOnce)
{
    std::atomic<int> lowSpaceCalls{0};
    std::atomic<bool> recordingWhenCalled{true};
    recorder.setOnLowDiskSpace([&] {
        recordingWhenCalled = recorder.isRecording();
        ++lowSpaceCalls;
    });
    ASSERT_TRUE(recorder.startRecording());
    const QString path = recorder.currentFileURL()->toLocalFile();
    EXPECT_EQ(freeSpaceQueries, 1);

    freeBytes = 100'000'000; // exactly enough to go on
    writeSignal(0, 93, 512);
    ASSERT_TRUE(writtenThrough(93 * 512));
    EXPECT_EQ(freeSpaceQueries, 1);
    writeSignal(93 * 512, 1, 512);
    ASSERT_TRUE(writtenThrough(94 * 512));
    EXPECT_EQ(freeSpaceQueries, 2);
    writeSignal(94 * 512, 93, 512);
    ASSERT_TRUE(writtenThrough(187 * 512));
    EXPECT_EQ(freeSpaceQueries, 2);

    freeBytes = 99'999'999;
    writeSignal(187 * 512, 1, 512);
    ASSERT_TRUE(eventually([&] { return lowSpaceCalls > 0; }));
    EXPECT_EQ(freeSpaceQueries, 3);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(lowSpaceCalls, 1);
    EXPECT_FALSE(recordingWhenCalled);

    // Nothing more is written, and the file keeps every buffer up to the stop.
    writeSignal(188 * 512, 200, 512);
    EXPECT_EQ(lowSpaceCalls, 1);
    EXPECT_EQ(freeSpaceQueries, 3);
    EXPECT_TRUE(holdsSignal(path, 188 * 512));
    EXPECT_FALSE(recorder.stopRecording().has_value());
}

// A full disk makes the writes fail. The dropped buffers still bring the next space check round,
// which finds the disk full and stops the recording, instead of a recording that seems to run
// while nothing reaches the file.
TEST_F(StreamRecorderTest, FullDiskIsNoticedAtTheNextSpaceCheck)
{
    std::atomic<int> lowSpaceCalls{0};
    recorder.setOnLowDiskSpace([&] { ++lowSpaceCalls; });
    ASSERT_TRUE(recorder.startRecording());
    const QString path = recorder.currentFileURL()->toLocalFile();

    // The kernel refuses to let files grow beyond 64 KiB, as a full disk refuses any growth.
    struct rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = rlim_t{64} * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    freeBytes = 0;
    writeSignal(0, 94, 512);
    // The writer writes on its own thread; the limit holds until it has stopped the recording.
    const bool stopped = eventually([&] { return lowSpaceCalls > 0; });
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(stopped);
    // One check, at the 94th buffer although most writes before it failed, stopped it.
    EXPECT_EQ(freeSpaceQueries, 2);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(lowSpaceCalls, 1);
    // Only whole buffers that reached the file count, and the file plays up to them.
    const auto counted = static_cast<int>(std::lround(recorder.recordingDuration() * kRate));
    EXPECT_GT(counted, 0);
    EXPECT_LT(counted, 93 * 512);
    EXPECT_EQ(counted % 512, 0);
    const std::optional<FileContents> contents = readBack(path);
    ASSERT_TRUE(contents.has_value());
    EXPECT_GE(contents->info.frames, counted);
    EXPECT_TRUE(holdsSignal(path, static_cast<int>(contents->info.frames)));
}

// Before the first recording the folder does not exist; its file system is asked all the same,
// so that the first start is checked too.
TEST(StreamRecorderFreeSpace, FolderNotYetMadeIsAskedOnItsFileSystem)
{
    QTemporaryDir temporary;
    const std::optional<std::uint64_t> existing =
        StreamRecorder::fileSystemFreeSpace(temporary.path());
    const std::optional<std::uint64_t> missing =
        StreamRecorder::fileSystemFreeSpace(temporary.filePath(u"Music/ZelvorBroadcaster"_s));
    ASSERT_TRUE(existing.has_value());
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(QFileInfo::exists(temporary.filePath(u"Music"_s)));
    // The same file system; other programs may write meanwhile, so allow a little change.
    const auto difference = *existing > *missing ? *existing - *missing : *missing - *existing;
    EXPECT_LT(difference, 1'000'000'000u);
}

TEST(StreamRecorderText, DurationAndSize)
{
    const std::pair<double, const char*> durations[] = {
        {0.0, "0:00"},
        {59.9, "0:59"},
        {60.0, "1:00"},
        {307.5, "5:07"},
        {3599.99, "59:59"},
        {3600.0, "1:00:00"},
        {3723.0, "1:02:03"},
        {36000.0, "10:00:00"},
    };
    for (const auto& [seconds, text] : durations) {
        EXPECT_EQ(StreamRecorder::durationText(seconds), QLatin1String(text)) << seconds;
    }
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1048575, "1024.0 KB"},
        {1572864, "1.5 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5'000'000'000, "4.66 GB"},
    };
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(StreamRecorder::fileSizeText(bytes), QLatin1String(text)) << bytes;
    }
}

TEST_F(StreamRecorderTest, DisplayStringsFollowTheRecording)
{
    EXPECT_EQ(recorder.durationDisplayString(), u"0:00"_s);
    EXPECT_EQ(recorder.fileSizeDisplayString(), u"0 B"_s);
    ASSERT_TRUE(recorder.startRecording());
    // 61 s, a second at a time as the writer takes them: more at once would not fit its queue.
    for (int second = 0; second < 61; ++second) {
        writeSignal(second * kRate, 1, kRate);
        ASSERT_TRUE(writtenThrough((second + 1) * kRate));
    }
    EXPECT_EQ(recorder.durationDisplayString(), u"1:01"_s);
    EXPECT_EQ(recorder.fileSizeDisplayString(),
              StreamRecorder::fileSizeText(recorder.recordingFileSize()));
    EXPECT_TRUE(recorder.fileSizeDisplayString().endsWith(u" MB"_s)); // 61 s of float stereo
}

} // namespace
} // namespace zelvor::audio
