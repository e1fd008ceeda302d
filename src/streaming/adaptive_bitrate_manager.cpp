#include "streaming/adaptive_bitrate_manager.h"

#include "common/info_table.h"
#include "common/logging.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <utility>

namespace zelvor::streaming {

ZELVOR_LOGGING_CATEGORY(lcAdaptiveBitrate, "AdaptiveBitrate")

namespace {

struct GradeInfo
{
    QualityTier tier;
    double minThroughputFraction; // of what a link was handed
    double bitrateMultiplier;     // of the configured bitrate
};

// Best first: a link's mean share takes the first tier whose least share it reaches.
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

QualityTier tierForShare(double share)
{
    for (const GradeInfo& grade : kGrades) {
        if (share >= grade.minThroughputFraction) {
            return grade.tier;
        }
    }
    return QualityTier::poor;
}

// The share of its window a link carried: confirmed over handed, at most 1; with nothing handed
// there was nothing to carry. More confirmed than handed is a backlog of earlier windows
// draining, which makes up for nothing: those windows already counted as carried short.
double carriedShare(std::int64_t produced, std::int64_t sent)
{
    if (produced <= 0) {
        return 1.0;
    }
    return std::clamp(static_cast<double>(sent) / static_cast<double>(produced), 0.0, 1.0);
}

void keepNewest(std::vector<double>& values, double value, std::size_t count)
{
    values.push_back(value);
    if (values.size() > count) {
        values.erase(values.begin());
    }
}

int scaledBitrate(QualityTier tier, int configured)
{
    if (tier == QualityTier::poor) {
        return AdaptiveBitrateManager::kMinimumBitrate;
    }
    return std::max(AdaptiveBitrateManager::kMinimumBitrate,
                    static_cast<int>(static_cast<double>(configured) *
                                     AdaptiveBitrateManager::bitrateMultiplier(tier)));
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

// A link's counters, shared by its Link (the connection's side) and the manager.
struct AdaptiveBitrateManager::LinkState
{
    std::atomic<std::int64_t> producedInWindow{0};
    std::atomic<std::int64_t> sentInWindow{0};
    // Cleared (release) when the connection lets go of its Link, after its last report; a sample
    // that reads it cleared (acquire) therefore finds every report in the counters.
    std::atomic<bool> open{true};
    // The share carried in each of the newest windows, oldest first; guarded by the manager's
    // m_mutex.
    std::vector<double> shares;
};

AdaptiveBitrateManager::Link::Link(std::shared_ptr<LinkState> state) : m_state(std::move(state)) {}

AdaptiveBitrateManager::Link::~Link()
{
    m_state->open.store(false, std::memory_order_release);
}

void AdaptiveBitrateManager::Link::reportProduced(std::int64_t bytes)
{
    m_state->producedInWindow.fetch_add(bytes, std::memory_order_relaxed);
}

void AdaptiveBitrateManager::Link::reportSent(std::int64_t bytes)
{
    m_state->sentInWindow.fetch_add(bytes, std::memory_order_relaxed);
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
        m_bytesSentInCurrentWindow.store(0, std::memory_order_relaxed);
        for (const auto& link : m_links) {
            link->producedInWindow.store(0, std::memory_order_relaxed);
            link->sentInWindow.store(0, std::memory_order_relaxed);
            link->shares.clear();
        }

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
        m_bytesSentInCurrentWindow.store(0, std::memory_order_relaxed);
        m_links.clear();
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

std::shared_ptr<AdaptiveBitrateManager::Link> AdaptiveBitrateManager::addLink()
{
    auto state = std::make_shared<LinkState>();
    {
        const std::scoped_lock lock(m_mutex);
        m_links.push_back(state);
    }
    // Not make_shared: the constructor is private to the manager.
    return std::shared_ptr<Link>(new Link(std::move(state)));
}

void AdaptiveBitrateManager::reportBytesSent(std::int64_t bytes)
{
    m_bytesSentInCurrentWindow.fetch_add(bytes, std::memory_order_relaxed);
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
        const double elapsed = std::chrono::duration<double>(now - m_lastSampleTime).count();
        m_lastSampleTime = now;
        const bool measures = elapsed > 0.0;
        auto bytes = m_bytesSentInCurrentWindow.exchange(0, std::memory_order_relaxed);
        for (auto it = m_links.begin(); it != m_links.end();) {
            LinkState& link = **it;
            // Before the counters: a link let go has all its reports in them by now.
            const bool letGo = !link.open.load(std::memory_order_acquire);
            // Confirmed first: whatever a window counts as confirmed was handed over by the time
            // its handed bytes are read, so a report between the two readings can only make the
            // window look worse, never better, than it was.
            const auto sent = link.sentInWindow.exchange(0, std::memory_order_relaxed);
            const auto produced = link.producedInWindow.exchange(0, std::memory_order_relaxed);
            bytes += sent;
            if (measures) {
                keepNewest(link.shares, carriedShare(produced, sent), kMaxSampleCount);
            }
            it = letGo ? m_links.erase(it) : std::next(it);
        }
        if (!measures) {
            return;
        }
        keepNewest(m_throughputSamples, static_cast<double>(bytes) / elapsed, kMaxSampleCount);
    }
    evaluateQuality();
}

void AdaptiveBitrateManager::evaluateQuality()
{
    bool enabled = false;
    bool hasSamples = false;
    double worstShare = 1.0; // of the links with shares; 1 (nothing to judge) without any
    int configured = 0;
    QualityTier current = QualityTier::excellent;
    int oldBitrate = 0;
    QualityTier candidate = QualityTier::excellent;
    std::chrono::steady_clock::time_point candidateStart;
    {
        const std::scoped_lock lock(m_mutex);
        enabled = m_isEnabled;
        hasSamples = !m_throughputSamples.empty();
        for (const auto& link : m_links) {
            if (!link->shares.empty()) {
                worstShare = std::min(worstShare, mean(link->shares));
            }
        }
        configured = m_configuredBitrate;
        current = m_currentTier;
        oldBitrate = m_currentBitrate;
        candidate = m_candidateTier;
        candidateStart = m_candidateTierStart;
    }
    // Without a configured bitrate there is nothing to scale.
    if (!enabled || !hasSamples || configured < 1) {
        return;
    }

    // A measured tier commits once it has held; until then the committed tier stays, its bitrate
    // following the configured one.
    const QualityTier measured = tierForShare(worstShare);
    const auto now = m_clock.steadyNow();
    QualityTier committed = current;
    if (measured != candidate) {
        const std::scoped_lock lock(m_mutex);
        m_candidateTier = measured;
        m_candidateTierStart = now;
    } else if (now - candidateStart >= kTierSwitchDelay) {
        committed = measured;
    }
    const int newBitrate = scaledBitrate(committed, configured);
    if (committed == current && newBitrate == oldBitrate) {
        return;
    }

    BitrateChangeCallback callback;
    {
        const std::scoped_lock lock(m_mutex);
        oldBitrate = m_currentBitrate;
        m_currentTier = committed;
        m_currentBitrate = newBitrate;
        callback = m_onBitrateChange;
    }
    if (newBitrate != oldBitrate) {
        qCInfo(lcAdaptiveBitrate,
               "Quality tier: %s, bitrate: %ld kbps (was %ld kbps)",
               qUtf8Printable(rawValue(committed)),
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
