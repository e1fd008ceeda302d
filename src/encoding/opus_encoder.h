#pragma once

#include "common/audio_buffer.h"
#include "common/expected.h"
#include "encoding/aac_encoder.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct OpusEncoder; // libopus's encoder state

namespace zelvor::encoding {

namespace internal {
class FrameAssembler;
} // namespace internal

/// Why the Opus encoder could not be made or could not encode.
struct OpusEncoderError
{
    enum class Reason
    {
        initializationFailed, ///< "Failed to initialize Opus encoder (error: <code>)"
        encodingFailed,       ///< "Opus encoding failed (error: <code>)", libopus's error code
        aacFallbackFailed,    ///< the AAC fallback's failure, described as the fallback does
    };

    Reason reason = Reason::initializationFailed;
    int code = 0;
    std::optional<AACEncoderError> aacError; ///< set for aacFallbackFailed only

    QString description() const;
    friend bool operator==(const OpusEncoderError&, const OpusEncoderError&) = default;
};

/// Turns planar float buffers into Opus packets of 20 ms with libopus (complexity 10, music),
/// for the Ogg muxer. It reports the coder's look-ahead as the stream's pre-skip and can change
/// its bitrate while running. When libopus refuses the parameters (it does for 44100 Hz), the
/// encoder uses an AAC encoder at the same rate, channels and bitrate for its whole life, and its
/// "packets" are runs of ADTS frames.
///
/// Thread: the encoding pipeline's encode worker (created on the main thread before the worker
/// runs); calls must not overlap.
class OpusEncoder final
{
public:
    /// The coding mode handed to libopus; the raw values are libopus's.
    enum class Application : std::int32_t
    {
        voip = 2048,
        audio = 2049,
        restrictedLowDelay = 2051,
    };
    /// The application with exactly this raw value, if any.
    static std::optional<Application> applicationFromRawValue(std::int32_t rawValue);

    /// The largest packet accepted from libopus.
    static constexpr int kMaxPacketBytes = 4000;
    /// The pre-skip reported when libopus does not tell its look-ahead.
    static constexpr int kDefaultPreSkip = 3840;

    /// An encoder at `sampleRate` with `channels` channels at `bitrate` bit/s; in AAC fallback
    /// mode when libopus refuses them; initializationFailed (code 0) when the fallback cannot be
    /// made either. Settings libopus does not take are logged and left at libopus's default.
    static common::Expected<std::unique_ptr<OpusEncoder>, OpusEncoderError>
    create(int sampleRate = 48000,
           int channels = 2,
           int bitrate = 128000,
           Application application = Application::audio);

    OpusEncoder(const OpusEncoder&) = delete;
    OpusEncoder& operator=(const OpusEncoder&) = delete;
    OpusEncoder(OpusEncoder&&) = delete;
    OpusEncoder& operator=(OpusEncoder&&) = delete;
    ~OpusEncoder();

    /// Encodes the buffer (the encoder's channel count, at its rate) and answers the packets it
    /// completed, in order; the samples that do not fill a frame wait for the next call. In
    /// fallback mode the one "packet" is the run of ADTS frames the fallback answered. A buffer
    /// without frames or channels answers nothing. A failure (also a buffer with another channel
    /// count, code OPUS_BAD_ARG) drops this call's packets and the pending samples.
    common::Expected<QList<QByteArray>, OpusEncoderError>
    encodePackets(const common::AudioBuffer& pcmBuffer);
    /// The same packets joined into one run of bytes.
    common::Expected<QByteArray, OpusEncoderError> encode(const common::AudioBuffer& pcmBuffer);

    /// Ends the stream: encodes the pending samples padded with silence and, because libopus
    /// gives out each sample only a look-ahead (preSkip()) later, as many further frames of
    /// silence as that takes, so that the last audio leaves the coder; answers those packets
    /// (none when the encoder never had audio) and sets trailingPadding(). In fallback mode the
    /// fallback's flush. Never fails: a frame libopus cannot encode ends the flush. After a
    /// flush the encoder answers nothing more.
    QList<QByteArray> flushPackets();
    /// The same packets joined into one run of bytes.
    QByteArray flush();

    /// Asks libopus for a new bitrate; bitrate() follows only when libopus takes it. Nothing in
    /// fallback mode.
    void updateBitrate(int bitrate);

    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    int bitrate() const { return m_bitrate; }
    /// Samples per channel in one packet: 20 ms, 960 at 48000 Hz.
    int frameSize() const { return m_frameSize; }
    bool isFallbackMode() const { return m_aacFallback != nullptr; }
    /// libopus's look-ahead in samples at the encoder's rate, kDefaultPreSkip when not reported.
    int preSkip() const { return m_preSkip; }
    /// After flushPackets(): samples per channel at the end of the last flushed packet that are
    /// padding, after the end of the audio (and its look-ahead). The Ogg muxer trims them off
    /// the stream's end. 0 before the flush.
    int trailingPadding() const { return m_trailingPadding; }
    /// Interleaved samples (frames times channels) waiting for a complete frame.
    int pendingSampleCount() const;

private:
    struct StateDeleter
    {
        void operator()(::OpusEncoder* state) const;
    };

    OpusEncoder(int sampleRate, int channels, int bitrate);

    // Encodes the full frame; answers the packet's length (0: no packet) or libopus's error.
    int encodeFrame();
    QByteArray packet(int length) const;

    const int m_sampleRate;
    const int m_channels;
    int m_bitrate;
    const int m_frameSize;
    int m_preSkip = kDefaultPreSkip;
    std::unique_ptr<::OpusEncoder, StateDeleter> m_state;
    std::unique_ptr<AACEncoder> m_aacFallback;
    std::unique_ptr<internal::FrameAssembler> m_assembler;
    std::vector<float> m_interleaved;
    std::vector<unsigned char> m_outputArea;
    long long m_framesEncoded = 0;
    int m_trailingPadding = 0;
    bool m_finished = false;
};

} // namespace zelvor::encoding
