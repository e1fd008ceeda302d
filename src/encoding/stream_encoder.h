#pragma once

#include "common/audio_buffer.h"
#include "encoding/aac_encoder.h"
#include "encoding/mp3_encoder.h"
#include "encoding/ogg_muxer.h"
#include "encoding/opus_encoder.h"
#include "model/stream_config.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <memory>
#include <optional>

namespace zelvor::encoding {

namespace internal {
class Resampler;
} // namespace internal

/// One run of encoded bytes to send as a whole, with the audio it carries in frames at
/// common::kAudioFrameRate.
struct EncodedChunk
{
    QByteArray bytes;
    std::int64_t audioFrames = 0;

    friend bool operator==(const EncodedChunk&, const EncodedChunk&) = default;
};

/// The last stage of an encoding pipeline: takes processed buffers at the processing rate
/// (48000 Hz stereo), converts them to the encoder's rate when that differs (also when no
/// encoder could be made: the conversion is shared, see converted()), encodes them with
/// the codec of the stream and answers the chunks to send, one chunk per send call: for Opus
/// one Ogg page per packet (the stream's two header pages are kept apart as the header to send
/// first on every connection), for MP3 and AAC one run of frames per buffer. Which encoder
/// exists decides, not the content type: an Opus encoder in AAC fallback mode answers ADTS
/// frames and has no header.
///
/// Every chunk says how much audio it carries. An encoder answers its output some frames after
/// their input (its look-ahead, the page the Ogg muxer holds back), so each chunk is credited
/// with the input consumed since the chunk before it; the credits of all chunks, through
/// finish(), add up to the frames fed in.
///
/// Thread: created on the main thread before the encode worker runs, then used on that worker
/// only.
class StreamEncoder final
{
public:
    /// Makes the encoder for the content type at `sampleRate` (the encoder's output rate) with
    /// `channels` channels and `bitrate` bit/s, fed from buffers at `processingRate`. An encoder
    /// that cannot be made is logged ("Failed to initialize … encoder: %s") and leaves a stage
    /// that answers nothing.
    StreamEncoder(model::StreamConfig::ContentType contentType,
                  int sampleRate,
                  int channels,
                  int bitrate,
                  int processingRate);
    ~StreamEncoder();
    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    /// True when an encoder was made.
    bool hasEncoder() const { return m_opus || m_mp3 || m_aac; }
    bool isOpus() const { return m_opus != nullptr; }

    /// The Ogg header pages ("OpusHead", "OpusTags") of an Opus stream; none otherwise.
    const std::optional<QByteArray>& header() const { return m_header; }

    /// Encodes one processed buffer (at the processing rate) and answers the chunks to send, in
    /// order. An encoder failure is logged ("Encoding error: %s") and drops this buffer's output
    /// only.
    QList<EncodedChunk> encode(const common::AudioBuffer& buffer);

    /// Encodes one processed buffer that another stage already converted to this encoder's rate
    /// (its converted()), credited with `audioFrames`, the frames at common::kAudioFrameRate it
    /// was converted from: the conversion of the audio is then made once for every encoder at
    /// that rate.
    QList<EncodedChunk> encodeConverted(const common::AudioBuffer& atEncoderRate,
                                        std::int64_t audioFrames);

    /// What the last encode() or finish() converted to the encoder's rate (finish(): the tail
    /// the converter still held); null when this stage does not convert. Valid until the next
    /// call.
    const common::AudioBuffer* converted() const;

    /// Ends the stream: what the resampler and the encoder still hold, then for Ogg the last
    /// page with the end-of-stream flag. Nothing is answered after it.
    QList<EncodedChunk> finish();

    /// Asks the Opus encoder for a new bitrate and logs "Opus bitrate updated to %ld kbps";
    /// MP3 and AAC ignore bitrate changes without a word.
    void updateBitrate(int bitrate);

private:
    /// The converter, made when first needed; null (logged once) when it cannot be made.
    internal::Resampler* resampler();
    void encodeAtEncoderRate(const common::AudioBuffer& buffer, QList<QByteArray>& chunks);
    void appendOpusPackets(const QList<QByteArray>& packets, QList<QByteArray>& chunks);
    /// The chunks with the frames consumed since the last credit shared out among them.
    QList<EncodedChunk> credited(QList<QByteArray> chunks);

    std::unique_ptr<OpusEncoder> m_opus;
    std::unique_ptr<MP3Encoder> m_mp3;
    std::unique_ptr<AACEncoder> m_aac;
    std::unique_ptr<OggMuxer> m_muxer;
    std::unique_ptr<internal::Resampler> m_resampler; // made at the first buffer that needs it
    const int m_sampleRate;
    const int m_channels;
    const int m_processingRate;
    bool m_resamplerFailed = false;
    std::optional<QByteArray> m_header;
    common::AudioBuffer m_converted;
    bool m_finished = false;
    std::int64_t m_uncreditedFrames = 0; // input frames no chunk has been credited with yet
};

} // namespace zelvor::encoding
