/*
 * Turns PCM buffers of varying length into ADTS frames through libavcodec. encode() fills the
 * assembler; whenever that is full, sendFrame() copies it into the one reused AVFrame and
 * receivePackets() collects what the coder has ready, with a header before each packet. flush()
 * sends the remainder down the same path and then signals the end, after which both calls answer
 * empty results. create() hands out an encoder once the codec is open and the frame has its
 * buffer, so the other methods use them without checking.
 */
#include "encoding/aac_encoder.h"

#include "common/logging.h"
#include "encoding/adts_header.h"
#include "encoding/ffmpeg_log.h"
#include "encoding/internal/frame_assembler.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <cerrno>
#include <cstring>

namespace zelvor::encoding {

ZELVOR_LOGGING_CATEGORY(lcAACEncoder, "AACEncoder")

namespace {

using namespace Qt::StringLiterals;

// Answered by the coder when it needs more input before it can give another packet;
// receivePackets() takes it as a normal end.
constexpr int kTryAgain = AVERROR(EAGAIN);
constexpr int kInvalidArgument = AVERROR(EINVAL);

} // namespace

QString AACEncoderError::description() const
{
    switch (reason) {
    case Reason::initializationFailed:
        return u"Failed to initialize AAC encoder (OSStatus: %1)"_s.arg(status);
    case Reason::encodingFailed:
        return u"AAC encoding failed (OSStatus: %1)"_s.arg(status);
    }
    return {};
}

void AACEncoder::CodecDeleter::operator()(AVCodecContext* context) const
{
    // libavcodec sets the pointer it is given to null; here that is this function's own copy,
    // which leaves the unique_ptr untouched.
    avcodec_free_context(&context);
}

void AACEncoder::CodecDeleter::operator()(AVFrame* frame) const
{
    av_frame_free(&frame);
}

void AACEncoder::CodecDeleter::operator()(AVPacket* packet) const
{
    av_packet_free(&packet);
}

AACEncoder::AACEncoder(int sampleRate, int channels, int bitrate)
    : m_sampleRate(sampleRate), m_channels(channels), m_bitrate(bitrate),
      m_assembler(std::make_unique<internal::FrameAssembler>(channels, kFrameSize))
{}

AACEncoder::~AACEncoder() = default;

int AACEncoder::pendingSampleCount() const
{
    return m_assembler->pendingFrames() * m_channels;
}

common::Expected<std::unique_ptr<AACEncoder>, AACEncoderError>
AACEncoder::create(int sampleRate, int channels, int bitrate)
{
    const auto failed = [](int status) {
        return common::Unexpected(
            AACEncoderError{AACEncoderError::Reason::initializationFailed, status});
    };
    // The ADTS header's channel configuration describes mono and stereo as they are; other
    // layouts would need a program configuration element.
    if (sampleRate <= 0 || channels < 1 || channels > 2 || bitrate <= 0) {
        return failed(kInvalidArgument);
    }
    installFfmpegLogHandler();
    // The native encoder by name: another AAC encoder that happens to be installed must not take
    // its place.
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        return failed(AVERROR_ENCODER_NOT_FOUND);
    }

    // The constructor is private, so make_unique cannot reach it. From here on, an early return
    // destroys the encoder, and the deleters release whatever was already allocated.
    std::unique_ptr<AACEncoder> encoder(new AACEncoder(sampleRate, channels, bitrate));
    encoder->m_context.reset(avcodec_alloc_context3(codec));
    encoder->m_frame.reset(av_frame_alloc());
    encoder->m_packet.reset(av_packet_alloc());
    if (!encoder->m_context || !encoder->m_frame || !encoder->m_packet) {
        return failed(AVERROR(ENOMEM));
    }

    AVCodecContext* context = encoder->m_context.get();
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = sampleRate;
    // One tick is one sample per channel, the unit in which sendFrame() counts pts.
    context->time_base = AVRational{1, sampleRate};
    av_channel_layout_default(&context->ch_layout, channels);
    context->bit_rate = bitrate;
    context->profile = FF_PROFILE_AAC_LOW;
    // No global header: every packet is a raw data block that the ADTS header describes.
    if (const int status = avcodec_open2(context, codec, nullptr); status < 0) {
        return failed(status);
    }

    AVFrame* frame = encoder->m_frame.get();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = sampleRate;
    frame->nb_samples = kFrameSize;
    if (const int status = av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        status < 0) {
        return failed(status);
    }
    // Format, sample count and channel layout must be set by now, because the size of the planes
    // is derived from them: 1024 floats, or 4096 bytes, per channel.
    if (const int status = av_frame_get_buffer(frame, 0); status < 0) {
        return failed(status);
    }

    qCInfo(lcAACEncoder,
           "AAC encoder initialized: %ldHz, %ldch, %ldbps",
           static_cast<long>(sampleRate),
           static_cast<long>(channels),
           static_cast<long>(bitrate));
    return encoder;
}

