#pragma once

#include "common/clock.h"
#include "common/worker_thread.h"
#include "streaming/quality_tier.h"

#include <QList>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zelvor::streaming {

/// Grades how well the links to the destinations carry the stream and sets the target bitrate to
/// what they carry: the configured bitrate scaled by a tier (100, 75 or 50 %, never below
/// 64000 bit/s).
///
/// It grades the links, not the music: what a destination carries can never exceed what the encoder
/// produced, and a variable-rate encoder produces far less than its target in a quiet passage.
/// Throughput against the configured bitrate would read such a passage as a failing link and step
/// the bitrate down for nothing. So each destination's connection gets a Link, which counts the
/// bytes the connection took to send and the bytes the link carried, that is, those no longer
/// waiting (LinkWaiting): not in the connection's buffers or the kernel's unsent queue (unless the
/// sender's own congestion control holds them back, or they are within the delay such a hold put on
/// the stream while the link drains it), nor in flight for longer than the path's round trip (so a
/// healthy link with a round trip of seconds carries all it is given, and a queue building in the
/// network counts as waiting); bytes the connection took and dropped (its backlog full) are never
/// carried and so count against the link, as they should, and so do bytes still waiting: a slow
/// link shows within the second, not once its queues are full. Both are counted when the
/// connection's network thread takes the chunks, not when the encoder hands them over: a chunk may
/// wait up to a turn of the network thread for that. The link also reports how much audio waits on
/// the connection (its backlog, in seconds).
///
/// While started, a sampler on a thread of its own samples once a second. Each link keeps the
/// windows since its group's bitrate last changed (the newest ten): a share carried measured at a
/// bitrate is evidence about that bitrate alone. The link's share is what it carried of what it
/// took over those windows, at most 1 (1 when it took nothing). A link is in trouble when its share
/// is below the least share of "Excellent" (90 %), or when its backlog holds more than a second of
/// audio and did not shrink over those windows; it is clean when it is not in trouble and its
/// backlog is near empty.
///
/// Links come in groups, one per encoder: the primary group (what start() configures and the
/// plain getters report) and further groups added per broadcast, each with a configured bitrate,
/// a committed tier and a callback of its own. Each group follows the worst of its own links, so
/// a slow server of one codec lowers only that codec's encoder. Only a group whose encoder can
/// change its bitrate is graded: a fixed group (MP3, AAC) keeps its configured bitrate and its
/// tier, and announces no change, so every figure names the bitrate really sent:
/// - Step down: once a link of the group has been in trouble for five seconds, the group goes to
///   the best tier whose bitrate the worst link carried at the bitrate being sent (share times
///   that bitrate), and at least one tier down; "Poor" (the floor) when none fits.
/// - Climb: once every link of the group has been clean for the hold, the group climbs one tier
///   (the next one with a higher bitrate). The hold is 30 s; a climb that runs into trouble
///   before it has held clean for 30 s has failed, and each failure doubles the next hold, up to
///   8 minutes; a climb that held sets it back to 30 s. A failing climb is seen from its share
///   or its growing backlog well before the connection's backlog cap drops anything.
///
/// The same sample also turns all carried bytes into one throughput sample (bytes per second,
/// newest ten kept) for the health figures; throughput is not graded. Grading can be switched
/// off; sampling goes on either way.
///
/// Thread: any. Every public function, of the manager and of its links, may be called on any
/// thread; a link's reports are lock-free atomic operations, fit for a network thread's every
/// drain. The sampler and the grading it triggers run on the manager's own worker thread. The
/// bitrate-change callback runs on the thread that graded (the worker, or the caller of
/// updateConfiguredBitrate()), outside the manager's lock. Destroy the manager on any thread but
/// its worker, that is, never from within the callback; links may outlive it.
class AdaptiveBitrateManager final
{
    struct LinkState;

public:
    /// One destination's connection, as the manager sees it: how many bytes it took to send and
    /// how many it carried since the last sample, and the audio waiting on it. Made by addLink().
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
        /// Bytes the link carried: no longer waiting on the connection (what its buffers and the
        /// kernel hold unsent, and what is in flight for longer than the path's round trip). They
        /// also count into the manager's throughput samples.
        void reportCarried(std::int64_t bytes);
        /// The audio waiting on the connection, in seconds, as it last looked.
        void reportBacklog(double seconds);
        /// The connection is gone for good (its destination was removed): the link leaves the
        /// grading at the next sample, as if let go, even while a route still holds it.
        void close();

    private:
        friend class AdaptiveBitrateManager;
        explicit Link(std::shared_ptr<LinkState> state);

