/*
 * Collects audio in a frame assembler and passes each full frame to libopus, or hands everything
 * to an AAC encoder chosen once in create(). Encoding and flushing share one path: the assembler
 * fills up, encodeFrame() empties it into a shared output area, and packet() copies the result
 * out. Flushing closes the libopus path for good, and only then is the trailing padding known. The
 * joined variants are thin wrappers over the packet lists.
 */
#include "encoding/opus_encoder.h"

#include "common/logging.h"
#include "encoding/internal/frame_assembler.h"

#include <opus.h>

namespace zelvor::encoding {

ZELVOR_LOGGING_CATEGORY(lcOpusEncoder, "OpusEncoder")

namespace {

using namespace Qt::StringLiterals;

// Typed opus_int32 because opus_encoder_ctl() is variadic and reads its argument as exactly that
// type; nothing converts it on the way. 10 is the top of libopus's range.
constexpr opus_int32 kComplexity = 10;

} // namespace

QString OpusEncoderError::description() const
{
    switch (reason) {
    case Reason::initializationFailed:
        return u"Failed to initialize Opus encoder (error: %1)"_s.arg(code);
    case Reason::encodingFailed:
        return u"Opus encoding failed (error: %1)"_s.arg(code);
    case Reason::aacFallbackFailed:
        return aacError ? aacError->description() : QString();
    }
    return {};
}

// Compares against the listed values instead of casting, so a number between them, such as 2050,
// answers nothing rather than an invalid enumerator.
std::optional<OpusEncoder::Application> OpusEncoder::applicationFromRawValue(std::int32_t rawValue)
{
    for (const Application application :
         {Application::voip, Application::audio, Application::restrictedLowDelay}) {
        if (static_cast<std::int32_t>(application) == rawValue) {
            return application;
        }
    }
    return std::nullopt;
}

// The state is allocated inside libopus, so it has to go back through libopus and not through
// delete.
void OpusEncoder::StateDeleter::operator()(::OpusEncoder* state) const
{
    opus_encoder_destroy(state);
}

// A fiftieth of the rate is 20 ms: 48000 / 50 = 960 samples per channel. The assembler must get
// the same length as m_frameSize, since encodeFrame() tells libopus that a full assembler holds
// m_frameSize samples.
OpusEncoder::OpusEncoder(int sampleRate, int channels, int bitrate)
    : m_sampleRate(sampleRate), m_channels(channels), m_bitrate(bitrate),
      m_frameSize(sampleRate / 50),
      m_assembler(std::make_unique<internal::FrameAssembler>(channels, sampleRate / 50))
{}

// Defined here because the header only forward-declares FrameAssembler, and destroying its
// unique_ptr needs the complete type.
OpusEncoder::~OpusEncoder() = default;

common::Expected<std::unique_ptr<OpusEncoder>, OpusEncoderError>
OpusEncoder::create(int sampleRate, int channels, int bitrate, Application application)
{
    int error = OPUS_OK;
    std::unique_ptr<::OpusEncoder, StateDeleter> state(
        opus_encoder_create(sampleRate, channels, static_cast<int>(application), &error));

    if (error != OPUS_OK || !state) {
        qCWarning(lcOpusEncoder,
                  "Failed to create libopus encoder (error %d). Falling back to AAC.",
                  error);
        auto fallback = AACEncoder::create(sampleRate, channels, bitrate);
        if (!fallback) {
            qCWarning(lcOpusEncoder,
                      "Failed to initialize AAC fallback encoder: %s",
                      qUtf8Printable(fallback.error().description()));
            return common::Unexpected(
                OpusEncoderError{OpusEncoderError::Reason::initializationFailed, 0, std::nullopt});
        }
        // The constructor is private, so std::make_unique cannot reach it. m_state stays null in
        // this mode, which is what makes updateBitrate() do nothing.
        std::unique_ptr<OpusEncoder> encoder(new OpusEncoder(sampleRate, channels, bitrate));
        encoder->m_aacFallback = std::move(*fallback);
        qCInfo(lcOpusEncoder,
               "Opus encoder initialized in AAC fallback mode: %ldHz, %ldch, %ldbps",
               static_cast<long>(sampleRate),
               static_cast<long>(channels),
               static_cast<long>(bitrate));
        return encoder;
    }

    // The request numbers are libopus's documented constants; its OPUS_SET_* macros cast in C
    // style.
    ::OpusEncoder* raw = state.get();
    if (const int answer =
            opus_encoder_ctl(raw, OPUS_SET_BITRATE_REQUEST, static_cast<opus_int32>(bitrate));
        answer != OPUS_OK) {
        qCWarning(lcOpusEncoder,
                  "Could not set Opus bitrate to %ld: error %d. Using default.",
                  static_cast<long>(bitrate),
                  answer);
    }
    if (const int answer = opus_encoder_ctl(raw, OPUS_SET_COMPLEXITY_REQUEST, kComplexity);
        answer != OPUS_OK) {
        qCWarning(lcOpusEncoder, "Could not set Opus complexity: error %d", answer);
    }
    if (const int answer = opus_encoder_ctl(
            raw, OPUS_SET_SIGNAL_REQUEST, static_cast<opus_int32>(OPUS_SIGNAL_MUSIC));
        answer != OPUS_OK) {
        qCWarning(lcOpusEncoder, "Could not set Opus signal type: error %d", answer);
    }
    opus_int32 lookahead = 0;
    const bool lookaheadKnown =
        opus_encoder_ctl(raw, OPUS_GET_LOOKAHEAD_REQUEST, &lookahead) == OPUS_OK;

    std::unique_ptr<OpusEncoder> encoder(new OpusEncoder(sampleRate, channels, bitrate));
    // Moves ownership only; the state itself stays at the address that raw points to.
    encoder->m_state = std::move(state);
    if (lookaheadKnown) {
        encoder->m_preSkip = static_cast<int>(lookahead);
    }
    // One frame of all channels, 960 * 2 = 1920 floats for 48 kHz stereo. Both work areas are
    // sized once here and reused by each encodeFrame().
    encoder->m_interleaved.resize(static_cast<std::size_t>(encoder->m_frameSize) *
                                  static_cast<std::size_t>(channels));
    encoder->m_outputArea.resize(kMaxPacketBytes);
    qCInfo(lcOpusEncoder,
           "Opus encoder initialized (libopus): %ldHz, %ldch, %ldbps, pre-skip=%ld",
           static_cast<long>(sampleRate),
           static_cast<long>(channels),
           static_cast<long>(bitrate),
           static_cast<long>(encoder->m_preSkip));
    return encoder;
}

int OpusEncoder::pendingSampleCount() const
{
    return m_aacFallback ? m_aacFallback->pendingSampleCount()
                         : m_assembler->pendingFrames() * m_channels;
}

common::Expected<QList<QByteArray>, OpusEncoderError>
OpusEncoder::encodePackets(const common::AudioBuffer& pcmBuffer)
{
    if (pcmBuffer.frameCount() == 0 || pcmBuffer.channelCount() == 0) {
        return QList<QByteArray>();
    }
    if (m_aacFallback) {
        auto frames = m_aacFallback->encode(pcmBuffer);
        if (!frames) {
            return common::Unexpected(
                OpusEncoderError{OpusEncoderError::Reason::aacFallbackFailed, 0, frames.error()});
        }
        return frames->isEmpty() ? QList<QByteArray>() : QList<QByteArray>{std::move(*frames)};
    }
    // The fallback has already returned above, so m_finished governs the libopus path only.
    if (!m_state || m_finished) {
        return QList<QByteArray>();
    }
    // Dropping the partial frame keeps samples from before the failure from being joined to audio
    // that comes after it.
    const auto failed = [this](int code) {
        m_assembler->clear();
        return common::Unexpected(
            OpusEncoderError{OpusEncoderError::Reason::encodingFailed, code, std::nullopt});
    };
    if (pcmBuffer.channelCount() != m_channels) {
        return failed(OPUS_BAD_ARG);
    }

    QList<QByteArray> packets;
    int offset = 0;
    // append() takes what still fits and answers how many frames that was. With 960-sample frames,
    // 100 pending and a buffer of 2400, it takes 860, then 960, then 580: two packets come out and
    // 580 samples wait. encodeFrame() clears the assembler, so the next append() has room again.
    while (offset < pcmBuffer.frameCount()) {
        offset += m_assembler->append(pcmBuffer, offset);
        if (m_assembler->isFull()) {
            const int length = encodeFrame();
            if (length < 0) {
                qCWarning(lcOpusEncoder, "opus_encode_float failed: error %d", length);
                return failed(length);
            }
            if (length > 0) {
                packets.append(packet(length));
            }
        }
    }
    return packets;
}

common::Expected<QByteArray, OpusEncoderError>
OpusEncoder::encode(const common::AudioBuffer& pcmBuffer)
{
    auto packets = encodePackets(pcmBuffer);
    if (!packets) {
        return common::Unexpected(packets.error());
    }
    if (packets->size() == 1) {
        return packets->first();
    }
    // Opus packets do not carry their own length, so the boundaries are lost here; callers that
    // need them, as a muxer does, must use encodePackets().
    QByteArray joined;
    for (const QByteArray& one : std::as_const(*packets)) {
        joined.append(one);
    }
    return joined;
}

QList<QByteArray> OpusEncoder::flushPackets()
{
    if (m_aacFallback) {
        QByteArray frames = m_aacFallback->flush();
        return frames.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{std::move(frames)};
    }
    if (!m_state || m_finished) {
        return {};
    }
    // Set before anything can return, so a second flush adds no more silence and later audio is
    // refused.
    m_finished = true;
    if (m_framesEncoded == 0 && m_assembler->isEmpty()) {
        return {};
    }

    // libopus gives out each sample preSkip() samples after it took it in, so the last audio is
    // still inside the coder: frames of silence push it out.
    QList<QByteArray> packets;
    // Counts the samples per channel that must still go in before the last audio comes out.
    // Example with 960-sample frames: 800 pending and a look-ahead of 312 make 1112; the first
    // frame leaves 152, the second leaves -808, so two packets are made and 808 samples are
    // padding. An exact multiple ends at 0 with no padding.
    int samplesToPushOut = m_assembler->pendingFrames() + m_preSkip;
    while (samplesToPushOut > 0) {
        m_assembler->padWithSilence();
        const int length = encodeFrame();
        if (length < 0) {
            // Keeps the packets made so far; the trailing padding stays 0.
            return packets;
        }
        if (length > 0) {
            packets.append(packet(length));
        }
        samplesToPushOut -= m_frameSize;
    }
    m_trailingPadding = -samplesToPushOut;
    return packets;
}

QByteArray OpusEncoder::flush()
{
    const QList<QByteArray> packets = flushPackets();
    QByteArray joined;
    for (const QByteArray& one : packets) {
        joined.append(one);
    }
    return joined;
}

void OpusEncoder::updateBitrate(int bitrate)
{
    if (!m_state) {
        return;
    }
    if (opus_encoder_ctl(
            m_state.get(), OPUS_SET_BITRATE_REQUEST, static_cast<opus_int32>(bitrate)) == OPUS_OK) {
        // Written only after libopus agreed, so bitrate() keeps the old value on refusal.
        m_bitrate = bitrate;
    }
}

int OpusEncoder::encodeFrame()
{
    // Interleaves before clearing, because clearing discards the planar samples. The assembler is
    // then empty even when the encode fails, so a bad frame is not tried twice.
    m_assembler->interleave(m_interleaved);
    m_assembler->clear();
    // The frame size counts samples per channel, so stereo passes 960 although the array holds
    // 1920 values.
    const opus_int32 length = opus_encode_float(
        m_state.get(), m_interleaved.data(), m_frameSize, m_outputArea.data(), kMaxPacketBytes);
    if (length >= 0) {
        ++m_framesEncoded;
    }
    return static_cast<int>(length);
}

// Copies the bytes, since the next encodeFrame() overwrites the output area.
QByteArray OpusEncoder::packet(int length) const
{
    return QByteArray(reinterpret_cast<const char*>(m_outputArea.data()), length);
}

} // namespace zelvor::encoding
