#pragma once

#include <cstdint>

namespace zelvor::common {

/// Whether this build can switch denormal numbers off: on x86-64 and AArch64. Elsewhere the
/// functions below do nothing and isFlushingDenormals() is false.
#if defined(__x86_64__) || defined(__aarch64__)
inline constexpr bool kCanFlushDenormals = true;
#else
inline constexpr bool kCanFlushDenormals = false;
#endif

/// Switches the calling thread's floating-point unit to flush-to-zero and denormals-are-zero: a
/// result too small for a normal number becomes 0, and a denormal operand counts as 0.
///
/// Why: in the silence after sound, the processor's envelopes and the filters' states decay
/// exponentially into denormal numbers (and some stay there for good, where rounding stops the
/// decay), and arithmetic on those costs many times the normal price on x86 processors, so the
/// processing chain would cost most exactly when nothing is heard. Values that small are far
/// below anything audible (-758 dBFS for float), so flushing them changes no sound.
///
/// x86-64: sets the FTZ and DAZ bits of MXCSR, which govern SSE arithmetic (all float and double
/// arithmetic of this program; x87 long double is not affected). AArch64: sets FPCR.FZ, which
/// flushes denormal operands and results alike. Other targets: nothing.
///
/// Call it at the start of each thread that runs the processing chain. The mode belongs to the
/// thread; a thread created by this one afterwards starts with a copy of it.
///
/// Thread: any; affects the calling thread only. Real-time safe (two register accesses).
void flushDenormalsToZero() noexcept;

/// Whether the calling thread flushes denormals as flushDenormalsToZero() sets it up.
bool isFlushingDenormals() noexcept;

/// Switches flushing on for the calling thread for its own lifetime, then puts back the two
/// settings as they were (everything else in the control register is left alone), for tests and
/// benchmarks that must not leave their thread changed.
///
/// Thread: constructed and destroyed on the same thread.
class ScopedDenormalFlush final
{
public:
    ScopedDenormalFlush() noexcept;
    ~ScopedDenormalFlush();

    ScopedDenormalFlush(const ScopedDenormalFlush&) = delete;
    ScopedDenormalFlush& operator=(const ScopedDenormalFlush&) = delete;

private:
    std::uint64_t m_previousBits;
};

} // namespace zelvor::common
