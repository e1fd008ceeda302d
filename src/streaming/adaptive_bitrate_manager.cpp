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
    double minThroughputFraction; // of what a link took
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

// One window of a link: what it took, and what it carried.
struct Window
{
    std::int64_t produced = 0;
    std::int64_t sent = 0;
};

template <typename T>
void keepNewest(std::vector<T>& values, T value, std::size_t count)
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

namespace {

double excellentShare()
{
    return AdaptiveBitrateManager::minThroughputFraction(QualityTier::excellent);
}

} // namespace

// A link's counters, shared by its Link (the connection's side) and the manager.
struct AdaptiveBitrateManager::LinkState
{
    std::atomic<std::int64_t> producedInWindow{0};
    std::atomic<std::int64_t> sentInWindow{0};
    std::atomic<double> backlogSeconds{0.0};
    // Cleared (release) when the connection lets go of its Link, after its last report; a sample
    // that reads it cleared (acquire) therefore finds every report in the counters.
    std::atomic<bool> open{true};
    // The group graded by this link; set before the link is shared.
    AdaptiveBitrateManager::GroupId group = AdaptiveBitrateManager::kPrimaryGroup;
    // The newest windows since the group's bitrate last changed, oldest first; guarded by the
    // manager's m_mutex.
    std::vector<Window> windows;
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

void AdaptiveBitrateManager::Link::reportCarried(std::int64_t bytes)
{
    m_state->sentInWindow.fetch_add(bytes, std::memory_order_relaxed);
}

void AdaptiveBitrateManager::Link::reportBacklog(double seconds)
{
    m_state->backlogSeconds.store(seconds, std::memory_order_relaxed);
}

void AdaptiveBitrateManager::Link::close()
{
    m_state->open.store(false, std::memory_order_release);
}

AdaptiveBitrateManager::AdaptiveBitrateManager(common::Clock& clock, int configuredBitrate)
    : m_clock(clock), m_groups(1), m_lastSampleTime(clock.steadyNow()),
      m_worker(std::make_unique<common::WorkerThread>("adaptivebitrate", clock))
{
    Group& primary = m_groups.front();
    primary.configuredBitrate = configuredBitrate;
    primary.currentBitrate = configuredBitrate;
}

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

void AdaptiveBitrateManager::start(int configuredBitrate, Bitrate bitrate)
{
    std::uint64_t generation = 0;
    {
        const std::scoped_lock lock(m_mutex);
        const auto now = m_clock.steadyNow();
        m_groups.resize(1);
        // The primary starts afresh: its callback is m_onBitrateChange, kept apart.
        Group& primary = m_groups.front();
        primary = Group{};
        primary.configuredBitrate = configuredBitrate;
        primary.currentBitrate = configuredBitrate;
        primary.bitrate = bitrate;
        m_lastSampleTime = now;
        m_throughputSamples.clear();
        for (const auto& link : m_links) {
            link->producedInWindow.store(0, std::memory_order_relaxed);
            link->sentInWindow.store(0, std::memory_order_relaxed);
            link->windows.clear();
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
        m_links.clear();
        m_groups.resize(1);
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

AdaptiveBitrateManager::GroupId AdaptiveBitrateManager::addGroup(int configuredBitrate,
                                                                 Bitrate bitrate,
                                                                 BitrateChangeCallback callback)
{
    const std::scoped_lock lock(m_mutex);
    Group group;
    group.configuredBitrate = configuredBitrate;
    group.currentBitrate = configuredBitrate;
    group.bitrate = bitrate;
    group.onBitrateChange = std::move(callback);
    m_groups.push_back(std::move(group));
    return m_groups.size() - 1;
}

std::shared_ptr<AdaptiveBitrateManager::Link> AdaptiveBitrateManager::addLink(GroupId group)
{
    auto state = std::make_shared<LinkState>();
    {
        const std::scoped_lock lock(m_mutex);
        state->group = group < m_groups.size() ? group : kPrimaryGroup;
        m_links.push_back(state);
    }
    // Not make_shared: the constructor is private to the manager.
    return std::shared_ptr<Link>(new Link(std::move(state)));
}

void AdaptiveBitrateManager::updateConfiguredBitrate(int configuredBitrate)
{
    {
        const std::scoped_lock lock(m_mutex);
        m_groups.front().configuredBitrate = configuredBitrate;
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
        std::int64_t bytes = 0;
        for (auto it = m_links.begin(); it != m_links.end();) {
            LinkState& link = **it;
            // Before the counters: a link let go has all its reports in them by now.
            const bool letGo = !link.open.load(std::memory_order_acquire);
            // Carried first: whatever a window counts as carried was taken by the time its
            // taken bytes are read, so a report between the two readings can only make the
            // window look worse, never better, than it was.
            const auto sent = link.sentInWindow.exchange(0, std::memory_order_relaxed);
            const auto produced = link.producedInWindow.exchange(0, std::memory_order_relaxed);
            bytes += sent;
            if (measures) {
                keepNewest(link.windows, Window{produced, sent}, kMaxSampleCount);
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
    std::vector<Change> changes;
    {
        const std::scoped_lock lock(m_mutex);
        if (!m_isEnabled || m_throughputSamples.empty()) {
            return;
        }
        // Each group's verdict over its links with windows; a group without any has nothing to
        // judge and counts as clean.
        std::vector<Verdict> verdicts(m_groups.size());
        for (const auto& link : m_links) {
            if (link->windows.empty() || link->group >= verdicts.size()) {
                continue;
            }
            Window total;
            for (const Window& window : link->windows) {
                total.produced += window.produced;
                total.sent += window.sent;
            }
            // What it carried of what it took since the bitrate last changed: more carried than
            // taken is a backlog of earlier bytes draining, which makes up for nothing.
            const double share = total.produced <= 0
                                     ? 1.0
                                     : std::min(1.0,
                                                static_cast<double>(total.sent) /
                                                    static_cast<double>(total.produced));
            const double backlog = link->backlogSeconds.load(std::memory_order_relaxed);
            const bool trouble = share < excellentShare() ||
                                 (backlog > kGrowingBacklogSeconds && total.sent < total.produced);
            Verdict& verdict = verdicts[link->group];
            if (trouble) {
                verdict.trouble = true;
                verdict.worstShare = std::min(verdict.worstShare, share);
            }
            if (trouble || backlog > kNearEmptyBacklogSeconds) {
                verdict.clean = false;
            }
        }
        for (std::size_t i = 0; i < m_groups.size(); ++i) {
            if (std::optional<Change> change = gradeGroup(i, verdicts[i])) {
                if (i == kPrimaryGroup) {
                    change->callback = m_onBitrateChange;
                }
                changes.push_back(std::move(*change));
            }
        }
    }
    for (const Change& change : changes) {
        qCInfo(lcAdaptiveBitrate,
               "Quality tier: %s, bitrate: %ld kbps (was %ld kbps)",
               qUtf8Printable(rawValue(change.tier)),
               kbps(change.newBitrate),
               kbps(change.oldBitrate));
        if (change.callback) {
            change.callback(change.newBitrate);
        }
    }
}

std::optional<AdaptiveBitrateManager::Change>
AdaptiveBitrateManager::gradeGroup(GroupId id, const Verdict& verdict)
{
    Group& group = m_groups[id];
    // Without a configured bitrate there is nothing to scale; an encoder that cannot change its
    // bitrate sends the configured one whatever the grade.
    if (group.configuredBitrate < 1 || group.bitrate == Bitrate::fixed) {
        return std::nullopt;
    }
    const auto now = m_clock.steadyNow();
    const QList<QualityTier> tiers = gradedTiers();
    const auto current = tiers.indexOf(group.currentTier);

    if (verdict.trouble) {
        group.cleanSince.reset();
        if (!group.troubleSince) {
            group.troubleSince = now;
        }
        if (now - *group.troubleSince < kTierSwitchDelay || current + 1 >= tiers.size()) {
            return std::nullopt;
        }
        // The best tier below the current one whose bitrate the link carried at the bitrate
        // being sent; the floor when none fits.
        const double carried = verdict.worstShare * group.currentBitrate;
        QualityTier to = QualityTier::poor;
        for (auto i = current + 1; i < tiers.size(); ++i) {
            if (scaledBitrate(tiers[i], group.configuredBitrate) <= carried) {
                to = tiers[i];
                break;
            }
        }
        if (group.climbedAt) {
            // The climb did not hold: the next one waits twice as long.
            group.climbedAt.reset();
            group.failedClimbs = std::min(group.failedClimbs + 1, kMaxFailedClimbs);
        }
        return commit(id, to);
    }

    group.troubleSince.reset();
    if (!verdict.clean) {
        group.cleanSince.reset();
    } else if (!group.cleanSince) {
        group.cleanSince = now;
    }
    if (group.climbedAt && group.cleanSince && now - *group.climbedAt >= kClimbHold &&
        now - *group.cleanSince >= kClimbHold) {
        group.climbedAt.reset();
        group.failedClimbs = 0;
    }
    // The next tier up with a higher bitrate, once the hold is over.
    const auto hold =
        std::min<std::chrono::seconds>(kClimbHold * (1 << group.failedClimbs), kMaxClimbHold);
    if (current > 0 && group.cleanSince && now - *group.cleanSince >= hold) {
        for (auto i = current - 1; i >= 0; --i) {
            if (scaledBitrate(tiers[i], group.configuredBitrate) > group.currentBitrate || i == 0) {
                group.climbedAt = now;
                return commit(id, tiers[i]);
            }
        }
    }
    // The committed tier's bitrate follows the configured one.
    return commit(id, group.currentTier);
}

std::optional<AdaptiveBitrateManager::Change> AdaptiveBitrateManager::commit(GroupId id,
                                                                             QualityTier tier)
{
    Group& group = m_groups[id];
    const int newBitrate = scaledBitrate(tier, group.configuredBitrate);
    const int oldBitrate = group.currentBitrate;
    if (tier != group.currentTier) {
        // Whatever the links showed was shown at the old bitrate.
        group.troubleSince.reset();
        group.cleanSince.reset();
        for (const auto& link : m_links) {
            if (link->group == id) {
                link->windows.clear();
            }
        }
    }
    group.currentTier = tier;
    group.currentBitrate = newBitrate;
    if (newBitrate == oldBitrate) {
        return std::nullopt;
    }
    return Change{tier, oldBitrate, newBitrate, group.onBitrateChange};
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
    return m_groups.front().currentTier;
}

int AdaptiveBitrateManager::currentBitrate() const
{
    return currentBitrate(kPrimaryGroup);
}

int AdaptiveBitrateManager::currentBitrate(GroupId group) const
{
    const std::scoped_lock lock(m_mutex);
    return m_groups.at(group < m_groups.size() ? group : kPrimaryGroup).currentBitrate;
}

std::size_t AdaptiveBitrateManager::linkCount(GroupId group) const
{
    const std::scoped_lock lock(m_mutex);
    const GroupId counted = group < m_groups.size() ? group : kPrimaryGroup;
    return static_cast<std::size_t>(
        std::count_if(m_links.begin(), m_links.end(), [counted](const auto& link) {
            return link->group == counted;
        }));
}

int AdaptiveBitrateManager::configuredBitrate() const
{
    const std::scoped_lock lock(m_mutex);
    return m_groups.front().configuredBitrate;
}

double AdaptiveBitrateManager::averageThroughputBps() const
{
    const std::scoped_lock lock(m_mutex);
    return mean(m_throughputSamples) * 8.0;
}

int AdaptiveBitrateManager::qualityPercentage() const
{
    const std::scoped_lock lock(m_mutex);
    const Group& primary = m_groups.front();
    if (primary.configuredBitrate < 1) {
        return 100;
    }
    const auto percent =
        static_cast<std::int64_t>(primary.currentBitrate) * 100 / primary.configuredBitrate;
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
