#include "audio/internal/clock_bridge.h"

#include "audio/internal/frame_fifo.h"
#include "audio/internal/non_finite_samples.h"
#include "common/audio_buffer.h"

#include <QtGlobal>

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace zelvor::audio::internal {

namespace {

// The loop, in seconds and radians per second (see the class comment).
constexpr double kSmoothingSeconds = 0.25; // each of the two stages
constexpr double kLoopBandwidth = 0.3;
constexpr double kIntegralCorner = kLoopBandwidth / 4.0;
// A delay this far above the target when priming ends is a backlog, not a burst.
constexpr double kBacklogSeconds = 0.05;

// When the resampler makes less than a cycle although it was given all it needs by our count, it
// is given this much more, up to this many times in one cycle, and keeps that much more in hand
// from then on (up to a quarter of a cycle more than it started with).
constexpr double kTopUpFrames = 16.0;
constexpr int kMaxCallsPerCycle = 4;
// Silence run through behind held audio at clear(), so that the filter's history is silent too.
constexpr std::size_t kHistoryFrames = 256;
// Largest pieces handed to the resampler at construction on each of its paths (see warmUp()).
constexpr int kWarmUpCalls = 6;

} // namespace

void ClockBridge::StateDeleter::operator()(soxr* state) const
{
    soxr_delete(state);
}

ClockBridge::ClockBridge(const Settings& settings)
    : m_channels(settings.channels), m_cycle(settings.cycleFrames),
      m_initialTarget(double(settings.targetFrames)),
      m_maxTarget(double(std::max(settings.targetFrames, settings.maxTargetFrames))),
      m_target(m_initialTarget), m_highWater(double(settings.highWaterFrames)),
      m_backlog(kBacklogSeconds * settings.sampleRate), m_maxChunk(2 * settings.cycleFrames),
      m_smoothing(double(settings.cycleFrames) / settings.sampleRate / kSmoothingSeconds),
      m_proportionalGain(kLoopBandwidth / settings.sampleRate),
      m_integralGain(kLoopBandwidth / settings.sampleRate * kIntegralCorner *
                     double(settings.cycleFrames) / settings.sampleRate),
      m_ring(settings.channels * settings.capacityFrames),
      m_input(m_maxChunk * settings.channels, 0.0F),
      m_spill(std::make_unique<common::AudioBuffer>(
          int(settings.channels), int(2 * m_maxChunk), int(settings.sampleRate))),
      m_planes(settings.channels),
      m_dropStretch(SilenceEpisode::Cause::dropped, std::size_t(settings.sampleRate)),
      m_runDry(std::max(settings.targetFrames, settings.maxTargetFrames))
{
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
    // With a variable ratio, the two rates give the highest ratio that will be asked for.
    m_state.reset(soxr_create(
        1.0 + kMaxRatioDeviation, 1.0, unsigned(m_channels), &error, &io, &quality, nullptr));
    if (!m_state || error != nullptr) {
        qFatal("Could not create the variable-rate resampler: %s", error ? error : "no memory");
    }
    warmUp();
}

ClockBridge::~ClockBridge() = default;

// ---- Producer -----------------------------------------------------------------------------------

void ClockBridge::write(const float* interleaved, std::size_t frames)
{
    if (interleaved == nullptr) {
        writeGap(m_ring, m_channels, m_gaps, frames);
        if (frames > 0) {
            m_starved.fetch_add(frames, std::memory_order_relaxed);
            if (m_episodes != nullptr) {
                m_episodes->fromAudioThread({SilenceEpisode::Cause::serverGap, frames});
            }
        }
        return;
    }
    const std::size_t taken = writeFrames(m_ring, m_channels, interleaved, frames);
    m_gaps.wroteAudio(taken);
    if (taken < frames) {
        m_dropped.fetch_add(frames - taken, std::memory_order_relaxed);
    }
}

// ---- Consumer -----------------------------------------------------------------------------------

std::size_t ClockBridge::waitingFrames() const
{
    return m_ring.readAvailable() / m_channels;
}

double ClockBridge::delayFrames() const
{
    return double(waitingFrames()) + m_held;
}

void ClockBridge::read(common::AudioBuffer& out)
{
    // Only the producer adds frames: more than the last cycle left means it delivered.
    m_runDry.delivered(waitingFrames() > m_leftAfterRead);
    readCycle(out);
    m_leftAfterRead = waitingFrames();
    noteDrops();
    m_dropStretch.read(m_cycle, m_episodes);
}

void ClockBridge::noteDrops()
{
    m_dropStretch.droppedInAll(m_dropped.load(std::memory_order_relaxed));
}

void ClockBridge::readCycle(common::AudioBuffer& out)
{
    double delay = delayFrames();
    if (m_priming) {
        if (delay < m_target) {
            for (std::size_t c = 0; c < m_channels; ++c) {
                std::fill_n(out.channel(int(c)).data(), m_cycle, 0.0F);
            }
            if (m_flowed) {
                m_underrun.fetch_add(m_cycle, std::memory_order_relaxed);
            }
            m_runDry.silence(m_cycle, m_episodes);
            return;
        }
        m_priming = false;
        if (delay > m_target + m_backlog) {
            // A backlog handed over at once: only the newest frames are kept. After a run-dry
            // they are the late audio of moments its silence counted already.
            drop(std::min(waitingFrames(), std::size_t(delay - m_target)));
            delay = delayFrames();
        }
        m_runDry.end(m_episodes);
        // Priming ends within one delivery above the target, which on average is the target.
        m_roughError = m_filteredError = 0.0;
    } else if (delay > m_target + m_highWater) {
        drop(std::min(waitingFrames(), std::size_t(delay - m_target)));
        delay = delayFrames();
        m_roughError = m_filteredError = 0.0;
    }

    updateRatio(delay);
    const std::size_t made = produce(out);
    if (made < m_cycle) {
        // Ran dry: the rest of the cycle is silence, and a larger reserve is built up again.
        for (std::size_t c = 0; c < m_channels; ++c) {
            std::fill(out.channel(int(c)).begin() + std::ptrdiff_t(made),
                      out.channel(int(c)).begin() + std::ptrdiff_t(m_cycle),
                      0.0F);
        }
        m_underrun.fetch_add(m_cycle - made, std::memory_order_relaxed);
        m_runDry.ranDry(m_cycle - made, m_episodes);
        m_priming = true;
        m_target = std::min(2.0 * m_target, m_maxTarget);
    }
    m_flowed = true;
}

void ClockBridge::updateRatio(double delay)
{
    const double error = delay - m_target;
    m_roughError += m_smoothing * (error - m_roughError);
    m_filteredError += m_smoothing * (m_roughError - m_filteredError);
    m_integral = std::clamp(
        m_integral + m_integralGain * m_filteredError, -kMaxRatioDeviation, kMaxRatioDeviation);
    const double deviation = std::clamp(
        m_proportionalGain * m_filteredError + m_integral, -kMaxRatioDeviation, kMaxRatioDeviation);
    m_previousRatio = m_ratio;
    m_ratio = 1.0 + deviation;
    // The ratio glides to its new value over the cycle instead of stepping.
    soxr_set_io_ratio(m_state.get(), m_ratio, m_cycle);
}

std::size_t ClockBridge::produce(common::AudioBuffer& out)
{
    // What the resampler needs for a full cycle, less what it already holds.
    double wanted = double(m_cycle) * 0.5 * (m_previousRatio + m_ratio) + m_holdTarget - m_held;
    std::size_t made = 0;
    bool starved = false;
    for (int call = 0; call < kMaxCallsPerCycle && made < m_cycle; ++call) {
        const std::size_t asked =
            wanted > 0.0 ? std::min(std::size_t(std::ceil(wanted)), m_maxChunk) : 0;
        const std::size_t frames = std::min(asked, waitingFrames());
        starved = starved || frames < asked;
        if (call > 0) {
            if (frames == 0) {
                break; // nothing left to give: a run-dry
            }
            if (!starved && m_holdTarget + kTopUpFrames <= m_maxHoldTarget) {
                // It had all we counted on and still fell short: it needs more in hand.
                m_holdTarget += kTopUpFrames;
            }
        }
        take(frames);
        silenceNonFiniteSamples(m_input.data(), frames * m_channels);
        m_dirty = m_dirty || frames > 0;
        made += process(frames, out, made, m_cycle - made);
        wanted = kTopUpFrames;
    }
    return made;
}

std::size_t ClockBridge::process(std::size_t frames,
                                 common::AudioBuffer& out,
                                 std::size_t offset,
                                 std::size_t wanted)
{
    for (std::size_t c = 0; c < m_channels; ++c) {
        m_planes[c] = out.channel(int(c)).data() + offset;
    }
    std::size_t made = 0;
    // A null input would end the stream for good, so an empty one is m_input with no frames.
    const soxr_error_t error = soxr_process(
        m_state.get(), m_input.data(), frames, nullptr, m_planes.data(), wanted, &made);
    if (error != nullptr) {
        return 0;
    }
    m_held += double(frames) - double(made) * 0.5 * (m_previousRatio + m_ratio);
    return made;
}

void ClockBridge::runSilence(std::size_t frames)
{
    std::fill(m_input.begin(), m_input.end(), 0.0F);
    const auto room = std::size_t(m_spill->frameCount());
    while (frames > 0) {
        const std::size_t chunk = std::min(frames, m_maxChunk);
        process(chunk, *m_spill, 0, room);
        frames -= chunk;
    }
    while (process(0, *m_spill, 0, room) > 0) {
    }
}

void ClockBridge::clear()
{
    noteDrops();
    m_dropStretch.end(m_episodes);
    m_runDry.end(m_episodes);
    m_leftAfterRead = 0;
    const std::size_t waiting = waitingFrames();
    if (waiting == 0 && !m_dirty && m_priming && !m_flowed) {
        return;
    }
    discard(waiting);
    if (m_dirty) {
        // The ratio stops gliding, so that the count of held frames stays exact.
        soxr_set_io_ratio(m_state.get(), m_ratio, 0);
        m_previousRatio = m_ratio;
        runSilence(std::size_t(std::max(0.0, std::ceil(m_held))) + kHistoryFrames);
        m_dirty = false;
    }
    m_priming = true;
    m_flowed = false;
    m_target = m_initialTarget;
    m_roughError = m_filteredError = 0.0;
}

void ClockBridge::drop(std::size_t frames)
{
    const std::size_t silence = m_gaps.pass(frames);
    discardFrames(m_ring, m_channels, frames);
    m_dropped.fetch_add(m_runDry.notCountedYet(frames - silence), std::memory_order_relaxed);
}

void ClockBridge::discard(std::size_t frames)
{
    m_gaps.pass(frames);
    discardFrames(m_ring, m_channels, frames);
}

void ClockBridge::take(std::size_t frames)
{
    m_gaps.pass(frames);
    m_ring.read(m_input.data(), frames * m_channels);
}

void ClockBridge::warmUp()
{
    // The resampler grows its internal buffers the first times it needs them, on each of its two
    // paths (ratios below and above 1), until some 8000 frames have passed through. Running
    // silence through both, in the largest pieces and with far more held back than a cycle ever
    // leaves, lets them reach their final size now instead of on the consumer's thread.
    std::fill(m_input.begin(), m_input.end(), 0.0F);
    for (const double ratio : {1.0 - kMaxRatioDeviation, 1.0 + kMaxRatioDeviation}) {
        soxr_set_io_ratio(m_state.get(), ratio, 0);
        m_ratio = m_previousRatio = ratio;
        for (int call = 0; call < kWarmUpCalls; ++call) {
            process(m_maxChunk, *m_spill, 0, m_maxChunk / 2);
        }
        runSilence(kWarmUpCalls * m_maxChunk);
    }
    soxr_set_io_ratio(m_state.get(), 1.0, 0);
    m_ratio = m_previousRatio = 1.0;
    runSilence(0);
    // What it cannot do without: the frames it keeps in hand, plus a little for rounding.
    m_holdTarget = m_held + kTopUpFrames;
    m_maxHoldTarget = m_holdTarget + double(m_cycle) / 4.0;
}

} // namespace zelvor::audio::internal
