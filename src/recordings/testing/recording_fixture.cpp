/*
 * Writes CAF files through libsndfile for tests: writeToneRecording() computes a stereo sine and
 * hands it to writeCafRecording(), which writes the interleaved floats it is given and reports
 * success as a bool.
 */
#include "recordings/testing/recording_fixture.h"

#include <QFile>

#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace zelvor::recordings::testing {

bool writeCafRecording(const QString& path,
                       int sampleRate,
                       int channels,
                       std::span<const float> interleaved)
{
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    const auto frames = static_cast<sf_count_t>(interleaved.size()) / channels;
    const bool written = sf_writef_float(file, interleaved.data(), frames) == frames;
    // The close stands first so that it runs even after a short write; an error in closing makes
    // the result false too.
    return sf_close(file) == 0 && written;
}

bool writeToneRecording(const QString& path, double seconds, float amplitude)
{
    constexpr int kRate = 48000;
    const auto frames = static_cast<std::size_t>(std::lround(seconds * kRate));
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate;
        // Both channels get the same value; at 48000 Hz one period of the tone takes 48 frames.
        samples[2 * i] = samples[2 * i + 1] = amplitude * static_cast<float>(std::sin(phase));
    }
    return writeCafRecording(path, kRate, 2, samples);
}

} // namespace zelvor::recordings::testing
