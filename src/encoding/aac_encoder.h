#pragma once

#include "common/audio_buffer.h"
#include "common/expected.h"

#include <QByteArray>
#include <QString>

#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace zelvor::encoding {

namespace internal {
class FrameAssembler;
} // namespace internal

/// Why the AAC encoder could not be made or could not encode. The status is libavcodec's
/// (negative) error code.
struct AACEncoderError
{
    enum class Reason
    {
        initializationFailed, ///< "Failed to initialize AAC encoder (OSStatus: <status>)"
        encodingFailed,       ///< "AAC encoding failed (OSStatus: <status>)"
    };

    Reason reason = Reason::initializationFailed;
    int status = 0;

    QString description() const;
    friend bool operator==(const AACEncoderError&, const AACEncoderError&) = default;
};

/// Turns planar float buffers into AAC LC packets of 1024 frames per channel, each with its own
/// ADTS header, ready for an "audio/aac" stream. libavcodec's native AAC encoder does the
/// coding; this class collects the frames, frames the packets and drains the coder at the end.
///
/// The coder holds back one frame (its delay), so a call may answer nothing although it
/// completed a frame; flush() gives back everything it still holds.
///
/// Thread: the encoding pipeline's encode worker (created on the main thread before the worker
/// runs); calls must not overlap.
class AACEncoder final
{
public:
    /// Samples per channel in one AAC frame.
    static constexpr int kFrameSize = 1024;

    /// An encoder for audio at `sampleRate` (one of the 13 AAC rates) with 1 or 2 channels at
    /// `bitrate` bit/s; initializationFailed with libavcodec's code when the coder refuses them
    /// (AVERROR(EINVAL) for another channel count). The coder lowers a bitrate above what the
    /// rate can carry.
    static common::Expected<std::unique_ptr<AACEncoder>, AACEncoderError>
    create(int sampleRate = 48000, int channels = 2, int bitrate = 128000);

    AACEncoder(const AACEncoder&) = delete;
    AACEncoder& operator=(const AACEncoder&) = delete;
    AACEncoder(AACEncoder&&) = delete;
    AACEncoder& operator=(AACEncoder&&) = delete;
    ~AACEncoder();

    /// Encodes the buffer (the encoder's channel count, at its rate) and answers the ADTS frames
    /// that left the coder, joined; the samples that do not fill a frame wait for the next call.
    /// A buffer without frames or channels answers nothing and leaves the pending samples as
    /// they are. A failure (also a buffer with another channel count, status AVERROR(EINVAL))
    /// drops this call's frames and the pending samples.
    common::Expected<QByteArray, AACEncoderError> encode(const common::AudioBuffer& pcmBuffer);

    /// Ends the stream: pads the pending samples with silence to one last frame and drains the
    /// coder, answering every frame it still held. A failure is logged and answers nothing.
    /// After a flush the encoder answers nothing more.
    QByteArray flush();

    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    int bitrate() const { return m_bitrate; }
    /// Interleaved samples (frames times channels) waiting for a complete frame.
    int pendingSampleCount() const;

private:
    struct CodecDeleter
    {
        void operator()(AVCodecContext* context) const;
        void operator()(AVFrame* frame) const;
        void operator()(AVPacket* packet) const;
    };

    AACEncoder(int sampleRate, int channels, int bitrate);

    // Hands the full frame to the coder (or, for a null frame, signals the end) and appends
    // every packet that leaves it to `output`; answers libavcodec's failure code or 0.
    int encodeOneFrame(bool endOfStream, QByteArray& output);
    int sendFrame(bool endOfStream);
    int receivePackets(QByteArray& output);

    const int m_sampleRate;
    const int m_channels;
    const int m_bitrate;
    std::unique_ptr<internal::FrameAssembler> m_assembler;
    std::unique_ptr<AVCodecContext, CodecDeleter> m_context;
    std::unique_ptr<AVFrame, CodecDeleter> m_frame;
    std::unique_ptr<AVPacket, CodecDeleter> m_packet;
    long long m_framesSent = 0;
    bool m_finished = false;
};

} // namespace zelvor::encoding
