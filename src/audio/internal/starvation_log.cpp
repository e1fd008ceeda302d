#include "audio/internal/starvation_log.h"

#include "audio/audio_backend.h"
#include "common/logging.h"

#include <chrono>
#include <utility>

ZELVOR_LOGGING_CATEGORY(lcStarvation, "AudioCapture")

namespace zelvor::audio::internal {

namespace {

constexpr auto kLookInterval = std::chrono::seconds(1);

double milliseconds(std::uint64_t frames)
{
    return static_cast<double>(frames) * 1000.0 / kStreamSampleRate;
}

bool isDroppedAudio(SilenceEpisode::Cause cause)
{
    return cause == SilenceEpisode::Cause::dropped || cause == SilenceEpisode::Cause::ranAhead;
}

const char* why(SilenceEpisode::Cause cause)
{
    switch (cause) {
    case SilenceEpisode::Cause::serverGap:
        return "the sound server left a gap in what it delivered";
    case SilenceEpisode::Cause::ranDry:
        return "audio did not arrive in time";
    case SilenceEpisode::Cause::captureLost:
        return "the capture was lost";
    case SilenceEpisode::Cause::dropped:
        return "more arrived than the capture had room for";
    case SilenceEpisode::Cause::ranAhead:
        return "the source's clock runs ahead of the capture's";
    }
    return "";
}

} // namespace

StarvationLog::StarvationLog(common::Clock& clock) : m_timers(clock) {}

StarvationLog::~StarvationLog()
{
    stop();
}

void StarvationLog::start(std::vector<Source> sources)
{
    stop();
    m_sources = std::move(sources);
    if (m_sources.empty()) {
        return;
    }
    for (const Source& source : m_sources) {
        source.take();
    }
    lookLater();
}

void StarvationLog::lookLater()
{
    m_next = m_timers.start(kLookInterval, [this] {
        look();
        lookLater();
    });
}

void StarvationLog::stop()
{
    if (m_sources.empty()) {
        return;
    }
    m_timers.stop(m_next);
    m_next = common::TimerQueue::TimerId::none;
    look();
    m_sources.clear();
}

void StarvationLog::look()
{
    for (const Source& source : m_sources) {
        const SilenceEpisodeReport report = source.take();
        std::uint64_t moreEpisodes = report.unlistedEpisodes;
        std::uint64_t moreFrames = report.unlistedFrames;
        int told = 0;
        for (const SilenceEpisode& episode : report.episodes) {
            if (told == kLinesPerLook) {
                ++moreEpisodes;
                moreFrames += episode.frames;
                continue;
            }
            qCWarning(lcStarvation,
                      isDroppedAudio(episode.cause)
                          ? "Capture of %s: %.1f ms (%llu frames) of audio were dropped because %s"
                          : "Capture of %s: %.1f ms (%llu frames) of silence went out because %s",
                      qUtf8Printable(source.name),
                      milliseconds(episode.frames),
                      static_cast<unsigned long long>(episode.frames),
                      why(episode.cause));
            ++told;
        }
        if (moreEpisodes > 0) {
            qCWarning(lcStarvation,
                      "Capture of %s: %llu more stretch(es) of silence or dropped audio, %.1f ms "
                      "(%llu frames) in all",
                      qUtf8Printable(source.name),
                      static_cast<unsigned long long>(moreEpisodes),
                      milliseconds(moreFrames),
                      static_cast<unsigned long long>(moreFrames));
        }
    }
}

} // namespace zelvor::audio::internal
