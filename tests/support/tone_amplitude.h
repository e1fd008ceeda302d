#pragma once

#include <span>

namespace zelvor::test {

/// The amplitude of the sine at `frequency` in `samples` taken at `sampleRate` (Goertzel, one
/// bin): what a tone measures in a recording, other tones and noise left out.
double toneAmplitude(std::span<const float> samples, double frequency, double sampleRate);

} // namespace zelvor::test
