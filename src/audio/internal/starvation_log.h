#pragma once

#include "audio/silence_episode.h"
#include "common/clock.h"
#include "common/timer_queue.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace zelvor::audio::internal {

/// Tells the log about each stretch of silence the capture put in place of audio it did not get,
/// and each stretch of audio it dropped (ProcessTapManager::takeSilenceEpisodes(), and the
/// microphone's gaps and drops): one warning per stretch of trouble and cause, with its length
/// and why, so that the frames the lines name add up to what the capture counted (less what the
/// lines of overlaps say was counted once).
/// The capture's threads only note them; this looks once a second while it watches, and a last
/// time when it stops. One stretch of trouble may leave many episodes of one cause (the gaps of a
/// storm, run-dries one after another while the cycles catch up after a stall): a source's gaps,
/// and its run-dries, are gathered while looks keep finding new ones, and told in one line at
/// the first look that finds none (or at the stop). The other causes' sources close each stretch
/// themselves: their episodes are told as they come.
///
/// Thread: the owner's thread, whose event loop runs the looks.
class StarvationLog final
{
public:
    /// What a source noted since the last call, and the source's name in the log ("Capture of
    /// <name>: ...").
    struct Source
    {
        QString name;
        std::function<SilenceEpisodeReport()> take;
    };

    explicit StarvationLog(common::Clock& clock);
    ~StarvationLog();
    StarvationLog(const StarvationLog&) = delete;
    StarvationLog& operator=(const StarvationLog&) = delete;

    /// Watches sources, whose takes stay callable until stop(). What they noted before is not
    /// told again.
    void start(std::vector<Source> sources);
    /// A last look, then nothing more.
    void stop();

private:
    /// The episodes of one cause of a source gathered since the last look that found none.
    struct Stretch
    {
        std::uint64_t episodes = 0;
        std::uint64_t frames = 0;
    };
    struct Watched
    {
        Source source;
        std::array<Stretch, kSilenceEpisodeCauses> stretches{};
    };

    void lookLater();
    static void tell(const QByteArray& name, SilenceEpisode::Cause cause, const Stretch& stretch);
    /// The last look (at the stop) tells every stretch under way.
    void look(bool last);

    common::TimerQueue m_timers;
    common::TimerQueue::TimerId m_next = common::TimerQueue::TimerId::none;
    std::vector<Watched> m_sources;
};

} // namespace zelvor::audio::internal
