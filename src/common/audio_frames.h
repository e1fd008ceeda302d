#pragma once

#include <cstdint>

namespace zelvor::common {

/// The rate all audio processing runs at. Audio that is dropped or waits anywhere between the
/// capture and the servers (in an encoding pipeline's queue, in a connection's backlog) is
/// counted in frames at this rate, so that the figures of every stage add up.
inline constexpr int kAudioFrameRate = 48000;

/// `frames` at `sampleRate` as frames at kAudioFrameRate, rounded down; 0 for a rate of 0 or
/// less.
constexpr std::int64_t toAudioFrames(std::int64_t frames, int sampleRate)
{
    return sampleRate <= 0 ? 0 : frames * kAudioFrameRate / sampleRate;
}

/// Frames at kAudioFrameRate as seconds.
constexpr double audioFramesToSeconds(std::int64_t frames)
{
    return static_cast<double>(frames) / kAudioFrameRate;
}

} // namespace zelvor::common
