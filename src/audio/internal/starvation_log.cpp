#include "audio/internal/starvation_log.h"

#include "audio/audio_backend.h"
#include "audio/process_tap_manager.h"
#include "common/logging.h"

#include <chrono>

ZELVOR_LOGGING_CATEGORY(lcStarvation, "AudioCapture")

namespace zelvor::audio::internal {

namespace {

constexpr auto kLookInterval = std::chrono::seconds(1);

} // namespace

StarvationLog::StarvationLog(common::Clock& clock) : m_timers(clock) {}

StarvationLog::~StarvationLog()
{
    stop();
}

void StarvationLog::start(const ProcessTapManager& tap, const QString& sourceName)
{
    stop();
    m_tap = &tap;
    m_sourceName = sourceName;
    m_toldTimes = tap.starvations();
    m_toldFrames = tap.starvedFrames();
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
    if (m_tap == nullptr) {
        return;
    }
    m_timers.stop(m_next);
    m_next = common::TimerQueue::TimerId::none;
    look();
    m_tap = nullptr;
}

void StarvationLog::look()
{
    const std::uint64_t times = m_tap->starvations();
    if (times == m_toldTimes) {
        return;
    }
    const std::uint64_t frames = m_tap->starvedFrames();
    qCWarning(lcStarvation,
              "Capture of %s: audio did not arrive in time %llu time(s); %.0f ms of silence "
              "stood in for it",
              qUtf8Printable(m_sourceName),
              static_cast<unsigned long long>(times - m_toldTimes),
              static_cast<double>(frames - m_toldFrames) * 1000.0 / kStreamSampleRate);
    m_toldTimes = times;
    m_toldFrames = frames;
}

} // namespace zelvor::audio::internal
