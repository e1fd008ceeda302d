#pragma once

#include "audio/audio_backend.h"
#include "audio/internal/frame_fifo.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace zelvor::audio::internal {

/// One application stream's way into the capture cycle: its recording writes into the FIFO,
/// the cycle reads from it.
///
/// The state moves free → active (the follower, once the stream is open) → closing (the
/// follower, once the stream is closed and writes no more) → free (the cycle, once what the FIFO
/// held has played out, its reserve too). Stored with release, loaded with acquire.
///
/// A slot may wait behind another (after): the next stream of an application whose earlier stream
/// ended or moved, while the earlier one's slot still plays out. The cycle reads it only once that
/// play-out is over, from the frame where it ended, and then clears the link; until then its FIFO
/// fills. The follower sets the link before the slot becomes active, and lets no slot that one
/// waits behind be claimed again (CaptureSlots::findFree()).
struct CaptureSlot
{
    enum State : int
    {
        free = 0,    ///< nobody writes or reads; the FIFO is empty
        active = 1,  ///< the stream writes, the cycle reads
        closing = 2, ///< the stream is closed; the cycle plays out what the FIFO holds, then
                     ///< frees the slot
    };

    // Up to two seconds in flight. A reserve of 8192 frames (170 ms) to start with: on PipeWire
    // the deliveries of an application's stream wander about 30 ms against the output's monitor
    // that paces the cycle, and on a loaded machine the server hands the two streams on to us
    // further apart still. It grows up to 500 ms after a stream ran dry. Trimmed when more than
    // 250 ms wait beyond the reserve: a clock drifting, not a late thread.
    static constexpr std::size_t kCapacityFrames = 96000;
    static constexpr std::size_t kReserveFrames = 8192;
    static constexpr std::size_t kMaxReserveFrames = 24000;
    static constexpr std::size_t kHeadroomFrames = 12000;

    // A whole-system capture uses none of the slots and most captures of applications a few, so
    // the storage (750 KiB a slot) comes into memory only for a slot that is claimed: the
    // claimer calls fifo.prefault() before the slot becomes active.
    CaptureSlot()
        : fifo(common::kDeferredStorage,
               kStreamChannels,
               kCapacityFrames,
               kReserveFrames,
               kReserveFrames + kHeadroomFrames,
               kMaxReserveFrames)
    {}

    std::atomic<int> state{free};
    /// The slot whose play-out this one waits for; none: it plays as it comes. Stored with
    /// release, loaded with acquire.
    std::atomic<CaptureSlot*> after{nullptr};
    FrameFifo fifo;
};

/// The fixed set of slots a tap can record application streams into.
///
/// Thread: the follower claims and releases slots (one thread at a time, under its own lock);
/// the capture cycle reads them.
class CaptureSlots final
{
public:
    /// How many application streams can be recorded at once.
    static constexpr std::size_t kCount = 16;

    CaptureSlots()
    {
        for (auto& slot : m_slots) {
            slot = std::make_unique<CaptureSlot>();
        }
    }

    /// A free slot, or none when all are in use. It stays free until the caller activates it,
    /// after bringing its FIFO's storage into memory. A slot another still waits behind is not
    /// free yet, even once played out: the cycle may not have seen that yet.
    CaptureSlot* findFree()
    {
        for (auto& slot : m_slots) {
            if (slot->state.load(std::memory_order_acquire) == CaptureSlot::free &&
                !isAwaited(slot.get())) {
                return slot.get();
            }
        }
        return nullptr;
    }

    /// Whether a slot waits behind this one.
    bool isAwaited(const CaptureSlot* slot) const
    {
        return std::any_of(m_slots.begin(), m_slots.end(), [slot](const auto& other) {
            return other->after.load(std::memory_order_acquire) == slot;
        });
    }

    /// Where slot stands among them (below kCount).
    std::size_t indexOf(const CaptureSlot* slot) const
    {
        std::size_t index = 0;
        while (index < m_slots.size() && m_slots[index].get() != slot) {
            ++index;
        }
        return index;
    }

    /// Only while no stream writes and no cycle runs: every slot empty, free and waiting for none.
    void resetAll()
    {
        for (auto& slot : m_slots) {
            slot->fifo.clear();
            slot->after.store(nullptr, std::memory_order_release);
            slot->state.store(CaptureSlot::free, std::memory_order_release);
        }
    }

    auto begin() { return m_slots.begin(); }
    auto end() { return m_slots.end(); }
    auto begin() const { return m_slots.begin(); }
    auto end() const { return m_slots.end(); }

private:
    std::array<std::unique_ptr<CaptureSlot>, kCount> m_slots;
};

} // namespace zelvor::audio::internal
