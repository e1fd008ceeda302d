#pragma once

#include <cstdint>
#include <vector>

namespace zelvor_dsp {

/// A channel's delay line of a fixed length: each sample comes out `length` samples later, and
/// zeros come out for the first `length` samples after creation or clear(). Length 0 passes
/// samples straight through and holds no storage. Storage is allocated only at construction.
///
/// Thread: the thread calling the owning engine.
class Delay final
{
public:
    explicit Delay(std::uint32_t length = 0);

    std::uint32_t length() const noexcept { return static_cast<std::uint32_t>(m_storage.size()); }

    float process(float sample) noexcept
    {
        if (m_storage.empty()) {
            return sample;
        }
        const float out = m_storage[m_position];
        m_storage[m_position] = sample;
        if (++m_position == m_storage.size()) {
            m_position = 0;
        }
        return out;
    }

    /// Zero-fills the storage and returns to position 0.
    void clear() noexcept;

private:
    std::vector<float> m_storage;
    std::size_t m_position = 0;
};

} // namespace zelvor_dsp
