#pragma once

#include "common/expected.h"
#include "common/realtime/prefault.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <system_error>
#include <type_traits>

namespace zelvor::common {

/// Chooses an SpscRingBuffer whose storage is not brought into memory when it is made.
struct DeferredStorage
{
    explicit DeferredStorage() = default;
};
inline constexpr DeferredStorage kDeferredStorage{};

/// A bounded queue of trivially copyable items from one producer thread to one consumer thread:
/// captured samples on their way from the capture clock to an encoding worker.
///
/// The storage is allocated once, in the constructor. write() copies in as many items as there
/// is room for and read() copies out as many as are there; both return that count at once and
/// never block, lock, allocate or log, so either side may be a real-time thread.
///
/// The storage is in memory from the start: the constructor writes it once, so no write() waits
/// for the system to supply a page. A queue that may stay unused for a long time, or for good,
/// is made with kDeferredStorage instead: its storage takes no memory until it is used (when it
/// is big enough for a mapping of its own), and its owner calls prefault() before a real-time
/// thread writes to it.
///
/// Each side owns one index and only reads the other side's:
/// - The producer copies items into free slots, then publishes them with a release store of
///   m_writeIndex. The consumer loads m_writeIndex with acquire, which pairs with that store:
///   the items are visible to the consumer before it copies them out.
/// - The consumer copies items out, then hands their slots back with a release store of
///   m_readIndex. The producer loads m_readIndex with acquire, which pairs with that store: the
///   producer never overwrites a slot the consumer is still copying from.
/// Each side also keeps its own copy of the other side's index and reloads it only when that copy
/// says there is not enough room (or data), so the shared cache lines are touched less often.
///
/// Thread: write() and writeAvailable() on the producer thread; read() and readAvailable() on
/// the consumer thread; capacity() on any; prefault() on any but a real-time thread. One producer
/// and one consumer at a time.
template <typename T>
class SpscRingBuffer final
{
    static_assert(std::is_trivially_copyable_v<T>, "items are copied as plain memory");
    static_assert(std::is_default_constructible_v<T>, "the storage is made in the constructor");

public:
    /// A queue that holds up to capacity items, its storage in memory.
    explicit SpscRingBuffer(std::size_t capacity)
        : m_slotCount(capacity + 1), m_slots(std::make_unique<T[]>(capacity + 1))
    {}

    /// A queue that holds up to capacity items, its storage allocated but not written: each page
    /// of it comes into memory with its first write, or all of them with prefault().
    SpscRingBuffer(std::size_t capacity, DeferredStorage)
        : m_slotCount(capacity + 1), m_slots(std::make_unique_for_overwrite<T[]>(capacity + 1))
    {
        static_assert(std::is_trivially_default_constructible_v<T>,
                      "an item with a constructor would write the storage here");
    }

    ~SpscRingBuffer() = default;
    SpscRingBuffer(const SpscRingBuffer&) = delete;
    SpscRingBuffer& operator=(const SpscRingBuffer&) = delete;

    std::size_t capacity() const { return m_slotCount - 1; }

    /// Brings the whole storage into memory, without changing what it holds, so that no write()
    /// takes a page fault: what a queue made with kDeferredStorage needs before a real-time
    /// thread writes to it. Either side may run meanwhile. It waits for the system to supply the
    /// pages; see prefaultWritable() for its errors.
    Expected<void, std::error_code> prefault()
    {
        return prefaultWritable(m_slots.get(), m_slotCount * sizeof(T));
    }

    // ---- Producer only ----------------------------------------------------------------------

