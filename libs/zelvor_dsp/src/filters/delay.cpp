/*
 * Allocates a delay line filled with silence and restores that state on request.
 */
#include "filters/delay.h"

#include <algorithm>

namespace zelvor_dsp {

Delay::Delay(std::uint32_t length) : m_storage(length, 0.0f) {}

void Delay::clear() noexcept
{
    std::fill(m_storage.begin(), m_storage.end(), 0.0f);
    m_position = 0;
}

} // namespace zelvor_dsp
