#pragma once

#include "common/expected.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>

struct sf_private_tag; // libsndfile's SNDFILE

namespace zelvor::recordings::internal {

/// A sound file open for reading through libsndfile, its samples read as interleaved floats;
/// closed when destroyed.
///
/// Thread: one at a time.
class SoundFileReader final
{
public:
    /// Opens the file at path; the reason (libsndfile's words) when it is not readable as audio.
    static common::Expected<std::unique_ptr<SoundFileReader>, QString> open(const QString& path);

    ~SoundFileReader();
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    int sampleRate() const { return m_sampleRate; }
    int channelCount() const { return m_channels; }
    /// Frames the file holds, as its header says.
    std::int64_t frameCount() const { return m_frames; }
    /// Seconds of audio; 0 for a rate of 0.
    double duration() const;

    /// Reads up to `interleaved.size() / channelCount()` frames from where the last read ended
    /// into `interleaved`: the frames read, 0 at the end, or the reason the file could not be
    /// read.
    common::Expected<std::int64_t, QString> read(std::span<float> interleaved);

private:
    SoundFileReader(sf_private_tag* file, int sampleRate, int channels, std::int64_t frames);

    sf_private_tag* const m_file;
    const int m_sampleRate;
    const int m_channels;
    const std::int64_t m_frames;
};

} // namespace zelvor::recordings::internal
