#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

namespace zelvor::common {

/// The newest value of something one thread measures and another displays, "latest wins": meter
/// read-outs that a real-time thread writes every buffer and the main thread reads on its display
/// tick. Values written between two reads are overwritten, never queued.
///
/// A triple buffer. The writer fills its own back slot, then swaps it with the middle slot in one
/// atomic exchange, marking the middle as new. The reader, when the middle is marked new, swaps
/// it with its own front slot in one atomic exchange and copies from the front slot. Neither side
/// ever waits for the other or touches a slot the other is using, so a read is never torn, and
/// the reader never goes back to an older value than one it has already read.
///
/// The writer's exchange releases the slot it filled and is acquired by the reader's exchange;
/// the reader's exchange releases the slot it finished copying from and is acquired by the
/// writer's exchange, so the writer refills a slot only after the reader's copy of it is done.
///
/// Thread: write() on one writer thread (real-time safe: no allocation, lock or wait); read() on
/// one reader thread (the main thread).
template <typename T>
class LatestValue final
{
    static_assert(std::is_trivially_copyable_v<T>, "copying a value must not allocate");

public:
    /// read() returns initial until the first write().
    explicit LatestValue(const T& initial = T{}) : m_slots{initial, initial, initial} {}

    ~LatestValue() = default;
    LatestValue(const LatestValue&) = delete;
    LatestValue& operator=(const LatestValue&) = delete;

    // ---- Writer only ------------------------------------------------------------------------

    void write(const T& value)
    {
        m_slots[m_backSlot] = value;
        const std::uint8_t previous = m_middle.exchange(
            static_cast<std::uint8_t>(m_backSlot | kNewValue), std::memory_order_acq_rel);
        m_backSlot = previous & kSlotMask;
    }

    // ---- Reader only ------------------------------------------------------------------------

    /// The newest complete value written, or the initial value before any write.
    T read()
    {
        // A stale "nothing new" here only means this read returns what the last one did.
        if ((m_middle.load(std::memory_order_relaxed) & kNewValue) != 0) {
            const std::uint8_t previous = m_middle.exchange(m_frontSlot, std::memory_order_acq_rel);
            m_frontSlot = previous & kSlotMask;
        }
        return m_slots[m_frontSlot];
    }

private:
    static constexpr std::uint8_t kSlotMask = 0x3;
    static constexpr std::uint8_t kNewValue = 0x4;

    std::array<T, 3> m_slots;
    // The middle slot's index, with kNewValue set while it holds a value the reader has not taken.
    std::atomic<std::uint8_t> m_middle{1};
    std::uint8_t m_backSlot = 0;  // writer only
    std::uint8_t m_frontSlot = 2; // reader only
};

} // namespace zelvor::common
