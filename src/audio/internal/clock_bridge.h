#pragma once

#include "audio/internal/drop_stretch.h"
#include "audio/internal/gap_spans.h"
#include "audio/internal/run_dry_watch.h"
#include "audio/internal/silence_episodes.h"
#include "common/realtime/spsc_ring_buffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct soxr; // libsoxr's resampler state

namespace zelvor::common {
class AudioBuffer;
} // namespace zelvor::common

namespace zelvor::audio::internal {

/// Carries audio from a stream paced by one device's clock to a cycle paced by another's: the
/// producer writes interleaved frames whenever its device hands them over, the consumer takes
/// exactly cycleFrames planar frames per cycle. The two clocks never agree exactly (a USB
/// microphone against the built-in output drifts by up to a few hundred parts per million), so
/// the frames are resampled on the way out, by a ratio that a control loop keeps adjusting until
/// the producer's frames leave exactly as fast as they arrive.
///
/// The delay: producer frames waiting in the buffer plus those held in the resampler, measured
/// at the start of each cycle. The loop holds its average at targetFrames:
/// - the delay is low-passed first (two first-order stages of 0.25 s), since frames arriving in
///   bursts of the producer's own size against cycles of another size make it saw-tooth from
///   cycle to cycle (±5 ms for 10 ms bursts);
/// - a proportional-integral controller (loop bandwidth 0.3 rad/s, integral corner a quarter of
///   that) turns the smoothed error into the ratio of producer frames per consumer frame; the
///   integral ends at the clocks' drift, so no error remains;
/// - the ratio stays within ±0.5 % of 1, far beyond any real drift, so a faulty value can never
///   be heard as more than a slight change of pitch.
/// After a start against a drift of 1000 ppm, the smoothed delay is back within a millisecond of
/// the target in about half a minute.
///
/// Priming: at the start, after clear() and after a run-dry, the cycles carry silence until the
/// delay reaches the target, then the audio flows without a gap. A run-dry (the producer stalls
/// or stops) ends the cycle with silence and primes again; silence after audio has flowed counts
/// as underrun frames. Each run-dry doubles the target, up to maxTargetFrames: a producer whose
/// deliveries come later against the cycles than the target covers (a loaded machine) costs one
/// gap, not one every few seconds. clear() starts over from the first target. When priming ends
/// with the delay more than 50 ms above the target (a backlog handed over at once), or when the
/// delay rises more than highWaterFrames above it later (a consumer that stalled for long), the
/// oldest frames are dropped down to the target and counted, as are frames that do not fit into the
/// buffer. A gap the producer's server reports (null data) is silence standing in for audio it
/// lost: counted once as starved (starvedFrames()), never as dropped, so the part of its silence
/// that does not fit, or is dropped later, is not counted again. The silence from a run-dry until
/// the audio plays again counts as starved too, as far as the producer goes on delivering
/// meanwhile (one that delivers nothing for longer than maxTargetFrames has stopped; see
/// RunDryWatch); the backlog dropped as it ends is the late audio of those moments, and counts only
/// beyond them. With reportEpisodesTo(), each gap goes there as it is written, each run-dry once
/// it is over, and the drops too, one episode per stretch of them, which ends once the cycles have
/// taken a second's worth of frames without a new drop, or at clear().
///
/// Non-finite samples (NaN, ±infinity) become silence before they reach the resampler, so one bad
/// sample cannot stay in its filter state.
///
/// Thread: construction and destruction on the owner's thread (construction allocates and runs
/// the resampler through silence at both ends of the ratio range, so that it has grown every
/// internal buffer it will need). write() on one producer thread; read(), clear(), delayFrames()
/// and ratio() on one consumer thread, clear() also on the owner's thread while neither side
/// runs; reportEpisodesTo() before either side runs; the counters on any thread. write(), read()
/// and clear() never allocate, lock, log or wait.
class ClockBridge final
{
public:
    struct Settings
    {
        std::size_t channels = 2;
        double sampleRate = 48000.0;
        std::size_t cycleFrames = 512;
        /// The delay the loop holds (producer frames in the buffer and the resampler).
        std::size_t targetFrames = 1440;
        /// How far the target may grow after run-dries; at or below targetFrames it stays fixed.
        std::size_t maxTargetFrames = 0;
        /// Room for frames waiting.
        std::size_t capacityFrames = 48000;
        /// How far above the target the delay may rise while running before it is trimmed.
        std::size_t highWaterFrames = 24000;
    };

    /// The ratio's bound: producer frames per consumer frame stay within 1 ± this.
    static constexpr double kMaxRatioDeviation = 0.005;

    explicit ClockBridge(const Settings& settings);
    ~ClockBridge();

