#pragma once

#include "common/audio_buffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zelvor::audio {

namespace internal {
template <typename T>
class PublishedValue;
class SpectrumFft;
} // namespace internal

/// The stream as 64 smoothed band levels between -80 and 0 dB, spaced logarithmically from
/// 20 Hz to the lower of half the rate and 20 kHz, for the spectrum display.
///
/// The analyser keeps the newest fftSize mono samples ((left + right) / 2) across buffers and
/// analyses that window for every buffer, from the first buffer that fills it after creation or
/// reset() (before that there is no whole window to analyse): Hann window, real FFT, per-bin
/// level 20 log10(4 |X[k]| / N) (a full-scale sine on a bin centre reads 0 dB), clipped to
/// -80...0; a band takes the highest level of its bins and is smoothed as 0.6 x previous +
/// 0.4 x new.
///
/// The analyses are made when the bands are read, not as the buffers arrive: process() only
/// keeps the samples and where each buffer ended, and bands() analyses the window of every
/// buffer since the previous reading, oldest first, which gives the same bands. With no reader
/// nothing is analysed at all. A reading keeps up with the last 48 buffers (half a second of
/// 512-frame buffers); a reading later than that takes the oldest of those for the buffers
/// before it, whose weight in the bands (0.6^48) is far below anything shown.
///
/// Thread: construction and destruction on the main thread; process() on one processing thread
/// (the pipeline's encode worker): it allocates nothing, takes no lock and logs nothing;
/// isEnabled(), setEnabled(), bands() and reset() on any thread that is not real-time (bands()
/// analyses, under a lock that only readers take). reset() shows at once in bands(); the window
/// and the smoothing start afresh at the next buffer.
class SpectrumAnalyzer final
{
public:
    static constexpr int kBandCount = 64;
    static constexpr float kFloorDB = -80.0f;
    static constexpr float kCeilingDB = 0.0f;
    static constexpr float kSmoothing = 0.6f;

    using Bands = std::array<float, kBandCount>;

    /// fftSize a power of two of at least 16; anything else, or an FFT that cannot be planned,
    /// ends the program. The chain uses 2048 samples at 48000 Hz.
    explicit SpectrumAnalyzer(int fftSize = 2048, double sampleRate = 48000.0);
    ~SpectrumAnalyzer();

    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    int fftSize() const { return m_fftSize; }

    /// Off at creation; while off, process() does nothing and bands() keeps its last values.
    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

    /// The smoothed band levels in dB, lowest band first; all -80 at creation and after reset().
    Bands bands() const;

    /// The first and last FFT bin of a band, 0 <= band < kBandCount.
    std::pair<int, int> bandBins(int band) const
    {
        return m_bandBins[static_cast<std::size_t>(band)];
    }

    /// Adds the buffer's samples to the window (of a buffer longer than the window, its newest
    /// fftSize frames). A buffer without frames or channels changes nothing.
    void process(const common::AudioBuffer& buffer);

    /// All bands back to -80; the window empties and fills anew.
    void reset();

private:
    // How far the samples have come, as the processing thread publishes it after each buffer.
    // Positions count mono samples, steps the buffers that ended with a whole window, both
    // since creation.
    struct Progress
    {
        std::uint64_t end = 0;
        std::uint64_t windowStart = 0;  // where the current window began to fill (reset)
        std::uint64_t steps = 0;        // buffers with a whole window
        std::uint64_t stepsAtReset = 0; // steps before the latest reset
        std::uint32_t resetCount = 0;   // the reset() requests the progress already includes
    };

    // What the readers worked out last, under m_readerMutex.
    struct Reading
    {
        Bands bands{};
        std::uint64_t steps = 0;
        std::uint32_t resetCount = 0;
    };

    // Buffers a reading analyses at most; the ring of sample positions and the ring of buffer
    // ends hold that many with room for the processing thread to go on meanwhile.
    static constexpr std::size_t kReplaySteps = 48;
    static constexpr std::uint64_t kEndSlots = 64;

    static Bands floorBands();
    // Analyses the window that ends at sample position end into band levels; false when the
    // processing thread has overwritten part of it meanwhile.
    bool analyse(std::uint64_t end, Bands& levels) const;
    // Smooths the bands towards levels by the given number of steps.
    static void smooth(Bands& bands, const Bands& levels, std::uint64_t steps);

    const int m_fftSize;
    const std::uint64_t m_ringMask; // the ring holds 16 windows
    std::atomic<bool> m_enabled{false};
    std::atomic<std::uint32_t> m_resetRequests{0};
    std::array<std::pair<int, int>, kBandCount> m_bandBins{};
    int m_highestBin = 0; // the highest bin any band uses

    // Written by the processing thread, read by the readers. Each ring's writes are announced
    // first (m_writing: positions below it may be being written; m_stepsWriting: the step whose
    // end is being written), so that a reader can tell whether what it read was replaced.
    std::unique_ptr<std::atomic<float>[]> m_ring;
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_ends; // the end position of each step
    std::atomic<std::uint64_t> m_writing{0};
    std::atomic<std::uint64_t> m_stepsWriting{0};
    std::unique_ptr<internal::PublishedValue<Progress>> m_progress;

    // Processing thread only.
    std::uint32_t m_resetsDone = 0;
    Progress m_written;

    // Readers only, under m_readerMutex.
    mutable std::mutex m_readerMutex;
    mutable Reading m_reading;
    std::vector<float> m_window;
    std::unique_ptr<internal::SpectrumFft> m_fft;
    mutable std::vector<float> m_powers;     // |X[k]|^2 of the latest analysis
    mutable std::vector<Bands> m_stepLevels; // band levels of the steps of one reading
};

} // namespace zelvor::audio
