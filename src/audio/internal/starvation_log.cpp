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
        return "the source delivered more at once than the capture keeps in reserve (a late "
               "burst, or a clock running ahead)";
    case SilenceEpisode::Cause::coincident:
        return "";
    }
    return "";
}

/// One warning for a stretch of `frames` the source `name` lost: silence that went out in place
/// of its audio, or its audio thrown away, and why.
void tell(const QByteArray& name, std::uint64_t frames, bool droppedAudio, const char* why)
{
    qCWarning(lcStarvation,
              droppedAudio ? "Capture of %s: %.1f ms (%llu frames) of audio were dropped because %s"
                           : "Capture of %s: %.1f ms (%llu frames) of silence went out because %s",
              name.constData(),
              milliseconds(frames),
              static_cast<unsigned long long>(frames),
              why);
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
    for (Source& source : sources) {
        source.take();
        m_sources.push_back(Watched{std::move(source), {}});
    }
    if (!m_sources.empty()) {
        lookLater();
    }
}

void StarvationLog::lookLater()
{
    m_next = m_timers.start(kLookInterval, [this] {
        look(false);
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
    look(true);
    m_sources.clear();
}

void StarvationLog::look(bool last)
{
    for (Watched& watched : m_sources) {
        const QByteArray nameText = watched.source.name.toUtf8();
        const SilenceEpisodeReport report = watched.source.take();
        std::uint64_t moreEpisodes = report.unlistedEpisodes;
        std::uint64_t moreFrames = report.unlistedFrames;
        bool gapsCame = false;
        int told = 0;
        for (const SilenceEpisode& episode : report.episodes) {
            if (episode.cause == SilenceEpisode::Cause::serverGap) {
                ++watched.gaps.gaps;
                watched.gaps.frames += episode.frames;
                gapsCame = true;
                continue;
            }
            if (told == kLinesPerLook) {
                ++moreEpisodes;
                moreFrames += episode.frames;
                continue;
            }
            if (episode.cause == SilenceEpisode::Cause::coincident) {
                qCWarning(lcStarvation,
                          "Capture of %s: %.1f ms (%llu frames) of that were lost at the same "
                          "moments as the audio it is mixed with, and count once in the dropped "
                          "frames",
                          nameText.constData(),
                          milliseconds(episode.frames),
                          static_cast<unsigned long long>(episode.frames));
            } else {
                tell(nameText, episode.frames, isDroppedAudio(episode.cause), why(episode.cause));
            }
            ++told;
        }
        if (moreEpisodes > 0) {
            qCWarning(lcStarvation,
                      "Capture of %s: %llu more stretch(es) of silence or dropped audio, %.1f ms "
                      "(%llu frames) in all",
                      nameText.constData(),
                      static_cast<unsigned long long>(moreEpisodes),
                      milliseconds(moreFrames),
                      static_cast<unsigned long long>(moreFrames));
        }
        // A storm of gaps is one stretch, told once a look finds it over.
        if (watched.gaps.gaps > 0 && (!gapsCame || last)) {
            const QByteArray gapsWhy = watched.gaps.gaps == 1
                                           ? QByteArray(why(SilenceEpisode::Cause::serverGap))
                                           : "the sound server left " +
                                                 QByteArray::number(watched.gaps.gaps) +
                                                 " gaps in what it delivered";
            tell(nameText, watched.gaps.frames, false, gapsWhy.constData());
            watched.gaps = {};
        }
    }
}

} // namespace zelvor::audio::internal
