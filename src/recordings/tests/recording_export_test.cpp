// The export read back with libsndfile. What an independent decoder makes of the files (ffmpeg)
// is checked by the integration tests.

#include "recordings/recording_export.h"
#include "recordings/testing/recording_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <stop_token>
#include <vector>

namespace zelvor::recordings {
namespace {

using namespace Qt::StringLiterals;
using Kind = ExportError::Kind;

// What readWav() found; ok stays false when the file cannot be opened or gives fewer frames than
// its header counts.
struct WavContents
{
    bool ok = false;
    SF_INFO info = {};
    std::vector<std::int16_t> samples;
};

// Reads the whole file in one call as 16-bit integers, the form PCM_16 stores, so samples can be
// compared exactly.
WavContents readWav(const QString& path)
{
    WavContents contents;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &contents.info);
    if (file == nullptr) {
        return contents;
    }
    // One element per sample, not per frame: 10000 stereo frames need 20000.
    contents.samples.resize(
        static_cast<std::size_t>(contents.info.frames * contents.info.channels));
    contents.ok =
        sf_readf_short(file, contents.samples.data(), contents.info.frames) == contents.info.frames;
    sf_close(file);
    return contents;
}

// A file that cannot be opened gives an empty array, so comparing with expected bytes fails for a
// missing file as well.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives each test its own temporary folder, removed with the fixture, and a source path inside it;
// the recording itself is written by the test.
class RecordingExportTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    /// The names in the folder, hidden ones included.
    QStringList folderNames() const
    {
        // The export's part file has a name that begins with a dot: without QDir::Hidden a
        // leftover one would go unseen.
        return QDir(dir.path())
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Must stay declared before source, whose initializer calls dir.filePath(): members are
    // initialized in the order of declaration.
    QTemporaryDir dir;
    const QString source = dir.filePath(u"Recording_2025-03-04_21-07-05.caf"_s);
};

// The folder scan lists "take.CAF" too, as it ignores case, but the name swap does not, so that
// name comes back unchanged.
TEST(RecordingExportNameTest, TheSuggestedNameSwapsTheExtensionOfCafOnly)
{
    const struct
    {
        const char16_t* name;
        const char16_t* wav;
        const char16_t* m4a;
    } cases[] = {
        {u"Recording_2025-03-04_21-07-05.caf",
         u"Recording_2025-03-04_21-07-05.wav",
         u"Recording_2025-03-04_21-07-05.m4a"},
        {u"take.CAF", u"take.CAF", u"take.CAF"},
        {u"a.caf.caf", u"a.wav.wav", u"a.m4a.m4a"},
        {u"notes", u"notes", u"notes"},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf16(c.name);
        EXPECT_EQ(suggestedExportName(name, ExportFormat::wav), QString::fromUtf16(c.wav));
        EXPECT_EQ(suggestedExportName(name, ExportFormat::m4a), QString::fromUtf16(c.m4a));
    }
}

// 10000 frames are more than two blocks of 4096: the copy goes through two full blocks and a last
// one of 1808. A block lost, repeated or out of place would show as a break in the ramp.
TEST_F(RecordingExportTest, WavIsSixteenBitAtTheSourceLayoutCopiedInBlocks)
{
    // 10000 frames of 48000 Hz stereo: a ramp on the 1/32768 grid, then full scale and beyond.
    constexpr int kFrames = 10000;
    std::vector<float> samples(std::size_t{kFrames} * 2);
    for (int i = 0; i < kFrames; ++i) {
        const std::size_t frame = 2 * static_cast<std::size_t>(i);
        // The channels carry different ramps, so swapped ones would be noticed. The left runs from
        // -8000 at frame 0 to 1996 at frame 9996, the last ramp frame kept; the right falls from 0
        // to -299 and starts again every 300 frames.
        samples[frame] = static_cast<float>(i % 16000 - 8000) / 32768.0F;
        samples[frame + 1] = static_cast<float>(-(i % 300)) / 32768.0F;
    }
    const float loud[] = {1.0F, -1.0F, 1.5F, -1.5F, 40.0F, -40.0F};
    // Six values take the place of the last three stereo frames: (1, -1), (1.5, -1.5) and (40,
    // -40).
    std::copy(std::begin(loud), std::end(loud), samples.end() - std::size(loud));
    ASSERT_TRUE(testing::writeCafRecording(source, 48000, 2, samples));
    const QString destination = dir.filePath(u"out.wav"_s);

    std::vector<double> progress;
    const auto result = exportRecording(
        source, destination, ExportFormat::wav, [&](double f) { progress.push_back(f); });

    ASSERT_TRUE(result) << result.error().description.toStdString();
    const WavContents wav = readWav(destination);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(wav.info.samplerate, 48000);
    EXPECT_EQ(wav.info.channels, 2);
    EXPECT_EQ(wav.info.frames, kFrames);
    // The last three frames hold the loud values and are compared separately below.
    for (int i = 0; i < kFrames - 3; ++i) {
        const std::size_t frame = 2 * static_cast<std::size_t>(i);
        ASSERT_EQ(wav.samples[frame], i % 16000 - 8000) << "frame " << i;
        ASSERT_EQ(wav.samples[frame + 1], -(i % 300)) << "frame " << i;
    }
    const std::vector<std::int16_t> clipped(wav.samples.end() - 6, wav.samples.end());
    // Even 1.0 needs clipping, since 32768 is one more than 16 bits can hold, while -1.0 fits
    // exactly as -32768.
    EXPECT_EQ(clipped, (std::vector<std::int16_t>{32767, -32768, 32767, -32768, 32767, -32768}))
        << "beyond full scale is clipped, never wrapped";
    // One report follows each block, at 4096, 8192 and 10000 frames. The expected fractions come
    // from the same double division as in the export, so exact equality holds.
    EXPECT_EQ(progress, (std::vector<double>{4096.0 / kFrames, 8192.0 / kFrames, 1.0}));
    EXPECT_EQ(folderNames(), (QStringList{u"Recording_2025-03-04_21-07-05.caf"_s, u"out.wav"_s}));
}

// With a frame count of 0 the copy loop has no block to run, and closing the file still leaves a
// readable WAV. The M4A export refuses the same input as noAudio.
TEST_F(RecordingExportTest, AnEmptyRecordingGivesAnEmptyWav)
{
    ASSERT_TRUE(testing::writeCafRecording(source, 44100, 1, {}));
    const QString destination = dir.filePath(u"empty.wav"_s);
    ASSERT_TRUE(exportRecording(source, destination, ExportFormat::wav));
    const WavContents wav = readWav(destination);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.info.frames, 0);
    EXPECT_EQ(wav.info.samplerate, 44100);
    EXPECT_EQ(wav.info.channels, 1);
}

