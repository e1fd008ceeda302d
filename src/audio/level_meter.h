#pragma once

#include "common/audio_buffer.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace zelvor::audio {

namespace internal {
template <typename T>
class PublishedValue;
} // namespace internal

/// The stereo level shown by the main window's meters: per channel the RMS level of the latest
/// buffer and a held peak that falls by 0.5 dB per buffer, in dBFS. -160 dBFS stands for an
/// exact zero only; quieter signals read below it (a magnitude of 1e-10 reads -200).
///
/// Thread: process() on the capture thread (real-time safe: no allocation, no lock, no
/// logging); levels() and reset() on any thread. reset() shows at once in levels(); the held
/// peaks start again from -160 at the next buffer.
class LevelMeter final
{
public:
    struct Levels
    {
        float leftRMS = kSilence;
        float rightRMS = kSilence;
        float peakLeft = kSilence;
        float peakRight = kSilence;
    };

    /// The level of no signal.
    static constexpr float kSilence = -160.0f;
    /// dB by which a held peak falls per processed buffer.
    static constexpr float kPeakDecayRate = 0.5f;

    LevelMeter();
    ~LevelMeter();

    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    /// Measures channel 0 as left and channel 1 as right (a one-channel buffer as both); further
    /// channels are ignored. A buffer without frames or channels changes nothing.
    void process(const common::AudioBuffer& buffer);

    /// The four levels of one buffer, read together.
    Levels levels() const;

    /// All four levels back to -160.
    void reset();

private:
    // The RMS levels go out as magnitudes and become dB only when read: the meters are read a
    // few times for every buffer measured. The held peaks are kept in dB, since they fall in dB.
    struct Published
    {
        float leftRMS = 0.0f;
        float rightRMS = 0.0f;
        float peakLeft = kSilence;
        float peakRight = kSilence;
        std::uint32_t resetCount = 0; // the reset() requests the levels already include
    };

    std::unique_ptr<internal::PublishedValue<Published>> m_published;
    std::atomic<std::uint32_t> m_resetRequests{0};
    // Capture thread only.
    std::uint32_t m_resetsDone = 0;
    float m_peakLeft = kSilence;
    float m_peakRight = kSilence;
};

} // namespace zelvor::audio
