#pragma once

#include "common/clock.h"
#include "common/timer_queue.h"

#include <QString>

#include <cstdint>

namespace zelvor::audio {
class ProcessTapManager;
} // namespace zelvor::audio

namespace zelvor::audio::internal {

/// Tells the log about each time the capture filled silence in for the audio of a stream that
/// was playing (ProcessTapManager::starvations()). The capture thread only counts; this looks at
/// the counts once a second while it watches, and a last time when it stops, and writes one
/// warning for what ended since it last looked.
///
/// Thread: the owner's thread, whose event loop runs the looks.
class StarvationLog final
{
public:
    explicit StarvationLog(common::Clock& clock);
    ~StarvationLog();
    StarvationLog(const StarvationLog&) = delete;
    StarvationLog& operator=(const StarvationLog&) = delete;

    /// Watches tap, which outlives the watch (until stop()), for the capture of sourceName.
    /// What the tap counted before is not told again.
    void start(const ProcessTapManager& tap, const QString& sourceName);
    /// A last look, then nothing more.
    void stop();

private:
    void lookLater();
    void look();

    common::TimerQueue m_timers;
    common::TimerQueue::TimerId m_next = common::TimerQueue::TimerId::none;
    const ProcessTapManager* m_tap = nullptr;
    QString m_sourceName;
    std::uint64_t m_toldTimes = 0;
    std::uint64_t m_toldFrames = 0;
};

} // namespace zelvor::audio::internal
