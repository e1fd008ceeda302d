#pragma once

#include "audio/internal/drop_stretch.h"
#include "audio/internal/gap_spans.h"
#include "audio/internal/run_dry_watch.h"
#include "audio/internal/silence_episodes.h"
#include "common/expected.h"
#include "common/realtime/spsc_ring_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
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

/// Appends silence for a gap, as much of it as fits, and tells `gaps` where it stands first, so
/// that the consumer never passes it unknown. What finds no room is not written: it was no audio.
/// Answers how many frames it took. On the producer thread; real-time safe.
inline std::size_t writeGap(common::SpscRingBuffer<float>& ring,
                            std::size_t channels,
                            GapSpans& gaps,
                            std::size_t frames)
{
    // Room only grows while the producer waits, so all of these fit.
    const std::size_t fits = std::min(frames, ring.writeAvailable() / channels);
    gaps.willWriteGap(fits);
    return writeFrames(ring, channels, nullptr, fits);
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
/// Frames that do not fit are dropped on the writing side and counted. Once the stream has
/// stopped for good, drain() plays what is left without waiting for a reserve.
///
/// Silence that stands in for the audio of a stream still playing is counted as starved
/// (starvedFrames(), starvations()): a gap the server reports (null data), and the silence from
/// the moment the FIFO runs dry until its frames play again, as far as the stream goes on
/// delivering meanwhile. One that, once run dry, delivers nothing for longer than the largest
/// reserve has stopped (paused, ended): the silence after its last delivery is not counted, nor
/// is the silence before the first reserve fills.
///
/// Audio thrown away is counted (droppedFrames()): what did not fit, and what was trimmed. A
/// gap's silence is no audio: the part of a gap that does not fit, or that is trimmed later, is
/// not counted as dropped (the whole gap is counted as starved already). Nor is a trim as a run-dry
/// ends, as far as it throws away the late audio of the moments the run-dry's silence counted.
///
/// With reportEpisodesTo(), each gap and each run-dry, once over, also goes there as an episode
/// with its length, and so does the audio it threw away: one episode per stretch of drops for
/// each reason (no room, trimmed), which ends once the reads have taken a second's worth of
/// frames (kCleanFramesToEndDrops) without a new drop of that reason, or at clear().
///
/// Thread: write() and writeSilence() on one producer thread; the rest on one consumer thread; the
/// counters on any; prefault() on any but a real-time thread; reportEpisodesTo() before either side
/// runs. Nothing else allocates, locks or waits after construction.
class FrameFifo final
{
public:
    /// The reads that end a stretch of drops: a second at 48000 Hz, the rate of every stream
    /// the capture carries.
    static constexpr std::size_t kCleanFramesToEndDrops = 48000;

    /// maxPrimeFrames below primeFrames (the default) keeps the reserve fixed.
    FrameFifo(std::size_t channels,
              std::size_t capacityFrames,
              std::size_t primeFrames,
              std::size_t highWaterFrames,
              std::size_t maxPrimeFrames = 0)
        : m_channels(channels), m_initialPrime(primeFrames),
          m_maxPrime(std::max(primeFrames, maxPrimeFrames)),
          m_headroom(highWaterFrames > primeFrames ? highWaterFrames - primeFrames : 0),
          m_prime(primeFrames), m_ring(channels * capacityFrames),
          m_runDry(std::max(primeFrames, maxPrimeFrames))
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
          m_prime(primeFrames), m_ring(channels * capacityFrames, deferred),
          m_runDry(std::max(primeFrames, maxPrimeFrames))
    {}

    ~FrameFifo() = default;
    FrameFifo(const FrameFifo&) = delete;
    FrameFifo& operator=(const FrameFifo&) = delete;

    /// Where each stretch of silence that stood in for the stream's audio goes as it ends: gaps
    /// from the producer's side, run-dries from the consumer's; and each stretch of audio thrown
    /// away, from the consumer's. None (the default): nowhere.
    void reportEpisodesTo(SilenceEpisodes* episodes) { m_episodes = episodes; }

    // ---- Producer -----------------------------------------------------------------------------

    /// Appends frames; null data appends silence. Returns how many frames it took.
    std::size_t write(const float* interleaved, std::size_t frames)
    {
        if (interleaved != nullptr) {
            const std::size_t taken = writeFrames(m_ring, m_channels, interleaved, frames);
            m_gaps.wroteAudio(taken);
            if (taken < frames) {
                m_overflowed.fetch_add(frames - taken, std::memory_order_relaxed);
            }
            return taken;
        }
        const std::size_t taken = writeSilence(frames);
        if (frames > 0) {
            // A stretch the server could not fill: silence replaces the stream's audio there,
            // counted once, whether it fits or not.
            m_starved.fetch_add(frames, std::memory_order_relaxed);
            m_starvations.fetch_add(1, std::memory_order_relaxed);
            if (m_episodes != nullptr) {
                m_episodes->fromAudioThread({SilenceEpisode::Cause::serverGap, frames});
            }
        }
        return taken;
    }

    /// Appends silence that stands in for no audio: a gap in a stream whose frames are not the
    /// audio but only give the beat. Neither counted as starved nor told as an episode; what
    /// does not fit is not counted as dropped. Returns how many frames it took.
    std::size_t writeSilence(std::size_t frames)
    {
        return writeGap(m_ring, m_channels, m_gaps, frames);
    }

    // ---- Consumer -----------------------------------------------------------------------------

    /// Reads frames into out (interleaved): with add, sums into what is there; otherwise
    /// overwrites it, with silence where nothing is available. Returns how many real frames it
    /// read.
    std::size_t read(float* out, std::size_t frames, bool add, float* scratch)
    {
        return take(out, frames, add, scratch, false);
    }

    /// As read(), once the producer has stopped for good (its stream ended): plays what is left
    /// without waiting for a reserve, and the silence after the last frame stands in for
    /// nothing. Returns how many real frames it read; nothing is left once that is fewer than
    /// asked for.
    std::size_t drain(float* out, std::size_t frames, bool add, float* scratch)
    {
        return take(out, frames, add, scratch, true);
    }

    /// Throws away everything buffered and starts over as new, with the first reserve.
    void clear()
    {
        noteOverflow();
        m_overflow.end(m_episodes);
        m_ranAhead.end(m_episodes);
        const std::size_t left = m_ring.readAvailable() / m_channels;
        discard(left);
        m_gaps.pass(left);
        m_priming = true;
        m_prime = m_initialPrime;
        m_runDry.end(m_episodes);
        m_leftAfterRead = 0;
    }

    /// Before the first read: the stream carries on where another stream stopped, whose reserve
    /// was `reserve`. It waits for that reserve (so the listener keeps the delay he had), and the
    /// silence until it holds it stands in for the audio, as after running dry: counted as
    /// starved once the stream delivers, not if it delivers no more. What it holds already is no
    /// new delivery.
    void carryOn(std::size_t reserve)
    {
        m_prime = std::clamp(reserve, m_initialPrime, m_maxPrime);
        m_priming = true;
        m_runDry.awaitAudio();
        m_leftAfterRead = std::numeric_limits<std::size_t>::max();
    }

    std::size_t availableFrames() const { return m_ring.readAvailable() / m_channels; }
    /// The reserve it waits for after running dry.
    std::size_t reserveFrames() const { return m_prime; }

    // ---- Any thread ---------------------------------------------------------------------------

    /// Brings the storage into memory before the producer starts, so that its writes take no
    /// page fault. Not on a real-time thread (see common::SpscRingBuffer::prefault()).
    common::Expected<void, std::error_code> prefault() { return m_ring.prefault(); }

    std::uint64_t underrunFrames() const { return m_underrun.load(std::memory_order_relaxed); }
    /// Audio thrown away: what did not fit, and what was trimmed (see the class comment).
    std::uint64_t droppedFrames() const
    {
        return m_overflowed.load(std::memory_order_relaxed) +
               m_trimmed.load(std::memory_order_relaxed);
    }
    /// Frames of silence that stood in for a playing stream's audio (see the class comment),
    /// and how many times that happened: each gap, and each time it ran dry, once it is over.
    std::uint64_t starvedFrames() const
    {
        return m_starved.load(std::memory_order_relaxed) + m_runDry.starvedFrames();
    }
    std::uint64_t starvations() const
    {
        return m_starvations.load(std::memory_order_relaxed) + m_runDry.runDries();
    }

private:
    std::size_t take(float* out, std::size_t frames, bool add, float* scratch, bool draining)
    {
        noteOverflow();
        const std::size_t n = takeFrames(out, frames, add, scratch, draining);
        m_overflow.read(frames, m_episodes);
        m_ranAhead.read(frames, m_episodes);
        return n;
    }

    std::size_t takeFrames(float* out, std::size_t frames, bool add, float* scratch, bool draining)
    {
        std::size_t available = m_ring.readAvailable() / m_channels;
        // Only the producer adds frames: more than the last read left means it delivered.
        m_runDry.delivered(available > m_leftAfterRead);
        bool primed = false;
        if (m_priming) {
            if (available < m_prime && !(draining && available > 0)) {
                if (!add) {
                    std::fill_n(out, frames * m_channels, 0.0F);
                }
                if (!draining) {
                    m_underrun.fetch_add(frames, std::memory_order_relaxed);
                    m_runDry.silence(frames, m_episodes);
                }
                m_leftAfterRead = available;
                return 0;
            }
            m_priming = false;
            primed = true;
        }
        if (available > m_prime + m_headroom) {
            trim(available - m_prime);
            available = m_prime;
        }
        if (primed) {
            m_runDry.end(m_episodes);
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
        m_gaps.pass(n);
        if (n < frames && !draining) {
            // Ran dry: the reserve was too small for this stream; wait for a larger one.
            m_priming = true;
            m_prime = std::min(m_prime * 2, m_maxPrime);
            m_underrun.fetch_add(frames - n, std::memory_order_relaxed);
            m_runDry.ranDry(frames - n, m_episodes);
        }
        m_leftAfterRead = available - n;
        return n;
    }

    void discard(std::size_t frames) { discardFrames(m_ring, m_channels, frames); }

    /// Throws away the oldest frames, a source running ahead; the audio among them counts.
    void trim(std::size_t frames)
    {
        const std::size_t silence = m_gaps.pass(frames);
        discard(frames);
        // After a run-dry, the late audio of moments its silence counted already counts once.
        const std::uint64_t audio = m_runDry.notCountedYet(frames - silence);
        m_trimmed.fetch_add(audio, std::memory_order_relaxed);
        m_ranAhead.dropped(audio);
    }

    // What did not fit since the last look joins the stretch under way.
    void noteOverflow() { m_overflow.droppedInAll(m_overflowed.load(std::memory_order_relaxed)); }

    const std::size_t m_channels;
    const std::size_t m_initialPrime;
    const std::size_t m_maxPrime;
    const std::size_t m_headroom;
    std::size_t m_prime; // consumer only
    common::SpscRingBuffer<float> m_ring;
    GapSpans m_gaps;
    bool m_priming = true; // consumer only
    // Consumer only: what the last read left, and the run-dry being watched.
    std::size_t m_leftAfterRead = 0;
    RunDryWatch m_runDry; // consumer only, its counters on any thread
    // Consumer only: the stretches of drops under way.
    DropStretch m_overflow{SilenceEpisode::Cause::dropped, kCleanFramesToEndDrops};
    DropStretch m_ranAhead{SilenceEpisode::Cause::ranAhead, kCleanFramesToEndDrops};
    SilenceEpisodes* m_episodes = nullptr;
    std::atomic<std::uint64_t> m_underrun{0};
    std::atomic<std::uint64_t> m_overflowed{0}; // did not fit
    std::atomic<std::uint64_t> m_trimmed{0};    // audio trimmed
    std::atomic<std::uint64_t> m_starved{0};
    std::atomic<std::uint64_t> m_starvations{0};
};

} // namespace zelvor::audio::internal
