#pragma once

// Programme-like stereo for the benchmarks that encode: a few tones under a slow tremolo over
// quiet noise, at 48000 Hz. It is produced in order, piece by piece, so a long clip never has to
// sit in memory, and the same seed gives the same samples however the clip is cut into pieces.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>

namespace zelvor::bench {

class ProgrammeAudio
{
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;

    explicit ProgrammeAudio(std::uint32_t seed = 7) : m_random(seed) {}

    /// The next `frames` frames, interleaved, into `out` (frames * 2 floats).
    void next(float* out, std::size_t frames)
    {
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(m_frame++) / kRate;
            const double tremolo = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.5 * t);
            const double tones = 0.2 * std::sin(2 * std::numbers::pi * 220 * t) +
                                 0.1 * std::sin(2 * std::numbers::pi * 1330 * t) +
                                 0.05 * std::sin(2 * std::numbers::pi * 5100 * t);
            for (std::size_t c = 0; c < kChannels; ++c) {
                out[kChannels * i + c] = static_cast<float>(tremolo * tones) + m_noise(m_random);
            }
        }
    }

private:
    std::mt19937 m_random;
    std::normal_distribution<float> m_noise{0.0F, 0.01F};
    std::int64_t m_frame = 0;
};

} // namespace zelvor::bench
