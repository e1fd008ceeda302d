#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace zelvor::encoding {

/// Wraps the Opus packets of one stream into an Ogg logical bitstream (RFC 3533) carrying Opus
/// (RFC 7845): the two header pages ("OpusHead" on the beginning-of-stream page, then
/// "OpusTags"), then one page per audio packet. Granule positions count 48 kHz samples, as
/// RFC 7845 has it, whatever the rate the packets' durations are given in.
///
/// The newest audio page is held back until the next packet or the end, so that the end of
/// the stream can be marked on the page of the last real packet (and its granule position
/// trimmed to where the audio ends): muxPacket() answers the previous packet's page, and
/// writeFooter() the last one with the end-of-stream flag. No page ever carries an empty packet,
/// which Opus readers reject.
///
/// Thread: one at a time: the main thread while the pipeline starts (writeHeader()), then the
/// pipeline's encode worker.
class OggMuxer final
{
public:
    /// The longest packet one page can carry (255 lacing values).
    static constexpr int kMaxPacketBytes = 255 * 255 - 1;
    /// The text that names this program in "OpusTags".
    static constexpr char kVendor[] = "ZelvorBroadcaster";

    /// A muxer for a stream of `channels` channels (0 to 255) whose packet durations are given
    /// in samples at `sampleRate` (48000 Hz for the stream; a rate of 0 or less counts as
    /// 48000), with `preSkip` samples at that rate to discard at the start. Picks a random
    /// serial number.
    OggMuxer(int channels = 2, int sampleRate = 48000, int preSkip = 3840);

    /// The two header pages joined: "OpusHead" (page 0, beginning of stream) and "OpusTags"
    /// (page 1), both at granule position 0; 108 bytes.
    QByteArray writeHeader();

    /// Takes the next audio packet (1 to kMaxPacketBytes bytes) of `samplesPerPacket` samples at
    /// the muxer's rate and holds its page back; answers the page of the packet held before
    /// (empty for the first packet, and after writeFooter()).
    QByteArray muxPacket(const QByteArray& packet, int samplesPerPacket = 960);

    /// Ends the stream: answers the held page with the end-of-stream flag, its granule position
    /// lowered by `trailingPadding` samples at the muxer's rate (silence after the audio's end;
    /// never below the previous page's). When no audio packet came, the end goes on a page with
    /// one 20 ms Opus frame of silence whose granule position keeps nothing for playback. Empty
    /// on any later call.
    QByteArray writeFooter(int trailingPadding = 0);

    std::uint32_t serialNumber() const { return m_serialNumber; }
    /// Number of the next page built.
    std::uint32_t pageSequenceNumber() const { return m_pageSequenceNumber; }
    /// Granule position of the newest packet taken, in 48 kHz samples.
    std::int64_t granulePosition() const { return m_heldGranule; }

private:
    QByteArray buildOpusHead() const;
    static QByteArray buildOpusTags();
    QByteArray wrapInOggPage(QByteArrayView packet,
                             std::int64_t granule,
                             bool isBeginOfStream,
                             bool isEndOfStream);
    std::int64_t toGranule(std::int64_t samples) const;
    // The pre-skip "OpusHead" carries: in 48 kHz samples, limited to 16 bits.
    std::int64_t headerPreSkip() const;

    const std::uint32_t m_serialNumber;
    const int m_channels;
    const int m_sampleRate;
    const int m_preSkip;
    std::uint32_t m_pageSequenceNumber = 0;
    std::int64_t m_sampleCount = 0; // of every packet taken, at m_sampleRate

    QByteArray m_heldPacket;
    std::int64_t m_heldGranule = 0;
    std::int64_t m_releasedGranule = 0; // of the last audio page answered
    bool m_holding = false;
    bool m_ended = false;
};

} // namespace zelvor::encoding
