/*
 * Decides how many capture cycles are due and runs them in runDue(), which both the pacer's own
 * thread and a caller's runPending() go through. While the pacing stream lives, the frames waiting
 * in the cycle set the number; after clockLost(), the time since the loss does. The semaphore only
 * ends a sleep: what there is to do is read afresh from the cycle, the atomics and the clock on
 * each round.
 */
#include "audio/internal/capture_pacer.h"

#include "audio/audio_backend.h"
#include "common/realtime/denormals.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace zelvor::audio::internal {

namespace {

// After a stall longer than this (a suspended machine, say), the silent cycles that were missed
// are not made up in one burst.
constexpr auto kMaxCatchUp = std::chrono::seconds(5);

} // namespace

CapturePacer::CapturePacer(CaptureCycle& cycle, CycleDriver driver, const common::Clock& clock)
    : m_cycle(cycle), m_driver(driver), m_clock(clock),
      m_cyclePeriod(std::chrono::duration_cast<Duration>(
          std::chrono::duration<double>(double(CaptureCycle::kFrames) / kStreamSampleRate)))
{
    sem_init(&m_wake, 0, 0);
}

CapturePacer::~CapturePacer()
{
    // The thread must be joined before the semaphore it sleeps on is destroyed.
    stop();
    sem_destroy(&m_wake);
}

bool CapturePacer::start(int& errorCode)
{
    m_clockLost.store(false, std::memory_order_release);
    m_timedCycles = 0;
    // Posts left from an earlier run would wake the new thread for nothing.
    while (sem_trywait(&m_wake) == 0) {
    }
    // Set before the thread exists, or its loop could end at once.
    m_running.store(true, std::memory_order_release);
    if (m_driver == CycleDriver::captureThread) {
        try {
            m_thread = std::thread([this] { runThread(); });
        } catch (const std::system_error& error) {
            m_running.store(false, std::memory_order_release);
            errorCode = error.code().value();
            return false;
        }
    }
    return true;
}

void CapturePacer::stop()
{
    // Cleared before the post: a thread woken while this still read true would go back to sleep,
    // and join() would hang.
    m_running.store(false, std::memory_order_release);
    if (m_thread.joinable()) {
        sem_post(&m_wake);
        m_thread.join();
    }
}

void CapturePacer::clockFramesArrived()
{
    if (m_driver == CycleDriver::captureThread) {
        sem_post(&m_wake);
    }
}

void CapturePacer::clockLost()
{
    if (m_clockLost.load(std::memory_order_acquire)) {
        return;
    }
    // The time goes in before the flag's release store, so whoever sees the flag with acquire also
    // sees the time.
    m_lostAt.store(m_clock.steadyNow().time_since_epoch().count(), std::memory_order_relaxed);
    m_clockLost.store(true, std::memory_order_release);
    if (m_driver == CycleDriver::captureThread) {
        sem_post(&m_wake);
    }
}

std::size_t CapturePacer::runPending()
{
    if (m_driver != CycleDriver::caller || !m_running.load(std::memory_order_acquire)) {
        return 0;
    }
    return runDue();
}

std::size_t CapturePacer::runDue()
{
    std::size_t cycles = 0;
    if (!m_clockLost.load(std::memory_order_acquire)) {
        while (m_cycle.hasClockCycle() && m_running.load(std::memory_order_relaxed)) {
            m_cycle.runCycle(CaptureCycle::Pacing::clockStream);
            ++cycles;
        }
        return cycles;
    }
    const auto lostAt =
        std::chrono::steady_clock::time_point(Duration(m_lostAt.load(std::memory_order_relaxed)));
    const Duration elapsed = m_clock.steadyNow() - lostAt;
    // Counted from the loss, not from the last call, so late wake-ups add no drift. A period is
    // about 10.67 ms: 25 ms after the loss 2 cycles are due, and if one has run, one more follows.
    auto due = std::uint64_t(elapsed / m_cyclePeriod);
    const auto maxBehind = std::uint64_t(kMaxCatchUp / m_cyclePeriod);
    // At most 468 cycles are made up: with 937 due after 10 s and none run, the count jumps to
    // 469.
    if (due > m_timedCycles + maxBehind) {
        m_timedCycles = due - maxBehind;
    }
    while (m_timedCycles < due && m_running.load(std::memory_order_relaxed)) {
        m_cycle.runCycle(CaptureCycle::Pacing::lostClock);
        ++m_timedCycles;
        ++cycles;
    }
    return cycles;
}

void CapturePacer::runThread()
{
    pthread_setname_np(pthread_self(), "zelvor-capture");
    // The mix and the microphone's resampler run here: filters decaying into denormal numbers
    // would cost many times their normal time in the silence after sound.
    common::flushDenormalsToZero();
    while (m_running.load(std::memory_order_acquire)) {
        runDue();
        if (!m_clockLost.load(std::memory_order_acquire)) {
            // A post made since runDue() looked is still counted, so this returns at once.
            while (sem_wait(&m_wake) != 0 && errno == EINTR) {
            }
            continue;
        }
        // Sleep until the next cycle is due, on the monotonic clock that steady time reads.
        const auto lostAt = std::chrono::steady_clock::time_point(
            Duration(m_lostAt.load(std::memory_order_relaxed)));
        const auto next = lostAt + m_cyclePeriod * std::int64_t(m_timedCycles + 1);
        const auto sinceEpoch = next.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
        timespec deadline{};
        deadline.tv_sec = static_cast<time_t>(seconds.count());
        deadline.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
        // A timeout or a post ends the sleep; after an early one runDue() finds nothing due.
        while (sem_clockwait(&m_wake, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
        }
    }
}

} // namespace zelvor::audio::internal
