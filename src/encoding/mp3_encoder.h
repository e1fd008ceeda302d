#pragma once

#include "common/audio_buffer.h"
#include "common/expected.h"
#include "encoding/aac_encoder.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelvor::encoding {

namespace internal {
class FrameAssembler;
class LameCoder;
} // namespace internal

/// Why the MP3 encoder could not be made or could not encode.
struct MP3EncoderError
{
    enum class Reason
    {
        encodingFailed,       ///< "MP3 encoding failed (OSStatus: <status>)", LAME's status
        initializationFailed, ///< "Failed to initialize MP3 encoder"
        aacFallbackFailed,    ///< the AAC fallback's failure, described as the fallback does
    };

    Reason reason = Reason::initializationFailed;
    int status = 0;
    std::optional<AACEncoderError> aacError; ///< set for aacFallbackFailed only

    QString description() const;
    friend bool operator==(const MP3EncoderError&, const MP3EncoderError&) = default;
};

/// Turns planar float buffers into MPEG Layer III frames for "audio/mpeg" streams, with LAME at
/// constant bitrate. When LAME cannot be set up for the parameters, the encoder uses an AAC
/// encoder at the same rate, channels and bitrate for its whole life and answers ADTS frames.
///
/// LAME holds back about one frame of look-ahead, so a call may answer nothing; flush() gives
/// back everything it still holds.
///
/// Thread: the encoding pipeline's encode worker (created on the main thread before the worker
/// runs); calls must not overlap.
class MP3Encoder final
{
public:
    /// Samples per channel in one MP3 frame.
    static constexpr int kFrameSize = 1152;

    /// Sets up LAME for (sample rate, channels, bitrate), or answers LAME's refusal.
    using LameFactory = std::function<common::Expected<std::unique_ptr<internal::LameCoder>, int>(
        int sampleRate, int channels, int bitrate)>;

    /// An encoder at `sampleRate` with `channels` channels at `bitrate` bit/s; in AAC fallback
    /// mode when LAME refuses them; initializationFailed when the fallback cannot be made either.
    static common::Expected<std::unique_ptr<MP3Encoder>, MP3EncoderError>
    create(int sampleRate = 44100, int channels = 2, int bitrate = 128000);
    /// The same with another way to set up LAME (tests make it refuse).
    static common::Expected<std::unique_ptr<MP3Encoder>, MP3EncoderError>
    create(int sampleRate, int channels, int bitrate, const LameFactory& makeLame);

    MP3Encoder(const MP3Encoder&) = delete;
    MP3Encoder& operator=(const MP3Encoder&) = delete;
    MP3Encoder(MP3Encoder&&) = delete;
    MP3Encoder& operator=(MP3Encoder&&) = delete;
    ~MP3Encoder();

    /// Encodes the buffer (the encoder's channel count, at its rate) and answers the whole MP3
    /// frames that left LAME, joined (in fallback mode the fallback's ADTS frames): LAME's output
    /// mostly ends inside a frame, whose part waits for the next call, so a stream may be joined
    /// or a chunk left out between two answers without cutting a frame. A buffer without
    /// frames or channels answers nothing. A failure (also a buffer with another channel count,
    /// status -EINVAL) drops this call's frames and the pending samples.
    common::Expected<QByteArray, MP3EncoderError> encode(const common::AudioBuffer& pcmBuffer);

    /// Ends the stream: encodes the pending samples and drains LAME, padding with silence to
    /// whole frames (in fallback mode the fallback's flush). A failure is logged and answers
    /// nothing. After a flush the encoder answers nothing more.
    QByteArray flush();

    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    int bitrate() const { return m_bitrate; }
    bool isFallbackMode() const { return m_aacFallback != nullptr; }
    /// Interleaved samples (frames times channels) waiting for a complete frame.
    int pendingSampleCount() const;

private:
    MP3Encoder(int sampleRate, int channels, int bitrate);

    // Encodes the pending frames (a whole frame, or the last part at the end) and appends what
    // LAME answers to `output`; answers LAME's negative status or 0.
    int encodePending(QByteArray& output);
    /// Takes `byteCount` bytes of LAME's output and appends the frames they complete to `output`.
    void append(int byteCount, QByteArray& output);

    const int m_sampleRate;
    const int m_channels;
    const int m_bitrate;
    std::unique_ptr<internal::FrameAssembler> m_assembler;
    std::unique_ptr<internal::LameCoder> m_lame;
    std::unique_ptr<AACEncoder> m_aacFallback;
    std::vector<unsigned char> m_outputArea;
    /// LAME's output after the last whole frame answered: the start of a frame.
    QByteArray m_partialFrame;
    bool m_finished = false;
};

} // namespace zelvor::encoding
