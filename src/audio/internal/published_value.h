#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zelvor::audio::internal {

/// A small value that one thread writes and any number of threads read, without a lock: the
/// writer never waits; a reader that overlaps a write tries again (a sequence lock).
///
/// The value lives in atomic words, so an overlapping read is never a data race; the sequence
/// number tells the reader whether the words it copied belong to one write. The writer makes the
/// sequence odd, stores the words (release) and makes it even again (release). A reader that
/// loads (acquire) a word of a write in progress therefore also sees that write's odd sequence
/// on its second look, and one that starts from an even sequence sees every word of that write.
/// No fences, so ThreadSanitizer follows every step.
///
/// Thread: write() on one writer thread at a time (real-time safe); read() on any thread.
template <typename T>
class PublishedValue final
{
    static_assert(std::is_trivially_copyable_v<T>, "the value is copied as plain memory");

public:
    explicit PublishedValue(const T& initial = T{}) { store(initial, std::memory_order_relaxed); }

    ~PublishedValue() = default;
    PublishedValue(const PublishedValue&) = delete;
    PublishedValue& operator=(const PublishedValue&) = delete;

    void write(const T& value)
    {
        const std::uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
        m_sequence.store(sequence + 1, std::memory_order_relaxed);
        store(value, std::memory_order_release);
        m_sequence.store(sequence + 2, std::memory_order_release);
    }

    T read() const
    {
        for (;;) {
            const std::uint32_t before = m_sequence.load(std::memory_order_acquire);
            if ((before & 1U) != 0) {
                continue; // a write is in progress
            }
            std::array<std::uint32_t, kWords> words;
            for (std::size_t i = 0; i < kWords; ++i) {
                words[i] = m_words[i].load(std::memory_order_acquire);
            }
            if (m_sequence.load(std::memory_order_relaxed) == before) {
                T value;
                std::memcpy(static_cast<void*>(&value), words.data(), sizeof(T));
                return value;
            }
        }
    }

private:
    static constexpr std::size_t kWords = (sizeof(T) + 3) / 4;

    void store(const T& value, std::memory_order order)
    {
        std::array<std::uint32_t, kWords> words{};
        std::memcpy(words.data(), &value, sizeof(T));
        for (std::size_t i = 0; i < kWords; ++i) {
            m_words[i].store(words[i], order);
        }
    }

    std::atomic<std::uint32_t> m_sequence{0};
    std::array<std::atomic<std::uint32_t>, kWords> m_words{};
};

} // namespace zelvor::audio::internal
