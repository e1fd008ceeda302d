#include "streaming/adaptive_bitrate_manager.h"

#include "common/info_table.h"
#include "common/logging.h"

#include <algorithm>
#include <numeric>

namespace zelvor::streaming {

ZELVOR_LOGGING_CATEGORY(lcAdaptiveBitrate, "AdaptiveBitrate")

namespace {

struct GradeInfo
{
    QualityTier tier;
    double minThroughputFraction; // of the expected throughput
    double bitrateMultiplier;     // of the configured bitrate
};

// Best first: a mean throughput takes the first tier whose least share it reaches.
constexpr GradeInfo kGrades[] = {
    {QualityTier::excellent, 0.9, 1.0},
    {QualityTier::good, 0.7, 0.75},
    {QualityTier::fair, 0.4, 0.5},
    {QualityTier::poor, 0.0, 0.0},
};

double mean(const std::vector<double>& values)
{
    if (values.empty()) {
        return 0.0;
    }
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

long kbps(int bitrate)
{
    return static_cast<long>(bitrate / 1000);
}

} // namespace

QList<QualityTier> AdaptiveBitrateManager::gradedTiers()
{
    QList<QualityTier> tiers;
    for (const GradeInfo& grade : kGrades) {
        tiers.append(grade.tier);
    }
    return tiers;
}

double AdaptiveBitrateManager::minThroughputFraction(QualityTier tier)
{
    const auto* grade = common::findRow(kGrades, &GradeInfo::tier, tier);
    return grade ? grade->minThroughputFraction : 0.0;
}

double AdaptiveBitrateManager::bitrateMultiplier(QualityTier tier)
{
    const auto* grade = common::findRow(kGrades, &GradeInfo::tier, tier);
    return grade ? grade->bitrateMultiplier : 0.0;
}

AdaptiveBitrateManager::AdaptiveBitrateManager(common::Clock& clock, int configuredBitrate)
    : m_clock(clock), m_currentBitrate(configuredBitrate), m_configuredBitrate(configuredBitrate),
      m_lastSampleTime(clock.steadyNow()), m_candidateTierStart(m_lastSampleTime),
      m_worker(std::make_unique<common::WorkerThread>("adaptivebitrate", clock))
{}

AdaptiveBitrateManager::~AdaptiveBitrateManager()
{
    stop();
    m_worker->stop();
}

void AdaptiveBitrateManager::setOnBitrateChange(BitrateChangeCallback callback)
{
    const std::scoped_lock lock(m_mutex);
    m_onBitrateChange = std::move(callback);
}

void AdaptiveBitrateManager::start(int configuredBitrate)
{
    std::uint64_t generation = 0;
    {
        const std::scoped_lock lock(m_mutex);
        const auto now = m_clock.steadyNow();
        m_configuredBitrate = configuredBitrate;
        m_currentBitrate = configuredBitrate;
        m_currentTier = QualityTier::excellent;
        m_candidateTier = QualityTier::excellent;
        m_candidateTierStart = now;
        m_lastSampleTime = now;
        m_throughputSamples.clear();
        m_bytesSentInCurrentWindow = 0;

        m_worker->cancel(m_pendingSample);
        generation = ++m_samplerGeneration;
        m_isSampling = true;
        m_nextSampleDue = now + kSampleInterval;
        scheduleSample(generation);
    }
    qCInfo(lcAdaptiveBitrate, "Adaptive bitrate started at %ld kbps", kbps(configuredBitrate));
}

void AdaptiveBitrateManager::stop()
{
    {
        const std::scoped_lock lock(m_mutex);
        m_worker->cancel(m_pendingSample);
        m_pendingSample = common::WorkerThread::TaskId::none;
        ++m_samplerGeneration;
        m_isSampling = false;
        m_throughputSamples.clear();
        m_bytesSentInCurrentWindow = 0;
    }
    qCInfo(lcAdaptiveBitrate, "Adaptive bitrate stopped");
}

void AdaptiveBitrateManager::scheduleSample(std::uint64_t generation)
{
    // Needs m_mutex. Due times keep to the one-second grid of the start; a sample that ran late
    // is followed by the next grid point still ahead, as a repeating timer would do.
    const auto now = m_clock.steadyNow();
    while (m_nextSampleDue <= now) {
        m_nextSampleDue += kSampleInterval;
    }
    m_pendingSample = m_worker->postDelayed(m_nextSampleDue - now,
                                            [this, generation] { runScheduledSample(generation); });
}

void AdaptiveBitrateManager::runScheduledSample(std::uint64_t generation)
{
    {
        const std::scoped_lock lock(m_mutex);
        if (generation != m_samplerGeneration) {
            return;
        }
        scheduleSample(generation);
    }
    captureThroughputSample();
}

void AdaptiveBitrateManager::reportBytesSent(std::int64_t bytes)
{
    const std::scoped_lock lock(m_mutex);
    m_bytesSentInCurrentWindow += bytes;
}

void AdaptiveBitrateManager::updateConfiguredBitrate(int configuredBitrate)
{
    {
        const std::scoped_lock lock(m_mutex);
        m_configuredBitrate = configuredBitrate;
    }
    evaluateQuality();
}

void AdaptiveBitrateManager::captureThroughputSample()
{
    {
        const std::scoped_lock lock(m_mutex);
        const auto now = m_clock.steadyNow();
        const auto bytes = m_bytesSentInCurrentWindow;
        const double elapsed = std::chrono::duration<double>(now - m_lastSampleTime).count();
        m_bytesSentInCurrentWindow = 0;
        m_lastSampleTime = now;
        if (!(elapsed > 0.0)) {
            return;
        }
        m_throughputSamples.push_back(static_cast<double>(bytes) / elapsed);
        if (m_throughputSamples.size() > kMaxSampleCount) {
            m_throughputSamples.erase(m_throughputSamples.begin());
        }
    }
    evaluateQuality();
}

void AdaptiveBitrateManager::evaluateQuality()
{
    bool enabled = false;
    double meanThroughput = 0.0;
    bool hasSamples = false;
    int configured = 0;
    QualityTier current = QualityTier::excellent;
    QualityTier candidate = QualityTier::excellent;
    std::chrono::steady_clock::time_point candidateStart;
    {
        const std::scoped_lock lock(m_mutex);
        enabled = m_isEnabled;
        hasSamples = !m_throughputSamples.empty();
        meanThroughput = mean(m_throughputSamples);
        configured = m_configuredBitrate;
        current = m_currentTier;
        candidate = m_candidateTier;
        candidateStart = m_candidateTierStart;
    }
    if (!enabled || !hasSamples) {
        return;
    }

    const double expectedBytesPerSecond = static_cast<double>(configured) / 8.0;
    QualityTier measured = QualityTier::excellent;
    if (expectedBytesPerSecond > 0.0) {
        const double ratio = meanThroughput / expectedBytesPerSecond;
        measured = QualityTier::poor;
        for (const GradeInfo& grade : kGrades) {
            if (ratio >= grade.minThroughputFraction) {
                measured = grade.tier;
                break;
            }
        }
    }

    const auto now = m_clock.steadyNow();
    if (measured != candidate) {
        const std::scoped_lock lock(m_mutex);
        m_candidateTier = measured;
        m_candidateTierStart = now;
        return;
    }
    if (now - candidateStart < kTierSwitchDelay || measured == current) {
        return;
    }

    int newBitrate = kMinimumBitrate;
    if (measured != QualityTier::poor) {
        newBitrate = std::max(
            kMinimumBitrate,
            static_cast<int>(static_cast<double>(configured) * bitrateMultiplier(measured)));
    }

    int oldBitrate = 0;
    BitrateChangeCallback callback;
    {
        const std::scoped_lock lock(m_mutex);
        oldBitrate = m_currentBitrate;
        m_currentTier = measured;
        m_currentBitrate = newBitrate;
        callback = m_onBitrateChange;
    }
    if (newBitrate != oldBitrate) {
        qCInfo(lcAdaptiveBitrate,
               "Quality tier: %s, bitrate: %ld kbps (was %ld kbps)",
               qUtf8Printable(rawValue(measured)),
               kbps(newBitrate),
               kbps(oldBitrate));
        if (callback) {
            callback(newBitrate);
        }
    }
}

bool AdaptiveBitrateManager::isEnabled() const
{
    const std::scoped_lock lock(m_mutex);
    return m_isEnabled;
}

void AdaptiveBitrateManager::setEnabled(bool enabled)
{
    const std::scoped_lock lock(m_mutex);
    m_isEnabled = enabled;
}

QualityTier AdaptiveBitrateManager::currentTier() const
{
    const std::scoped_lock lock(m_mutex);
    return m_currentTier;
}

int AdaptiveBitrateManager::currentBitrate() const
{
    const std::scoped_lock lock(m_mutex);
    return m_currentBitrate;
}

int AdaptiveBitrateManager::configuredBitrate() const
{
    const std::scoped_lock lock(m_mutex);
    return m_configuredBitrate;
}

double AdaptiveBitrateManager::averageThroughputBps() const
{
    const std::scoped_lock lock(m_mutex);
    return mean(m_throughputSamples) * 8.0;
}

int AdaptiveBitrateManager::qualityPercentage() const
{
    const std::scoped_lock lock(m_mutex);
    if (m_configuredBitrate < 1) {
        return 100;
    }
    const auto percent = static_cast<std::int64_t>(m_currentBitrate) * 100 / m_configuredBitrate;
    return static_cast<int>(std::min<std::int64_t>(percent, 100));
}

std::vector<double> AdaptiveBitrateManager::throughputSamples() const
{
    const std::scoped_lock lock(m_mutex);
    return m_throughputSamples;
}

double AdaptiveBitrateManager::meanThroughputBytesPerSecond() const
{
    const std::scoped_lock lock(m_mutex);
    return mean(m_throughputSamples);
}

bool AdaptiveBitrateManager::isSampling() const
{
    const std::scoped_lock lock(m_mutex);
    return m_isSampling;
}

} // namespace zelvor::streaming