    /// Appends up to count items (fewer when the queue fills up) and returns how many it took.
    std::size_t write(const T* items, std::size_t count)
    {
        // Only this thread stores m_writeIndex, so its own value needs no ordering.
        const std::size_t writeIndex = m_writeIndex.load(std::memory_order_relaxed);
        std::size_t room = freeSlots(writeIndex, m_readIndexCache);
        if (room < count) {
            // Pairs with the release store in read(): the slots counted as free are done with.
            m_readIndexCache = m_readIndex.load(std::memory_order_acquire);
            room = freeSlots(writeIndex, m_readIndexCache);
        }
        const std::size_t n = std::min(count, room);
        if (n == 0) {
            return 0;
        }
        const std::size_t beforeWrap = std::min(n, m_slotCount - writeIndex);
        std::copy_n(items, beforeWrap, m_slots.get() + writeIndex);
        std::copy_n(items + beforeWrap, n - beforeWrap, m_slots.get());
        // Publishes the items just copied; pairs with the acquire loads in read().
        m_writeIndex.store(advance(writeIndex, n), std::memory_order_release);
        return n;
    }

    /// How many items write() would take now at least (the consumer may free more meanwhile).
    std::size_t writeAvailable() const
    {
        return freeSlots(m_writeIndex.load(std::memory_order_relaxed),
                         m_readIndex.load(std::memory_order_acquire));
    }

    // ---- Consumer only ----------------------------------------------------------------------

    /// Takes up to count items, oldest first, into items and returns how many it took.
    std::size_t read(T* items, std::size_t count)
    {
        // Only this thread stores m_readIndex, so its own value needs no ordering.
        const std::size_t readIndex = m_readIndex.load(std::memory_order_relaxed);
        std::size_t stored = usedSlots(m_writeIndexCache, readIndex);
        if (stored < count) {
            // Pairs with the release store in write(): the items counted are fully written.
            m_writeIndexCache = m_writeIndex.load(std::memory_order_acquire);
            stored = usedSlots(m_writeIndexCache, readIndex);
        }
        const std::size_t n = std::min(count, stored);
        if (n == 0) {
            return 0;
        }
        const std::size_t beforeWrap = std::min(n, m_slotCount - readIndex);
        std::copy_n(m_slots.get() + readIndex, beforeWrap, items);
        std::copy_n(m_slots.get(), n - beforeWrap, items + beforeWrap);
        // Hands the slots back once copied from; pairs with the acquire loads in write().
        m_readIndex.store(advance(readIndex, n), std::memory_order_release);
        return n;
    }

    /// How many items read() would return now at least (the producer may add more meanwhile).
    std::size_t readAvailable() const
    {
        return usedSlots(m_writeIndex.load(std::memory_order_acquire),
                         m_readIndex.load(std::memory_order_relaxed));
    }

private:
    // A cache line on the x86-64 and ARM64 machines we run on. Not
    // std::hardware_destructive_interference_size, whose value may change with compiler flags.
    static constexpr std::size_t kCacheLine = 64;

    // Both indices lie in [0, m_slotCount). One slot always stays empty, so that a full queue
    // (write index just behind the read index) differs from an empty one (equal indices).
    std::size_t usedSlots(std::size_t writeIndex, std::size_t readIndex) const
    {
        return writeIndex >= readIndex ? writeIndex - readIndex
                                       : writeIndex + m_slotCount - readIndex;
    }
    std::size_t freeSlots(std::size_t writeIndex, std::size_t readIndex) const
    {
        return capacity() - usedSlots(writeIndex, readIndex);
    }
    std::size_t advance(std::size_t index, std::size_t n) const
    {
        index += n; // n <= capacity(), so one wrap at most
        return index >= m_slotCount ? index - m_slotCount : index;
    }

    // Stored by the producer, loaded by the consumer; with the producer's copy of m_readIndex.
    alignas(kCacheLine) std::atomic<std::size_t> m_writeIndex{0};
    std::size_t m_readIndexCache = 0;

    // Stored by the consumer, loaded by the producer; with the consumer's copy of m_writeIndex.
    alignas(kCacheLine) std::atomic<std::size_t> m_readIndex{0};
    std::size_t m_writeIndexCache = 0;

    // Set in the constructor, read by both sides.
    alignas(kCacheLine) const std::size_t m_slotCount;
    const std::unique_ptr<T[]> m_slots;
};

} // namespace zelvor::common
