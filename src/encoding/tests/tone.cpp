/*
 * Generates a sine in buffers and judges decoded audio against the same tone. expectTone ties the
 * measuring functions together: audibleSpan finds the tone's edges in channel 0, then measureTone
 * takes frequency and level from the steady middle of each channel, and sineLevelDb supplies the
 * expected level. Nothing is shared between calls, so the caller must pass expectTone the same
 * Tone it generated.
 */
#include "tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace zelvor::encoding::test {

std::vector<common::AudioBuffer> toneBuffers(const Tone& tone, int totalFrames, int bufferFrames)
{
    std::vector<common::AudioBuffer> buffers;
    // bufferFrames must be positive, or start never advances. 2500 frames in buffers of 1024 come
    // out as 1024, 1024 and 452.
    for (int start = 0; start < totalFrames; start += bufferFrames) {
        const int frames = std::min(bufferFrames, totalFrames - start);
        common::AudioBuffer buffer(tone.channels, frames, tone.sampleRate);
        for (int c = 0; c < tone.channels; ++c) {
            const std::span<float> plane = buffer.channel(c);
            for (int j = 0; j < frames; ++j) {
                // Time counts from the start of the whole tone, not of the buffer, so the phase
                // runs on across buffer borders without a click.
                const double t = static_cast<double>(start + j) / tone.sampleRate;
                plane[static_cast<std::size_t>(j)] = static_cast<float>(
                    tone.amplitude * std::sin(2.0 * std::numbers::pi * tone.frequency * t));
            }
        }
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

double sineLevelDb(double amplitude)
{
    // A sine's root mean square is its peak divided by the square root of 2: amplitude 0.5 gives
    // about -9.03 dB.
    return 20.0 * std::log10(amplitude / std::numbers::sqrt2);
}

ToneMeasurement measureTone(std::span<const float> interleaved,
                            int channels,
                            int channel,
                            int sampleRate,
                            int begin,
                            int end)
{
    const auto at = [&](int frame) {
        return interleaved[static_cast<std::size_t>(frame) * static_cast<std::size_t>(channels) +
                           static_cast<std::size_t>(channel)];
    };
    double energy = 0.0;
    int crossings = 0;
    int firstCrossing = -1;
    int lastCrossing = -1;
    for (int j = begin; j < end; ++j) {
        const double x = at(j);
        energy += x * x;
        // Only upward crossings count, one per period; j > begin keeps the look back inside the
        // range.
        if (j > begin && at(j - 1) < 0.0f && x >= 0.0) {
            ++crossings;
            if (firstCrossing < 0) {
                firstCrossing = j;
            }
            lastCrossing = j;
        }
    }
    ToneMeasurement result;
    // One crossing spans no period, so the frequency stays 0. At 48000 Hz, 11 crossings over 480
    // frames give 10 * 48000 / 480 = 1000 Hz.
    if (crossings > 1) {
        // Whole periods between the first and the last upward crossing.
        result.frequency = (crossings - 1) * static_cast<double>(sampleRate) /
                           static_cast<double>(lastCrossing - firstCrossing);
    }
    // The factor is 10, not 20, because energy is already squared; silence gives minus infinity.
    result.levelDb = 10.0 * std::log10(energy / std::max(end - begin, 1));
    return result;
}

Span audibleSpan(std::span<const float> interleaved, int channels, float threshold)
{
    Span span;
    const auto frames = static_cast<int>(interleaved.size()) / channels;
    for (int j = 0; j < frames; ++j) {
        if (std::abs(
                interleaved[static_cast<std::size_t>(j) * static_cast<std::size_t>(channels)]) >
            threshold) {
            if (span.first < 0) {
                span.first = j;
            }
            span.last = j;
        }
    }
    return span;
}

void expectTone(std::span<const float> decoded, const Tone& tone, int frames, int delay)
{
    // Half a period at 1 kHz is 24 frames at 48000 Hz; the rest is the codec's smearing.
    constexpr int kEdgeTolerance = 64;
    const int channels = tone.channels;
    const Span span = audibleSpan(decoded, channels, static_cast<float>(tone.amplitude / 2));
    EXPECT_NEAR(span.first, delay, kEdgeTolerance) << "where the tone starts";
    EXPECT_NEAR(span.last, delay + frames - 1, kEdgeTolerance) << "where the tone ends";

    // Leaves out the edges, where the codec smears the tone: 4800 frames at each end for one
    // second at 48000 Hz, a quarter of a short tone.
    const int margin = std::min(tone.sampleRate / 10, frames / 4);
    for (int c = 0; c < channels; ++c) {
        const ToneMeasurement measured = measureTone(
            decoded, channels, c, tone.sampleRate, delay + margin, delay + frames - margin);
        EXPECT_NEAR(measured.frequency, tone.frequency, 1.0) << "channel " << c;
        EXPECT_NEAR(measured.levelDb, sineLevelDb(tone.amplitude), 1.0) << "channel " << c;
    }
}

} // namespace zelvor::encoding::test
