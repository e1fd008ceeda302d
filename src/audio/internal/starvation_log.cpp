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

/// Whether the episodes of cause come one by one, many to a stretch of trouble: the gaps of a
/// storm, and run-dries one after another while the cycles catch up after a stall. The sources of
/// the others close each stretch themselves (audio thrown away is told once a second of cycles
/// has thrown no more away, an overlap once its burst is over, a lost capture at the stop).
bool isGathered(SilenceEpisode::Cause cause)
{
    return cause == SilenceEpisode::Cause::serverGap || cause == SilenceEpisode::Cause::ranDry;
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

/// Why, for a stretch of `episodes` of cause.
QByteArray reasonFor(SilenceEpisode::Cause cause, std::uint64_t episodes)
{
    if (cause == SilenceEpisode::Cause::serverGap && episodes > 1) {
        return "the sound server left " + QByteArray::number(episodes) +
               " gaps in what it delivered";
    }
    QByteArray text = why(cause);
    if (episodes > 1) {
        text += " (" + QByteArray::number(episodes) + " times)";
    }
    return text;
}

} // namespace

void StarvationLog::tell(const QByteArray& name,
                         SilenceEpisode::Cause cause,
                         const Stretch& stretch)
{
    const auto frames = static_cast<unsigned long long>(stretch.frames);
    if (cause == SilenceEpisode::Cause::coincident) {
        // Told on its own, apart from the lines of the losses it belongs to, so it names them.
        qCWarning(lcStarvation,
                  "Capture of %s: %.1f ms (%llu frames) of the audio it lost were lost at the "
                  "same moments as audio of the sound it is mixed with, and count once in the "
                  "dropped frames",
                  name.constData(),
                  milliseconds(stretch.frames),
                  frames);
        return;
    }
    const QByteArray because = reasonFor(cause, stretch.episodes);
    qCWarning(lcStarvation,
              isDroppedAudio(cause)
                  ? "Capture of %s: %.1f ms (%llu frames) of audio were dropped because %s"
                  : "Capture of %s: %.1f ms (%llu frames) of silence went out because %s",
              name.constData(),
              milliseconds(stretch.frames),
              frames,
              because.constData());
}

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
        std::array<bool, kSilenceEpisodeCauses> came{};
        for (const SilenceEpisode& episode : report.episodes) {
            const auto cause = static_cast<std::size_t>(episode.cause);
            ++watched.stretches[cause].episodes;
            watched.stretches[cause].frames += episode.frames;
            came[cause] = true;
        }
        if (report.unlistedEpisodes > 0) {
            qCWarning(lcStarvation,
                      "Capture of %s: %llu more stretch(es) of silence or dropped audio, %.1f ms "
                      "(%llu frames) in all",
                      nameText.constData(),
                      static_cast<unsigned long long>(report.unlistedEpisodes),
                      milliseconds(report.unlistedFrames),
                      static_cast<unsigned long long>(report.unlistedFrames));
        }
        // A stretch of trouble is told once a look finds it over; the stretches whose sources
        // close them themselves, at once.
        for (std::size_t index = 0; index < kSilenceEpisodeCauses; ++index) {
            const auto cause = static_cast<SilenceEpisode::Cause>(index);
            Stretch& stretch = watched.stretches[index];
            if (stretch.episodes == 0 || (came[index] && isGathered(cause) && !last)) {
                continue;
            }
            tell(nameText, cause, stretch);
            stretch = {};
        }
    }
}

} // namespace zelvor::audio::internal
