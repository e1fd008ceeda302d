#pragma once

// Recordings made on the spot, for the tests of the recordings' scan and export and of the
// windows that show them.

#include <QString>

#include <span>

namespace zelvor::recordings::testing {

/// Writes a CAF file of 32-bit float samples, as the recorder does, holding `interleaved`
/// (whole frames of `channels`); false when it cannot. Replaces an existing file.
bool writeCafRecording(const QString& path,
                       int sampleRate,
                       int channels,
                       std::span<const float> interleaved);

/// Writes a stereo 48000 Hz CAF recording of `seconds` of a 1 kHz tone at `amplitude`.
bool writeToneRecording(const QString& path, double seconds, float amplitude = 0.25F);

} // namespace zelvor::recordings::testing
