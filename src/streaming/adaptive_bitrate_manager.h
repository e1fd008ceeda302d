#pragma once

#include "common/clock.h"
#include "common/worker_thread.h"
#include "streaming/quality_tier.h"

#include <QList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zelvor::streaming {

/// Grades how well the links to the destinations carry the stream, and once a new grade has held
/// for five seconds commits a new target bitrate (the configured bitrate scaled by the grade,
/// never below 64000 bit/s) and announces it.
///
/// It grades the links, not the music: what a destination confirms can never exceed what the
/// encoder produced, and a variable-rate encoder produces far less than its target in a quiet
/// passage. Throughput against the configured bitrate would read such a passage as a failing
/// link and step the bitrate down for nothing. So each destination's connection gets a Link,
/// which counts the bytes the connection took to send and the bytes it confirmed written; bytes
/// the connection took and dropped (its backlog full) are never confirmed and so count against
/// the link, as they should. Both are counted when the connection's network thread takes the
/// chunks, not when the encoder hands them over: a chunk may wait up to a turn of the network
/// thread for that, and a window that ended on the onset after a pause of a variable-rate
/// stream would otherwise count most of its bytes, still waiting, as not carried.
///
/// While started, a sampler on a thread of its own samples once a second. Each link's window
/// becomes the share of its bytes the link carried (confirmed over taken, at most 1; a window in
/// which it took nothing counts as 1), of which it keeps the newest ten; a link's grade
/// comes from their mean and the worst link's grade is the measured tier (excellent without a
/// link: nothing to judge).
///
/// Links come in groups, one per encoder: the primary group (what start() configures and the
/// plain getters report) and further groups added per broadcast, each with a configured bitrate,
/// a committed tier and a callback of its own. Each group follows the worst of its own links, so
/// a slow server of one codec lowers only that codec's encoder. The same sample also turns all
/// confirmed bytes into one throughput sample (bytes per second, newest ten kept) for the health
/// figures; throughput is not graded. Grading can be switched off; sampling goes on either way.
///
/// Thread: any. Every public function, of the manager and of its links, may be called on any
/// thread; a link's reports are lock-free atomic additions, fit for an encoding thread's every
/// chunk. The sampler and the grading it triggers run on the manager's own worker thread. The
/// bitrate-change callback runs on the thread that graded (the worker, or the caller of
/// updateConfiguredBitrate()), outside the manager's lock. Destroy the manager on any thread but
/// its worker, that is, never from within the callback; links may outlive it.
class AdaptiveBitrateManager final
{
    struct LinkState;

public:
    /// One destination's connection, as the manager sees it: how many bytes it took to send and
    /// how many it confirmed written since the last sample. Made by addLink().
    ///
    /// Thread: any; both reports are lock-free. Letting go of the last reference tells the
    /// manager that the connection is gone.
    class Link final
    {
    public:
        ~Link();
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;

        /// Bytes the connection took to send, when it takes them: those it writes and those it
        /// drops for a full backlog.
        void reportProduced(std::int64_t bytes);
        /// Bytes the connection confirmed written. They also count into the manager's throughput
        /// samples, so a sender with a link does not call reportBytesSent() as well.
        void reportSent(std::int64_t bytes);
        /// The connection is gone for good (its destination was removed): the link leaves the
        /// grading at the next sample, as if let go, even while a route still holds it.
        void close();

    private:
        friend class AdaptiveBitrateManager;
        explicit Link(std::shared_ptr<LinkState> state);

        // Shared with the manager, which may outlive the link or be outlived by it.
        std::shared_ptr<LinkState> m_state;
    };

    /// The tiers a link is graded into, best first: excellent, good, fair and poor (never
    /// unknown). A link's mean share takes the first tier whose least share it reaches.
    static QList<QualityTier> gradedTiers();
    /// The least share of what it took that a link must carry for a tier: 0.9, 0.7, 0.4
    /// and 0 (0 for unknown).
    static double minThroughputFraction(QualityTier tier);
    /// What a tier makes of the configured bitrate: 1, 0.75, 0.5 and 0 (0 for unknown).
    static double bitrateMultiplier(QualityTier tier);

