#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvor::audio::internal {

/// An ever-growing multiset of loudness powers (mean squares, all above the absolute gate) that
/// answers the two questions gated loudness asks, without sorting or scanning the whole history:
/// the sum and count of the entries strictly above a threshold, and the entry of a given rank.
///
/// Entries are sorted into buckets of 0.01 dB by their level; two Fenwick trees over the buckets
/// hold the counts and the power sums, and each bucket keeps its raw entries in order. A
/// threshold query adds up the buckets above the threshold's bucket and the entries of that one
/// bucket above the threshold; a rank query walks the counts to the bucket and indexes into it.
/// Results are exact: the buckets only narrow down where to look.
///
/// Thread: one thread (the meter's processing thread).
class GatedHistory final
{
public:
    struct Sum
    {
        double sum = 0.0;
        std::size_t count = 0;
    };

    GatedHistory();

    /// power > 0 and finite.
    void add(double power);
    void clear();

    std::size_t size() const { return m_size; }
    /// The mean of all entries; 0 when empty.
    double mean() const { return m_size == 0 ? 0.0 : m_total / static_cast<double>(m_size); }
    /// Sum and count of the entries strictly above threshold.
    Sum above(double threshold) const;
    /// The entry of rank k (0 = smallest), k < size().
    double nthSmallest(std::size_t k) const;

private:
    static int bucketOf(double power);

    std::vector<std::int64_t> m_countTree; // Fenwick, 1-based
    std::vector<double> m_sumTree;         // Fenwick, 1-based
    std::vector<std::vector<double>> m_entries;
    std::size_t m_size = 0;
    double m_total = 0.0;
};

} // namespace zelvor::audio::internal