common::Expected<QByteArray, AACEncoderError>
AACEncoder::encode(const common::AudioBuffer& pcmBuffer)
{
    // Tested before the channel counts are compared, so a buffer without channels is an empty
    // answer and not an error.
    if (m_finished || pcmBuffer.frameCount() == 0 || pcmBuffer.channelCount() == 0) {
        return QByteArray();
    }
    // Clearing the assembler lets the next call start on a frame boundary, without samples from
    // before the failure.
    const auto failed = [this](int status) {
        m_assembler->clear();
        return common::Unexpected(AACEncoderError{AACEncoderError::Reason::encodingFailed, status});
    };
    if (pcmBuffer.channelCount() != m_channels) {
        return failed(kInvalidArgument);
    }

    QByteArray output;
    int offset = 0;
    // append() answers how many frames it took, which moves offset on. With nothing pending, 2500
    // frames go in as 1024, 1024 and 452: two frames are encoded and 452 samples per channel stay
    // for the next call. A full assembler is emptied in the same round, so there is room again for
    // the next append().
    while (offset < pcmBuffer.frameCount()) {
        offset += m_assembler->append(pcmBuffer, offset);
        if (m_assembler->isFull()) {
            if (const int status = encodeOneFrame(false, output); status < 0) {
                return failed(status);
            }
        }
    }
    return output;
}

QByteArray AACEncoder::flush()
{
    if (m_finished) {
        return {};
    }
    // Set before any work, so a flush that fails ends the stream too.
    m_finished = true;

    QByteArray output;
    int status = 0;
    if (!m_assembler->isEmpty()) {
        m_assembler->padWithSilence();
        status = encodeOneFrame(false, output);
    }
    // The coder holds back the last frame it was given; signalling the end gives it back.
    if (status == 0 && m_framesSent > 0) {
        // Skipped when no frame was ever sent, as the coder then holds nothing to give back.
        status = encodeOneFrame(true, output);
    }
    // Packets already collected in output are dropped as well, even if only the draining step
    // failed.
    if (status < 0) {
        m_assembler->clear();
        const QString description =
            AACEncoderError{AACEncoderError::Reason::encodingFailed, status}.description();
        qCWarning(lcAACEncoder, "Flush encoding error: %s", qUtf8Printable(description));
        return {};
    }
    return output;
}

int AACEncoder::encodeOneFrame(bool endOfStream, QByteArray& output)
{
    if (const int status = sendFrame(endOfStream); status < 0) {
        return status;
    }
    return receivePackets(output);
}

int AACEncoder::sendFrame(bool endOfStream)
{
    if (endOfStream) {
        // A null frame puts the coder into draining, and it accepts no further frames afterwards.
        // flush() has set m_finished by then, which keeps encode() from sending one.
        return avcodec_send_frame(m_context.get(), nullptr);
    }
    AVFrame* frame = m_frame.get();
    // The coder copies what it is given, so the frame's buffer is normally ours again here.
    if (const int status = av_frame_make_writable(frame); status < 0) {
        return status;
    }
    // The sample format is planar, so each channel has its own plane. The assembler must be full
    // or padded here, since the number of bytes copied comes from its span.
    for (int c = 0; c < m_channels; ++c) {
        const std::span<const float> plane = m_assembler->channel(c);
        std::memcpy(frame->extended_data[c], plane.data(), plane.size_bytes());
    }
    // The first sample's position in the stream: the third frame, sent when m_framesSent is 2,
    // gets 2048.
    frame->pts = m_framesSent * kFrameSize;
    // The samples now live in the frame, so they count as consumed even if the coder refuses it;
    // m_framesSent grows only when it is accepted.
    m_assembler->clear();
    const int status = avcodec_send_frame(m_context.get(), frame);
    if (status >= 0) {
        ++m_framesSent;
    }
    return status;
}

int AACEncoder::receivePackets(QByteArray& output)
{
    AVPacket* packet = m_packet.get();
    for (;;) {
        // One frame may yield no packet or several, so this asks until the coder wants input or,
        // after the end was signalled, has nothing left. Stopping earlier could make the coder
        // refuse the next frame.
        const int status = avcodec_receive_packet(m_context.get(), packet);
        if (status == kTryAgain || status == AVERROR_EOF) {
            return 0;
        }
        if (status < 0) {
            return status;
        }
        const AdtsHeader header = buildADTSHeader(packet->size, m_sampleRate, m_channels);
        output.reserve(output.size() + kAdtsHeaderSize + packet->size);
        output.append(reinterpret_cast<const char*>(header.data()), kAdtsHeaderSize);
        output.append(reinterpret_cast<const char*>(packet->data), packet->size);
        // Releases the packet's data, already copied into output, and keeps the AVPacket itself
        // for the next round.
        av_packet_unref(packet);
    }
}

} // namespace zelvor::encoding