    ClockBridge(const ClockBridge&) = delete;
    ClockBridge& operator=(const ClockBridge&) = delete;

    /// Where each gap goes as it is written, from the producer's side, and each stretch of audio
    /// thrown away as it ends, from the consumer's side (or clear()'s). None (the default):
    /// nowhere.
    void reportEpisodesTo(SilenceEpisodes* episodes) { m_episodes = episodes; }

    // ---- Producer -----------------------------------------------------------------------------

    /// Appends frames; null data stands for a gap of that many frames and appends silence.
    void write(const float* interleaved, std::size_t frames);

    // ---- Consumer -----------------------------------------------------------------------------

    /// Fills every plane of out (settings.channels planes of cycleFrames frames) with the next
    /// cycle.
    void read(common::AudioBuffer& out);

    /// Throws away everything waiting, pushes what the resampler holds out with silence and
    /// primes again. The drift the loop has learnt is kept. Cheap when there is nothing to clear.
    void clear();

    /// The delay now, in producer frames: what the next read() starts from.
    double delayFrames() const;
    /// The delay the loop holds now: the first target, or more after run-dries.
    double targetFrames() const { return m_target; }
    /// The ratio of the last cycle: producer frames per consumer frame.
    double ratio() const { return m_ratio; }

    // ---- Any thread ---------------------------------------------------------------------------

    std::uint64_t underrunFrames() const { return m_underrun.load(std::memory_order_relaxed); }
    /// Audio thrown away: what did not fit, and what was dropped down to the target.
    std::uint64_t droppedFrames() const { return m_dropped.load(std::memory_order_relaxed); }
    /// Silence that stood in for the producer's audio: written for the gaps its server reported
    /// (whether it fitted or not), and played from a run-dry until its audio played again.
    std::uint64_t starvedFrames() const
    {
        return m_starved.load(std::memory_order_relaxed) + m_runDry.starvedFrames();
    }

private:
    struct StateDeleter
    {
        void operator()(soxr* state) const;
    };

    std::size_t waitingFrames() const;
    void readCycle(common::AudioBuffer& out);
    /// Throws away the oldest waiting frames and counts the audio among them as dropped.
    void drop(std::size_t frames);
    /// Throws away the oldest waiting frames, uncounted.
    void discard(std::size_t frames);
    /// Takes the oldest waiting frames out into m_input.
    void take(std::size_t frames);
    /// The drops since the last look join the stretch under way.
    void noteDrops();
    void updateRatio(double delay);
    std::size_t produce(common::AudioBuffer& out);
    /// Hands the first `frames` frames of m_input to the resampler and takes up to `wanted`
    /// frames out into out's planes, from `offset` on. Returns the frames it made.
    std::size_t
    process(std::size_t frames, common::AudioBuffer& out, std::size_t offset, std::size_t wanted);
    /// Runs silence through the resampler until it gives nothing more; no frame is kept.
    void runSilence(std::size_t frames);
    void warmUp();

    const std::size_t m_channels;
    const std::size_t m_cycle;
    const double m_initialTarget;
    const double m_maxTarget;
    double m_target; // consumer only
    const double m_highWater;
    const double m_backlog;
    const std::size_t m_maxChunk; // producer frames per resampler call
    // Loop constants per cycle.
    const double m_smoothing;
    const double m_proportionalGain;
    const double m_integralGain;

    common::SpscRingBuffer<float> m_ring;
    GapSpans m_gaps;
    std::unique_ptr<soxr, StateDeleter> m_state;

    // Consumer only.
    std::vector<float> m_input; // interleaved frames on their way into the resampler
    std::unique_ptr<common::AudioBuffer> m_spill; // output of runSilence(), thrown away
    std::vector<float*> m_planes;                 // where the resampler writes, per channel
    double m_held = 0.0;       // producer frames inside the resampler, not yet turned into output
    double m_holdTarget = 0.0; // how many it needs to make a full cycle
    double m_maxHoldTarget = 0.0; // and how far that may grow when it turns out short
    double m_ratio = 1.0;
    double m_previousRatio = 1.0;
    double m_roughError = 0.0;    // the delay's error after the first smoothing stage
    double m_filteredError = 0.0; // and after the second
    double m_integral = 0.0;
    bool m_priming = true;
    bool m_flowed = false; // audio has left since the last clear(): silence now is an underrun
    bool m_dirty = false;  // the resampler holds producer audio
    DropStretch m_dropStretch;
    RunDryWatch m_runDry;            // its counters on any thread
    std::size_t m_leftAfterRead = 0; // waiting when the last cycle ended
    SilenceEpisodes* m_episodes = nullptr;

    std::atomic<std::uint64_t> m_underrun{0};
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_starved{0};
};

} // namespace zelvor::audio::internal
