#pragma once

// Test tones and what the tests measure on decoded audio: a sine is cut into buffers the way
// the capture side delivers them, and the decoded result is judged by its frequency (zero
// crossings), its level and where the tone starts and ends.

#include "common/audio_buffer.h"

#include <span>
#include <vector>

namespace zelvor::encoding::test {

struct Tone
{
    int sampleRate = 48000;
    int channels = 2;
    double frequency = 1000.0;
    double amplitude = 0.5;
};

/// `totalFrames` frames of the tone (the same in every channel) in buffers of `bufferFrames`
/// frames (the last one shorter).
std::vector<common::AudioBuffer> toneBuffers(const Tone& tone, int totalFrames, int bufferFrames);

/// The root-mean-square level of a sine of this amplitude, in dBFS.
double sineLevelDb(double amplitude);

struct ToneMeasurement
{
    double frequency = 0.0; ///< from the zero crossings, in Hz
    double levelDb = 0.0;   ///< root-mean-square level in dBFS
};

/// Measures one channel of interleaved audio over frames [begin, end).
ToneMeasurement measureTone(std::span<const float> interleaved,
                            int channels,
                            int channel,
                            int sampleRate,
                            int begin,
                            int end);

struct Span
{
    int first = -1; ///< first frame whose magnitude exceeds the threshold; -1 when none does
    int last = -1;  ///< last such frame
};

/// Where a tone is audible in channel 0: the first and last frame above `threshold`.
Span audibleSpan(std::span<const float> interleaved, int channels, float threshold);

/// Checks decoded audio (interleaved, tone.channels channels, at tone.sampleRate) against the
/// `frames` frames of the tone that were encoded: the tone is heard from frame `delay` (the
/// codec's delay) to frame delay + frames, within half a period and a little smearing, at its
/// frequency (within 1 Hz) and its level (within 1 dB) in every channel.
void expectTone(std::span<const float> decoded, const Tone& tone, int frames, int delay);

} // namespace zelvor::encoding::test
