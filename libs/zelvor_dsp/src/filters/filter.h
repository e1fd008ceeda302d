#pragma once

#include <cstdint>
#include <span>

namespace zelvor_dsp {

/// One filter of a channel's chain. process() continues the signal across calls without a seam.
///
/// Thread: whichever thread is calling the owning engine at the moment (never two at once).
class Filter
{
public:
    virtual ~Filter() = default;

    /// Filters one channel's contiguous run in place. Never allocates or throws.
    virtual void process(std::span<float> samples) noexcept = 0;
    /// Clears the signal state (history) and keeps the design.
    virtual void reset() noexcept = 0;
    /// How many samples the filter delays its output.
    virtual std::uint32_t latency() const noexcept { return 0; }
    /// A fixed short name of the filter kind.
    virtual const char* name() const noexcept = 0;

protected:
    Filter() = default;
    Filter(const Filter&) = default;
    Filter& operator=(const Filter&) = default;
};

} // namespace zelvor_dsp
