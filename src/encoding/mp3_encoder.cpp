/*
 * Cuts PCM into blocks of 1152 frames, passes them to LAME and hands on complete MP3 frames, or
 * delegates to an AAC encoder when LAME could not be set up. create() installs one of the two
 * coders, and the choice holds for the encoder's life. On the LAME path encode() fills the
 * assembler, encodePending() empties it into LAME, and append() cuts the resulting bytes at frame
 * boundaries, keeping the rest in m_partialFrame between calls. flush() sends the short last block
 * the same way, then drains LAME.
 */
#include "encoding/mp3_encoder.h"

#include "common/logging.h"
#include "encoding/internal/frame_assembler.h"
#include "encoding/internal/lame_coder.h"

#include <array>
#include <cerrno>

namespace zelvor::encoding {

ZELVOR_LOGGING_CATEGORY(lcMP3Encoder, "MP3Encoder")

namespace {

using namespace Qt::StringLiterals;

/// The length of the MPEG-1, -2 or -2.5 Layer III frame whose header starts `bytes`; 0 when no
/// whole header does.
qsizetype frameLength(QByteArrayView bytes)
{
    if (bytes.size() < 4) {
        return 0;
    }
    const auto byte = [bytes](qsizetype i) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
    };
    const unsigned version = (byte(1) >> 3) & 0x3U; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const unsigned layer = (byte(1) >> 1) & 0x3U;   // 1: Layer III
    // The sync pattern is eleven set bits: all of byte 0 and the top three of byte 1. Version 1 is
    // reserved.
    if (byte(0) != 0xFFU || (byte(1) & 0xE0U) != 0xE0U || version == 1 || layer != 1) {
        return 0;
    }
    static constexpr std::array<int, 16> kMpeg1Kbps{
        0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr std::array<int, 16> kMpeg2Kbps{
        0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static constexpr std::array<int, 4> kMpeg1Rates{44100, 48000, 32000, 0};
    // Index 0 (free format) and index 15 (invalid) both read 0 here and are refused below, as is
    // the reserved rate index 3.
    const int kbps = (version == 3 ? kMpeg1Kbps : kMpeg2Kbps).at(byte(2) >> 4);
    const int divisor = version == 3 ? 1 : (version == 2 ? 2 : 4);
    const int rate = kMpeg1Rates.at((byte(2) >> 2) & 0x3U) / divisor;
    if (kbps == 0 || rate == 0) {
        return 0;
    }
    const int padding = static_cast<int>((byte(2) >> 1) & 0x1U);
    // A frame's samples per channel divided by 8 give the factor: 1152 / 8 = 144 for MPEG-1, 576 /
    // 8 = 72 otherwise. MPEG-1 at 128 kbit/s and 44100 Hz gives 417 bytes, or 418 with padding.
    return (version == 3 ? 144 : 72) * kbps * 1000 / rate + padding;
}

} // namespace

QString MP3EncoderError::description() const
{
    switch (reason) {
    case Reason::encodingFailed:
        return u"MP3 encoding failed (OSStatus: %1)"_s.arg(status);
    case Reason::initializationFailed:
        return u"Failed to initialize MP3 encoder"_s;
    case Reason::aacFallbackFailed:
        return aacError ? aacError->description() : QString();
    }
    return {};
}

// Leaves both coders null; create() must install one before the encoder is handed out.
MP3Encoder::MP3Encoder(int sampleRate, int channels, int bitrate)
    : m_sampleRate(sampleRate), m_channels(channels), m_bitrate(bitrate),
      m_assembler(std::make_unique<internal::FrameAssembler>(channels, kFrameSize))
{}

// Defined here because the header only forward-declares the assembler and the coder, and
// unique_ptr needs the complete types to delete them.
MP3Encoder::~MP3Encoder() = default;

common::Expected<std::unique_ptr<MP3Encoder>, MP3EncoderError>
MP3Encoder::create(int sampleRate, int channels, int bitrate)
{
    return create(sampleRate, channels, bitrate, &internal::LameCoder::create);
}

common::Expected<std::unique_ptr<MP3Encoder>, MP3EncoderError>
MP3Encoder::create(int sampleRate, int channels, int bitrate, const LameFactory& makeLame)
{
    auto lame = makeLame(sampleRate, channels, bitrate);
    if (lame) {
        std::unique_ptr<MP3Encoder> encoder(new MP3Encoder(sampleRate, channels, bitrate));
        encoder->m_lame = std::move(*lame);
        if (const int status = encoder->m_lame->bitrateStatus(); status != 0) {
            qCWarning(lcMP3Encoder,
                      "Could not set MP3 bitrate to %ld: status %d. Using default.",
                      static_cast<long>(bitrate),
                      status);
        }
        // Sized for one block, which is the most encodePending() ever passes to LAME in a call.
        encoder->m_outputArea.resize(
            static_cast<std::size_t>(internal::LameCoder::worstCaseOutputBytes(kFrameSize)));
        qCInfo(lcMP3Encoder,
               "MP3 encoder initialized: %ldHz, %ldch, %ldbps",
               static_cast<long>(sampleRate),
               static_cast<long>(channels),
               static_cast<long>(bitrate));
        return encoder;
    }

    qCWarning(lcMP3Encoder,
              "MP3 encoding not available (OSStatus: %d). Falling back to AAC encoder.",
              lame.error());
    auto fallback = AACEncoder::create(sampleRate, channels, bitrate);
    if (!fallback) {
        return common::Unexpected(
            MP3EncoderError{MP3EncoderError::Reason::initializationFailed, 0, std::nullopt});
    }
    // m_lame stays null and the output area empty in this mode, so encode(), flush() and
    // pendingSampleCount() test for the fallback before anything else.
    std::unique_ptr<MP3Encoder> encoder(new MP3Encoder(sampleRate, channels, bitrate));
    encoder->m_aacFallback = std::move(*fallback);
    qCInfo(lcMP3Encoder,
           "MP3 encoder initialized in AAC fallback mode: %ldHz, %ldch, %ldbps",
           static_cast<long>(sampleRate),
           static_cast<long>(channels),
           static_cast<long>(bitrate));
    return encoder;
}

int MP3Encoder::pendingSampleCount() const
{
    return m_aacFallback ? m_aacFallback->pendingSampleCount()
                         : m_assembler->pendingFrames() * m_channels;
}

common::Expected<QByteArray, MP3EncoderError>
MP3Encoder::encode(const common::AudioBuffer& pcmBuffer)
{
    // Tested before the channel count, so an empty buffer is never an error.
    if (pcmBuffer.frameCount() == 0 || pcmBuffer.channelCount() == 0) {
        return QByteArray();
    }
    if (m_aacFallback) {
        auto frames = m_aacFallback->encode(pcmBuffer);
        if (!frames) {
            return common::Unexpected(
                MP3EncoderError{MP3EncoderError::Reason::aacFallbackFailed, 0, frames.error()});
        }
        return std::move(*frames);
    }
    if (m_finished) {
        return QByteArray();
    }
    // Frames already encoded in this call are lost with the local output when this error is
    // returned.
    const auto failed = [this](int status) {
        m_assembler->clear();
        return common::Unexpected(
            MP3EncoderError{MP3EncoderError::Reason::encodingFailed, status, std::nullopt});
    };
    // Must come before append(), which requires matching channel counts.
    if (pcmBuffer.channelCount() != m_channels) {
        return failed(-EINVAL);
    }

    QByteArray output;
    int offset = 0;
    // From an empty assembler, 3000 frames make two blocks of 1152 and leave 696 waiting. Each
    // full block is cleared at once, so append() always takes at least one frame and the loop
    // ends.
    while (offset < pcmBuffer.frameCount()) {
        offset += m_assembler->append(pcmBuffer, offset);
        if (m_assembler->isFull()) {
            if (const int status = encodePending(output); status < 0) {
                return failed(status);
            }
        }
    }
    return output;
}

QByteArray MP3Encoder::flush()
{
    if (m_aacFallback) {
        return m_aacFallback->flush();
    }
    if (m_finished) {
        return {};
    }
    // Set before the work, so a flush that fails ends the encoder too.
    m_finished = true;

    // LAME pads the last part itself, to whole frames of its own (which lie one look-ahead
    // later than ours), so the pending samples go in as they are.
    QByteArray output;
    int status = 0;
    if (!m_assembler->isEmpty()) {
        status = encodePending(output);
    }
    // Skipped when the last block already failed; that status is then the one logged.
    if (status >= 0) {
        status = m_lame->flush(m_outputArea);
        if (status > 0) {
            append(status, output);
        }
        // The flush ends LAME's last frame: nothing can be left but what is not a frame at all.
        output.append(m_partialFrame);
        m_partialFrame.clear();
    }
    if (status < 0) {
        const QString description =
            MP3EncoderError{MP3EncoderError::Reason::encodingFailed, status, std::nullopt}
                .description();
        qCWarning(lcMP3Encoder, "Flush encoding error: %s", qUtf8Printable(description));
        return {};
    }
    return output;
}

int MP3Encoder::encodePending(QByteArray& output)
{
    const float* left = m_assembler->channel(0).data();
    // Mono passes the left plane twice, as there is no second plane to ask the assembler for.
    const float* right = m_channels > 1 ? m_assembler->channel(1).data() : left;
    const int written = m_lame->encode(left, right, m_assembler->pendingFrames(), m_outputArea);
    // Comes after the encode call, whose pointers lead into the assembler's storage, and runs on
    // failure too, so the next block starts empty.
    m_assembler->clear();
    if (written > 0) {
        append(written, output);
    }
    return written < 0 ? written : 0;
}

void MP3Encoder::append(int byteCount, QByteArray& output)
{
    m_partialFrame.append(reinterpret_cast<const char*>(m_outputArea.data()), byteCount);
    const QByteArrayView staged(m_partialFrame);
    qsizetype whole = 0;
    // Steps from header to header. With frames of 417 and 418 bytes in 1000 staged bytes, whole
    // ends at 835 and 165 bytes wait for the next call.
    while (true) {
        const qsizetype length = frameLength(staged.sliced(whole));
        if (length == 0 || whole + length > staged.size()) {
            break;
        }
        whole += length;
    }
    // Fewer than 4 bytes may still be the start of a header, so they wait.
    if (whole == 0 && frameLength(staged) == 0 && staged.size() >= 4) {
        // Not a frame header: LAME's output is passed on as it is rather than held forever.
        whole = staged.size();
    }
    // The view points into m_partialFrame, so the bytes must be copied out before remove() changes
    // it.
    output.append(staged.first(whole));
    m_partialFrame.remove(0, whole);
}

} // namespace zelvor::encoding
