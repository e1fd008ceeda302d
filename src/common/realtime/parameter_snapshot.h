#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace zelvor::common {

/// Immutable parameter sets (processing settings, equaliser coefficients) handed from the main
/// thread to one real-time reader, which takes one set per buffer and uses it for the whole
/// buffer without allocating, locking or waiting for the main thread.
///
/// Protocol (a single hazard pointer):
/// - publish() allocates the new set, swaps it into m_current and retires the previous set.
/// - read() loads m_current, announces that set in m_hazard, then loads m_current again; if a
///   publish came in between, it announces the newer set and checks again. The set it returns
///   stays announced, and so alive, until the reader's next read().
/// - collect() frees every retired set except the one m_hazard names. publish() calls it; the
///   owner also calls it on its tick, so that a set the reader has moved past does not wait for
///   the next publish. Sets are freed only here and in the destructor, never on the reader.
/// - Why that is safe: the reader's store to m_hazard and its second load of m_current, and the
///   publisher's exchange of m_current and its load of m_hazard, are all seq_cst and so fall in
///   one total order. If the reader's second load still saw the old set, its announcement came
///   before the exchange and so before collect()'s load, which therefore sees the announcement
///   (or a later one, made after the reader had moved on). If that load came after the exchange,
///   it sees the newer set and the reader tries again. Release/acquire would not do: each side
///   could then see its own load ordered before its own store.
/// - At most one retired set (the one the reader still holds) survives a collect().
///
/// read() is lock-free: it loops only while publishes land between its two loads of m_current,
/// which at the rate a person changes settings is practically never.
///
/// Thread: publish(), collect() and the destructor on one publishing thread (main); read() on
/// one reader thread (real-time). The reader stops using the sets before the destructor runs.
template <typename T>
class ParameterSnapshot final
{
public:
    explicit ParameterSnapshot(T initial) : m_current(new T(std::move(initial))) {}

    ~ParameterSnapshot() { delete m_current.load(std::memory_order_relaxed); }

    ParameterSnapshot(const ParameterSnapshot&) = delete;
    ParameterSnapshot& operator=(const ParameterSnapshot&) = delete;

    // ---- Publishing thread only -------------------------------------------------------------

    /// Makes parameters the set the reader takes from its next read() on.
    void publish(T parameters)
    {
        auto fresh = std::make_unique<const T>(std::move(parameters));
        m_retired.reserve(m_retired.size() + 1); // nothing below throws once the swap is made
        const T* previous = m_current.exchange(fresh.release(), std::memory_order_seq_cst);
        m_retired.emplace_back(previous);
        collect();
    }

    /// Frees the retired sets the reader no longer holds.
    void collect()
    {
        const T* held = m_hazard.load(std::memory_order_seq_cst);
        std::erase_if(m_retired, [held](const auto& retired) { return retired.get() != held; });
    }

    // ---- Reader only ------------------------------------------------------------------------

    /// The current set; the pointer stays valid until this reader's next read().
    const T* read()
    {
        const T* current = m_current.load(std::memory_order_seq_cst);
        // Still announced from the last read(), so it cannot have been freed since.
        if (current == m_announced) {
            return current;
        }
        for (;;) {
            m_hazard.store(current, std::memory_order_seq_cst);
            const T* check = m_current.load(std::memory_order_seq_cst);
            if (check == current) {
                m_announced = current;
                return current;
            }
            current = check;
        }
    }

private:
    std::atomic<const T*> m_current;
    std::atomic<const T*> m_hazard{nullptr};
    const T* m_announced = nullptr;                  // reader only: the value of m_hazard
    std::vector<std::unique_ptr<const T>> m_retired; // publishing thread only
};

} // namespace zelvor::common
