/*
 * Turns the flushing of denormal floats to zero on and off for the calling thread, through its
 * floating-point control register. Each processor branch supplies kFlushBits, flushBits() and
 * setFlushBits(), and the functions after them use nothing else of the hardware.
 */
#include "common/realtime/denormals.h"

#if defined(__x86_64__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

namespace zelvor::common {

namespace {

// The bits of the floating-point control register that select flushing; the other bits
// (rounding mode, exception masks and flags) are never touched.
#if defined(__x86_64__)

constexpr std::uint64_t kFlushBits = _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON;

std::uint64_t flushBits() noexcept
{
    return _mm_getcsr() & kFlushBits;
}

void setFlushBits(std::uint64_t bits) noexcept
{
    // Example: from 0x1F80, with kFlushBits 0x8040, switching on writes 0x9FC0, and passing 0
    // later gives 0x1F80 again.
    const unsigned int others = _mm_getcsr() & ~static_cast<unsigned int>(kFlushBits);
    _mm_setcsr(others | static_cast<unsigned int>(bits & kFlushBits));
}

#elif defined(__aarch64__)

constexpr std::uint64_t kFlushBits = std::uint64_t{1} << 24; // FPCR.FZ

std::uint64_t controlRegister() noexcept
{
    std::uint64_t value = 0;
    asm volatile("mrs %0, fpcr" : "=r"(value));
    return value;
}

std::uint64_t flushBits() noexcept
{
    return controlRegister() & kFlushBits;
}

void setFlushBits(std::uint64_t bits) noexcept
{
    const std::uint64_t value = (controlRegister() & ~kFlushBits) | (bits & kFlushBits);
    asm volatile("msr fpcr, %0" : : "r"(value));
}

#else

constexpr std::uint64_t kFlushBits = 0;

std::uint64_t flushBits() noexcept
{
    return 0;
}

void setFlushBits(std::uint64_t) noexcept {}

#endif

} // namespace

void flushDenormalsToZero() noexcept
{
    setFlushBits(kFlushBits);
}

bool isFlushingDenormals() noexcept
{
    // Without the first test, a processor with no flush bits would compare 0 with 0 and report
    // flushing.
    return kCanFlushDenormals && flushBits() == kFlushBits;
}

ScopedDenormalFlush::ScopedDenormalFlush() noexcept : m_previousBits(flushBits())
{
    flushDenormalsToZero();
}

ScopedDenormalFlush::~ScopedDenormalFlush()
{
    // Puts back what was found instead of clearing, so an inner scope that ends leaves the outer
    // one still flushing.
    setFlushBits(m_previousBits);
}

} // namespace zelvor::common
