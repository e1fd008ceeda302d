#pragma once

#include "audio/internal/capture_slots.h"
#include "audio/internal/frame_fifo.h"
#include "audio/internal/silence_episodes.h"
#include "audio/internal/tap_diagnostic.h"
#include "common/audio_buffer.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zelvor::audio::internal {

/// The work of one capture cycle: kFrames frames of the stream that paces the capture (the
/// default output's monitor), either as the audio itself (all system audio) or only as the beat
/// while the application streams' slots are summed; non-finite samples silenced; the diagnostic
/// fed; the result written, de-interleaved, into one of two buffers that take turns and handed
/// to the callback.
///
/// When the pacing stream is gone, a cycle runs without it: its frames count as silence, the
/// slots are read as before. Where the pacing stream is the audio, or where no application's
/// stream is left to read (the sound server went away with them all; what their slots still
/// held plays out first), the cycle's silence stands in for the audio: counted
/// (silenceAfterLoss()), and told to the episodes as one stretch at reset().
///
/// The pacing stream's gaps and drops go to the episodes given, and its gaps count
/// (starvedClockFrames()), only while its frames are the audio: otherwise a gap there costs
/// nothing. The applications' streams' gaps, run-dries and drops go there through the slots'
/// FIFOs.
///
/// A slot whose stream ended or moved (closing) is read on until what it holds has played out,
/// without waiting for a reserve, and only then emptied and freed for another stream. A slot that
/// waits behind it (the application's next stream: CaptureSlot::after) is not read until then;
/// it plays on from the frame where that play-out ended, in the same cycle, with the reserve the
/// ended stream had: while it holds less, the silence until its frames play stands in for the
/// application's audio and counts as its FIFO's starved frames, as after running dry.
///
/// Thread: prepare() and reset() while no cycle runs and the pacing stream does not write;
/// writeClock() on the pacing stream's callback (the backend's audio thread); hasClockCycle()
/// and runCycle() on the thread that runs the cycles; the counters on any. Nothing allocates,
/// locks or logs after construction.
class CaptureCycle final
{
public:
    using BufferCallback = std::function<void(const common::AudioBuffer& buffer)>;
    static constexpr std::size_t kFrames = 512;

    CaptureCycle(CaptureSlots& slots, TapDiagnostic& diagnostic, SilenceEpisodes& episodes);

    /// clockIsAudio: the pacing stream's frames are the audio (no slots are read).
    void prepare(bool clockIsAudio, BufferCallback callback);
    /// Drops what waits from the pacing stream and the callback; tells the episodes about the
    /// silence that stood in for the lost pacing stream, if any.
    void reset();

    /// Appends the pacing stream's frames (null: a gap, as silence). Answers true each time a
    /// further cycle's worth has arrived, to wake whoever runs the cycles.
    bool writeClock(const float* interleaved, std::size_t frames);

    bool hasClockCycle() const;
    enum class Pacing
    {
        clockStream, ///< takes kFrames frames of the pacing stream
        lostClock,   ///< the pacing stream is gone: its frames count as silence
    };
    void runCycle(Pacing pacing);

    /// Samples that were NaN or infinite and went out as silence.
    std::uint64_t nonFiniteSamples() const;
    /// Frames of the pacing stream that did not fit (the cycles fell a second behind), and
    /// whether those are audio (its frames are the audio) for the tap prepared last. The
    /// owner's thread.
    std::uint64_t droppedClockFrames() const { return m_clockFifo.droppedFrames(); }
    bool clockIsAudio() const { return m_clockIsAudio; }
    /// Gaps the server left in the pacing stream while its frames were the audio, in frames.
    std::uint64_t starvedClockFrames() const { return m_clockFifo.starvedFrames(); }
    /// Frames of silence that went out in place of the audio after the pacing stream was lost
    /// (see the class comment).
    std::uint64_t silenceAfterLoss() const
    {
        return m_silenceAfterLoss.load(std::memory_order_relaxed);
    }

private:
    /// A slot's turn in the cycle under way.
    struct Turn
    {
        bool settled = false;    ///< read, played out, waiting, or free
        bool over = false;       ///< it has nothing more to play: free, or played out here
        std::size_t overAt = 0;  ///< where in the cycle its play-out ended, when over
        std::size_t reserve = 0; ///< then its reserve, for a stream that carries on; 0: none
    };
    /// What the slots gave in the cycle under way.
    struct Mixed
    {
        bool recording = false;    ///< an application's stream is still open
        std::size_t playedOut = 0; ///< the furthest any ended stream's slot played into it
    };

    /// Sums the slots into mix, each stream that waits behind an earlier one from where that
    /// one's play-out ended.
    void mixApplications(float* mix, bool fromClock);
    /// Reads slot into mix, unless it waits behind a slot whose turn is still to come (false).
    bool takeTurn(CaptureSlot& slot, Turn& turn, float* mix, Mixed& mixed);
    /// Frames of a cycle's silence stood in for the audio of a lost capture. The cycles' thread
    /// only.
    void noteSilenceAfterLoss(std::size_t frames);

    CaptureSlots& m_slots;
    TapDiagnostic& m_diagnostic;
    SilenceEpisodes& m_episodes;
    bool m_clockIsAudio = true;
    BufferCallback m_callback;

    FrameFifo m_clockFifo;
    std::uint64_t m_clockFramesWritten = 0; // the pacing stream's callback only

    common::AudioBuffer m_buffers[2];
    int m_nextBuffer = 0;
    std::vector<float> m_mix;
    std::vector<float> m_scratch;
    std::array<Turn, CaptureSlots::kCount> m_turns; // the cycles' thread
    std::atomic<std::uint64_t> m_nonFinite{0};
    std::atomic<std::uint64_t> m_silenceAfterLoss{0};
    std::uint64_t m_lossEpisodeFrames = 0; // the cycles' thread, and reset()
};

} // namespace zelvor::audio::internal
