/*
 * Holds encoded chunks in a deque beside a running byte total. Both change under one lock, so the
 * total equals the sum of the held sizes whenever the mutex is free.
 */
#include "streaming/audio_ring_buffer.h"

#include "common/logging.h"

namespace zelvor::streaming {

ZELVOR_LOGGING_CATEGORY(lcAudioRingBuffer, "AudioRingBuffer")

AudioRingBuffer::AudioRingBuffer(std::size_t maxBytes) : m_maxBytes(maxBytes) {}

void AudioRingBuffer::write(const QByteArray& chunk)
{
    if (chunk.isEmpty()) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    m_chunks.push_back(chunk);
    m_currentBytes += static_cast<std::size_t>(chunk.size());
    // With a cap of 100 and chunks of 60 and 30 held, writing 40 makes 130; dropping the 60 leaves
    // 70. A single chunk of 150 evicts everything, itself included.
    while (m_currentBytes > m_maxBytes && !m_chunks.empty()) {
        m_currentBytes -= static_cast<std::size_t>(m_chunks.front().size());
        m_chunks.pop_front();
    }
}

std::vector<QByteArray> AudioRingBuffer::drainAll()
{
    std::deque<QByteArray> taken;
    std::size_t takenBytes = 0;
    {
        const std::lock_guard lock(m_mutex);
        // Swapping takes the whole list without a per-chunk move, so logging and building the
        // vector can run after the lock is released.
        taken.swap(m_chunks);
        takenBytes = m_currentBytes;
        m_currentBytes = 0;
    }
    if (!taken.empty()) {
        qCInfo(lcAudioRingBuffer,
               "Drained %ld chunks (%ld bytes) from ring buffer",
               static_cast<long>(taken.size()),
               static_cast<long>(takenBytes));
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void AudioRingBuffer::clear()
{
    std::deque<QByteArray> dropped;
    {
        const std::lock_guard lock(m_mutex);
        dropped.swap(m_chunks);
        m_currentBytes = 0;
    }
    // The chunks are released here, outside the lock.
}

bool AudioRingBuffer::isEmpty() const
{
    const std::lock_guard lock(m_mutex);
    return m_chunks.empty();
}

std::size_t AudioRingBuffer::byteCount() const
{
    // The result may be outdated once the lock is released.
    const std::lock_guard lock(m_mutex);
    return m_currentBytes;
}

} // namespace zelvor::streaming