// One existing file meets both outcomes in turn: a refused M4A export must leave its bytes alone,
// then a WAV export to the same name must replace them.
TEST_F(RecordingExportTest, AnExportReplacesAnExistingFileOnlyWhenItSucceeds)
{
    const QString destination = dir.filePath(u"out.wav"_s);
    QFile existing(destination);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly) && existing.write("old") == 3);
    // Writes are buffered: closing puts the three bytes in the file before the export runs.
    existing.close();

    // An M4A encoder takes no audio at 1000 Hz: the failure comes after the export has begun.
    ASSERT_TRUE(testing::writeCafRecording(source, 1000, 2, std::vector<float>(2000, 0.1F)));
    // The part file is made before the encoder is set up, so it exists when the refusal comes and
    // PartFile's destructor has to remove it.
    const auto refused = exportRecording(source, destination, ExportFormat::m4a);
    ASSERT_FALSE(refused);
    // Kind and text are compared together: a conversion error of a kind other than failed is
    // passed on without the destination's path in front.
    EXPECT_EQ(refused.error(),
              (ExportError{Kind::noExportSession, u"Could not create export session"_s}));
    EXPECT_EQ(fileBytes(destination), "old");
    EXPECT_EQ(folderNames(), (QStringList{u"Recording_2025-03-04_21-07-05.caf"_s, u"out.wav"_s}))
        << "nothing is left beside it";

    ASSERT_TRUE(exportRecording(source, destination, ExportFormat::wav));
    // 2000 floats in stereo are 1000 frames.
    EXPECT_EQ(readWav(destination).info.frames, 1000);
    EXPECT_EQ(folderNames(), (QStringList{u"Recording_2025-03-04_21-07-05.caf"_s, u"out.wav"_s}));
}

// Quitting stops a running export: it must end at the next block, not after minutes of encoding,
// and leave neither the destination nor its hidden part file.
TEST_F(RecordingExportTest, ACancelledExportStopsAtTheNextBlockAndLeavesNoFile)
{
    // 2 seconds at 48000 Hz are 96000 frames, which is 24 blocks for the WAV copy, so a stop at
    // the first report comes long before the end.
    ASSERT_TRUE(testing::writeToneRecording(source, 2.0));
    const QString existing = dir.filePath(u"kept.m4a"_s);
    QFile old(existing);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();
    // Taken once kept.m4a is in place and before the first export: every case must leave the
    // folder with exactly these names.
    const QStringList before = folderNames();

    const struct
    {
        const char* name;
        ExportFormat format;
        QString destination;
        bool stopBeforeStart; // otherwise at the first progress report
    } cases[] = {
        {"WAV, stopped while running", ExportFormat::wav, dir.filePath(u"out.wav"_s), false},
        {"M4A, stopped while running", ExportFormat::m4a, dir.filePath(u"out.m4a"_s), false},
        {"M4A over a file, stopped while running", ExportFormat::m4a, existing, false},
        {"M4A, stopped before it began", ExportFormat::m4a, dir.filePath(u"out.m4a"_s), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own source, as a requested stop cannot be taken back.
        std::stop_source stop;
        if (c.stopBeforeStart) {
            stop.request_stop();
        }
        int reports = 0;
        const auto result = exportRecording(
            source,
            c.destination,
            c.format,
            [&](double /*fraction*/) {
                // The callback runs on the exporting thread after a block is written, so the
                // request is seen at the check before the next block and the count stays at 1.
                ++reports;
                stop.request_stop();
            },
            stop.get_token());

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  (ExportError{Kind::cancelled, QString::fromLatin1(kExportCancelledText)}));
        EXPECT_EQ(reports, c.stopBeforeStart ? 0 : 1) << "no block after the request";
        EXPECT_EQ(folderNames(), before);
        // Checked in every case, also where kept.m4a is not the destination.
        EXPECT_EQ(fileBytes(existing), "old");
    }
}

