/*
 * Encodes interleaved float audio to AAC and muxes it into an M4A file through FFmpeg. create()
 * sets up muxer, encoder, stream and frame before it opens the file and writes the header. Each
 * write() then turns its samples into one planar frame, and encode() passes the resulting packets
 * to the muxer. finish() must come last: it drains the encoder, writes the trailer and closes the
 * file, while the destructor just releases what is held.
 */
#include "recordings/internal/m4a_writer.h"

#include "encoding/ffmpeg_log.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <array>

namespace zelvor::recordings::internal {

namespace {

// av_strerror() fills the buffer with a generic text even for codes it does not know, so its
// result needs no check.
QString describe(int status)
{
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text = {};
    av_strerror(status, text.data(), text.size());
    return QString::fromUtf8(text.data());
}

// The answer to every refusal before the file is opened; later failures carry FFmpeg's own text.
common::Unexpected<ExportError> noSession()
{
    return common::Unexpected(
        ExportError{ExportError::Kind::noExportSession, QString::fromLatin1(kNoExportSessionText)});
}

} // namespace

common::Expected<std::unique_ptr<M4aWriter>, ExportError>
M4aWriter::create(const QString& path, int sampleRate, int channels)
{
    // A channel count of zero would also become a divisor in write().
    if (sampleRate <= 0 || channels <= 0) {
        return noSession();
    }
    encoding::installFfmpegLogHandler();
    // The constructor is private, so std::make_unique cannot reach it. From here on, each early
    // return frees the partly built writer through its destructor.
    std::unique_ptr<M4aWriter> writer(new M4aWriter);
    writer->m_channels = channels;
    const QByteArray encodedPath = QFile::encodeName(path);

    // The muxer is named explicitly, so the extension of the path does not choose the format.
    if (avformat_alloc_output_context2(
            &writer->m_format, nullptr, "ipod", encodedPath.constData()) < 0) {
        return noSession();
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        return noSession();
    }
    writer->m_codec = avcodec_alloc_context3(codec);
    writer->m_frame = av_frame_alloc();
    writer->m_packet = av_packet_alloc();
    if (writer->m_codec == nullptr || writer->m_frame == nullptr || writer->m_packet == nullptr) {
        return noSession();
    }
    AVCodecContext* context = writer->m_codec;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = sampleRate;
    // One tick per audio frame, which lets write() use its running frame count as the timestamp.
    context->time_base = AVRational{1, sampleRate};
    context->bit_rate = kBitratePerChannel * channels;
    av_channel_layout_default(&context->ch_layout, channels);
    // Such muxers keep the codec setup in the file header. The flag must be set before
    // avcodec_open2(), which prepares that data.
    if ((writer->m_format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // Refuses rates and layouts AAC has no place for.
    if (avcodec_open2(context, codec, nullptr) < 0) {
        return noSession();
    }
    writer->m_stream = avformat_new_stream(writer->m_format, nullptr);
    // Copied after opening, when the encoder has filled in its setup data.
    if (writer->m_stream == nullptr ||
        avcodec_parameters_from_context(writer->m_stream->codecpar, context) < 0) {
        return noSession();
    }
    writer->m_stream->time_base = context->time_base;

    AVFrame* frame = writer->m_frame;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = sampleRate;
    // Allocates for a full encoder frame; write() may later lower nb_samples for a short last one.
    frame->nb_samples = context->frame_size;
    if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 ||
        av_frame_get_buffer(frame, 0) < 0) {
        return noSession();
    }

    // Opened last, so audio that the encoder refuses leaves an existing file untouched.
    if (const int status =
            avio_open(&writer->m_format->pb, encodedPath.constData(), AVIO_FLAG_WRITE);
        status < 0) {
        return common::Unexpected(ExportError{ExportError::Kind::failed, describe(status)});
    }
    // Set before the header is written, so the destructor closes the file if that fails.
    writer->m_fileOpen = true;
    if (const int status = avformat_write_header(writer->m_format, nullptr); status < 0) {
        return common::Unexpected(ExportError{ExportError::Kind::failed, describe(status)});
    }
    return writer;
}

// Frees whatever create() got to; the FFmpeg free functions accept null. The file is closed first
// because avformat_free_context() does not do it.
M4aWriter::~M4aWriter()
{
    if (m_fileOpen) {
        avio_closep(&m_format->pb);
    }
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_codec);
    avformat_free_context(m_format);
}

int M4aWriter::frameSize() const
{
    return m_codec->frame_size;
}

common::Expected<void, QString> M4aWriter::write(std::span<const float> interleaved)
{
    const auto channels = static_cast<std::size_t>(m_channels);
    // Samples to frames: 2048 stereo samples are 1024 frames.
    const auto frames = static_cast<int>(interleaved.size() / channels);
    if (frames == 0) {
        return {};
    }
    // The encoder may still hold a reference to the previous frame's data; this gives the frame a
    // buffer of its own before it is overwritten.
    if (const int status = av_frame_make_writable(m_frame); status < 0) {
        return common::Unexpected(describe(status));
    }
    m_frame->nb_samples = frames;
    for (std::size_t c = 0; c < channels; ++c) {
        auto* plane = reinterpret_cast<float*>(m_frame->extended_data[c]);
        for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) {
            // Splits the channels into planes: in stereo, frame 3 of channel 1 is sample 3 * 2 + 1
            // = 7.
            plane[i] = interleaved[i * channels + c];
        }
    }
    // Full frames of 1024 get the timestamps 0, 1024, 2048 and so on.
    m_frame->pts = m_framesWritten;
    m_framesWritten += frames;
    return encode(m_frame);
}

common::Expected<void, QString> M4aWriter::finish()
{
    // The flush ends the encoder's input, so no write() may follow.
    if (auto flushed = encode(nullptr); !flushed) {
        return flushed;
    }
    if (const int status = av_write_trailer(m_format); status < 0) {
        return common::Unexpected(describe(status));
    }
    // Cleared before closing, since avio_closep() releases the handle even when it reports an
    // error. Its status matters because buffered bytes may reach the disk only now.
    m_fileOpen = false;
    if (const int status = avio_closep(&m_format->pb); status < 0) {
        return common::Unexpected(describe(status));
    }
    return {};
}

common::Expected<void, QString> M4aWriter::encode(AVFrame* frame)
{
    if (const int status = avcodec_send_frame(m_codec, frame); status < 0) {
        return common::Unexpected(describe(status));
    }
    for (;;) {
        const int status = avcodec_receive_packet(m_codec, m_packet);
        // Both are normal ends: EAGAIN means the encoder wants more input, EOF that the flush is
        // complete. Draining until then leaves room for the next frame.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return {};
        }
        if (status < 0) {
            return common::Unexpected(describe(status));
        }
        // The muxer may have changed the stream's time base while writing the header, so
        // timestamps are converted from the encoder's.
        av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        // Takes the packet's data over and leaves the packet blank.
        if (const int written = av_interleaved_write_frame(m_format, m_packet); written < 0) {
            return common::Unexpected(describe(written));
        }
    }
}

} // namespace zelvor::recordings::internal
