#pragma once

#include "common/clock.h"
#include "common/worker_thread.h"
#include "streaming/quality_tier.h"

#include <QList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvor::streaming {

/// Measures how many encoded bytes the destinations accept per second, grades that throughput
/// against the configured bitrate, and once a new grade has held for five seconds commits a new
/// target bitrate (the configured bitrate scaled by the grade, never below 64000 bit/s) and
/// announces it.
///
/// While started, a sampler on a thread of its own takes one throughput sample a second (the
/// bytes reported since the last sample divided by the time since then) and keeps the newest ten;
/// every sample is followed by a grading of their mean. Grading can be switched off; sampling goes
/// on either way.
///
/// Thread: any. Every public function may be called on any thread; the sampler and the grading
/// it triggers run on the manager's own worker thread. The bitrate-change callback runs on the
/// thread that graded (the worker, or the caller of updateConfiguredBitrate()), outside the
/// manager's lock. Destroy the manager on any thread but its worker, that is, never from within
/// the callback.
class AdaptiveBitrateManager final
{
public:
    /// The tiers the throughput is graded into, best first: excellent, good, fair and poor
    /// (never unknown). A mean throughput takes the first whose least share it reaches.
    static QList<QualityTier> gradedTiers();
    /// The least share of the expected throughput a tier needs: 0.9, 0.7, 0.4 and 0 (0 for
    /// unknown).
    static double minThroughputFraction(QualityTier tier);
    /// What a tier makes of the configured bitrate: 1, 0.75, 0.5 and 0 (0 for unknown).
    static double bitrateMultiplier(QualityTier tier);

    using BitrateChangeCallback = std::function<void(int bitrate)>;

    static constexpr int kDefaultConfiguredBitrate = 128'000;
    static constexpr std::size_t kMaxSampleCount = 10;
    static constexpr std::chrono::seconds kTierSwitchDelay{5};
    static constexpr int kMinimumBitrate = 64'000;
    static constexpr std::chrono::seconds kSampleInterval{1};

    /// Configured and current bitrate both start at configuredBitrate (bit/s). The clock times
    /// the samples, the hold and the sampler; it outlives the manager.
    explicit AdaptiveBitrateManager(common::Clock& clock,
                                    int configuredBitrate = kDefaultConfiguredBitrate);
    /// Stops the sampler.
    ~AdaptiveBitrateManager();

    AdaptiveBitrateManager(const AdaptiveBitrateManager&) = delete;
    AdaptiveBitrateManager& operator=(const AdaptiveBitrateManager&) = delete;

    /// Receives every committed bitrate change, in bit/s.
    void setOnBitrateChange(BitrateChangeCallback callback);

    /// Starts measuring afresh: configured and current bitrate become configuredBitrate, the
    /// committed and the candidate tier "Excellent", samples and window are cleared, and the
    /// sampler takes its first sample one second from now, then one every second. A sampler
    /// already running is replaced.
    void start(int configuredBitrate);
    /// Cancels the sampler and clears the samples and the window; tiers and bitrates stay.
    void stop();

    /// Adds confirmed bytes to the current sampling window.
    void reportBytesSent(std::int64_t bytes);
    /// Sets the bitrate the tiers scale, then grades at once on the calling thread.
    void updateConfiguredBitrate(int configuredBitrate);

    /// What the sampler does once a second: turns the window into one sample (unless no time has
    /// passed since the last one, which only empties the window) and grades.
    void captureThroughputSample();

    bool isEnabled() const;
    void setEnabled(bool enabled);
    QualityTier currentTier() const;
    int currentBitrate() const;
    int configuredBitrate() const;
    /// The mean of the samples in bit/s; 0 without samples.
    double averageThroughputBps() const;
    /// The current bitrate as a whole percentage of the configured one, at most 100; 100 when
    /// the configured bitrate is below 1.
    int qualityPercentage() const;
    /// The samples in bytes per second, oldest first.
    std::vector<double> throughputSamples() const;
    /// The mean of the samples in bytes per second; 0 without samples.
    double meanThroughputBytesPerSecond() const;
    bool isSampling() const;

private:
    void evaluateQuality();
    void scheduleSample(std::uint64_t generation);
    void runScheduledSample(std::uint64_t generation);

    common::Clock& m_clock;

    mutable std::mutex m_mutex; // guards everything below up to the worker
    BitrateChangeCallback m_onBitrateChange;
    bool m_isEnabled = true;
    QualityTier m_currentTier = QualityTier::excellent;
    int m_currentBitrate;
    int m_configuredBitrate;
    std::vector<double> m_throughputSamples; // bytes per second, oldest first
    std::int64_t m_bytesSentInCurrentWindow = 0;
    std::chrono::steady_clock::time_point m_lastSampleTime;
    QualityTier m_candidateTier = QualityTier::excellent;
    std::chrono::steady_clock::time_point m_candidateTierStart;
    // The sampler: each start() begins a new generation, and a sample of an older one does
    // nothing, so a stop() never races with a sample already under way.
    std::uint64_t m_samplerGeneration = 0;
    bool m_isSampling = false;
    std::chrono::steady_clock::time_point m_nextSampleDue;
    common::WorkerThread::TaskId m_pendingSample = common::WorkerThread::TaskId::none;

    // Last, so that it stops (and joins) before the state its tasks use goes away.
    std::unique_ptr<common::WorkerThread> m_worker;
};

} // namespace zelvor::streaming