// Every case must fail with its own kind while the source's bytes and the folder's names stay as
// they were. Only the M4A of the silent recording gets as far as a part file; the others end
// before one is made.
TEST_F(RecordingExportTest, AFailedExportLeavesTheSourceAndNoFile)
{
    ASSERT_TRUE(testing::writeToneRecording(source, 0.5));
    const QByteArray original = fileBytes(source);
    const QString notAudio = dir.filePath(u"take.caf"_s);
    QFile text(notAudio);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("plain text") == 10);
    text.close();
    const QString aFile = dir.filePath(u"file"_s);
    // A plain file used as if it were a folder: a path below it gets "Not a directory" from the
    // system, not "No such file or directory".
    ASSERT_TRUE(QFile(notAudio).copy(aFile));
    // A symbolic link here and a hard link next: stat() follows the first, and both give the
    // source's device and inode, which is what the export compares instead of the names.
    ASSERT_TRUE(QFile::link(source, dir.filePath(u"link.caf"_s)));
    ASSERT_EQ(::link(QFile::encodeName(source).constData(),
                     QFile::encodeName(dir.filePath(u"hard.caf"_s)).constData()),
              0);
    // A valid CAF with no frames: it opens as audio, so the export is refused only after the copy
    // loop has moved nothing.
    const QString silent = dir.filePath(u"silent.caf"_s);
    ASSERT_TRUE(testing::writeCafRecording(silent, 48000, 2, {}));

    const struct
    {
        const char* name;
        QString from;
        QString to;
        ExportFormat format;
        Kind kind;
        QString description; // empty: the system's or the library's words, not checked
    } cases[] = {
        {"onto itself",
         source,
         source,
         ExportFormat::wav,
         Kind::destinationIsSource,
         u"A recording cannot be exported onto itself. Choose another name or folder."_s},
        {"onto itself as M4A", source, source, ExportFormat::m4a, Kind::destinationIsSource, {}},
        {"onto a link to itself",
         source,
         dir.filePath(u"link.caf"_s),
         ExportFormat::wav,
         Kind::destinationIsSource,
         {}},
        {"onto another name of itself",
         dir.filePath(u"hard.caf"_s),
         source,
         ExportFormat::m4a,
         Kind::destinationIsSource,
         {}},
        {"from a file that is not audio",
         notAudio,
         dir.filePath(u"take.wav"_s),
         ExportFormat::wav,
         Kind::unreadableSource,
         {}},
        {"from a missing file",
         dir.filePath(u"gone.caf"_s),
         dir.filePath(u"gone.m4a"_s),
         ExportFormat::m4a,
         Kind::unreadableSource,
         {}},
        {"an M4A of a recording without audio",
         silent,
         dir.filePath(u"silent.m4a"_s),
         ExportFormat::m4a,
         Kind::noAudio,
         QString::fromLatin1(kNoAudioText)},
        {"into a folder that is a file",
         source,
         aFile + u"/out.wav"_s,
         ExportFormat::wav,
         Kind::failed,
         u"Could not write in the folder \""_s + aFile + u"\": Not a directory."_s},
        {"into a missing folder",
         source,
         dir.filePath(u"missing/out.m4a"_s),
         ExportFormat::m4a,
         Kind::failed,
         u"Could not write in the folder \""_s + dir.filePath(u"missing"_s) +
             u"\": No such file or directory."_s},
    };
    // Taken after all the inputs and links are made, so a later difference can only come from an
    // export.
    const QStringList before = folderNames();
    for (const auto& c : cases) {
        const auto result = exportRecording(c.from, c.to, c.format);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, c.kind) << c.name;
        EXPECT_FALSE(result.error().description.isEmpty()) << c.name;
        if (!c.description.isEmpty()) {
            EXPECT_EQ(result.error().description, c.description) << c.name;
        }
        if (c.kind == Kind::unreadableSource) {
            // The library's words follow the file's name.
            EXPECT_TRUE(result.error().description.startsWith(
                u"Could not read \""_s + QFileInfo(c.from).fileName() + u"\": "_s))
                << c.name;
        }
        // Some cases name the source as the destination, directly or through a link: a write
        // through one of those names would change these bytes.
        EXPECT_EQ(fileBytes(source), original) << c.name;
        EXPECT_EQ(folderNames(), before) << c.name;
    }
}

} // namespace
} // namespace zelvor::recordings
