#pragma once

#include "common/expected.h"

#include <cstddef>
#include <system_error>

namespace zelvor::common {

/// Brings every memory page that holds part of [data, data + bytes) into memory, writable,
/// without changing a byte of it, so that the first write there later costs no page fault.
///
/// Memory that is allocated but never written (a block big enough for a mapping of its own)
/// takes no room until it is first used, and then each page's first write stops the writing
/// thread while the system supplies the page. A buffer that a real-time thread will write is
/// made ready this way beforehand, from a thread that may wait.
///
/// As the contents stay as they are, other threads may read and write the memory meanwhile.
/// Fails with the system's error when the range is not mapped writable, or when the system
/// cannot do this (Linux before 5.14): then pages still come on first use.
///
/// Thread: any but a real-time one: it waits for the system to supply the pages.
Expected<void, std::error_code> prefaultWritable(void* data, std::size_t bytes);

} // namespace zelvor::common
