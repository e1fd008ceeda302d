#pragma once

#include <chrono>
#include <functional>

namespace zelvor::test {

/// Runs the calling thread's Qt event loop until done() holds or the deadline passes, and
/// answers done(). The deadline only keeps a broken test from hanging; tests never assert how
/// long anything took.
bool processEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds deadline = std::chrono::seconds(30));

/// Delivers the events already queued for the calling thread (and those they queue in turn, a
/// few rounds deep), without waiting for anything new.
void processPendingEvents();

} // namespace zelvor::test