    using BitrateChangeCallback = std::function<void(int bitrate)>;
    /// A group of links graded together; kPrimaryGroup always exists.
    using GroupId = std::size_t;
    static constexpr GroupId kPrimaryGroup = 0;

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

    /// Starts measuring afresh: the primary group's configured and current bitrate become
    /// configuredBitrate, its committed and candidate tier "Excellent", the further groups are
    /// forgotten, samples and window are cleared, every link's window and shares too, and the
    /// sampler takes its first sample one second from now, then one every second. A sampler
    /// already running is replaced.
    void start(int configuredBitrate);
    /// Cancels the sampler, clears the samples and the window and forgets every link and every
    /// further group (their reports go nowhere from then on, so the connections of a later start
    /// need new links); the primary group's tier and bitrates stay.
    void stop();

    /// A further group until the next start() or stop(): configured and current bitrate
    /// configuredBitrate, tier "Excellent"; its committed changes go to `callback`, on the
    /// thread that graded, as the primary's do.
    [[nodiscard]] GroupId addGroup(int configuredBitrate, BitrateChangeCallback callback);
    /// A new link for one destination's connection in `group` (one unknown to the manager
    /// counts as the primary), graded from the next sample on. The manager forgets it at stop(),
    /// or at the first sample after the caller let go of it or closed it (its last bytes
    /// counted).
    [[nodiscard]] std::shared_ptr<Link> addLink(GroupId group = kPrimaryGroup);
    /// The committed bitrate of a group (the primary's for an unknown one).
    int currentBitrate(GroupId group) const;
    /// Adds confirmed bytes of a sender without a link to the current throughput window; they
    /// count for the health figures, not for the grade.
    void reportBytesSent(std::int64_t bytes);
    /// Sets the bitrate the tiers scale, then grades at once on the calling thread: the committed
    /// tier's bitrate follows the new configured bitrate at once, since the links are no worse
    /// for it. Grading needs grading switched on, a configured bitrate of at least 1 and at least
    /// one sample since the last start() or stop().
    void updateConfiguredBitrate(int configuredBitrate);

    /// What the sampler does once a second: turns each link's window into a share, the bytes
    /// confirmed into one throughput sample (unless no time has passed since the last one, which
    /// only empties the windows) and grades.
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
    /// What each group grades for itself.
    struct Group
    {
        int configuredBitrate = kDefaultConfiguredBitrate;
        int currentBitrate = kDefaultConfiguredBitrate;
        QualityTier currentTier = QualityTier::excellent;
        QualityTier candidateTier = QualityTier::excellent;
        std::chrono::steady_clock::time_point candidateTierStart;
        BitrateChangeCallback onBitrateChange; // the primary's is m_onBitrateChange
    };
    /// A committed change to announce, made under the lock and announced outside it.
    struct Change
    {
        QualityTier tier;
        int oldBitrate;
        int newBitrate;
        BitrateChangeCallback callback;
    };

    void evaluateQuality();
    /// Grades one group from its links' worst share; needs m_mutex.
    std::optional<Change> gradeGroup(Group& group, double worstShare);
    void scheduleSample(std::uint64_t generation);
    void runScheduledSample(std::uint64_t generation);

    common::Clock& m_clock;
    // Confirmed bytes of senders without a link; lock-free like a link's reports.
    std::atomic<std::int64_t> m_bytesSentInCurrentWindow{0};

    mutable std::mutex m_mutex; // guards everything below up to the worker
    BitrateChangeCallback m_onBitrateChange;
    bool m_isEnabled = true;
    // The primary group first; never empty.
    std::vector<Group> m_groups;
    std::vector<double> m_throughputSamples; // bytes per second, oldest first
    std::vector<std::shared_ptr<LinkState>> m_links;
    std::chrono::steady_clock::time_point m_lastSampleTime;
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
