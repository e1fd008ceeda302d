#pragma once

namespace zelvor::audio {

/// Who runs the capture cycles: a capture thread of the tap's own, or the caller through
/// processPendingCycles() (tests and benchmarks that drive the clock themselves).
enum class CycleDriver
{
    captureThread,
    caller,
};

} // namespace zelvor::audio
