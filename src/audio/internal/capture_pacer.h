#pragma once

#include "audio/cycle_driver.h"
#include "audio/internal/capture_cycle.h"
#include "common/clock.h"

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace zelvor::audio::internal {

/// Runs the capture cycles at the pace of the output: one cycle for every CaptureCycle::kFrames
/// frames the pacing stream delivers. When that stream is lost (the output was removed, the
/// sound server went away), it goes on alone, one cycle per kFrames / 48000 s of steady time, so
/// buffers keep coming: the meters fall to silence, the dead-air alarm can fire, and listeners
/// hear silence instead of a stream that times out.
///
/// With CycleDriver::captureThread a real-time thread of its own sleeps in the kernel until the
/// pacing stream wakes it (or, once the stream is lost, until the next cycle is due by the
/// system's steady clock, which the clock given must then be). With CycleDriver::caller nothing
/// runs until runPending(), which reads the clock given, so tests move time by hand.
///
/// Thread: start(), stop() and runPending() on the owner's thread; clockFramesArrived() on the
/// pacing stream's callback (real-time: one sem_post at most); clockLost() on any thread.
class CapturePacer final
{
public:
    CapturePacer(CaptureCycle& cycle, CycleDriver driver, const common::Clock& clock);
    ~CapturePacer();
    CapturePacer(const CapturePacer&) = delete;
    CapturePacer& operator=(const CapturePacer&) = delete;

    /// Starts pacing (and the thread, with CycleDriver::captureThread); false when the thread
    /// could not be started, with the system's error code in errorCode.
    bool start(int& errorCode);
    /// Returns once no cycle runs any more.
    void stop();

    /// The pacing stream delivered a further cycle's worth of frames.
    void clockFramesArrived();
    /// The pacing stream is gone for good: pace by time from now on.
    void clockLost();
    bool isClockLost() const { return m_clockLost.load(std::memory_order_acquire); }

    /// With CycleDriver::caller: runs every cycle that is due and answers how many ran.
    std::size_t runPending();

private:
    using Duration = std::chrono::steady_clock::duration;

    void runThread();
    /// Runs the cycles that are due now; answers how many.
    std::size_t runDue();

    CaptureCycle& m_cycle;
    const CycleDriver m_driver;
    const common::Clock& m_clock;
    const Duration m_cyclePeriod;

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    // Posted for every cycle's worth from the pacing stream and by stop(): sem_post neither
    // allocates nor locks, so the audio thread may call it.
    sem_t m_wake{};

    std::atomic<bool> m_clockLost{false};
    std::atomic<std::chrono::steady_clock::rep> m_lostAt{0}; // steady ticks when it was lost
    std::uint64_t m_timedCycles = 0; // cycles run since then; the cycles' thread only
};

} // namespace zelvor::audio::internal
