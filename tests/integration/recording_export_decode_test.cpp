// The exported recordings as an independent decoder reads them: ffprobe and ffmpeg must find the
// recording's rate, channels and length in both formats, the WAV's 16-bit samples exactly as
// recorded (clipped at full scale), and the M4A's tone at its level.

#include "recordings/recording_export.h"
#include "recordings/testing/recording_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace zelvor::recordings {
namespace {

using namespace Qt::StringLiterals;

// Writes a CAF recording with known samples into a temporary directory, exports it, and lets
// ffprobe describe the result and ffmpeg decode it. Both tools go through run(), which reports a
// failed start, a timeout and a bad exit alike as not ok; probe() then returns empty values and
// decode() records a failure, so the expectations that follow do not pass by accident.
// REQUIRE_FFMPEG must stand directly in a test body, because its failure and its skip return only
// from the function it is expanded in.
constexpr int kRate = 48000;

/// Ends the test unless ffmpeg and ffprobe are installed: a failure in CI, else a skip.
#define REQUIRE_FFMPEG()                                                                           \
    do {                                                                                           \
        if (QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty() ||                               \
            QStandardPaths::findExecutable(u"ffprobe"_s).isEmpty()) {                              \
            if (qEnvironmentVariable("CI") == u"true"_s) {                                         \
                FAIL() << "ffmpeg is not installed, but CI must have it";                          \
            }                                                                                      \
            GTEST_SKIP() << "ffmpeg is not installed";                                             \
        }                                                                                          \
    } while (false)

struct ToolOutput
{
    // True only for a normal exit with code 0. Both outputs are kept when the tool itself reports
    // an error, but stay empty if it did not start or ran out of time.
    bool ok = false;
    QByteArray out;
    QByteArray errors;
};

ToolOutput run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolOutput output;
    if (!process.waitForStarted(10'000) || !process.waitForFinished(120'000)) {
        // The process is killed and waited for, so that it is not still running when QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished(10'000);
        return output;
    }
    output.out = process.readAllStandardOutput();
    output.errors = process.readAllStandardError();
    output.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return output;
}

/// What ffprobe says of the file's first audio stream.
struct Probe
{
    QString codec;
    QString sampleFormat;
    int sampleRate = 0;
    int channels = 0;
    double duration = 0.0;
};

Probe probe(const QString& path)
{
    const ToolOutput output = run(u"ffprobe"_s,
                                  {u"-v"_s,
                                   u"error"_s,
                                   u"-select_streams"_s,
                                   u"a:0"_s,
                                   u"-show_entries"_s,
                                   u"stream=codec_name,sample_fmt,sample_rate,channels:"
                                   u"format=duration"_s,
                                   u"-of"_s,
                                   u"json"_s,
                                   path});
    Probe result;
    if (!output.ok) {
        return result;
    }
    const QJsonObject root = QJsonDocument::fromJson(output.out).object();
    // A missing array or an empty one yields an empty object here, so a file without audio streams
    // ends up with the default values.
    const QJsonObject stream = root[u"streams"_s].toArray().at(0).toObject();
    result.codec = stream[u"codec_name"_s].toString();
    result.sampleFormat = stream[u"sample_fmt"_s].toString();
    // ffprobe writes the sample rate and the duration as JSON strings but the channel count as a
    // number. Calling toInt() directly on a string value would give 0.
    result.sampleRate = stream[u"sample_rate"_s].toString().toInt();
    result.channels = stream[u"channels"_s].toInt();
    result.duration = root[u"format"_s].toObject()[u"duration"_s].toString().toDouble();
    return result;
}

/// The file decoded by ffmpeg into interleaved samples of `format` ("s16le" or "f32le").
template <typename Sample>
std::vector<Sample> decode(const QString& path, const QString& format)
{
    const ToolOutput output = run(
        u"ffmpeg"_s, {u"-nostdin"_s, u"-v"_s, u"error"_s, u"-i"_s, path, u"-f"_s, format, u"-"_s});
    std::vector<Sample> samples;
    // ffmpeg can report damaged data and still exit with 0, so any message at error level counts
    // as a failure too.
    if (!output.ok || !output.errors.isEmpty()) {
        ADD_FAILURE() << "ffmpeg: " << output.errors.toStdString();
        return samples;
    }
    // Drops an incomplete sample at the end. The bytes are copied rather than cast, since a byte
    // array promises no alignment for Sample.
    samples.resize(static_cast<std::size_t>(output.out.size()) / sizeof(Sample));
    std::memcpy(samples.data(), output.out.constData(), samples.size() * sizeof(Sample));
    return samples;
}

class RecordingExportDecodeTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QTemporaryDir dir;
    // Initialised from dir, so dir must stay declared before it.
    const QString source = dir.filePath(u"Recording_2025-03-04_21-07-05.caf"_s);
};

