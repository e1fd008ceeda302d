#pragma once

#include "audio/internal/silence_episodes.h"
#include "common/expected.h"
#include "common/realtime/spsc_ring_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace zelvor::audio::internal {

/// Appends interleaved frames of `channels` samples to ring, as many as fit; null data appends
/// silence. Answers how many frames it took. Real-time safe.
inline std::size_t writeFrames(common::SpscRingBuffer<float>& ring,
                               std::size_t channels,
                               const float* interleaved,
                               std::size_t frames)
{
    if (interleaved) {
        return ring.write(interleaved, frames * channels) / channels;
    }
    static constexpr float kSilence[256] = {};
    const std::size_t chunk = std::size(kSilence) / channels;
    std::size_t taken = 0;
    while (taken < frames) {
        const std::size_t want = std::min(chunk, frames - taken);
        const std::size_t got = ring.write(kSilence, want * channels) / channels;
        taken += got;
        if (got < want) {
            break;
        }
    }
    return taken;
}

/// Throws away up to `frames` of the oldest interleaved frames of `channels` samples in ring.
/// Real-time safe.
inline void
discardFrames(common::SpscRingBuffer<float>& ring, std::size_t channels, std::size_t frames)
{
    float sink[256];
    const std::size_t chunk = std::size(sink) / channels * channels;
    std::size_t samples = frames * channels;
    while (samples > 0) {
        const std::size_t got = ring.read(sink, std::min(samples, chunk));
        if (got == 0) {
            break;
        }
        samples -= got;
    }
}

/// Interleaved frames on their way from a stream callback (the producer) to the capture cycle
/// (the consumer), with the policy of a jitter buffer on the reading side:
/// - at the start, and after it ran dry, it gives silence until it holds its reserve (first
///   primeFrames), so a stream that delivers in bursts of its own size, or late against the
///   consumer's clock, does not leave a gap in every cycle;
/// - each time it runs dry, the reserve doubles, up to maxPrimeFrames: a
///   stream whose deliveries wander further against the consumer than the reserve covers (a
///   loaded machine, a sound server that hands on in its own rhythm) costs one gap, not one
///   every few seconds;
/// - when it holds more than the reserve plus (highWaterFrames - primeFrames), it drops the
///   oldest frames down to the reserve, so a source whose clock runs a little fast never makes
///   the capture lag.
/// Frames that do not fit are dropped on the writing side and counted.
///
/// Silence that stands in for the audio of a stream still playing is counted as starved
/// (starvedFrames(), starvations()): a gap the server reports (null data), and the silence from
/// the moment the FIFO runs dry until its frames play again, as far as the stream goes on
/// delivering meanwhile. One that, once run dry, delivers nothing for longer than the largest
/// reserve has stopped (paused, ended): the silence after its last delivery is not counted, nor
/// is the silence before the first reserve fills. With reportEpisodesTo(), each gap and each
/// run-dry, once over, also goes there as an episode with its length, and so do the frames it
/// dropped (those that did not fit, those trimmed): one episode for the drops of consecutive
/// reads, told by the first read that finds none new, or by clear().
///
/// Thread: write() on one producer thread; the rest on one consumer thread; the counters on
/// any; prefault() on any but a real-time thread; reportEpisodesTo() before either side runs.
/// Nothing else allocates, locks or waits after construction.
class FrameFifo final
{
public:
    /// maxPrimeFrames below primeFrames (the default) keeps the reserve fixed.
    FrameFifo(std::size_t channels,
              std::size_t capacityFrames,
              std::size_t primeFrames,
              std::size_t highWaterFrames,
              std::size_t maxPrimeFrames = 0)
        : m_channels(channels), m_initialPrime(primeFrames),
          m_maxPrime(std::max(primeFrames, maxPrimeFrames)),
          m_headroom(highWaterFrames > primeFrames ? highWaterFrames - primeFrames : 0),
          m_prime(primeFrames), m_ring(channels * capacityFrames)
    {}

