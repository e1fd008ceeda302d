// The glitch detector against tones with known faults, and against tones that went through the
// codecs of the stream (with ffmpeg's encoders of the same libraries, at the same bitrate).

#include "support/glitch_detector.h"
#include "support/mono_decode.h"
#include "support/peer_environment.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

namespace zelvor::test {
namespace {

using namespace Qt::StringLiterals;

constexpr double kRate = 48000.0;
constexpr double kFrequency = 440.0;
constexpr double kAmplitude = 0.08;
constexpr double kPeriod = kRate / kFrequency;
constexpr std::size_t kSecond = 48000;
constexpr std::size_t kGapStart = kSecond;
constexpr std::size_t kTenMs = 480;

std::vector<float> tone(std::size_t frames, double amplitude = kAmplitude)
{
    std::vector<float> samples(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        samples[n] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * kFrequency * double(n) / kRate));
    }
    return samples;
}

/// The n-th sample where the tone crosses zero.
std::size_t zeroCrossing(double n)
{
    return static_cast<std::size_t>(std::lround(n * kPeriod / 2.0));
}

struct Fault
{
    const char* name;
    std::function<void(std::vector<float>&)> apply;
    std::size_t glitches;
    std::size_t position; ///< of the one glitch
    std::size_t length;   ///< of the one glitch, within a few samples
};

TEST(GlitchDetector, FindsEachBreakOnceAndNothingInAToneThatIsWhole)
{
    const auto silence = [](std::size_t first, std::size_t end) {
        return [first, end](std::vector<float>& samples) {
            std::fill(samples.begin() + std::ptrdiff_t(first),
                      samples.begin() + std::ptrdiff_t(end),
                      0.0F);
        };
    };
    std::vector<Fault> faults = {
        {"a clean tone", [](std::vector<float>&) {}, 0, 0, 0},
        {"a gain that glides up by 6 dB",
         [](std::vector<float>& samples) {
             for (std::size_t n = 0; n < samples.size(); ++n) {
                 samples[n] *= static_cast<float>(1.0 + double(n) / double(samples.size()));
             }
         },
         0,
         0,
         0},
        {"10 ms of silence", silence(kGapStart, kGapStart + kTenMs), 1, kGapStart, kTenMs},
        {"10 ms of silence from one zero crossing to another",
         silence(zeroCrossing(900), zeroCrossing(909)),
         1,
         zeroCrossing(900),
         zeroCrossing(909) - zeroCrossing(900)},
        {"a sample that is not a number",
         [](std::vector<float>& samples) {
             samples[kGapStart] = std::numeric_limits<float>::quiet_NaN();
         },
         1,
         kGapStart,
         3},
    };
    // Ten samples dropped at every phase of a period; near a peak is where they show least.
    for (std::size_t offset = 0; offset < std::size_t(kPeriod); offset += 4) {
        const std::size_t at = kGapStart + offset;
        faults.push_back({"10 samples dropped",
                          [at](std::vector<float>& samples) {
                              samples.erase(samples.begin() + std::ptrdiff_t(at),
                                            samples.begin() + std::ptrdiff_t(at + 10));
                          },
                          1,
                          at,
                          2});
    }

    for (const double threshold :
         {GlitchDetector::kCapturedThreshold, GlitchDetector::kDecodedThreshold}) {
        const GlitchDetector detector(kFrequency, kRate, threshold);
        for (const Fault& fault : faults) {
            SCOPED_TRACE(testing::Message()
                         << fault.name << " at " << fault.position << ", threshold " << threshold);
            std::vector<float> samples = tone(2 * kSecond);
            fault.apply(samples);
            const ToneJudgement judgement = detector.judge(samples);
            ASSERT_EQ(judgement.glitches.size(), fault.glitches) << judgement;
            if (fault.glitches == 1) {
                const Glitch& glitch = judgement.glitches.front();
                EXPECT_NEAR(double(glitch.position), double(fault.position), 3.0) << judgement;
                EXPECT_NEAR(double(glitch.length), double(fault.length), 3.0) << judgement;
            } else {
                EXPECT_LT(judgement.largestError, 1e-4) << judgement;
            }
        }
    }
}

