#include "audio/internal/capture_cycle.h"

#include "audio/internal/non_finite_samples.h"

#include <algorithm>

namespace zelvor::audio::internal {

namespace {

constexpr std::size_t kChannels = kStreamChannels;
// The pacing stream: one second of room; cycles take it as it comes, without a reserve.
constexpr std::size_t kClockCapacityFrames = 48000;

} // namespace

CaptureCycle::CaptureCycle(CaptureSlots& slots,
                           TapDiagnostic& diagnostic,
                           SilenceEpisodes& episodes)
    : m_slots(slots), m_diagnostic(diagnostic), m_episodes(episodes),
      m_clockFifo(kChannels, kClockCapacityFrames, 0, kClockCapacityFrames),
      m_buffers{common::AudioBuffer(int(kChannels), int(kFrames), int(kStreamSampleRate)),
                common::AudioBuffer(int(kChannels), int(kFrames), int(kStreamSampleRate))},
      m_mix(kFrames * kChannels), m_scratch(kFrames * kChannels)
{}

void CaptureCycle::prepare(bool clockIsAudio, BufferCallback callback)
{
    m_clockIsAudio = clockIsAudio;
    // Where the pacing stream only gives the beat, what it drops is no audio.
    m_clockFifo.reportEpisodesTo(clockIsAudio ? &m_episodes : nullptr);
    m_callback = std::move(callback);
    m_clockFramesWritten = 0;
    m_lossEpisodeFrames = 0;
    m_clockFifo.clear();
}

void CaptureCycle::reset()
{
    m_callback = nullptr;
    m_clockFifo.clear();
    if (m_lossEpisodeFrames > 0) {
        m_episodes.fromCycleThread({SilenceEpisode::Cause::captureLost, m_lossEpisodeFrames});
        m_lossEpisodeFrames = 0;
    }
}

bool CaptureCycle::writeClock(const float* interleaved, std::size_t frames)
{
    if (interleaved == nullptr && !m_clockIsAudio) {
        // Only the beat: a gap here took no audio away (the applications' streams tell their
        // own).
        m_clockFifo.writeSilence(frames);
    } else {
        m_clockFifo.write(interleaved, frames);
    }
    // A wake-up only once a whole cycle's worth more has come in: the server may hand over much
    // smaller pieces, and every wake-up costs a trip through the kernel.
    const std::uint64_t before = m_clockFramesWritten / kFrames;
    m_clockFramesWritten += frames;
    return m_clockFramesWritten / kFrames != before;
}

bool CaptureCycle::hasClockCycle() const
{
    return m_clockFifo.availableFrames() >= kFrames;
}

void CaptureCycle::runCycle(Pacing pacing)
{
    float* mix = m_mix.data();
    const bool fromClock = pacing == Pacing::clockStream;
    if (m_clockIsAudio) {
        if (fromClock) {
            m_clockFifo.read(mix, kFrames, false, nullptr);
        } else {
            std::fill(m_mix.begin(), m_mix.end(), 0.0F);
            noteSilenceAfterLoss(kFrames);
        }
    } else {
        if (fromClock) {
            // The pacing stream's own frames only give the beat.
            m_clockFifo.read(m_scratch.data(), kFrames, false, nullptr);
        }
        std::fill(m_mix.begin(), m_mix.end(), 0.0F);
        mixApplications(mix, fromClock);
    }
    // Once, where outside audio enters: a NaN or infinity would stay in every filter and meter
    // behind us for good.
    const std::size_t replaced = silenceNonFiniteSamples(mix, m_mix.size());
    if (replaced > 0) {
        m_nonFinite.fetch_add(replaced, std::memory_order_relaxed);
    }
    m_diagnostic.note(mix, kFrames);

    common::AudioBuffer& buffer = m_buffers[m_nextBuffer];
    m_nextBuffer ^= 1;
    auto left = buffer.channel(0);
    auto right = buffer.channel(1);
    for (std::size_t i = 0; i < kFrames; ++i) {
        left[i] = mix[i * kChannels];
        right[i] = mix[i * kChannels + 1];
    }
    if (m_callback) {
        m_callback(buffer);
    }
}

void CaptureCycle::mixApplications(float* mix, bool fromClock)
{
    m_turns.fill(Turn{});
    Mixed mixed;
    // A slot that waits behind another takes its turn once that one has, in a later pass when
    // that one comes later among the slots.
    for (bool progress = true; progress;) {
        progress = false;
        std::size_t index = 0;
        for (auto& slot : m_slots) {
            Turn& turn = m_turns[index++];
            if (!turn.settled && takeTurn(*slot, turn, mix, mixed)) {
                progress = true;
            }
        }
    }
    if (!fromClock && !mixed.recording && mixed.playedOut < kFrames) {
        // The pacing stream is lost and no application's stream is left: the capture is lost
        // (the sound server went away), and this silence (after what the ended streams still
        // played) stands in for the applications as it would for all system audio.
        noteSilenceAfterLoss(kFrames - mixed.playedOut);
    }
}

bool CaptureCycle::takeTurn(CaptureSlot& slot, Turn& turn, float* mix, Mixed& mixed)
{
    const int state = slot.state.load(std::memory_order_acquire);
    if (state == CaptureSlot::free) {
        // Nothing to play; a stream that waits behind it starts as it comes.
        turn = Turn{true, true, 0, 0};
        return true;
    }
    std::size_t from = 0;
    if (CaptureSlot* before = slot.after.load(std::memory_order_acquire)) {
        const std::size_t at = m_slots.indexOf(before);
        if (at < m_turns.size()) {
            const Turn& prior = m_turns[at];
            if (!prior.settled) {
                return false;
            }
            if (!prior.over) {
                // The earlier stream still plays out (or waits itself): this one's frames wait in
                // its FIFO, never under the earlier ones.
                turn.settled = true;
                mixed.recording = mixed.recording || state == CaptureSlot::active;
                return true;
            }
            // It plays on from where the earlier stream's play-out ended, with the reserve that
            // one had.
            from = prior.overAt;
            if (prior.reserve > 0) {
                slot.fifo.carryOn(prior.reserve);
            }
        }
        slot.after.store(nullptr, std::memory_order_release);
    }
    float* const out = mix + from * kChannels;
    const std::size_t frames = kFrames - from;
    turn.settled = true;
    if (state == CaptureSlot::active) {
        if (frames > 0) {
            slot.fifo.read(out, frames, true, m_scratch.data());
        }
        mixed.recording = true;
        return true;
    }
    // The stream ended or moved: what its slot still holds plays out, and only then is the slot
    // free for another stream.
    const std::size_t played =
        frames > 0 ? slot.fifo.drain(out, frames, true, m_scratch.data()) : 0;
    mixed.playedOut = std::max(mixed.playedOut, from + played);
    if (slot.fifo.availableFrames() == 0) {
        turn.over = true;
        turn.overAt = from + played;
        turn.reserve = slot.fifo.reserveFrames();
        slot.fifo.clear();
        slot.state.store(CaptureSlot::free, std::memory_order_release);
    }
    return true;
}

void CaptureCycle::noteSilenceAfterLoss(std::size_t frames)
{
    m_silenceAfterLoss.fetch_add(frames, std::memory_order_relaxed);
    m_lossEpisodeFrames += frames;
}

std::uint64_t CaptureCycle::nonFiniteSamples() const
{
    return m_nonFinite.load(std::memory_order_relaxed);
}

} // namespace zelvor::audio::internal