        // Shared with the manager, which may outlive the link or be outlived by it.
        std::shared_ptr<LinkState> m_state;
    };

    /// The tiers a group is graded into, best first: excellent, good, fair and poor (never
    /// unknown).
    static QList<QualityTier> gradedTiers();
    /// The least share of what it took that a link must carry for a tier: 0.9, 0.7, 0.4
    /// and 0 (0 for unknown). A link below the least share of "Excellent" is in trouble.
    static double minThroughputFraction(QualityTier tier);
    /// What a tier makes of the configured bitrate: 1, 0.75, 0.5 and 0 (0 for unknown).
    static double bitrateMultiplier(QualityTier tier);

    using BitrateChangeCallback = std::function<void(int bitrate)>;
    /// Whether a group's encoder can change its bitrate while it runs. A fixed group takes no
    /// steps: its bitrate, tier and every figure stay those of what is really sent.
    enum class Bitrate
    {
        adjustable,
        fixed,
    };
    /// A group of links graded together; kPrimaryGroup always exists.
    using GroupId = std::size_t;
    static constexpr GroupId kPrimaryGroup = 0;

    static constexpr int kDefaultConfiguredBitrate = 128'000;
    static constexpr std::size_t kMaxSampleCount = 10;
    /// How long a link must be in trouble before its group steps down.
    static constexpr std::chrono::seconds kTierSwitchDelay{5};
    /// How long every link of a group must be clean before it climbs, and how long a climb must
    /// then hold clean to count as held.
    static constexpr std::chrono::seconds kClimbHold{30};
    /// The longest hold before a climb, after climbs that failed in a row.
    static constexpr std::chrono::seconds kMaxClimbHold{480};
    /// Failed climbs in a row that still double the hold (30 s doubled four times is 8 minutes).
    static constexpr int kMaxFailedClimbs = 4;
    /// A backlog of at most this much audio is near empty.
    static constexpr double kNearEmptyBacklogSeconds = 1.0;
    /// A backlog of more than this much audio that did not shrink is trouble.
    static constexpr double kGrowingBacklogSeconds = 1.0;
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
    void start(int configuredBitrate, Bitrate bitrate = Bitrate::adjustable);
    /// Cancels the sampler, clears the samples and the window and forgets every link and every
    /// further group (their reports go nowhere from then on, so the connections of a later start
    /// need new links); the primary group's tier and bitrates stay.
    void stop();

    /// A further group until the next start() or stop(): configured and current bitrate
    /// configuredBitrate, tier "Excellent"; its committed changes go to `callback`, on the
    /// thread that graded, as the primary's do.
    [[nodiscard]] GroupId
    addGroup(int configuredBitrate, Bitrate bitrate, BitrateChangeCallback callback);
    /// A new link for one destination's connection in `group` (one unknown to the manager
    /// counts as the primary), graded from the next sample on. The manager forgets it at stop(),
    /// or at the first sample after the caller let go of it or closed it (its last bytes
    /// counted).
    [[nodiscard]] std::shared_ptr<Link> addLink(GroupId group = kPrimaryGroup);
    /// The committed bitrate of a group (the primary's for an unknown one).
    int currentBitrate(GroupId group) const;
    /// The links a group grades (the primary for an unknown one): a link let go or closed still
    /// counts until the next sample has taken its last bytes.
    std::size_t linkCount(GroupId group = kPrimaryGroup) const;
    /// Sets the bitrate the tiers scale, then grades at once on the calling thread: the committed
    /// tier's bitrate follows the new configured bitrate at once, since the links are no worse
    /// for it. Grading needs grading switched on, a configured bitrate of at least 1 and at least
    /// one sample since the last start() or stop().
    void updateConfiguredBitrate(int configuredBitrate);

    /// What the sampler does once a second: turns each link's window into a share, the bytes
    /// carried into one throughput sample (unless no time has passed since the last one, which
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
        using TimePoint = std::chrono::steady_clock::time_point;

        int configuredBitrate = kDefaultConfiguredBitrate;
        int currentBitrate = kDefaultConfiguredBitrate;
        Bitrate bitrate = Bitrate::adjustable;
        QualityTier currentTier = QualityTier::excellent;
        std::optional<TimePoint> troubleSince; // a link in trouble at every grading since
        std::optional<TimePoint> cleanSince;   // every link clean at every grading since
        std::optional<TimePoint> climbedAt;    // a climb that has not held yet
        int failedClimbs = 0;                  // in a row, each doubling the hold
        BitrateChangeCallback onBitrateChange; // the primary's is m_onBitrateChange
    };
    /// How a group's links looked at one grading.
    struct Verdict
    {
        bool trouble = false;
        bool clean = true;
        double worstShare = 1.0; // of the links in trouble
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
    /// Grades one group from its links' verdict; needs m_mutex.
    std::optional<Change> gradeGroup(GroupId id, const Verdict& verdict);
    /// Commits a tier for a group and starts its links' windows afresh; needs m_mutex.
    std::optional<Change> commit(GroupId id, QualityTier tier);
    void scheduleSample(std::uint64_t generation);
    void runScheduledSample(std::uint64_t generation);

    common::Clock& m_clock;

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