TEST(GlitchDetector, JudgesOnlyWhereTheToneSounds)
{
    std::vector<float> samples(1000, 0.0F);
    const std::vector<float> sounding = tone(kSecond);
    samples.insert(samples.end(), sounding.begin(), sounding.end());
    samples.resize(samples.size() + 1000, 0.0F);

    const auto part = soundingPart(samples, float(kAmplitude / 2), 4800);
    ASSERT_FALSE(part.empty());
    // The onset is the first sample at half the amplitude: within the first quarter period.
    EXPECT_GE(part.data() - samples.data(), 1000 + 4800);
    EXPECT_LT(part.data() - samples.data(), 1000 + 4800 + std::ptrdiff_t(kPeriod / 4));
    EXPECT_EQ(part.data() + part.size(), samples.data() + samples.size() - 4800);
    const ToneJudgement judgement =
        GlitchDetector(kFrequency, kRate, GlitchDetector::kCapturedThreshold).judge(part);
    EXPECT_TRUE(judgement.glitches.empty()) << judgement;
    EXPECT_NEAR(judgement.amplitude, kAmplitude, 0.001 * kAmplitude);

    EXPECT_TRUE(soundingPart(std::vector<float>(kSecond, 0.0F), 0.01F, 0).empty());
    EXPECT_TRUE(soundingPart(samples, float(kAmplitude / 2), samples.size() / 2).empty());
}

