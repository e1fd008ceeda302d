/*
 * Wraps one libsndfile handle: open() turns a path into a reader or into libsndfile's error text,
 * and read() then takes interleaved floats from the handle's moving position until it returns 0.
 * The rate, channel count and frame count are taken once at opening, and the destructor closes the
 * handle.
 */
#include "recordings/internal/sound_file_reader.h"

#include <QFile>

#include <sndfile.h>

#include <algorithm>

namespace zelvor::recordings::internal {

common::Expected<std::unique_ptr<SoundFileReader>, QString>
SoundFileReader::open(const QString& path)
{
    SF_INFO info = {};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (file == nullptr) {
        return common::Unexpected(QString::fromUtf8(sf_strerror(nullptr)));
    }
    return std::unique_ptr<SoundFileReader>(
        new SoundFileReader(file, info.samplerate, info.channels, info.frames));
}

SoundFileReader::SoundFileReader(sf_private_tag* file,
                                 int sampleRate,
                                 int channels,
                                 std::int64_t frames)
    : m_file(file), m_sampleRate(sampleRate), m_channels(channels), m_frames(frames)
{}

SoundFileReader::~SoundFileReader()
{
    sf_close(m_file);
}

double SoundFileReader::duration() const
{
    if (m_sampleRate <= 0) {
        return 0.0;
    }
    return static_cast<double>(m_frames) / m_sampleRate;
}

common::Expected<std::int64_t, QString> SoundFileReader::read(std::span<float> interleaved)
{
    // Whole frames only: 8192 floats of stereo make 4096 frames.
    const auto capacity = static_cast<sf_count_t>(interleaved.size()) / m_channels;
    const sf_count_t frames = sf_readf_float(m_file, interleaved.data(), capacity);
    // A count of 0 alone is the end of the file; the handle's error state tells it from a failure.
    if (frames <= 0 && sf_error(m_file) != SF_ERR_NO_ERROR) {
        return common::Unexpected(QString::fromUtf8(sf_strerror(m_file)));
    }
    return std::max<std::int64_t>(frames, 0);
}

} // namespace zelvor::recordings::internal