    /// The same FIFO with its storage out of memory until prefault() or its first write (see
    /// common::kDeferredStorage): for one that may never be used.
    FrameFifo(common::DeferredStorage deferred,
              std::size_t channels,
              std::size_t capacityFrames,
              std::size_t primeFrames,
              std::size_t highWaterFrames,
              std::size_t maxPrimeFrames)
        : m_channels(channels), m_initialPrime(primeFrames),
          m_maxPrime(std::max(primeFrames, maxPrimeFrames)),
          m_headroom(highWaterFrames > primeFrames ? highWaterFrames - primeFrames : 0),
          m_prime(primeFrames), m_ring(channels * capacityFrames, deferred)
    {}

    ~FrameFifo() = default;
    FrameFifo(const FrameFifo&) = delete;
    FrameFifo& operator=(const FrameFifo&) = delete;

    /// Where each stretch of silence that stood in for the stream's audio goes as it ends: gaps
    /// from the producer's side, run-dries from the consumer's. None (the default): nowhere.
    void reportEpisodesTo(SilenceEpisodes* episodes) { m_episodes = episodes; }

    // ---- Producer -----------------------------------------------------------------------------

    /// Appends frames; null data appends silence. Returns how many frames it took.
    std::size_t write(const float* interleaved, std::size_t frames)
    {
        const std::size_t taken = append(interleaved, frames);
        if (interleaved == nullptr && frames > 0) {
            // A stretch the server could not fill: silence replaces the stream's audio there.
            m_starved.fetch_add(frames, std::memory_order_relaxed);
            m_starvations.fetch_add(1, std::memory_order_relaxed);
            if (m_episodes != nullptr) {
                m_episodes->fromAudioThread({SilenceEpisode::Cause::serverGap, frames});
            }
        }
        return taken;
    }

    /// Appends silence that stands in for no audio: a gap in a stream whose frames are not the
    /// audio but only give the beat. Neither counted as starved nor told as an episode. Returns
    /// how many frames it took.
    std::size_t writeSilence(std::size_t frames) { return append(nullptr, frames); }

    // ---- Consumer -----------------------------------------------------------------------------

    /// Reads frames into out (interleaved): with add, sums into what is there; otherwise
    /// overwrites it, with silence where nothing is available. Returns how many real frames it
    /// read.
    std::size_t read(float* out, std::size_t frames, bool add, float* scratch)
    {
        noteDrops();
        std::size_t available = m_ring.readAvailable() / m_channels;
        // Only the producer adds frames: more than the last read left means it delivered.
        noteDelivery(available > m_leftAfterRead);
        if (m_priming) {
            if (available < m_prime) {
                if (!add) {
                    std::fill_n(out, frames * m_channels, 0.0F);
                }
                m_underrun.fetch_add(frames, std::memory_order_relaxed);
                noteSilence(frames);
                m_leftAfterRead = available;
                return 0;
            }
            m_priming = false;
            endStarvation();
        }
        if (available > m_prime + m_headroom) {
            discard(available - m_prime);
            m_dropped.fetch_add(available - m_prime, std::memory_order_relaxed);
            available = m_prime;
        }
        const std::size_t n = std::min(frames, available);
        if (add) {
            const std::size_t samples = m_ring.read(scratch, n * m_channels);
            for (std::size_t i = 0; i < samples; ++i) {
                out[i] += scratch[i];
            }
        } else {
            m_ring.read(out, n * m_channels);
            std::fill(out + n * m_channels, out + frames * m_channels, 0.0F);
        }
        if (n < frames) {
            // Ran dry: the reserve was too small for this stream; wait for a larger one.
            m_priming = true;
            m_prime = std::min(m_prime * 2, m_maxPrime);
            m_underrun.fetch_add(frames - n, std::memory_order_relaxed);
            m_starving = true;
            noteSilence(frames - n);
        }
        m_leftAfterRead = available - n;
        return n;
    }

    /// Throws away everything buffered and starts over as new, with the first reserve.
    void clear()
    {
        noteDrops();
        endDropEpisode();
        discard(m_ring.readAvailable() / m_channels);
        m_priming = true;
        m_prime = m_initialPrime;
        endStarvation();
        m_leftAfterRead = 0;
    }

    std::size_t availableFrames() const { return m_ring.readAvailable() / m_channels; }
    /// The reserve it waits for after running dry.
    std::size_t reserveFrames() const { return m_prime; }

    // ---- Any thread ---------------------------------------------------------------------------