TEST_F(RecordingExportDecodeTest, WavDecodesToTheRecordedSamplesClippedAtFullScale)
{
    REQUIRE_FFMPEG();
    // 2.5 s of two different tones on the 1/32768 grid below -6 dBFS, then samples at and
    // beyond full scale.
    constexpr std::size_t kFrames = 120'000;
    std::vector<std::int16_t> expected(kFrames * 2);
    std::vector<float> samples(kFrames * 2);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        expected[2 * i] = static_cast<std::int16_t>(
            std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * t)));
        expected[2 * i + 1] = static_cast<std::int16_t>(
            std::lround(-9000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * t)));
    }
    // 1.0 would be 32768, one more than 16 bits can hold, so it is clipped to 32767, while -1.0
    // fits exactly as -32768. The other two lie beyond full scale and must stop at the limits
    // rather than wrap around.
    const struct
    {
        float sample;
        std::int16_t decoded;
    } loud[] = {{1.0F, 32767}, {-1.0F, -32768}, {1.25F, 32767}, {-3.0F, -32768}};
    for (std::size_t i = 0; i < std::size(loud); ++i) {
        // The four values replace the last two frames: 1.0 and -1.0 in one, 1.25 and -3.0 in the
        // other.
        expected[expected.size() - std::size(loud) + i] = loud[i].decoded;
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Dividing a 16-bit integer by a power of two is exact in a float: 16000 becomes
        // 0.48828125. That is why the decoded samples can be compared for equality, without a
        // tolerance.
        samples[i] = static_cast<float>(expected[i]) / 32768.0F;
    }
    // Must follow the conversion above, which would otherwise overwrite these samples with values
    // inside full scale.
    for (std::size_t i = 0; i < std::size(loud); ++i) {
        samples[samples.size() - std::size(loud) + i] = loud[i].sample;
    }
    ASSERT_TRUE(testing::writeCafRecording(source, kRate, 2, samples));
    const QString wav = dir.filePath(u"export.wav"_s);

    const auto result = exportRecording(source, wav, ExportFormat::wav);

    ASSERT_TRUE(result) << result.error().description.toStdString();
    const Probe info = probe(wav);
    EXPECT_EQ(info.codec, u"pcm_s16le"_s);
    EXPECT_EQ(info.sampleRate, kRate);
    EXPECT_EQ(info.channels, 2);
    // 120000 frames at 48000 Hz; the tolerance is 48 frames.
    EXPECT_NEAR(info.duration, 2.5, 1e-3);
    const auto decoded = decode<std::int16_t>(wav, u"s16le"_s);
    ASSERT_EQ(decoded.size(), expected.size());
    // Compared as a plain condition, so that a failure does not print two vectors of 240000
    // samples.
    EXPECT_TRUE(decoded == expected) << "the samples differ";
}

TEST_F(RecordingExportDecodeTest, M4aDecodesToTheToneAtItsLengthAndLevel)
{
    REQUIRE_FFMPEG();
    constexpr double kSeconds = 3.0;
    constexpr float kAmplitude = 0.5F;
    ASSERT_TRUE(testing::writeToneRecording(source, kSeconds, kAmplitude));
    const QString m4a = dir.filePath(u"export.m4a"_s);
    // Puts a file at the target first, so the test also shows that an export replaces what is
    // already there.
    QFile stale(m4a);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly) && stale.write("an older file") > 0);
    stale.close();

    const auto result = exportRecording(source, m4a, ExportFormat::m4a);

    ASSERT_TRUE(result) << result.error().description.toStdString();
    const Probe info = probe(m4a);
    EXPECT_EQ(info.codec, u"aac"_s);
    EXPECT_EQ(info.sampleRate, kRate);
    EXPECT_EQ(info.channels, 2);
    // The muxer's edit list hides the encoder's priming: the file lasts as long as the recording,
    // give or take part of one AAC frame (1024 frames).
    EXPECT_NEAR(info.duration, kSeconds, 1024.0 / kRate);
    const auto decoded = decode<float>(m4a, u"f32le"_s);
    const double frames = static_cast<double>(decoded.size()) / 2.0;
    // Accepts 142976 to 145024 frames around the expected 144000.
    EXPECT_NEAR(frames, kSeconds * kRate, 1024.0);

    // The level of the middle second, away from the encoder's start and end.
    double sum = 0.0;
    std::size_t count = 0;
    // Covers frames 48000 to 95999. The second condition keeps the index inside a decode that came
    // out too short, and the count check below catches one with nothing in this range.
    for (std::size_t i = kRate; i < std::size_t{2} * kRate && 2 * i + 1 < decoded.size(); ++i) {
        sum += double(decoded[2 * i]) * decoded[2 * i] +
               double(decoded[2 * i + 1]) * decoded[2 * i + 1];
        count += 2;
    }
    ASSERT_GT(count, 0U);
    // The mean square is already a power, hence the factor 10 instead of 20. For an amplitude of
    // 0.5 the expected level is about -9.03 dB.
    const double rmsDb = 10.0 * std::log10(sum / double(count));
    const double expectedDb = 20.0 * std::log10(kAmplitude / std::numbers::sqrt2);
    EXPECT_NEAR(rmsDb, expectedDb, 0.2);
}

} // namespace
} // namespace zelvor::recordings
