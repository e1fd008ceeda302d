#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace zelvor::common {

/// Wakes one consumer thread that sleeps until there is work, at the cost of a system call only
/// when it really sleeps: signals that come while it is awake fold into one, so a consumer that
/// drains everything waiting after each wait() gets exactly one trip through the kernel per
/// period of work, however many items the period brings.
///
/// Unlike a counting semaphore, signal() never spins, counts or calls into the kernel while the
/// consumer is busy, and wait() never spins or yields before it sleeps: both would cost a system
/// call per item, which is most of what handing audio buffers between threads costs.
///
/// Thread: signal() on any thread (never blocks or allocates: one atomic exchange, and a futex
/// wake only while the consumer sleeps); wait() on the one consumer thread.
class WakeSignal final
{
public:
    WakeSignal() = default;
    ~WakeSignal() = default;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    /// Marks work as waiting and wakes the consumer if it sleeps. Everything written before the
    /// call is visible to the consumer after its wait() returns.
    void signal()
    {
        if (m_state.exchange(kSignalled, std::memory_order_acq_rel) == kSleeping) {
            futex(FUTEX_WAKE_PRIVATE, 1);
        }
    }

    /// Returns once signal() has been called since the last return (at once when it has).
    void wait()
    {
        std::uint32_t state = m_state.load(std::memory_order_acquire);
        for (;;) {
            if (state == kSignalled) {
                if (m_state.compare_exchange_weak(
                        state, kIdle, std::memory_order_acquire, std::memory_order_acquire)) {
                    return;
                }
                continue;
            }
            if (state == kIdle &&
                !m_state.compare_exchange_weak(
                    state, kSleeping, std::memory_order_acquire, std::memory_order_acquire)) {
                continue; // signalled meanwhile
            }
            // Sleeps only while the word still reads "sleeping": a signal in between returns at
            // once. A spurious return just reads the word again.
            futex(FUTEX_WAIT_PRIVATE, kSleeping);
            state = m_state.load(std::memory_order_acquire);
        }
    }

private:
    static constexpr std::uint32_t kIdle = 0;
    static constexpr std::uint32_t kSignalled = 1;
    static constexpr std::uint32_t kSleeping = 2;

    void futex(int operation, std::uint32_t value)
    {
        // std::atomic<std::uint32_t> has the size and alignment of the word the kernel reads.
        ::syscall(SYS_futex,
                  reinterpret_cast<std::uint32_t*>(&m_state),
                  operation,
                  value,
                  nullptr,
                  nullptr,
                  0);
    }

    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    std::atomic<std::uint32_t> m_state{kIdle};
};

} // namespace zelvor::common
