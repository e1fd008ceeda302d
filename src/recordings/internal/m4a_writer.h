#pragma once

#include "common/expected.h"
#include "recordings/recording_export.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace zelvor::recordings::internal {

/// An M4A file being written: interleaved float frames in, AAC-LC (libavcodec's native encoder)
/// out, in libavformat's M4A ("ipod") muxer, whose edit list tells players to skip the
/// encoder's priming, so the file plays for exactly as long as the audio written.
///
/// Thread: one at a time.
class M4aWriter final
{
public:
    /// The bitrate per channel: 256 kbit/s for a stereo recording.
    static constexpr std::int64_t kBitratePerChannel = 128'000;

    /// Creates (or truncates) the file at path for audio of this rate and channel count:
    /// noExportSession when no encoder or muxer takes that audio, failed when the file cannot
    /// be made.
    static common::Expected<std::unique_ptr<M4aWriter>, ExportError>
    create(const QString& path, int sampleRate, int channels);

    ~M4aWriter();
    M4aWriter(const M4aWriter&) = delete;
    M4aWriter& operator=(const M4aWriter&) = delete;

    /// Frames that write() takes at most: one AAC frame.
    int frameSize() const;

    /// Encodes `interleaved` (whole frames, at most frameSize()); only the last write may be
    /// shorter than frameSize(). The reason when the file could not take it.
    common::Expected<void, QString> write(std::span<const float> interleaved);

    /// Encodes what the encoder still holds and completes and closes the file.
    common::Expected<void, QString> finish();

private:
    M4aWriter() = default;
    /// Sends `frame` (null: the end) and writes every packet the encoder has ready.
    common::Expected<void, QString> encode(AVFrame* frame);

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVStream* m_stream = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_channels = 0;
    std::int64_t m_framesWritten = 0;
    bool m_fileOpen = false;
};

} // namespace zelvor::recordings::internal
