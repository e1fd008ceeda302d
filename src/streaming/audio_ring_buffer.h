#pragma once

#include <QByteArray>

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace zelvor::streaming {

/// The send buffer of one destination: a first-in, first-out store of whole encoded chunks whose
/// total size is capped. A chunk that would take the total over the cap pushes out the oldest
/// chunks; exactly the cap may stay. Chunks are kept by reference (QByteArray shares its data),
/// never split, merged or copied.
///
/// Thread: any; one writer (the encoding worker) and one clearer (the main thread) may call at
/// the same time. The lock is held only for the list and counter updates.
class AudioRingBuffer final
{
public:
    static constexpr std::size_t kDefaultMaxBytes = 2'000'000;

    explicit AudioRingBuffer(std::size_t maxBytes = kDefaultMaxBytes);

    /// Appends the chunk and drops the oldest chunks while the total exceeds the cap. An empty
    /// chunk is ignored.
    void write(const QByteArray& chunk);
    /// Empties the buffer and hands back what it held, oldest first.
    std::vector<QByteArray> drainAll();
    /// Empties the buffer.
    void clear();

    bool isEmpty() const;
    std::size_t byteCount() const;
    std::size_t maxBytes() const { return m_maxBytes; }

private:
    const std::size_t m_maxBytes;

    mutable std::mutex m_mutex;
    std::deque<QByteArray> m_chunks;
    std::size_t m_currentBytes = 0;
};

} // namespace zelvor::streaming
