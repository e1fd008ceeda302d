/*
 * Runs each channel of an interleaved block through its own chain of filters, one channel at a
 * time, by gathering its samples into a shared scratch, filtering them there and scattering them
 * back. The chains are filled one filter at a time, one filter across all channels, or swapped in
 * as a whole, and the latency and length queries read them as they stand.
 */
#include "pipeline/filter_pipeline.h"

#include "util/check.h"

#include <algorithm>

namespace zelvor_dsp {

FilterPipeline::FilterPipeline(std::uint32_t channelCount, std::size_t scratchLength)
    : m_channelCount(channelCount), m_chains(channelCount), m_scratch(scratchLength, 0.0f)
{}

void FilterPipeline::add_filter(std::uint32_t channel, std::unique_ptr<Filter> filter)
{
    if (channel < m_channelCount) {
        m_chains[channel].push_back(std::move(filter));
    }
}

void FilterPipeline::add_filter_all_channels(std::vector<std::unique_ptr<Filter>> filters)
{
    require(filters.size() == m_channelCount, "Must provide one filter per channel");
    for (std::uint32_t c = 0; c < m_channelCount; ++c) {
        m_chains[c].push_back(std::move(filters[c]));
    }
}

void FilterPipeline::process_interleaved(float* block, std::size_t frames) noexcept
{
    // Frames beyond the scratch length are left in the block unfiltered.
    frames = std::min(frames, m_scratch.size());
    if (frames == 0 || m_channelCount == 0 || block == nullptr) {
        return;
    }
    const std::size_t stride = m_channelCount;
    const std::span<float> run(m_scratch.data(), frames);
    for (std::size_t c = 0; c < stride; ++c) {
        auto& chain = m_chains[c];
        if (chain.empty()) {
            continue;
        }
        for (std::size_t k = 0; k < frames; ++k) {
            // With 2 channels, channel 1 reads indices 1, 3, 5 and so on.
            run[k] = block[c + k * stride];
        }
        for (auto& filter : chain) {
            filter->process(run);
        }
        for (std::size_t k = 0; k < frames; ++k) {
            block[c + k * stride] = run[k];
        }
    }
}

void FilterPipeline::clear() noexcept
{
    for (auto& chain : m_chains) {
        chain.clear();
    }
}

void FilterPipeline::reset() noexcept
{
    for (auto& chain : m_chains) {
        for (auto& filter : chain) {
            filter->reset();
        }
    }
}

std::uint32_t FilterPipeline::latency() const noexcept
{
    std::uint32_t largest = 0;
    for (const auto& chain : m_chains) {
        // Filters in a chain add up while chains run side by side: chains of 64 + 32 and 10
        // samples give 96.
        std::uint32_t sum = 0;
        for (const auto& filter : chain) {
            sum += filter->latency();
        }
        largest = std::max(largest, sum);
    }
    return largest;
}

std::size_t FilterPipeline::chain_length(std::uint32_t channel) const noexcept
{
    return channel < m_channelCount ? m_chains[channel].size() : 0;
}

bool FilterPipeline::has_filters() const noexcept
{
    return std::any_of(
        m_chains.begin(), m_chains.end(), [](const auto& chain) { return !chain.empty(); });
}

void FilterPipeline::replace_chains(
    std::vector<std::vector<std::unique_ptr<Filter>>>&& chains) noexcept
{
    // A list of another size is ignored. After the swap the old chains are in the caller's vector,
    // so their filters are not destroyed here.
    if (chains.size() == m_chains.size()) {
        m_chains.swap(chains);
    }
}

} // namespace zelvor_dsp
