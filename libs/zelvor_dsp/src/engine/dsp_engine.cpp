/*
 * Runs interleaved audio in place through per-channel filters, then a delay and a gain, and
 * measures the peaks of the result. process() cuts a block into slices and sends each either
 * through the pipeline or, for a stereo engine whose chains are just one equaliser each, through a
 * faster pass over both channels. The pointers that select this pass refer to equalisers owned by
 * the pipeline, so a change to the chains has to update them as well. Loading and setting happen
 * between calls to process(), since nothing here locks.
 */
#include "engine/dsp_engine.h"

#include "filters/biquad.h"
#include "filters/fir_conv.h"

#include <algorithm>
#include <cmath>

namespace zelvor_dsp {

namespace {

// max(R div 1000, 48) samples, R the rate truncated to an integer: 48 at 44100 and 48000 Hz.
std::uint64_t ramp_length_for(double sampleRate)
{
    // The cap keeps the conversion defined, as a double too large for the integer type has no
    // defined result. A rate of 96000 gives a ramp of 96 samples.
    const auto rate = static_cast<std::uint64_t>(std::min(sampleRate, 1e15));
    return std::max<std::uint64_t>(rate / 1000, 48);
}

} // namespace

DspEngine::DspEngine(std::uint32_t channelCount, double sampleRate)
    : m_pipeline(channelCount, kBlockFrames),
      m_gains(channelCount, Gain(ramp_length_for(sampleRate), 0.0f)), m_delays(channelCount),
      m_peaks(channelCount, 0.0f), m_sampleRate(sampleRate), m_channelCount(channelCount)
{}

void DspEngine::process(float* samples, std::size_t frames) noexcept
{
    if (samples == nullptr || frames == 0) {
        return;
    }
    if (m_enabled) {
        const std::size_t stride = m_channelCount;
        // Slices keep within the block size the pipeline was built for: 10000 frames run as 4096,
        // 4096 and 1808.
        for (std::size_t start = 0; start < frames; start += kBlockFrames) {
            const std::size_t count = std::min(kBlockFrames, frames - start);
            float* slice = samples + start * stride;
            // Both pointers are set and cleared together, so testing the first is enough.
            if (m_stereoEqualisers[0] != nullptr) {
                ParametricEQ::process_stereo(
                    *m_stereoEqualisers[0], *m_stereoEqualisers[1], slice, count);
            } else {
                m_pipeline.process_interleaved(slice, count);
            }
            delay_and_gain(slice, count);
        }
    }
    // Taken after delay and gain, over the whole block rather than per slice, so the peaks
    // describe what the caller gets back.
    compute_peaks(samples, frames);
}

void DspEngine::delay_and_gain(float* block, std::size_t frames) noexcept
{
    const std::size_t stride = m_channelCount;
    for (std::size_t c = 0; c < stride; ++c) {
        Delay& delay = m_delays[c];
        Gain& gain = m_gains[c];
        if (delay.length() == 0 && gain.is_settled()) {
            // The common case: a constant factor, and nothing at all at unity (x * 1 == x).
            const float factor = gain.current();
            if (factor != 1.0f) {
                for (std::size_t k = 0; k < frames; ++k) {
                    block[c + k * stride] *= factor;
                }
            }
            continue;
        }
        // Sample by sample, because both the delay line and a running ramp advance one step per
        // call. The channels can be walked one after another since each has its own delay and
        // gain.
        for (std::size_t k = 0; k < frames; ++k) {
            float& sample = block[c + k * stride];
            sample = gain.apply(delay.process(sample));
        }
    }
}

void DspEngine::compute_peaks(const float* block, std::size_t frames) noexcept
{
    const std::size_t stride = m_channelCount;
    if (stride == 2) {
        float left = 0.0f, right = 0.0f;
        for (std::size_t k = 0; k < frames; ++k) {
            left = std::max(left, std::fabs(block[2 * k]));
            right = std::max(right, std::fabs(block[2 * k + 1]));
        }
        m_peaks[0] = left;
        m_peaks[1] = right;
        return;
    }
    for (std::size_t c = 0; c < stride; ++c) {
        float peak = 0.0f;
        for (std::size_t k = 0; k < frames; ++k) {
            // With the running peak as first argument, std::max keeps it when the sample is NaN,
            // so such a sample doesn't count.
            peak = std::max(peak, std::fabs(block[c + k * stride]));
        }
        m_peaks[c] = peak;
    }
}

void DspEngine::load_parametric_eq(std::span<const EqBand> bands)
{
    // Built aside and swapped in, so that running out of memory half-way changes nothing.
    std::vector<std::vector<std::unique_ptr<Filter>>> chains(m_channelCount);
    ParametricEQ* equalisers[2] = {nullptr, nullptr};
    for (std::uint32_t c = 0; c < m_channelCount; ++c) {
        auto eq = std::make_unique<ParametricEQ>(static_cast<float>(m_sampleRate));
        for (const EqBand& band : bands) {
            eq->add_band(band.type, band.freq, band.q, band.gain);
        }
        if (c < 2) {
            // Taken before the move below; moving the unique_ptr leaves the equaliser at the same
            // address, so the pointer stays good.
            equalisers[c] = eq.get();
        }
        chains[c].push_back(std::move(eq));
    }
    m_pipeline.replace_chains(std::move(chains));
    // Engines with another channel count keep null pointers and go through the pipeline.
    if (m_channelCount == 2) {
        m_stereoEqualisers[0] = equalisers[0];
        m_stereoEqualisers[1] = equalisers[1];
    }
}

void DspEngine::load_fir(std::span<const float> taps, std::uint32_t channel)
{
    if (taps.empty() || channel >= m_channelCount) {
        return;
    }
    m_pipeline.add_filter(channel, std::make_unique<FirConvolver>(taps, kFirBlockSize));
    // The chains are no longer one equaliser per channel: the pipeline must run them all.
    m_stereoEqualisers[0] = m_stereoEqualisers[1] = nullptr;
}

void DspEngine::clear() noexcept
{
    m_pipeline.clear();
    // Left set, these would lead process() past the pipeline to equalisers it was told to drop.
    m_stereoEqualisers[0] = m_stereoEqualisers[1] = nullptr;
}

void DspEngine::set_delay_samples(std::uint32_t length)
{
    std::vector<Delay> delays;
    delays.reserve(m_channelCount);
    for (std::uint32_t c = 0; c < m_channelCount; ++c) {
        delays.emplace_back(length);
    }
    // The swap comes after the allocations, so a failure leaves the old lines in use.
    m_delays.swap(delays);
}

void DspEngine::set_gain_db(float gainDb) noexcept
{
    if (!std::isfinite(gainDb)) {
        return;
    }
    // Decibels to a linear factor: -20 dB gives 0.1 and 6 dB about 1.995.
    const float target = std::pow(10.0f, gainDb / 20.0f);
    // A finite gain can still overflow a float here: 1000 dB would be 10^50.
    if (!std::isfinite(target)) {
        return;
    }
    for (Gain& gain : m_gains) {
        gain.set_target(target);
    }
}

void DspEngine::reset() noexcept
{
    m_pipeline.reset();
    for (Gain& gain : m_gains) {
        gain.settle();
    }
    for (Delay& delay : m_delays) {
        delay.clear();
    }
}

std::uint32_t DspEngine::latency() const noexcept
{
    std::uint32_t longest = 0;
    for (const Delay& delay : m_delays) {
        longest = std::max(longest, delay.length());
    }
    // The delay line follows the filters, so the two add up: a delay of 480 after a pipeline
    // latency of 512 gives 992.
    return longest + m_pipeline.latency();
}

float DspEngine::peak(std::uint32_t channel) const noexcept
{
    return channel < m_channelCount ? m_peaks[channel] : 0.0f;
}

} // namespace zelvor_dsp