    /// Brings the storage into memory before the producer starts, so that its writes take no
    /// page fault. Not on a real-time thread (see common::SpscRingBuffer::prefault()).
    common::Expected<void, std::error_code> prefault() { return m_ring.prefault(); }

    std::uint64_t underrunFrames() const { return m_underrun.load(std::memory_order_relaxed); }
    std::uint64_t droppedFrames() const { return m_dropped.load(std::memory_order_relaxed); }
    /// Frames of silence that stood in for a playing stream's audio (see the class comment),
    /// and how many times that happened: each gap, and each time it ran dry, once it is over.
    std::uint64_t starvedFrames() const { return m_starved.load(std::memory_order_relaxed); }
    std::uint64_t starvations() const { return m_starvations.load(std::memory_order_relaxed); }

private:
    /// Appends frames (silence for null data), counting those that did not fit as dropped.
    std::size_t append(const float* interleaved, std::size_t frames)
    {
        const std::size_t taken = writeFrames(m_ring, m_channels, interleaved, frames);
        if (taken < frames) {
            m_dropped.fetch_add(frames - taken, std::memory_order_relaxed);
        }
        return taken;
    }

    void discard(std::size_t frames) { discardFrames(m_ring, m_channels, frames); }

    // Drops since the last read join the episode under way; a read that finds none ends it.
    void noteDrops()
    {
        const std::uint64_t dropped = m_dropped.load(std::memory_order_relaxed);
        if (dropped != m_droppedSeen) {
            m_dropEpisodeFrames += dropped - m_droppedSeen;
            m_droppedSeen = dropped;
        } else {
            endDropEpisode();
        }
    }

    void endDropEpisode()
    {
        if (m_dropEpisodeFrames > 0 && m_episodes != nullptr) {
            m_episodes->fromCycleThread({SilenceEpisode::Cause::dropped, m_dropEpisodeFrames});
        }
        m_dropEpisodeFrames = 0;
    }

    // The silence after running dry waits to be counted until the stream delivers again.
    void noteDelivery(bool delivered)
    {
        if (!m_starving || !delivered) {
            return;
        }
        m_starved.fetch_add(m_unconfirmedFrames, std::memory_order_relaxed);
        m_episodeFrames += m_unconfirmedFrames;
        m_unconfirmedFrames = 0;
        m_quietFrames = 0;
        m_starvationConfirmed = true;
    }

    void noteSilence(std::size_t frames)
    {
        if (!m_starving) {
            return;
        }
        m_unconfirmedFrames += frames;
        m_quietFrames += frames;
        if (m_quietFrames > m_maxPrime) {
            // Nothing came for longer than any reserve waits: the stream stopped.
            m_unconfirmedFrames = 0;
            endStarvation();
        }
    }

    void endStarvation()
    {
        if (m_starving && m_starvationConfirmed) {
            m_starvations.fetch_add(1, std::memory_order_relaxed);
            if (m_episodes != nullptr) {
                m_episodes->fromCycleThread({SilenceEpisode::Cause::ranDry, m_episodeFrames});
            }
        }
        m_starving = false;
        m_starvationConfirmed = false;
        m_episodeFrames = 0;
        m_unconfirmedFrames = 0;
        m_quietFrames = 0;
    }

    const std::size_t m_channels;
    const std::size_t m_initialPrime;
    const std::size_t m_maxPrime;
    const std::size_t m_headroom;
    std::size_t m_prime; // consumer only
    common::SpscRingBuffer<float> m_ring;
    bool m_priming = true; // consumer only
    // Consumer only: what the last read left, and the run-dry being watched.
    std::size_t m_leftAfterRead = 0;
    bool m_starving = false;
    bool m_starvationConfirmed = false; // the stream delivered since it ran dry
    std::size_t m_unconfirmedFrames = 0;
    std::size_t m_quietFrames = 0;         // since its last delivery
    std::uint64_t m_episodeFrames = 0;     // counted in the run-dry being watched
    std::uint64_t m_droppedSeen = 0;       // consumer only: drops already in an episode
    std::uint64_t m_dropEpisodeFrames = 0; // consumer only: the drops' episode under way
    SilenceEpisodes* m_episodes = nullptr;
    std::atomic<std::uint64_t> m_underrun{0};
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_starved{0};
    std::atomic<std::uint64_t> m_starvations{0};
};

} // namespace zelvor::audio::internal
