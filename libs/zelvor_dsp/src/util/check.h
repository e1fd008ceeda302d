#pragma once

#include <cstdio>
#include <cstdlib>

namespace zelvor_dsp {

/// Ends the process with message when condition is false, in every build type: these are
/// programming errors of the library's own callers, never outside input.
inline void require(bool condition, const char* message) noexcept
{
    if (!condition) {
        std::fprintf(stderr, "%s\n", message);
        std::abort();
    }
}

} // namespace zelvor_dsp
