/*
 * Sums dropped audio frames by reason and logs one warning per reason when the stretch of trouble
 * ends, either because written() has counted a full second of audio since the last dropped() or
 * because end() is called directly.
 */
#include "streaming/internal/connection_drop_log.h"

#include "common/audio_frames.h"
#include "common/logging.h"

namespace zelvor::streaming {

Q_DECLARE_LOGGING_CATEGORY(lcIcecastClient)

namespace internal {

namespace {

const char* why(ConnectionDropLog::Reason reason)
{
    switch (reason) {
    case ConnectionDropLog::Reason::backlogCap:
        return "the link did not carry them in time (the backlog reached its cap)";
    case ConnectionDropLog::Reason::connectionEnded:
        return "their connection had ended";
    case ConnectionDropLog::Reason::broke:
        return "they were waiting unsent when the connection broke";
    }
    return "";
}

} // namespace

void ConnectionDropLog::dropped(Reason reason, std::int64_t frames)
{
    if (frames <= 0) {
        return;
    }
    // The enumerator's value is the index, so the enumerators must stay numbered from 0 and below
    // kReasons; at() throws otherwise.
    m_frames.at(static_cast<std::size_t>(reason)) += frames;
    m_clean = 0;
}

void ConnectionDropLog::written(std::int64_t frames)
{
    // Frames written while no drop is pending are not counted, so m_clean stays at 0 outside a
    // stretch.
    bool underWay = false;
    for (const std::int64_t dropped : m_frames) {
        underWay = underWay || dropped > 0;
    }
    if (!underWay) {
        return;
    }
    m_clean += frames;
    if (m_clean >= common::kAudioFrameRate) {
        end();
    }
}

void ConnectionDropLog::end()
{
    for (std::size_t i = 0; i < kReasons; ++i) {
        const std::int64_t frames = m_frames.at(i);
        if (frames > 0) {
            qCWarning(lcIcecastClient,
                      "Stream to %s: %.1f ms (%lld frames) of audio were dropped because %s",
                      m_name.constData(),
                      double(frames) * 1000.0 / common::kAudioFrameRate,
                      static_cast<long long>(frames),
                      why(static_cast<Reason>(i)));
        }
    }
    // Clearing both makes a second end() log nothing.
    m_frames = {};
    m_clean = 0;
}

} // namespace internal
} // namespace zelvor::streaming
