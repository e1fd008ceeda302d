/*
 * Carries audio buffers from the processing rate to encoded chunks for one stream: resampling when
 * the rates differ, then one codec, then Ogg pages for real Opus output. Each input's length is
 * added to a running credit, which is shared out over the next chunks that appear, because
 * resampler, codec and muxer may all hold audio back. encode() and encodeConverted() feed the
 * stream until finish() drains these stages in order; after that, nothing more is answered. The
 * converted buffer is kept as a member so that others can use it through converted().
 */
#include "encoding/stream_encoder.h"

#include "common/audio_frames.h"
#include "common/logging.h"
#include "encoding/internal/resampler.h"

namespace zelvor::encoding {

using internal::Resampler;

// The pipeline's own category: these are the pipeline's messages.
ZELVOR_LOGGING_CATEGORY(lcPipelineEncoder, "EncodingPipeline")

namespace {

// The encoder, or nothing after logging why it could not be made.
template <typename Encoder, typename Error>
std::unique_ptr<Encoder> madeOrLogged(common::Expected<std::unique_ptr<Encoder>, Error> made,
                                      const char* codec)
{
    if (!made) {
        qCCritical(lcPipelineEncoder,
                   "Failed to initialize %s encoder: %s",
                   codec,
                   qUtf8Printable(made.error().description()));
        // A null encoder is how the failure travels on; the constructor itself reports nothing to
        // its caller.
        return nullptr;
    }
    return std::move(*made);
}

// Appends one encoded run of bytes, or logs why the buffer's output is dropped.
template <typename Error>
void appendOrLog(const common::Expected<QByteArray, Error>& bytes, QList<QByteArray>& chunks)
{
    if (!bytes) {
        qCCritical(
            lcPipelineEncoder, "Encoding error: %s", qUtf8Printable(bytes.error().description()));
    } else if (!bytes->isEmpty()) {
        chunks.append(*bytes);
    }
}

} // namespace

StreamEncoder::StreamEncoder(model::StreamConfig::ContentType contentType,
                             int sampleRate,
                             int channels,
                             int bitrate,
                             int processingRate)
    : m_sampleRate(sampleRate), m_channels(channels), m_processingRate(processingRate)
{
    switch (contentType) {
    case model::StreamConfig::ContentType::opus:
        m_opus = madeOrLogged(
            OpusEncoder::create(sampleRate, channels, bitrate, OpusEncoder::Application::audio),
            "Opus");
        // The fallback's ADTS frames are not Opus packets, so neither a muxer nor a header is made
        // and the frames go out as they are.
        if (m_opus && m_opus->isFallbackMode()) {
            qCInfo(lcPipelineEncoder, "Opus encoder is in AAC fallback mode. Skipping Ogg muxer.");
        } else if (m_opus) {
            // Frame size, pre-skip and trailing padding are all counted at the encoder's rate, so
            // the muxer is given that same rate to convert from. The header is built at once
            // because its pages must precede the audio pages in the numbering.
            m_muxer = std::make_unique<OggMuxer>(channels, sampleRate, m_opus->preSkip());
            m_header = m_muxer->writeHeader();
        }
        break;
    case model::StreamConfig::ContentType::mp3:
        m_mp3 = madeOrLogged(MP3Encoder::create(sampleRate, channels, bitrate), "MP3");
        break;
    case model::StreamConfig::ContentType::aac:
        m_aac = madeOrLogged(AACEncoder::create(sampleRate, channels, bitrate), "AAC");
        break;
    }
}

// Creates the converter on first need, for example 48000 to 44100 Hz, and answers null when the
// rates match or creation failed. The failure is remembered, so it is logged once and not again
// for each buffer.
Resampler* StreamEncoder::resampler()
{
    if (!m_resampler && !m_resamplerFailed && m_sampleRate != m_processingRate) {
        m_resampler = Resampler::create(m_processingRate, m_sampleRate, m_channels);
        if (!m_resampler) {
            m_resamplerFailed = true;
            qCCritical(lcPipelineEncoder, "Failed to create audio resampler");
        }
    }
    return m_resampler.get();
}

// Points at a member that the next encode() or finish() overwrites, so the content must be used
// before then.
const common::AudioBuffer* StreamEncoder::converted() const
{
    return m_sampleRate != m_processingRate ? &m_converted : nullptr;
}

StreamEncoder::~StreamEncoder() = default;

QList<EncodedChunk> StreamEncoder::encode(const common::AudioBuffer& buffer)
{
    if (m_finished) {
        return {};
    }
    const common::AudioBuffer* atEncoderRate = &buffer;
    if (m_sampleRate != m_processingRate) {
        // Converted even without an encoder: encoders at the same rate elsewhere take it.
        Resampler* converter = resampler();
        if (converter == nullptr) {
            // Empties the buffer so that converted() does not offer audio left from an earlier
            // call.
            m_converted.reformat(0, 0, 0);
            return {};
        }
        if (!converter->process(buffer, m_converted)) {
            qCCritical(lcPipelineEncoder, "Resample error: %s", "the resampler refused the buffer");
            return {};
        }
        atEncoderRate = &m_converted;
    }
    // The length is taken from the input, not from the converted buffer, whose frame count follows
    // another rate.
    return encodeConverted(*atEncoderRate,
                           common::toAudioFrames(buffer.frameCount(), buffer.sampleRate()));
}

QList<EncodedChunk> StreamEncoder::encodeConverted(const common::AudioBuffer& atEncoderRate,
                                                   std::int64_t audioFrames)
{
    if (!hasEncoder() || m_finished) {
        return {};
    }
    // Credited before encoding, so a buffer that yields no chunk, or fails, still has its length
    // counted on a later one.
    m_uncreditedFrames += audioFrames;
    QList<QByteArray> chunks;
    encodeAtEncoderRate(atEncoderRate, chunks);
    return credited(std::move(chunks));
}

void StreamEncoder::encodeAtEncoderRate(const common::AudioBuffer& buffer,
                                        QList<QByteArray>& chunks)
{
    // There may be nothing to encode, as in finish() when no resampler was ever made.
    if (buffer.frameCount() == 0) {
        return;
    }
    if (m_opus) {
        auto packets = m_opus->encodePackets(buffer);
        if (!packets) {
            qCCritical(lcPipelineEncoder,
                       "Encoding error: %s",
                       qUtf8Printable(packets.error().description()));
            return;
        }
        appendOpusPackets(*packets, chunks);
        return;
    }
    if (m_mp3) {
        appendOrLog(m_mp3->encode(buffer), chunks);
    } else if (m_aac) {
        appendOrLog(m_aac->encode(buffer), chunks);
    }
}

void StreamEncoder::appendOpusPackets(const QList<QByteArray>& packets, QList<QByteArray>& chunks)
{
    for (const QByteArray& packet : packets) {
        if (packet.isEmpty()) {
            continue;
        }
        if (m_opus->isFallbackMode()) {
            chunks.append(packet); // a run of ADTS frames
        } else if (m_muxer) {
            // The muxer holds the newest page back until the next packet, so that the end of the
            // stream can be marked on the last real one; the first packet answers no page yet.
            QByteArray page = m_muxer->muxPacket(packet, m_opus->frameSize());
            if (!page.isEmpty()) {
                chunks.append(std::move(page));
            }
        }
    }
}

// Order matters: the resampler's tail must reach the encoder before the encoder is flushed, and
// the flushed packets must reach the muxer before its footer.
QList<EncodedChunk> StreamEncoder::finish()
{
    if (m_finished) {
        return {};
    }
    // Cleared first, so that without a resampler the last buffer is not encoded a second time.
    m_converted.reformat(0, 0, 0);
    if (m_resampler && !m_resampler->drain(m_converted)) {
        m_converted.reformat(0, 0, 0);
    }
    QList<QByteArray> chunks;
    // Checked only after draining, so converted() holds the tail even when this stream has no
    // encoder.
    if (!hasEncoder()) {
        m_finished = true;
        return {};
    }
    encodeAtEncoderRate(m_converted, chunks);
    m_finished = true;
    if (m_opus) {
        appendOpusPackets(m_opus->flushPackets(), chunks);
        if (m_muxer) {
            // trailingPadding() is valid only after flushPackets() above has run. The footer
            // releases the page the muxer still holds.
            QByteArray last = m_muxer->writeFooter(m_opus->trailingPadding());
            if (!last.isEmpty()) {
                chunks.append(std::move(last));
            }
        }
    } else if (m_mp3) {
        QByteArray bytes = m_mp3->flush();
        if (!bytes.isEmpty()) {
            chunks.append(std::move(bytes));
        }
    } else if (m_aac) {
        QByteArray bytes = m_aac->flush();
        if (!bytes.isEmpty()) {
            chunks.append(std::move(bytes));
        }
    }
    return credited(std::move(chunks));
}

// Shares the collected length evenly and leaves the remainder to the last chunk, so the sum stays
// exact: 1000 frames over 3 chunks give 333, 333 and 334. With no chunks the credit is kept for
// the next call, which also avoids dividing by zero.
QList<EncodedChunk> StreamEncoder::credited(QList<QByteArray> chunks)
{
    QList<EncodedChunk> answer;
    if (chunks.isEmpty()) {
        return answer;
    }
    answer.reserve(chunks.size());
    const auto count = static_cast<std::int64_t>(chunks.size());
    const std::int64_t share = m_uncreditedFrames / count;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        // The last chunk takes what does not divide evenly.
        const bool isLast = i + 1 == chunks.size();
        const std::int64_t frames = isLast ? m_uncreditedFrames - share * (count - 1) : share;
        answer.append(EncodedChunk{std::move(chunks[i]), frames});
    }
    m_uncreditedFrames = 0;
    return answer;
}

void StreamEncoder::updateBitrate(int bitrate)
{
    // Only Opus can change its bitrate while running; for MP3 and AAC streams the request is
    // ignored.
    if (!m_opus) {
        return;
    }
    m_opus->updateBitrate(bitrate);
    qCInfo(
        lcPipelineEncoder, "Opus bitrate updated to %ld kbps", static_cast<long>(bitrate / 1000));
}

} // namespace zelvor::encoding
