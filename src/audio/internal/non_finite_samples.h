#pragma once

#include <cmath>
#include <cstddef>

namespace zelvor::audio::internal {

/// Replaces every NaN or infinite sample by silence and answers how many it replaced.
///
/// Audio from outside (an application, a device, the sound server) is checked once, where it
/// enters the capture side: one such sample would otherwise stay in every filter's state, the
/// loudness history and the spectrum for good, and spread into later broadcasts.
///
/// Thread: any; real-time safe (no allocation, lock or I/O).
inline std::size_t silenceNonFiniteSamples(float* samples, std::size_t count)
{
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i])) {
            samples[i] = 0.0F;
            ++replaced;
        }
    }
    return replaced;
}

} // namespace zelvor::audio::internal
