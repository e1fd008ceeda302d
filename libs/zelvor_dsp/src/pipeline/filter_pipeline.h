#pragma once

#include "filters/filter.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zelvor_dsp {

/// One ordered chain of owned filters per channel, run over interleaved blocks. Each channel is
/// copied into a preallocated scratch, so that every filter sees one contiguous run per call;
/// channels with an empty chain are not touched.
///
/// Thread: the thread calling the owning engine.
class FilterPipeline final
{
public:
    FilterPipeline(std::uint32_t channelCount, std::size_t scratchLength);

    /// Appends filter to the channel's chain; an index not below the channel count destroys it.
    void add_filter(std::uint32_t channel, std::unique_ptr<Filter> filter);
    /// Appends filter i to chain i; the list must hold exactly one filter per channel.
    void add_filter_all_channels(std::vector<std::unique_ptr<Filter>> filters);

    /// Runs frames interleaved frames (at most the scratch length) through the chains.
    void process_interleaved(float* block, std::size_t frames) noexcept;

    void clear() noexcept;
    void reset() noexcept;
    /// The largest per-channel sum of filter latencies, in samples.
    std::uint32_t latency() const noexcept;

    std::uint32_t channel_count() const noexcept { return m_channelCount; }
    std::size_t scratch_length() const noexcept { return m_scratch.size(); }
    std::size_t chain_length(std::uint32_t channel) const noexcept;
    bool has_filters() const noexcept;

    /// Replaces every chain with the given ones (one per channel); never throws.
    void replace_chains(std::vector<std::vector<std::unique_ptr<Filter>>>&& chains) noexcept;

private:
    std::uint32_t m_channelCount;
    std::vector<std::vector<std::unique_ptr<Filter>>> m_chains;
    std::vector<float> m_scratch;
};

} // namespace zelvor_dsp
