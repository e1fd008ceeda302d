#include "audio/stream_recorder.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

constexpr int kFrames = 480;
constexpr std::size_t kSamplesPerBuffer = std::size_t{2} * kFrames;

// The encoding worker writes numbered buffers without pause while the main thread starts and
// stops recordings, and the recorder's writer thread writes them out. The queue between them
// fills up at times, so buffers go missing; but every file must hold whole buffers in rising
// order, and the figures of the last recording must match its file once it is stopped.
TEST(StreamRecorderConcurrency, StartsAndStopsWhileTheWorkerWrites)
{
    QTemporaryDir temporary;
    test::ManualClock clock;
    StreamRecorder recorder(
        temporary.path(),
        [](const QString&) { return std::optional<std::uint64_t>(1ULL << 40); },
        clock);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        common::AudioBuffer buffer(2, kFrames, 48000);
        for (int index = 1; !done.load(); ++index) {
            for (int c = 0; c < 2; ++c) {
                for (float& sample : buffer.channel(c)) {
                    sample = static_cast<float>(index);
                }
            }
            recorder.writeBuffer(buffer);
            // Woken once per delivery of four buffers, as the encoding worker wakes it once
            // per run.
            if (index % 4 == 0) {
                recorder.wakeForHandedBuffers();
            }
        }
    });
    constexpr int kRecordings = 20;
    for (int i = 0; i < kRecordings; ++i) {
        ASSERT_TRUE(recorder.startRecording());
        while (recorder.recordingDuration() < 0.05) {
            std::this_thread::yield();
        }
        (void)recorder.isRecording();
        (void)recorder.droppedFrames();
        (void)recorder.durationDisplayString();
        (void)recorder.fileSizeDisplayString();
        if (i + 1 < kRecordings) {
            ASSERT_TRUE(recorder.stopRecording().has_value());
        }
    }
    done = true;
    writer.join();
    const std::optional<QUrl> last = recorder.stopRecording();
    ASSERT_TRUE(last.has_value());

    ASSERT_EQ(QDir(temporary.path()).entryList(QDir::Files).size(), kRecordings);
    // All in the same second: the first name, then "_2" ... in the order they were started.
    const QString base = StreamRecorder::fileNameFor(clock.wallNow().toLocalTime()).chopped(4);
    QStringList files{base + u".caf"_s};
    for (int i = 2; i <= kRecordings; ++i) {
        files << u"%1_%2.caf"_s.arg(base).arg(i);
    }
    float previousFileLast = 0.0f;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        SF_INFO info = {};
        const QString path = QDir(temporary.path()).filePath(name);
        SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        std::vector<float> samples(static_cast<std::size_t>(info.frames) * 2);
        ASSERT_EQ(sf_readf_float(file, samples.data(), info.frames), info.frames);
        sf_close(file);
        ASSERT_GT(info.frames, 0);
        ASSERT_EQ(info.frames % kFrames, 0);
        float previous = 0.0f;
        for (std::size_t f = 0; f < samples.size(); f += kSamplesPerBuffer) {
            const float index = samples[f];
            for (std::size_t k = f; k < f + kSamplesPerBuffer; ++k) {
                ASSERT_EQ(samples[k], index) << "a torn buffer at sample " << k;
            }
            ASSERT_GT(index, previous);
            previous = index;
        }
        // Recordings follow each other: no buffer lands in two files.
        EXPECT_GT(samples.front(), previousFileLast);
        previousFileLast = samples.back();
        if (path == last->toLocalFile()) {
            EXPECT_DOUBLE_EQ(recorder.recordingDuration(),
                             static_cast<double>(info.frames) / 48000);
            EXPECT_EQ(recorder.recordingFileSize(),
                      static_cast<std::uint64_t>(QFileInfo(path).size()));
        }
    }
}

} // namespace
} // namespace zelvor::audio
