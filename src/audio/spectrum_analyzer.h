#pragma once

#include "audio/internal/published_value.h"
#include "common/audio_buffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zelvor::audio {

namespace internal {
class SpectrumFft;
}

/// The stream as 64 smoothed band levels between -80 and 0 dB, spaced logarithmically from
/// 20 Hz to the lower of half the rate and 20 kHz, for the spectrum display.
///
/// The analyser keeps the newest fftSize mono samples ((left + right) / 2) across buffers and,
/// at every buffer while enabled, analyses that window, from the first buffer that fills it
/// after creation or reset() (before that there is no whole window to analyse): Hann window, real
/// FFT, per-bin level 20 log10(4 |X[k]| / N) (a full-scale sine on a bin centre reads 0 dB),
/// clipped to -80...0; a band takes the highest level of its bins and is smoothed as 0.6 x previous
/// + 0.4 x new.
///
/// Thread: construction and destruction on the main thread; process() on one processing thread
/// (the pipeline's encode worker): it allocates nothing, takes no lock and logs nothing;
/// isEnabled(), setEnabled(), bands() and reset() on any thread. reset() shows at once in bands();
/// the window and the smoothing start afresh at the next buffer.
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

    /// Adds the buffer's samples to the window and analyses it. A buffer without frames or
    /// channels changes nothing.
    void process(const common::AudioBuffer& buffer);

    /// All bands back to -80; the window empties and fills anew.
    void reset();

private:
    struct Published
    {
        Bands bands;
        std::uint32_t resetCount = 0; // the reset() requests the bands already include
    };

    static Bands floorBands();

    const int m_fftSize;
    std::atomic<bool> m_enabled{false};
    internal::PublishedValue<Published> m_published;
    std::atomic<std::uint32_t> m_resetRequests{0};
    std::array<std::pair<int, int>, kBandCount> m_bandBins{};
    std::vector<float> m_window;

    // Processing thread only.
    std::uint32_t m_resetsDone = 0;
    std::vector<float> m_history; // ring of the newest m_fftSize mono samples
    int m_historyIndex = 0;       // the oldest sample, written next
    int m_historyFilled = 0;      // samples in the window, up to m_fftSize
    std::unique_ptr<internal::SpectrumFft> m_fft;
    std::vector<float> m_levels; // per-bin levels of the latest analysis
    Bands m_previousBands{};
};

} // namespace zelvor::audio
