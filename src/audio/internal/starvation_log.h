#pragma once

#include "common/clock.h"
#include "common/timer_queue.h"

#include <QString>

namespace zelvor::audio {
class ProcessTapManager;
} // namespace zelvor::audio

namespace zelvor::audio::internal {

/// Tells the log about each stretch of silence the capture put in place of audio it did not get,
/// and each stretch of audio it dropped (ProcessTapManager::takeSilenceEpisodes()): one warning
/// per stretch, with its length and why.
/// The capture's threads only note them; this looks once a second while it watches, and a last
/// time when it stops. Should a look find more than a handful, the rest go in one line.
///
/// Thread: the owner's thread, whose event loop runs the looks.
class StarvationLog final
{
public:
    /// At most this many lines about single stretches per look.
    static constexpr int kLinesPerLook = 10;

    explicit StarvationLog(common::Clock& clock);
    ~StarvationLog();
    StarvationLog(const StarvationLog&) = delete;
    StarvationLog& operator=(const StarvationLog&) = delete;

    /// Watches tap, which outlives the watch (until stop()), for the capture of sourceName.
    /// What the tap noted before is not told again.
    void start(ProcessTapManager& tap, const QString& sourceName);
    /// A last look, then nothing more.
    void stop();

private:
    void lookLater();
    void look();

    common::TimerQueue m_timers;
    common::TimerQueue::TimerId m_next = common::TimerQueue::TimerId::none;
    ProcessTapManager* m_tap = nullptr;
    QString m_sourceName;
};

} // namespace zelvor::audio::internal