/// Encodes interleaved stereo at 48000 Hz with ffmpeg and decodes it again as mono at `rate`.
std::vector<float> throughCodec(const std::vector<float>& stereo,
                                const QString& encoder,
                                const QString& suffix,
                                int rate)
{
    QTemporaryDir directory;
    const QString input = directory.filePath(u"tone.f32"_s);
    const QString encoded = directory.filePath(u"tone."_s + suffix);
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    file.write(reinterpret_cast<const char*>(stereo.data()),
               static_cast<qint64>(stereo.size()) * qint64(sizeof(float)));
    file.close();

    QProcess encode;
    encode.start(u"ffmpeg"_s,
                 {u"-nostdin"_s,
                  u"-v"_s,
                  u"error"_s,
                  u"-f"_s,
                  u"f32le"_s,
                  u"-ar"_s,
                  u"48000"_s,
                  u"-ac"_s,
                  u"2"_s,
                  u"-i"_s,
                  input,
                  u"-ar"_s,
                  QString::number(rate),
                  u"-c:a"_s,
                  encoder,
                  u"-b:a"_s,
                  u"128k"_s,
                  encoded});
    if (!encode.waitForFinished(60'000) || encode.exitCode() != 0) {
        ADD_FAILURE() << encode.readAllStandardError().toStdString();
        return {};
    }
    const MonoAudio decoded = decodeToMono(encoded, rate);
    if (!decoded.ok) {
        ADD_FAILURE() << decoded.report.toStdString();
        return {};
    }
    return decoded.samples;
}

TEST(GlitchDetector, ACodecsOwnErrorIsNoGlitchButAGapThroughItIs)
{
    if (QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty()) {
        if (runningInCi()) {
            FAIL() << "ffmpeg is not installed, but CI must have it";
        }
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    struct Codec
    {
        const char* encoder;
        const char* suffix;
        int rate;
    };
    // At about the level the stream is normalised to.
    constexpr double kStreamAmplitude = 0.25;
    for (const Codec codec : {Codec{"libopus", "opus", 48000}, Codec{"libmp3lame", "mp3", 44100}}) {
        for (const bool gap : {false, true}) {
            SCOPED_TRACE(testing::Message() << codec.encoder << (gap ? " with a gap" : ""));
            std::vector<float> mono = tone(4 * kSecond, kStreamAmplitude);
            if (gap) {
                std::fill_n(mono.begin() + std::ptrdiff_t(2 * kSecond), kTenMs, 0.0F);
            }
            std::vector<float> stereo(2 * mono.size());
            for (std::size_t n = 0; n < mono.size(); ++n) {
                stereo[2 * n] = stereo[2 * n + 1] = mono[n];
            }
            const std::vector<float> decoded = throughCodec(stereo,
                                                            QString::fromLatin1(codec.encoder),
                                                            QString::fromLatin1(codec.suffix),
                                                            codec.rate);
            ASSERT_GT(decoded.size(), std::size_t(codec.rate) * 3);
            // A second in the middle, away from where the codec starts and ends.
            const std::span<const float> middle =
                std::span(decoded).subspan(std::size_t(codec.rate) * 3 / 2, codec.rate);
            const ToneJudgement judgement =
                GlitchDetector(kFrequency, codec.rate, GlitchDetector::kDecodedThreshold)
                    .judge(middle);
            EXPECT_EQ(judgement.glitches.size(), gap ? 1U : 0U) << judgement;
        }
    }
}

// A recording beside a reference of the same sound that began at a time known only to a tenth of
// a second: its glitches are explained where the reference has one at the same place, once the
// two are lined up by the offset that explains the most.
TEST(GlitchDetector, AGlitchIsExplainedOnlyByTheReferencesGlitchAtTheSamePlace)
{
    const std::vector<Glitch> reference{{10'000, 1024}, {14'800, 2048}, {60'000, 1024}};
    struct Row
    {
        const char* name;
        std::vector<Glitch> ours;
        std::vector<std::size_t> unexplained; ///< positions
    };
    // The truth: ours began 3000 samples after the reference; the guess says 4000.
    const Row rows[] = {
        {"all of the reference's", {{7'000, 1024}, {11'800, 2048}, {57'000, 1024}}, {}},
        {"one of its own between them", {{7'000, 1024}, {9'500, 480}, {11'800, 2048}}, {9'500}},
        {"one a little off", {{7'000, 1024}, {11'800 + 300, 2048}}, {12'100}},
        {"a lone glitch near one of the reference's", {{8'000, 512}}, {}},
        {"a lone glitch far from any", {{30'000, 512}}, {30'000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::size_t> left;
        for (const Glitch& glitch : unexplainedGlitches(row.ours, reference, 4000, 4800, 240)) {
            left.push_back(glitch.position);
        }
        EXPECT_EQ(left, row.unexplained);
    }
}

// Two recordings of the same stream line up where they hold the same samples bit for bit, near
// where they are thought to: the second began 700 samples later and lost 30 samples of its own
// after sample 3000.
TEST(GlitchDetector, RecordingsOfOneStreamLineUpByTheirSamples)
{
    std::vector<float> reference(12'000);
    for (std::size_t i = 0; i < reference.size(); ++i) {
        reference[i] = static_cast<float>(0.1 * std::sin(0.131 * static_cast<double>(i)));
    }
    std::vector<float> ours(reference.begin() + 700, reference.begin() + 3700);
    ours.insert(ours.end(), reference.begin() + 3730, reference.end());
    EXPECT_EQ(sameSamplesOffset(ours, reference, 2000, 1000, 600, 500), 700);
    EXPECT_EQ(sameSamplesOffset(ours, reference, 8000, 1000, 700, 500), 730);
    EXPECT_EQ(sameSamplesOffset(ours, reference, 2000, 1000, 0, 500), std::nullopt)
        << "farther than the radius";
    EXPECT_EQ(sameSamplesOffset(ours, reference, 3500, 1000, 700, 500), std::nullopt)
        << "across the loss";
    EXPECT_EQ(sameSamplesOffset(ours, reference, 500, 1000, 700, 500), std::nullopt)
        << "before the start";
    std::vector<float> other = ours;
    other[1500] = std::nextafter(other[1500], 1.0F);
    EXPECT_EQ(sameSamplesOffset(other, reference, 2000, 1000, 700, 500), std::nullopt)
        << "one bit off";
}

// Three recorders of one output, as the sound server may hand it to each: the reference began
// first, ours 3000 samples later, a twin of ours 1000 samples after that. Each judged by the
// glitch detector, ours is held against the other two: a break of ours is the server's when one
// of them has a break at the same place (within 3000 samples), and the application's own
// otherwise, whether it dropped audio or put silence in.
TEST(GlitchDetector, ABreakOfOursIsTheServersOnlyWhereAnotherRecorderOfTheOutputBrokeToo)
{
    constexpr double kUnrepeatedTone = 997.0; // its samples repeat only once a second
    constexpr std::size_t kOutputFrames = 40'000;
    constexpr std::size_t kOursStart = 3000;
    constexpr std::size_t kTwinStart = 4000;
    struct Edit
    {
        enum Kind
        {
            lose,          ///< the recorder never got these frames
            insertSilence, ///< it got this many frames of silence more
            silenceOutput, ///< the output itself played silence here (every recorder hears it)
        };
        Kind kind;
        std::size_t at; ///< a frame of the output
        std::size_t length;
    };
    struct Row
    {
        const char* name;
        std::vector<Edit> output;
        std::vector<Edit> ours;
        std::vector<Edit> reference;
        std::vector<Edit> twin;
        std::vector<std::size_t> own; ///< positions in ours
    };
    const Row rows[] = {
        {"whole recordings", {}, {}, {}, {}, {}},
        {"silence in the output itself", {{Edit::silenceOutput, 10'000, 1024}}, {}, {}, {}, {}},
        {"a turn the server held back from all but the reference",
         {},
         {{Edit::lose, 12'000, 1024}},
         {},
         {{Edit::lose, 12'000, 1024}},
         {}},
        {"a turn the server held back from the reference and ours",
         {},
         {{Edit::lose, 12'000, 1024}},
         {{Edit::lose, 12'000, 1024}},
         {},
         {}},
        {"the server's silence a turn later in ours than in the reference",
         {},
         {{Edit::insertSilence, 13'024, 1024}},
         {{Edit::insertSilence, 12'000, 1024}},
         {},
         {}},
        {"frames ours dropped", {}, {{Edit::lose, 12'000, 300}}, {}, {}, {9000}},
        {"silence ours put in", {}, {{Edit::insertSilence, 12'000, 512}}, {}, {}, {9000}},
        {"frames ours dropped after a turn the server held back",
         {},
         {{Edit::lose, 9000, 1024}, {Edit::lose, 20'000, 200}},
         {},
         {{Edit::lose, 9000, 1024}},
         {20'000 - kOursStart - 1024}},
        {"frames ours dropped before its twin began",
         {},
         {{Edit::lose, 3500, 200}},
         {},
         {},
         {3500 - kOursStart}},
    };
    std::vector<float> output(kOutputFrames);
    for (std::size_t n = 0; n < output.size(); ++n) {
        output[n] = static_cast<float>(
            0.1 * std::sin(2.0 * std::numbers::pi * kUnrepeatedTone * double(n) / kRate));
    }
    const GlitchDetector detector(kUnrepeatedTone, kRate, GlitchDetector::kCapturedThreshold);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<float> played = output;
        for (const Edit& edit : row.output) {
            std::fill_n(played.begin() + std::ptrdiff_t(edit.at), edit.length, 0.0F);
        }
        const auto record = [&played](std::size_t start, const std::vector<Edit>& edits) {
            std::vector<float> recording;
            for (std::size_t n = start; n < played.size(); ++n) {
                for (const Edit& edit : edits) {
                    if (edit.at == n && edit.kind == Edit::lose) {
                        n += edit.length;
                    } else if (edit.at == n) {
                        recording.insert(recording.end(), edit.length, 0.0F);
                    }
                }
                recording.push_back(played[n]);
            }
            return recording;
        };
        const std::vector<float> ours = record(kOursStart, row.ours);
        const std::vector<float> reference = record(0, row.reference);
        const std::vector<float> twin = record(kTwinStart, row.twin);
        // Where ours lies in the others is known only roughly: farther off than the reach.
        const Witness witnesses[] = {
            {reference, detector.judge(reference).glitches, std::ptrdiff_t(kOursStart) + 3500},
            {twin, detector.judge(twin).glitches, -std::ptrdiff_t(kTwinStart - kOursStart) - 3500},
        };
        std::vector<std::size_t> own;
        for (const Glitch& glitch :
             unwitnessedGlitches(ours, detector.judge(ours).glitches, witnesses, 500, 4000, 3000)) {
            own.push_back(glitch.position);
        }
        ASSERT_EQ(own.size(), row.own.size());
        for (std::size_t i = 0; i < own.size(); ++i) {
            EXPECT_NEAR(double(own[i]), double(row.own[i]), 8.0);
        }
    }
}

} // namespace
} // namespace zelvor::test
