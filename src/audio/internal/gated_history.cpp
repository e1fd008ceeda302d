#include "audio/internal/gated_history.h"

#include <algorithm>
#include <cmath>

namespace zelvor::audio::internal {

namespace {

// Levels from -80 dB to +30 dB in steps of 0.01 dB; anything outside goes to the end buckets,
// which keeps the order of the buckets, and so every result, intact.
constexpr double kLowestLevel = -80.0;
constexpr double kBucketsPerDB = 100.0;
constexpr int kBucketCount = 11000;

} // namespace

GatedHistory::GatedHistory()
    : m_countTree(kBucketCount + 1, 0), m_sumTree(kBucketCount + 1, 0.0), m_entries(kBucketCount)
{}

int GatedHistory::bucketOf(double power)
{
    const double position = (10.0 * std::log10(power) - kLowestLevel) * kBucketsPerDB;
    if (!(position >= 0.0)) { // also a NaN
        return 0;
    }
    return static_cast<int>(std::min(position, static_cast<double>(kBucketCount - 1)));
}

void GatedHistory::add(double power)
{
    const int bucket = bucketOf(power);
    // Each bucket stays sorted, so that the threshold and rank queries search instead of scan.
    auto& entries = m_entries[static_cast<std::size_t>(bucket)];
    entries.insert(std::upper_bound(entries.begin(), entries.end(), power), power);
    for (int i = bucket + 1; i <= kBucketCount; i += i & -i) {
        m_countTree[static_cast<std::size_t>(i)] += 1;
        m_sumTree[static_cast<std::size_t>(i)] += power;
    }
    ++m_size;
    m_total += power;
}

void GatedHistory::clear()
{
    std::fill(m_countTree.begin(), m_countTree.end(), 0);
    std::fill(m_sumTree.begin(), m_sumTree.end(), 0.0);
    for (auto& entries : m_entries) {
        entries.clear();
    }
    m_size = 0;
    m_total = 0.0;
}

GatedHistory::Sum GatedHistory::above(double threshold) const
{
    const int boundary = bucketOf(threshold);
    // Buckets 0 ... boundary (the Fenwick prefix up to position boundary + 1): every bucket
    // below the boundary lies wholly at or below the threshold.
    std::int64_t countUpToBoundary = 0;
    double sumUpToBoundary = 0.0;
    for (int i = boundary + 1; i > 0; i -= i & -i) {
        countUpToBoundary += m_countTree[static_cast<std::size_t>(i)];
        sumUpToBoundary += m_sumTree[static_cast<std::size_t>(i)];
    }
    Sum result;
    // Buckets above the boundary lie wholly above the threshold. The difference keeps its
    // precision: gating asks only for thresholds well below the mean, so most power is above.
    result.count = m_size - static_cast<std::size_t>(countUpToBoundary);
    result.sum = result.count == 0 ? 0.0 : std::max(0.0, m_total - sumUpToBoundary);
    // The boundary bucket straddles the threshold: add its entries above it.
    const auto& entries = m_entries[static_cast<std::size_t>(boundary)];
    for (auto it = std::upper_bound(entries.begin(), entries.end(), threshold); it != entries.end();
         ++it) {
        result.sum += *it;
        ++result.count;
    }
    return result;
}

double GatedHistory::nthSmallest(std::size_t k) const
{
    // Descend the count tree to the first bucket whose running count passes k.
    int position = 0;
    auto remaining = static_cast<std::int64_t>(k);
    int step = 1;
    while (step * 2 <= kBucketCount) {
        step *= 2;
    }
    for (; step > 0; step /= 2) {
        const int next = position + step;
        if (next <= kBucketCount && m_countTree[static_cast<std::size_t>(next)] <= remaining) {
            position = next;
            remaining -= m_countTree[static_cast<std::size_t>(next)];
        }
    }
    // position buckets lie wholly before rank k; the entry is in bucket `position`.
    const auto& entries = m_entries[static_cast<std::size_t>(std::min(position, kBucketCount - 1))];
    return entries[static_cast<std::size_t>(remaining)];
}

} // namespace zelvor::audio::internal
